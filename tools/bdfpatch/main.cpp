// bdfpatch PATCH TARGET: applies one bdf1 patch exactly as the patcher does
// and prints the lines the patcher would log for it.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/apply_patch.h"
#include "platform/resolve_path.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

class StdoutLog final : public LogSink {
 public:
  void AddLine(const std::string& text) override {
#ifdef _WIN32
    platform::win32::WriteText(stdout, text + "\n");
#else
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
#endif
  }
};

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return platform::win32::SameExistingFile(a, b);
#else
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The C runtime's argv is in the ANSI code page; the wide command line is whole.
  (void)argc, (void)argv;
  const std::vector<std::string> args = platform::win32::CommandLineArguments();
#else
  const std::vector<std::string> args(argv, argv + argc);
#endif
  if (args.size() != 3) {
    std::fputs("usage: bdfpatch PATCH TARGET\n"
               "Applies the bdf1 patch PATCH to TARGET, replacing TARGET with its new version.\n",
               stderr);
    return kUsage;
  }
  const std::string patch = platform::ResolvePath(args[1]);
  const std::string target = platform::ResolvePath(args[2]);
  if (SameFile(patch, target)) {
    std::fputs("bdfpatch: PATCH and TARGET are the same file\n", stderr);
    return kUsage;
  }
  // The target's temporary file is removed before it is written, so a patch
  // under that name would be lost with it.
  if (SameFile(patch, platform::ResolvePath(target + ".pth"))) {
    std::fputs("bdfpatch: PATCH is the temporary file of TARGET (TARGET.pth)\n", stderr);
    return kUsage;
  }
#ifdef SIGPIPE
  // A reader that goes away must not end the program between its steps.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  StdoutLog log;
  return ApplyPatch(args[1], args[2], log) < 0 ? kFailed : 0;
}
