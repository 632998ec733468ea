/*
 * Prepares the process before reading the arguments, then answers help or version; the caller
 * carries on only while exit_status is empty.
 */
#include "cli/tool_start.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/library_search.h"

namespace tools {

ToolStart StartTool(int argc, char** argv, std::string_view tool, std::string_view usage, std::string_view help,
                    ToolOptions options) {
  platform::LoadLibrariesFromSystemOnly();
#ifdef SIGPIPE
  ::signal(SIGPIPE, SIG_IGN);
#endif
  ToolStart start{ParseCommandLine(Arguments(argc, argv), options.quiet, options.timings, options.threads), {}};
  // Help wins when both flags are set, so just one answer is printed.
  if (start.line.help) {
    Print(stdout, std::string(usage) + std::string(help));
    start.exit_status = 0;
  } else if (start.line.version) {
    Print(stdout, VersionLine(tool));
    start.exit_status = 0;
  }
  return start;
}

}  // namespace tools
