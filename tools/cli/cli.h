// What bdfpatch, bdfdiff and bdfupdate share at the command line: their arguments as
// UTF-8, options before "--", and messages a Windows console shows as the
// characters they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The program's arguments as UTF-8, its name first.
std::vector<std::string> Arguments(int argc, char** argv);

struct CommandLine {
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool timings = false;
  unsigned threads = 0;  // 0: not given
  std::string error;     // the first option not understood, as a usage message
};

// Splits `args` (the program's name first) into options and operands. Up to
// a "--", an argument that starts with "-" (a lone "-" aside) is an option:
// -h and --help, --version, -q and --quiet when `takes_quiet`, and --timings
// when `takes_timings`, --threads N (or --threads=N, N from 1 to 1024) when
// `takes_threads`. After it everything is an operand, so a file named
// "--help" can be given.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool takes_quiet, bool takes_timings = false,
                             bool takes_threads = false);

// Writes UTF-8 `text` to `stream`: to a Windows console as UTF-16 characters
// (it would show bytes in its own code page), elsewhere as the bytes. A
// failed write is let go: there is nowhere left to report it. A progress
// line on the screen (cli/progress_line.h) is cleared first.
void Print(std::FILE* stream, std::string_view text);
// Print without clearing a progress line: how the line draws itself.
void PrintInPlace(std::FILE* stream, std::string_view text);

// "<tool> <version>", a line.
std::string VersionLine(std::string_view tool);

}  // namespace tools
