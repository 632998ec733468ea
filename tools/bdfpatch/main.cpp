// bdfpatch [--] PATCH TARGET: applies one bdf1 patch exactly as the patcher
// does and prints the lines the patcher would log for it. A failed run also
// says why in one English line on standard error.
#include <cstdio>
#include <cstdint>
#include <string>

#include "apply/apply_patch.h"
#include "cli/cli.h"
#include "cli/tool_start.h"
#include "cli/progress_line.h"
#include "words/player_lines.h"
#include "platform/files.h"

namespace {

using apply::ApplyOutcome;
using apply::ApplyStatus;
using apply::ApplyTimings;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Prints a line as the patcher logs it.
void PrintLine(const std::string& text) { tools::Print(stdout, text + "\n"); }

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
    "  --timings   say on standard error where the time went (reading, hashing,\n"
    "              writing, flushing), for measuring\n"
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

// Why a file could not be opened, from the code the file layer gave.
std::string WhyNotOpened(int system_error) {
  if (platform::IsFolderError(system_error)) return "it is a folder, not a file";
  if (platform::IsNotPlainFileError(system_error)) return "it is not a plain file";
  return platform::ErrorText(system_error);
}

// Sizes in MiB as the player's lines show them: rounded up for space needed,
// down for a limit.
std::string MegabytesUp(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }
std::string MegabytesDown(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Why the new version could not be written, where the player can mend it.
std::string WriteReason(const ApplyOutcome& outcome, const std::string& quoted_target, const std::string& because) {
  const int error = outcome.system_error;
  if (platform::IsReadOnlyFileSystem(error)) {
    std::string reason = "the drive that holds " + quoted_target + " is read-only";
    if (outcome.ntfs_drive) {
      reason +=
          " (an NTFS drive is mounted read-only when Windows was left hibernated, as its Fast Startup does:"
          " shutting Windows down fully makes it writable)";
    }
    return reason;
  }
  if (platform::IsFileTooLarge(error)) {
    std::string reason = "the new version of " + quoted_target + " is too large for the drive's file system";
    if (outcome.largest_file != 0) reason += " (files of at most " + MegabytesDown(outcome.largest_file) + ")";
    return reason;
  }
  if (platform::IsDiskFull(error)) {
    std::string reason = "the disk is full: no room for the new version of " + quoted_target;
    if (outcome.space_needed != 0) reason += " (it needs " + MegabytesUp(outcome.space_needed) + ")";
    return reason;
  }
  if (platform::IsPermissionDenied(error)) return "no permission to write in the folder of " + quoted_target + because;
  return "cannot write the new version of " + quoted_target + " beside it" + because;
}

// The outcome told in English: what failed and, where the system said, why.
std::string Reason(const ApplyOutcome& outcome, const std::string& patch, const std::string& target) {
  const std::string quoted_target = "'" + target + "'";
  const int error = outcome.system_error;
  const std::string because = error != 0 ? ": " + platform::ErrorText(error) : "";
  switch (outcome.status) {
    case ApplyStatus::Patched:
    case ApplyStatus::AlreadyPatched: break;
    case ApplyStatus::PatchNotFound: return "cannot open the patch '" + patch + "': " + WhyNotOpened(error);
    case ApplyStatus::PatchDamaged: return "'" + patch + "' is no bdf1 patch, or it is damaged" + because;
    case ApplyStatus::TargetNotOpened: return "cannot open " + quoted_target + ": " + WhyNotOpened(error);
    case ApplyStatus::WrongVersion:
      return quoted_target + " is not the version this patch was made for (is it patched already?)";
    case ApplyStatus::TargetUnreadable: return "cannot read " + quoted_target + because;
    case ApplyStatus::NoRoom:
    case ApplyStatus::CannotCreate:
    case ApplyStatus::CannotWrite: return WriteReason(outcome, quoted_target, because);
    case ApplyStatus::CannotReplace: return "cannot put the new version in place of " + quoted_target + because;
    case ApplyStatus::OutOfMemory: return "not enough memory to patch " + quoted_target;
  }
  return "patching " + quoted_target + " failed";
}

// One line of seconds per phase, for scripts to read.
std::string TimingsLine(const ApplyTimings& t) {
  const std::pair<const char*, ApplyTimings::Seconds> phases[] = {
      {"read_target", t.reading_target},
      {"wait_target", t.waiting_target},
      {"decode", t.decoding},
      {"hash_output", t.hashing_output},
      {"write", t.writing},
      {"flush", t.flushing},
      {"swap", t.swapping},
      {"total", t.total},
  };
  std::string line = "bdfpatch: timings";
  for (const auto& [name, seconds] : phases) {
    char field[64];
    std::snprintf(field, sizeof field, " %s=%.4f", name, seconds.count());
    line += field;
  }
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const tools::ToolStart start = tools::StartTool(argc, argv, "bdfpatch", kUsageText, kHelpText,
                                                  {.quiet = false, .timings = true, .threads = false});
  if (start.exit_status) return *start.exit_status;
  const tools::CommandLine& line = start.line;
  if (const std::string error = ArgumentError(line); !error.empty()) return Usage(error);
  const std::string& patch_name = line.operands[0];
  const std::string& target_name = line.operands[1];
  if (platform::SameExistingFile(patch_name, target_name)) {
    tools::Print(stderr, "bdfpatch: PATCH and TARGET are the same file\n");
    return kUsage;
  }
  // The target's temporary file is removed before it is written, so a patch
  // under that name would be lost with it.
  if (platform::SameExistingFile(patch_name, target_name + platform::kTemporarySuffix)) {
    tools::Print(stderr, "bdfpatch: PATCH is the temporary file of TARGET (TARGET.pth)\n");
    return kUsage;
  }
  ApplyTimings timings;
  // On a terminal, how far it is, counted in the target's bytes.
  const std::uint64_t target_size = platform::OpenPlainFileForReading(target_name).Size().value_or(0);
  tools::ProgressLine progress("bdfpatch: applying", target_size, tools::StandardErrorIsTerminal());
  const auto step_progress = [&](std::uint64_t done, std::uint64_t total) {
    if (total > 0) progress.Update(static_cast<std::uint64_t>(static_cast<double>(target_size) * done / total));
  };
  const ApplyOutcome outcome = apply::ApplyPatchFile(
      patch_name, target_name, {.progress = step_progress, .timings = line.timings ? &timings : nullptr});
  progress.Clear();
  for (const std::string& text : words::OutcomeLines(outcome)) PrintLine(text);
  if (line.timings) tools::Print(stderr, TimingsLine(timings));
  if (outcome.Succeeded()) return 0;
  tools::Print(stderr, "bdfpatch: " + Reason(outcome, patch_name, target_name) + "\n");
  return kFailed;
}
