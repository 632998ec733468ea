// bdfpatch PATCH TARGET: applies one bdf1 patch exactly as the patcher does
// and prints the lines the patcher would log for it. A failed run also says
// why in one English line on standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/apply_patch.h"
#include "platform/resolve_path.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.h"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Prints each line as the patcher logs it and keeps the first, which names
// the reason when the patch fails.
class StdoutLog final : public LogSink {
 public:
  void AddLine(const std::string& text) override {
    if (lines_++ == 0) first_ = text;
#ifdef _WIN32
    platform::win32::WriteText(stdout, text + "\n");
#else
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
#endif
  }
  const std::string& first() const { return first_; }

 private:
  int lines_ = 0;
  std::string first_;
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

int Usage(const char* problem) {
  std::fprintf(stderr,
               "bdfpatch: %s\n"
               "usage: bdfpatch PATCH TARGET\n"
               "  Applies the bdf1 patch PATCH to TARGET, replacing TARGET with its new version.\n",
               problem);
  return kUsage;
}

// Why a file the patcher could not open is no file it can read.
std::string WhyNotOpened(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(platform::win32::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return platform::win32::SystemMessage(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a file";
  return "it cannot be read";
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "it cannot be read";
#endif
}

// The patcher's reason line, told in English. Its lines are fixed texts, so
// the first one tells which failure it was.
std::string Reason(const std::string& line, const std::string& patch, const std::string& target) {
  const std::string quoted_target = "'" + target + "'";
  if (line == "  修正ファイルが見つかりません") {
    return "cannot open the patch '" + patch + "': " + WhyNotOpened(platform::ResolvePath(patch));
  }
  if (line == "  修正ファイルが破損しています") return "'" + patch + "' is no bdf1 patch, or it is damaged";
  if (line == "  修正対象のファイルが開けません") {
    return "cannot open " + quoted_target + ": " + WhyNotOpened(platform::ResolvePath(target));
  }
  if (line == "  修正対象のファイルが、すでに修正されているか、") {
    return quoted_target + " is not the version this patch was made for (is it patched already?)";
  }
  if (line == "  修正対象のファイルが読み込めません") return "cannot read " + quoted_target;
  if (line == "  修正後のファイルを書き込めません") {
    return "cannot write the new version of " + quoted_target + " beside it";
  }
  if (line == "  修正後のファイルに置き換えられません") {
    return "cannot put the new version in place of " + quoted_target;
  }
  return "patching " + quoted_target + " failed";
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
  if (args.size() != 3) return Usage(args.size() < 3 ? "missing arguments" : "too many arguments");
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
  if (ApplyPatch(args[1], args[2], log) == 0) return 0;
  std::fprintf(stderr, "bdfpatch: %s\n", Reason(log.first(), args[1], args[2]).c_str());
  return kFailed;
}
