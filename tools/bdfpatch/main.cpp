// bdfpatch PATCH TARGET: applies one bdf1 patch exactly as the patcher does
// and prints the lines the patcher would log for it.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "main/apply_patch.h"
#include "platform/resolve_path.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

class StdoutLog final : public LogSink {
 public:
  void AddLine(const std::string& text) override {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bdfpatch PATCH TARGET\n"
               "Applies the bdf1 patch PATCH to TARGET, replacing TARGET with its new version.\n",
               stderr);
    return kUsage;
  }
  const std::string patch = platform::ResolvePath(argv[1]);
  const std::string target = platform::ResolvePath(argv[2]);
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
  // A reader that goes away must not end the program between its steps.
  ::signal(SIGPIPE, SIG_IGN);
  StdoutLog log;
  return ApplyPatch(argv[1], argv[2], log) < 0 ? kFailed : 0;
}
