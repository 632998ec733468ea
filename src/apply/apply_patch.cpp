#include "apply/apply_patch.h"

#include "apply/file_output.h"
#include "apply/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <span>
#include <utility>

#include "patch/bdf1.h"
#include "patch/source_chunks.h"
#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/version_record.h"
#include "patch/patch_cursor.h"
#include "platform/file_bytes.h"
#include "platform/files.h"
#include "platform/worker.h"
#include "platform/write_checks.h"

namespace apply {

namespace {

using patch::kChunkSize;

// Writes gathered into pieces of this size.
constexpr std::size_t kGatherSize = 256 * 1024;
// The patch is read through a window of this size.
constexpr std::size_t kPatchWindow = 1024 * 1024;

// With a version record the new file's size and hash are known. Every byte
// on its way out is hashed, and a patch that writes past the size is
// damaged: the first byte beyond stops the decoder, so a tampered patch
// cannot fill the disk.
class CheckedOutput final : public patch::BlockOutput {
 public:
  CheckedOutput(patch::BlockOutput& next, std::uint64_t limit, patch::ContentHash* hash, ApplyTimings::Seconds* hashing)
      : next_(next), limit_(limit), hash_(hash), hashing_(hashing) {}
  std::size_t Write(patch::Bytes bytes) override {
    if (!Admit(bytes)) return 0;
    return Count(next_.Write(bytes));
  }
  std::size_t Copy(patch::Bytes bytes, std::uint64_t old_offset) override {
    if (!Admit(bytes)) return 0;
    return Count(next_.Copy(bytes, old_offset));
  }
  bool overflowed() const { return overflowed_; }

 private:
  bool Admit(patch::Bytes bytes) {
    if (bytes.size() > limit_ - written_) {
      overflowed_ = true;
      return false;
    }
    if (hash_) {
      const PhaseTimer timer(hashing_);
      hash_->Update(bytes);
    }
    return true;
  }
  std::size_t Count(std::size_t done) {
    written_ += done;
    return done;
  }

  patch::BlockOutput& next_;
  std::uint64_t limit_;
  patch::ContentHash* hash_;
  ApplyTimings::Seconds* hashing_;
  std::uint64_t written_ = 0;
  bool overflowed_ = false;
};

constexpr std::size_t kMemorySize = ReadAheadChunks::kBufferSize + kGatherSize + kPatchWindow;

bool Matches(const patch::ContentHash& hash, std::uint64_t size, const patch::Digest& digest) {
  return hash.size() == size && hash.Final() == digest;
}

// A target of the new version's size that the patch cannot have been made
// for: it is either the new version already or some other file.
ApplyOutcome IdentifyNewVersion(platform::File& target, const patch::VersionRecord& record,
                                std::span<std::uint8_t, kChunkSize> buffer, const patch::Progress& progress) {
  patch::ContentHash hash;
  platform::FileBytes bytes(target);
  patch::SourceChunks chunks(bytes, &hash);
  const auto read_so_far = [&](std::uint64_t done) {
    if (progress) progress(std::min(done, record.new_size), record.new_size);
  };
  if (!chunks.ReadRest(buffer, read_so_far)) return {ApplyStatus::TargetUnreadable, target.Error()};
  return {Matches(hash, record.new_size, record.new_hash) ? ApplyStatus::AlreadyPatched : ApplyStatus::WrongVersion};
}

// A failure to create or write the new version, with what the player needs
// to mend its cause. `shared` bytes of it took no room of their own: the
// rest is the most it needs.
ApplyOutcome WriteFailed(ApplyStatus status, int system_error, const std::string& target,
                         const std::optional<patch::VersionRecord>& record, std::uint64_t shared = 0) {
  ApplyOutcome outcome{status, system_error};
  if (platform::IsDiskFull(system_error) && record)
    outcome.space_needed = record->new_size - std::min(shared, record->new_size);
  if (platform::IsReadOnlyFileSystem(system_error)) outcome.ntfs_drive = platform::CheckWritable(target).ntfs;
  return outcome;
}

// Asks the drive, before anything is written, whether it can take the new
// version of `target` (open as `target_file`), so that the player learns at
// once what to mend instead of after minutes of writing. Nothing when it
// can, as far as can be told beforehand.
std::optional<ApplyOutcome> RefusedByDrive(const std::string& target, const platform::File& target_file,
                                           const std::optional<patch::VersionRecord>& record) {
  const platform::WriteCheck writable = platform::CheckWritable(target);
  if (!writable.Passed()) {
    return ApplyOutcome{
        .status = ApplyStatus::NoRoom, .system_error = writable.system_error, .ntfs_drive = writable.ntfs};
  }
  // Without a record the new size is not known; with sizes equal the target
  // may be the new version already, which only its hash tells, and the old
  // file shows that size fits on the drive.
  if (!record || record->new_size == record->old_size) return std::nullopt;
  const platform::WriteCheck size = platform::CheckFileSize(target, record->new_size);
  if (!size.Passed()) {
    return ApplyOutcome{
        .status = ApplyStatus::NoRoom, .system_error = size.system_error, .largest_file = size.largest_file};
  }
  // Where extents are shared the new version takes only its changed part,
  // which is not known before the patch is applied: a write that runs out
  // of room says so then.
  if (platform::SharedExtentBlockSize(target_file) != 0) return std::nullopt;
  // An interrupted run's temporary file goes before the new one is written,
  // so its room counts as free.
  const std::uint64_t stale = platform::OpenPlainFileForReading(target + platform::kTemporarySuffix).Size().value_or(0);
  const platform::WriteCheck space =
      platform::CheckFreeSpace(target, record->new_size - std::min(stale, record->new_size));
  if (!space.Passed()) {
    return ApplyOutcome{
        .status = ApplyStatus::NoRoom, .system_error = space.system_error, .space_needed = record->new_size};
  }
  return std::nullopt;
}

}  // namespace

// Every file and buffer is released when this returns, so the outcome
// reaches the caller with nothing left open and no temporary file left
// behind.
ApplyOutcome ApplyPatchFile(const std::string& patch_path, const std::string& target_path,
                            const ApplyOptions& options) {
  ApplyTimings* const timings = options.timings;
  const PhaseTimer total_timer(timings ? &timings->total : nullptr);
  const patch::Progress& step_progress = options.progress;
  const platform::WaitHooks& wait = options.wait;
  // One buffer for two source chunks, the gathered writes and the patch
  // window: the same few MiB whatever the sizes of patch and target.
  std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[kMemorySize]);
  if (!memory) return {ApplyStatus::OutOfMemory};
  const std::span<std::uint8_t, ReadAheadChunks::kBufferSize> chunks(memory.get(), ReadAheadChunks::kBufferSize);
  const std::span<std::uint8_t, kChunkSize> chunk = chunks.first<kChunkSize>();
  const std::span<std::uint8_t> gather(chunks.data() + chunks.size(), kGatherSize);
  const std::span<std::uint8_t> window(gather.data() + gather.size(), kPatchWindow);

  platform::File patch_file = platform::OpenPlainFileForReading(patch_path, wait);
  if (!patch_file.IsOpen()) return {ApplyStatus::PatchNotFound, patch_file.Error()};
  const auto patch_size = patch_file.Size();
  if (!patch_size) return {ApplyStatus::PatchDamaged, patch_file.Error()};
  platform::FileBytes patch_source(patch_file);
  patch::PatchCursor patch(patch_source, *patch_size, window);
  const std::uint8_t* header_bytes = patch.Look(patch::kHeaderSize);
  if (header_bytes == nullptr) return {ApplyStatus::PatchDamaged, patch_file.Error()};
  const patch::Bytes header_view(header_bytes, patch::kHeaderSize);
  const auto header = patch::ReadPatchHeader(header_view);
  if (!header || header->magic != patch::kMagic) return {ApplyStatus::PatchDamaged};
  // Patches from other makers carry no record: for them the size is the only
  // test of the target's version, as it always was.
  const std::optional<patch::VersionRecord> record = patch::ReadVersionRecord(header_view);

  // The new version takes the name the old one has on disk: behind a link,
  // the file it leads to.
  const std::string target = platform::FollowLinks(target_path);
  platform::File target_file = platform::OpenPlainFileForReading(target, wait);
  if (!target_file.IsOpen()) return {ApplyStatus::TargetNotOpened, target_file.Error()};
  const auto target_size = target_file.Size();
  if (!target_size) return {ApplyStatus::TargetNotOpened};
  if (!record) {
    if (*target_size != header->SourceSize) return {ApplyStatus::WrongVersion};
  } else if (*target_size != record->old_size) {
    if (*target_size != record->new_size) return {ApplyStatus::WrongVersion};
    return IdentifyNewVersion(target_file, *record, chunk, step_progress);
  }

  // Building the new version fills the bar to nine tenths; the flush and the
  // swap are the rest, so a full bar means the new version is in place.
  const patch::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
    if (step_progress) step_progress(done * 9, total * 10);
  };
  if (std::optional<ApplyOutcome> refused = RefusedByDrive(target, target_file, record)) return std::move(*refused);
  platform::Replacement replacement = platform::Replacement::Begin(target + platform::kTemporarySuffix, target, wait);
  if (!replacement.IsOpen()) return WriteFailed(ApplyStatus::CannotCreate, replacement.Error(), target, record);

  // The target and the output are hashed as they stream past, in the one
  // pass that builds the new version. A second thread reads (and hashes)
  // the target ahead where every byte of the new version is written; where
  // extents are shared little is written, and handing each chunk over to
  // another core cost more than it saved (measured on XFS), so the target
  // is read here as it is needed.
  std::optional<platform::Worker> worker;
  if (platform::SharedExtentBlockSize(replacement.Output()) == 0) worker.emplace();
  platform::File reader = target_file.Duplicate();
  if (!reader.IsOpen()) return {ApplyStatus::TargetUnreadable, reader.Error()};
  patch::ContentHash target_hash, output_hash;
  ReadAheadChunks source(std::move(reader), record ? &target_hash : nullptr, chunks, worker ? &*worker : nullptr,
                         timings);
  FileOutput file_output(replacement.Output(), target_file, *target_size, gather);
  if (timings) file_output.TimeWritesInto(&timings->writing);
  CheckedOutput output(file_output, record ? record->new_size : UINT64_MAX, record ? &output_hash : nullptr,
                       timings ? &timings->hashing_output : nullptr);
  const patch::DecodeStatus decoded = [&] {
    const PhaseTimer timer(timings ? &timings->decoding : nullptr);
    return patch::DecodeBody(patch, source, output, chunk, progress);
  }();
  // The block loop's time less what it spent on the other phases.
  if (timings) {
    timings->decoding -= timings->writing + timings->hashing_output + timings->waiting_target;
  }
  if (decoded == patch::DecodeStatus::ReadFailed) return {ApplyStatus::TargetUnreadable, source.Error()};
  if (record) {
    // What the target is decides first: a new version of the old one's size
    // is left alone, and any other file is not the patch's to change.
    // The patch is used up; the events still get their turn while the tail is read.
    const auto patch_used_up = [&](std::uint64_t) {
      if (progress) progress(*patch_size, *patch_size);
    };
    if (!source.ReadRest(patch_used_up)) return {ApplyStatus::TargetUnreadable, source.Error()};
    if (Matches(target_hash, record->new_size, record->new_hash)) return {ApplyStatus::AlreadyPatched};
    if (!Matches(target_hash, record->old_size, record->old_hash)) return {ApplyStatus::WrongVersion};
  }
  switch (decoded) {
    case patch::DecodeStatus::Ok:
    case patch::DecodeStatus::ReadFailed: break;
    case patch::DecodeStatus::Damaged: return {ApplyStatus::PatchDamaged};
    case patch::DecodeStatus::PatchReadFailed: return {ApplyStatus::PatchDamaged, patch_file.Error()};
    case patch::DecodeStatus::WriteFailed:
      if (output.overflowed()) return {ApplyStatus::PatchDamaged};
      return WriteFailed(ApplyStatus::CannotWrite, replacement.Error(), target, record, file_output.shared_bytes());
  }
  if (!file_output.Flush())
    return WriteFailed(ApplyStatus::CannotWrite, replacement.Error(), target, record, file_output.shared_bytes());
  if (record && !Matches(output_hash, record->new_size, record->new_hash)) return {ApplyStatus::PatchDamaged};
  source.Close();
  target_file.Close();
  patch_file.Close();
  memory.reset();

  // The old version keeps its name until the new one is on the disk; the
  // rename then swaps them in one step.
  {
    const PhaseTimer timer(timings ? &timings->flushing : nullptr);
    if (!replacement.Finish())
      return WriteFailed(ApplyStatus::CannotWrite, replacement.Error(), target, record, file_output.shared_bytes());
  }
  const PhaseTimer timer(timings ? &timings->swapping : nullptr);
  if (!replacement.Install()) return {ApplyStatus::CannotReplace, replacement.Error()};
  if (step_progress) step_progress(1, 1);
  return {ApplyStatus::Patched};
}

}  // namespace apply
