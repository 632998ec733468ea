// bdfpatch [--] PATCH TARGET: applies one bdf1 patch exactly as the patcher
// does and prints the lines the patcher would log for it. A failed run also
// says why in one English line on standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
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
    tools::Print(stdout, text + "\n");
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

constexpr char kUsageText[] =
    "usage: bdfpatch [options] [--] PATCH TARGET\n"
    "  Applies the bdf1 patch PATCH to TARGET, replacing TARGET with its new version.\n";

constexpr char kHelpText[] =
    "  It prints the lines the patcher logs for this file; a failed run also says\n"
    "  why in one line on standard error. TARGET is left whole on any failure.\n"
    "\n"
    "options:\n"
    "  -h, --help  show this help and end\n"
    "  --version   show the version and end\n"
    "  --          the end of the options: what follows are file names, even\n"
    "              names that begin with '-'\n"
    "\n"
    "exit status: 0 patched, 1 failed, 2 wrong arguments\n";

int Usage(const std::string& problem) {
  tools::Print(stderr, "bdfpatch: " + problem + "\n" + kUsageText);
  return kUsage;
}

// The error for wrong arguments, or nothing when `line` names PATCH and TARGET.
std::string ArgumentError(const tools::CommandLine& line) {
  if (!line.error.empty()) return line.error;
  if (line.operands.size() < 2) return "missing arguments";
  if (line.operands.size() > 2) return "too many arguments";
  return {};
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
  const tools::CommandLine line = tools::ParseCommandLine(tools::Arguments(argc, argv), false);
  if (line.help) {
    tools::Print(stdout, std::string(kUsageText) + kHelpText);
    return 0;
  }
  if (line.version) {
    tools::Print(stdout, tools::VersionLine("bdfpatch"));
    return 0;
  }
  if (const std::string error = ArgumentError(line); !error.empty()) return Usage(error);
  const std::string& patch_name = line.operands[0];
  const std::string& target_name = line.operands[1];
  const std::string patch = platform::ResolvePath(patch_name);
  const std::string target = platform::ResolvePath(target_name);
  if (SameFile(patch, target)) {
    tools::Print(stderr, "bdfpatch: PATCH and TARGET are the same file\n");
    return kUsage;
  }
  // The target's temporary file is removed before it is written, so a patch
  // under that name would be lost with it.
  if (SameFile(patch, platform::ResolvePath(target + ".pth"))) {
    tools::Print(stderr, "bdfpatch: PATCH is the temporary file of TARGET (TARGET.pth)\n");
    return kUsage;
  }
#ifdef SIGPIPE
  // A reader that goes away must not end the program between its steps.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  StdoutLog log;
  if (ApplyPatch(patch_name, target_name, log) == 0) return 0;
  tools::Print(stderr, "bdfpatch: " + Reason(log.first(), patch_name, target_name) + "\n");
  return kFailed;
}
