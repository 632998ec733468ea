#include "cli/cli.h"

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

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool takes_quiet, bool takes_timings) {
  CommandLine line;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    } else if (line.error.empty()) {
      line.error = "unknown option '" + arg + "' (a file whose name starts with '-' goes after '--')";
    }
  }
  return line;
}

void Print(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  platform::win32::WriteText(stream, text);
#else
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
#endif
}

std::string VersionLine(std::string_view tool) { return std::string(tool) + " " + TAVOK_VERSION + "\n"; }

}  // namespace tools
