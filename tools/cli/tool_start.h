// How every tool begins: the process made safe to run, the command line
// read, and --help and --version answered.
#pragma once

#include <optional>
#include <string_view>

#include "cli/cli.h"

namespace tools {

struct ToolStart {
  CommandLine line;
  std::optional<int> exit_status;  // set when the tool has nothing left to do
};

struct ToolOptions {
  bool quiet = false;    // takes -q
  bool timings = false;  // takes --timings
  bool threads = false;  // takes --threads N
};

// Loads DLLs only from the system's folder, then lets a reader that closes
// its end of a pipe early fail the tool's writes instead of ending it: the
// exit status must still tell what the tool did. Reads the command line
// (see ParseCommandLine); --help prints `usage` and `help`, --version the
// version line of `tool`, and both end the tool with success.
ToolStart StartTool(int argc, char** argv, std::string_view tool, std::string_view usage, std::string_view help,
                    ToolOptions options);

}  // namespace tools
