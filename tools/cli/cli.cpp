/*
 * Turns the program's arguments into a CommandLine and writes its messages. ParseCommandLine does
 * not stop at a bad option: it keeps the first error in the result and leaves the caller to act on
 * it. Output goes through Print, which first clears a progress line, or through PrintInPlace,
 * which does not.
 */
#include "cli/cli.h"

#include <utility>

#include "cli/progress_line.h"

#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace tools {

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The C runtime's argv is in the ANSI code page; the wide command line is whole.
  (void)argc, (void)argv;
  return platform::win32::CommandLineArguments();
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

namespace {

// The number of threads `text` names, or 0 when it names none we take.
unsigned ThreadCount(const std::string& text) {
  constexpr unsigned kMostThreads = 1024;
  // Four digits at most keep `n` within 9999, so it cannot overflow. 1024 is accepted, 1025 gives
  // 0, and so does 00008 for its length.
  if (text.empty() || text.size() > 4) return 0;
  unsigned n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= kMostThreads ? n : 0;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool takes_quiet, bool takes_timings,
                             bool takes_threads) {
  CommandLine line;
  bool options = true;
  auto fail = [&line](std::string error) {
    if (line.error.empty()) line.error = std::move(error);
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    constexpr std::string_view kThreads = "--threads";
    // A lone "-" is an operand, and after "--" so is a second "--".
    if (!options || arg.size() < 2 || arg[0] != '-') {
      line.operands.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (takes_quiet && (arg == "-q" || arg == "--quiet")) {
      line.quiet = true;
    } else if (takes_timings && arg == "--timings") {
      line.timings = true;
    } else if (takes_threads && (arg == kThreads || arg.starts_with(std::string(kThreads) + "="))) {
      std::string value;
      if (arg.size() > kThreads.size()) {
        // Skips the "=" as well: "--threads=8" leaves "8". In the other form the next argument is
        // consumed whatever it is, and a missing one leaves the value empty, which is refused.
        value = arg.substr(kThreads.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      line.threads = ThreadCount(value);
      if (line.threads == 0) fail("--threads takes a number of threads from 1 to 1024, not '" + value + "'");
    } else {
      fail("unknown option '" + arg + "' (a file whose name starts with '-' goes after '--')");
    }
  }
  return line;
}

void Print(std::FILE* stream, std::string_view text) {
  ClearProgressLine();
  PrintInPlace(stream, text);
}

void PrintInPlace(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  platform::win32::WriteText(stream, text);
#else
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed at once so that text without a line end, such as a progress line, shows immediately.
  std::fflush(stream);
#endif
}

std::string VersionLine(std::string_view tool) { return std::string(tool) + " " + TAVOK_VERSION + "\n"; }

}  // namespace tools
