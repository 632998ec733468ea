// bdfpatch PATCH TARGET: applies one bdf1 patch exactly as the patcher does
// and prints the lines the patcher would log for it. A failed run also says
// why in one English line on standard error.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "platform/files.h"
#include "platform/resolve_path.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.h"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Prints a line as the patcher logs it.
void PrintLine(const std::string& text) {
#ifdef _WIN32
  platform::win32::WriteText(stdout, text + "\n");
#else
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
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

// Why a file could not be opened, from the code the file layer gave.
std::string WhyNotOpened(int system_error) {
  if (platform::IsFolderError(system_error)) return "it is a folder, not a file";
  if (platform::IsNotPlainFileError(system_error)) return "it is not a plain file";
  return platform::ErrorText(system_error);
}

// The outcome told in English: what failed and, where the system said, why.
std::string Reason(const ApplyOutcome& outcome, const std::string& patch, const std::string& target) {
  const std::string quoted_target = "'" + target + "'";
  const int error = outcome.system_error;
  const std::string because = error != 0 ? ": " + platform::ErrorText(error) : "";
  switch (outcome.status) {
    case ApplyStatus::Patched:
    case ApplyStatus::AlreadyPatched:
      break;
    case ApplyStatus::PatchNotFound:
      return "cannot open the patch '" + patch + "': " + WhyNotOpened(error);
    case ApplyStatus::PatchDamaged:
      return "'" + patch + "' is no bdf1 patch, or it is damaged" + because;
    case ApplyStatus::TargetNotOpened:
      return "cannot open " + quoted_target + ": " + WhyNotOpened(error);
    case ApplyStatus::WrongVersion:
      return quoted_target + " is not the version this patch was made for (is it patched already?)";
    case ApplyStatus::TargetUnreadable:
      return "cannot read " + quoted_target + because;
    case ApplyStatus::CannotCreate:
    case ApplyStatus::CannotWrite:
      if (platform::IsDiskFull(error)) return "the disk is full: no room for the new version of " + quoted_target;
      if (platform::IsPermissionDenied(error)) {
        return "no permission to write in the folder of " + quoted_target + because;
      }
      return "cannot write the new version of " + quoted_target + " beside it" + because;
    case ApplyStatus::CannotReplace:
      return "cannot put the new version in place of " + quoted_target + because;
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
  if (platform::SameExistingFile(patch, target)) {
    std::fputs("bdfpatch: PATCH and TARGET are the same file\n", stderr);
    return kUsage;
  }
  // The target's temporary file is removed before it is written, so a patch
  // under that name would be lost with it.
  if (platform::SameExistingFile(patch, platform::ResolvePath(target + ".pth"))) {
    std::fputs("bdfpatch: PATCH is the temporary file of TARGET (TARGET.pth)\n", stderr);
    return kUsage;
  }
#ifdef SIGPIPE
  // A reader that goes away must not end the program between its steps.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  const ApplyOutcome outcome = ApplyPatchFile(args[1], args[2]);
  for (const std::string& line : OutcomeLines(outcome)) PrintLine(line);
  if (outcome.Succeeded()) return 0;
  std::fprintf(stderr, "bdfpatch: %s\n", Reason(outcome, args[1], args[2]).c_str());
  return kFailed;
}
