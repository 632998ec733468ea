// Bringing one game file to its new version with one bdf1 patch file: the
// window-free engine that the patcher's window and the command-line tools
// share. Applying gives an outcome with the system's error code; each
// caller puts it into its own words.
#pragma once

#include <cstdint>
#include <string>

#include "apply/apply_timings.h"
#include "patch/decode.h"
#include "platform/files.h"

namespace apply {

enum class ApplyStatus {
  Patched,
  AlreadyPatched,  // the target is the new version already (the patch's version record says so)
  PatchNotFound,   // the patch cannot be opened
  PatchDamaged,    // not bdf1, cut short, a record outside its chunk or data, or output unlike the new version
  TargetNotOpened,
  WrongVersion,      // the target is not the version the patch was made for
  TargetUnreadable,  // a read of the target failed
  NoRoom,            // the drive cannot take the new version (read-only, a file too large for it, too little
                     // space): found before anything was written
  CannotCreate,      // no temporary file can be made beside the target
  CannotWrite,       // writing or flushing the new version failed
  CannotReplace,     // the new version cannot take the target's name
  OutOfMemory,       // the few MiB the step works in cannot be had
};

struct ApplyOutcome {
  ApplyStatus status = ApplyStatus::Patched;
  int system_error = 0;  // the system's code where a system call failed; 0 otherwise
  // What the player needs besides the code, where the drive could not take
  // the new version (NoRoom, or a failure to create or write):
  // too little space: the bytes the new version takes, at most (where it
  // shares the old one's blocks, less what it shared before the write
  // failed), 0 when not known;
  std::uint64_t space_needed = 0;
  // too large: the largest file the drive's file system holds, 0 when not known;
  std::uint64_t largest_file = 0;
  // read-only: the drive is an NTFS one (see platform::WriteCheck).
  bool ntfs_drive = false;
  bool Succeeded() const { return status == ApplyStatus::Patched || status == ApplyStatus::AlreadyPatched; }
};

// What a caller hears while a step works; every member may be left empty.
struct ApplyOptions {
  // At least once per MiB, how far the step is: the patch bytes used up
  // take it to nine tenths, the flush and the swap to the end.
  patch::Progress progress = {};
  // Waits in the file layer (see platform::WaitHooks): a file another
  // program still held when the wait ended is told through its still_held,
  // which may hear the same file more than once.
  platform::WaitHooks wait = {};
  // Where the time went.
  ApplyTimings* timings = nullptr;
};

// Applies `patch_path` to `target_path`. The target is either left as it was
// or replaced whole by its new version.
[[nodiscard]] ApplyOutcome ApplyPatchFile(const std::string& patch_path, const std::string& target_path,
                                          const ApplyOptions& options = {});

}  // namespace apply
