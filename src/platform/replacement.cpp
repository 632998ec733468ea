// The parts of the file layer that are the same on every system: handing a
// Replacement on, finishing it, and a copy that replaces its target whole.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/run_aside.h"
#include "platform/write_checks.h"

namespace platform {

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)),
      wait_(std::move(other.wait_)),
      created_(other.created_),
      ready_(other.ready_),
      installed_(other.installed_),
      error_(other.error_) {
  other.created_ = false;
}

bool Replacement::Finish() {
  if (!file_.IsOpen()) return false;
  // The flush of a large file is one long system call: it runs aside while
  // the caller's window keeps answering.
  ready_ = RunAside(
      [this] {
        const bool synced = file_.Sync();
        const bool closed = file_.Close();
        return synced && closed;
      },
      wait_.meanwhile);
  return ready_;
}

bool Replacement::FinishUnflushed() {
  ready_ = file_.IsOpen() && file_.Close();
  return ready_;
}

namespace {

using CopyStatus = CopyOutcome::Status;

// A failure to create or write the copy of `size` bytes over `to`, with what
// the player needs to mend its cause; `shared` of them took no room.
CopyOutcome WriteFailed(CopyStatus status, int system_error, const std::string& to, std::uint64_t size,
                        std::uint64_t shared = 0) {
  CopyOutcome outcome{status, system_error};
  if (IsDiskFull(system_error)) outcome.space_needed = size - std::min(shared, size);
  if (IsReadOnlyFileSystem(system_error)) outcome.ntfs_drive = CheckWritable(to).ntfs;
  return outcome;
}

// Makes the first whole blocks of `output` share `source`'s, where the drive
// can, and moves both files past them. The bytes shared: 0 where none were.
std::optional<std::uint64_t> ShareWholeBlocks(File& source, File& output, std::uint64_t size) {
  const std::uint64_t block = SharedExtentBlockSize(output);
  const std::uint64_t shared = block > 0 ? size / block * block : 0;
  if (shared == 0 || !ShareExtents(source, 0, output, 0, shared)) return 0;
  if (!source.Seek(shared) || !output.Seek(shared)) return std::nullopt;
  return shared;
}

}  // namespace

CopyOutcome CopyFileReplacing(const std::string& from, const std::string& to, const CopyOptions& options) {
  constexpr std::size_t kCopyBufferSize = 0x100000;
  File source = OpenPlainFileForReading(from, options.wait);
  if (!source.IsOpen()) return {CopyStatus::SourceNotOpened, source.Error()};
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) return {CopyStatus::SourceUnreadable, source.Error()};
  const std::string final_path = FollowLinks(to);
  // Asked before anything is written, as applying a patch asks.
  if (const WriteCheck writable = CheckWritable(final_path); !writable.Passed()) {
    return {.status = CopyStatus::NoRoom, .system_error = writable.system_error, .ntfs_drive = writable.ntfs};
  }
  if (const WriteCheck fits = CheckFileSize(final_path, *size); !fits.Passed()) {
    return {.status = CopyStatus::NoRoom, .system_error = fits.system_error, .largest_file = fits.largest_file};
  }
  Replacement copy = Replacement::Begin(final_path + kTemporarySuffix, final_path, options.wait);
  if (!copy.IsOpen()) return WriteFailed(CopyStatus::CannotCreate, copy.Error(), final_path, *size);
  const std::optional<std::uint64_t> shared = ShareWholeBlocks(source, copy.Output(), *size);
  if (!shared) return WriteFailed(CopyStatus::CannotWrite, copy.Error(), final_path, *size);
  // Whatever a stale temporary file took is free again now; bytes shared
  // take no room of their own.
  if (*shared == 0) {
    if (const WriteCheck room = CheckFreeSpace(copy.TempPath(), *size); !room.Passed()) {
      return {.status = CopyStatus::NoRoom, .system_error = room.system_error, .space_needed = *size};
    }
  }
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
  if (!buffer) return {CopyStatus::OutOfMemory};
  std::uint64_t done = *shared;
  if (options.progress && done > 0) options.progress(done, std::max(done, *size));
  for (;;) {
    const auto n = source.Read({buffer.get(), kCopyBufferSize});
    if (!n) return {CopyStatus::SourceUnreadable, source.Error()};
    if (*n == 0) break;
    if (copy.Output().Write({buffer.get(), *n}) != *n) {
      return WriteFailed(CopyStatus::CannotWrite, copy.Error(), final_path, *size, *shared);
    }
    done += *n;
    if (options.progress) options.progress(done, std::max(done, *size));
  }
  if (!(options.flushed ? copy.Finish() : copy.FinishUnflushed()))
    return WriteFailed(CopyStatus::CannotWrite, copy.Error(), final_path, *size, *shared);
  if (!copy.Install()) return {CopyStatus::CannotReplace, copy.Error()};
  return {};
}

}  // namespace platform
