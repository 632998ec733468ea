#include "apply/apply_patch.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include <span>
#include <utility>

#include "patch/bdf1.h"
#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/integrity.h"
#include "platform/files.h"
#include "platform/resolve_path.h"

namespace {

using bdf1::kBlockSize;

constexpr char kPatchNotFound[] = "  修正ファイルが見つかりません";
constexpr char kPatchDamaged[] = "  修正ファイルが破損しています";
constexpr char kTargetNotOpened[] = "  修正対象のファイルが開けません";
constexpr char kTargetUnreadable[] = "  修正対象のファイルが読み込めません";
constexpr char kWrongVersion1[] = "  修正対象のファイルが、すでに修正されているか、";
constexpr char kWrongVersion2[] = "  正しくインストールされたファイルではありません。";
constexpr char kAlreadyPatched[] = "  このファイルはすでに修正されています。";
constexpr char kCannotWrite[] = "  修正後のファイルを書き込めません";
constexpr char kNoPermission[] = "  インストール先に書き込む権限がありません。";
constexpr char kDiskFull[] = "  ディスクの空き容量が足りません。";
#ifdef _WIN32
constexpr char kRunAsAdministrator[] = "  管理者として実行してください。";
#endif
constexpr char kCannotReplace[] = "  修正後のファイルに置き換えられません";
constexpr char kPatched[] = "  無事修正されました。";

constexpr char kTempSuffix[] = ".pth";

// The old file, front to back, one chunk per block; past its end the chunk
// stays zero. With a hash, every byte read is hashed too.
class TargetChunks final : public bdf1::ChunkSource {
 public:
  TargetChunks(platform::File& file, bdf1::ContentHash* hash) : file_(file), hash_(hash) {}
  bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) override {
    const auto read = file_.Read(chunk);
    if (!read) return false;
    if (hash_) hash_->Update(std::span(chunk).first(*read));
    // Only the part the file did not fill needs clearing.
    std::memset(chunk.data() + *read, 0, chunk.size() - *read);
    return true;
  }
  // Reads what the block loop left unread, so the hash covers the whole
  // file; `each_chunk` runs after every chunk.
  bool ReadRest(std::span<std::uint8_t, kBlockSize> chunk, const std::function<void(std::uint64_t)>& each_chunk) {
    for (std::uint64_t read_here = 0;;) {
      const auto read = file_.Read(chunk);
      if (!read) return false;
      if (*read == 0) return true;
      if (hash_) hash_->Update(std::span(chunk).first(*read));
      read_here += *read;
      if (each_chunk) each_chunk(read_here);
    }
  }

 private:
  platform::File& file_;
  bdf1::ContentHash* hash_;
};

// The records of a block are often a few bytes each; a system call apiece
// costs more than the copying they do. They are gathered into writes of
// kGatherSize, and a failed or short flush fails the record that caused it;
// the last flush is checked before the file is kept. With a hash, the bytes
// are hashed as they go to the file, in large pieces.
constexpr std::size_t kGatherSize = 256 * 1024;

class GatheringOutput final : public bdf1::BlockOutput {
 public:
  GatheringOutput(platform::File& file, std::span<std::uint8_t, kGatherSize> buffer, bdf1::ContentHash* hash)
      : file_(file), buffer_(buffer), hash_(hash) {}

  std::size_t Write(bdf1::Bytes bytes) override {
    if (bytes.empty()) return 0;
    if (bytes.size() > buffer_.size() - used_ && !Flush()) return 0;
    if (bytes.size() >= buffer_.size()) return WriteThrough(bytes);
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return bytes.size();
  }

  bool Flush() {
    const std::size_t pending = std::exchange(used_, 0);
    return pending == 0 || WriteThrough(buffer_.first(pending)) == pending;
  }

 private:
  std::size_t WriteThrough(bdf1::Bytes bytes) {
    if (hash_) hash_->Update(bytes);
    return file_.Write(bytes);
  }

  platform::File& file_;
  std::span<std::uint8_t, kGatherSize> buffer_;
  bdf1::ContentHash* hash_;
  std::size_t used_ = 0;
};

// With a version record the new file's size is known, and a patch that
// writes past it is damaged: the first byte beyond stops the decoder, so a
// tampered patch cannot fill the disk.
class SizeLimitedOutput final : public bdf1::BlockOutput {
 public:
  SizeLimitedOutput(bdf1::BlockOutput& next, std::uint64_t limit) : next_(next), limit_(limit) {}
  std::size_t Write(bdf1::Bytes bytes) override {
    if (bytes.size() > limit_ - written_) {
      overflowed_ = true;
      return 0;
    }
    const std::size_t done = next_.Write(bytes);
    written_ += done;
    return done;
  }
  bool overflowed() const { return overflowed_; }

 private:
  bdf1::BlockOutput& next_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool overflowed_ = false;
};

constexpr std::size_t kPatchOffset = kBlockSize + kGatherSize;

using Outcome = ApplyStatus;
using Result = ApplyOutcome;

bool Matches(const bdf1::ContentHash& hash, std::uint64_t size, const bdf1::Digest& digest) {
  return hash.size() == size && hash.Final() == digest;
}

// A target of the new version's size that the patch cannot have been made
// for: it is either the new version already or some other file.
Result IdentifyNewVersion(platform::File& target, const bdf1::IntegrityRecord& record,
                           std::span<std::uint8_t, kBlockSize> buffer, const bdf1::Progress& progress) {
  bdf1::ContentHash hash;
  TargetChunks chunks(target, &hash);
  const auto read_so_far = [&](std::uint64_t done) {
    if (progress) progress(std::min(done, record.new_size), record.new_size);
  };
  if (!chunks.ReadRest(buffer, read_so_far)) return {Outcome::TargetUnreadable, target.Error()};
  return {Matches(hash, record.new_size, record.new_hash) ? Outcome::AlreadyPatched : Outcome::WrongVersion};
}

// Does the work; every file and buffer is released when it returns, so the
// caller logs with nothing left open and no temporary file left behind.
Result Apply(const std::string& patch_path, const std::string& target_path, const bdf1::Progress& progress) {
  // One buffer for the source chunk, the gathered writes and the whole patch.
  std::unique_ptr<std::uint8_t[]> memory;
  bdf1::Bytes patch;
  {
    platform::File patch_file = platform::OpenPlainFileForReading(platform::ResolvePath(patch_path));
    if (!patch_file.IsOpen()) return {Outcome::PatchNotFound, patch_file.Error()};
    const auto size = patch_file.Size();
    if (!size || *size > SIZE_MAX - kPatchOffset) return {Outcome::PatchDamaged};
    const auto patch_size = static_cast<std::size_t>(*size);
    // Out of memory is the patch's fault here: nothing else is large.
    memory.reset(new (std::nothrow) std::uint8_t[kPatchOffset + patch_size]);
    if (!memory) return {Outcome::PatchDamaged};
    const std::span<std::uint8_t> patch_bytes(memory.get() + kPatchOffset, patch_size);
    const auto read = patch_file.Read(patch_bytes);
    if (!read || *read != patch_size) return {Outcome::PatchDamaged, patch_file.Error()};
    patch = patch_bytes;
  }
  const auto header = bdf1::ReadPatchHeader(patch);
  if (!header || header->magic != bdf1::kMagic) return {Outcome::PatchDamaged};
  // Patches from other makers carry no record: for them the size is the only
  // test of the target's version, as it always was.
  const std::optional<bdf1::IntegrityRecord> record = bdf1::ReadIntegrityRecord(patch);

  // Names are found as Windows finds them, and the new version takes the
  // name the old one has on disk: behind a link, the file it leads to.
  const std::string target = platform::FollowLinks(platform::ResolvePath(target_path));
  platform::File target_file = platform::OpenPlainFileForReading(target);
  if (!target_file.IsOpen()) return {Outcome::TargetNotOpened, target_file.Error()};
  const auto target_size = target_file.Size();
  if (!target_size) return {Outcome::TargetNotOpened};
  const std::span<std::uint8_t, kBlockSize> chunk(memory.get(), kBlockSize);
  if (!record) {
    if (*target_size != header->SourceSize) return {Outcome::WrongVersion};
  } else if (*target_size != record->old_size) {
    if (*target_size != record->new_size) return {Outcome::WrongVersion};
    return IdentifyNewVersion(target_file, *record, chunk, progress);
  }

  platform::Replacement replacement =
      platform::Replacement::Begin(platform::ResolvePath(target + kTempSuffix), target);
  if (!replacement.IsOpen()) return {Outcome::CannotCreate, replacement.Error()};

  // The target and the output are hashed as they stream past, in the one
  // pass that builds the new version.
  bdf1::ContentHash target_hash, output_hash;
  TargetChunks source(target_file, record ? &target_hash : nullptr);
  GatheringOutput gathered(replacement.Output(),
                           std::span<std::uint8_t, kGatherSize>(memory.get() + kBlockSize, kGatherSize),
                           record ? &output_hash : nullptr);
  SizeLimitedOutput output(gathered, record ? record->new_size : UINT64_MAX);
  const bdf1::DecodeStatus decoded = bdf1::DecodeBody(patch, source, output, chunk, progress);
  if (decoded == bdf1::DecodeStatus::ReadFailed) return {Outcome::TargetUnreadable, target_file.Error()};
  if (record) {
    // What the target is decides first: a new version of the old one's size
    // is left alone, and any other file is not the patch's to change.
    // The patch is used up; the events still get their turn while the tail is read.
    const auto patch_used_up = [&](std::uint64_t) {
      if (progress) progress(patch.size(), patch.size());
    };
    if (!source.ReadRest(chunk, patch_used_up)) return {Outcome::TargetUnreadable, target_file.Error()};
    if (Matches(target_hash, record->new_size, record->new_hash)) return {Outcome::AlreadyPatched};
    if (!Matches(target_hash, record->old_size, record->old_hash)) return {Outcome::WrongVersion};
  }
  switch (decoded) {
    case bdf1::DecodeStatus::Ok:
    case bdf1::DecodeStatus::ReadFailed:
      break;
    case bdf1::DecodeStatus::Damaged:
      return {Outcome::PatchDamaged};
    case bdf1::DecodeStatus::WriteFailed:
      if (output.overflowed()) return {Outcome::PatchDamaged};
      return {Outcome::CannotWrite, replacement.Error()};
  }
  if (!gathered.Flush()) return {Outcome::CannotWrite, replacement.Error()};
  if (record && !Matches(output_hash, record->new_size, record->new_hash)) return {Outcome::PatchDamaged};
  target_file.Close();
  memory.reset();

  // The old version keeps its name until the new one is on the disk; the
  // rename then swaps them in one step.
  if (!replacement.Finish()) return {Outcome::CannotWrite, replacement.Error()};
  if (!replacement.Install()) return {Outcome::CannotReplace, replacement.Error()};
  return {Outcome::Patched};
}

}  // namespace

ApplyOutcome ApplyPatchFile(const std::string& patch_path, const std::string& target_path,
                            const bdf1::Progress& progress) {
  return Apply(patch_path, target_path, progress);
}

std::vector<std::string> OutcomeLines(const ApplyOutcome& outcome) {
  switch (outcome.status) {
    case Outcome::Patched:
      return {kPatched, ""};
    case Outcome::AlreadyPatched:
      // A paragraph of its own, as the success lines are.
      return {kAlreadyPatched, ""};
    case Outcome::PatchNotFound:
      return {kPatchNotFound};
    case Outcome::PatchDamaged:
      return {kPatchDamaged};
    case Outcome::TargetNotOpened:
      return {kTargetNotOpened};
    case Outcome::WrongVersion:
      return {kWrongVersion1, kWrongVersion2};
    case Outcome::TargetUnreadable:
      return {kTargetUnreadable};
    case Outcome::CannotCreate:
      if (platform::IsPermissionDenied(outcome.system_error)) {
#ifdef _WIN32
        return {kCannotWrite, kNoPermission, kRunAsAdministrator};
#else
        return {kCannotWrite, kNoPermission};
#endif
      }
      [[fallthrough]];
    case Outcome::CannotWrite:
      if (platform::IsDiskFull(outcome.system_error)) return {kCannotWrite, kDiskFull};
      return {kCannotWrite};
    case Outcome::CannotReplace:
      return {kCannotReplace};
  }
  return {};
}

PatchResult ApplyPatch(const std::string& patch_path, const std::string& target_path, LogSink& log,
                       const bdf1::Progress& progress) {
  const ApplyOutcome outcome = ApplyPatchFile(patch_path, target_path, progress);
  for (const std::string& line : OutcomeLines(outcome)) log.AddLine(line);
  return outcome.Succeeded() ? 0 : -1;
}

bool ForceDeleteFile(const std::string& path) { return platform::DeleteMatchingFiles(path); }
