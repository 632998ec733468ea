#include "main/apply_patch.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "patch/bdf1.h"
#include "patch/decode.h"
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
constexpr char kCannotWrite[] = "  修正後のファイルを書き込めません";
constexpr char kCannotReplace[] = "  修正後のファイルに置き換えられません";
constexpr char kPatched[] = "  無事修正されました。";

constexpr char kTempSuffix[] = ".pth";

// The old file, front to back, one chunk per block; past its end the chunk
// stays zero.
class TargetChunks final : public bdf1::ChunkSource {
 public:
  explicit TargetChunks(platform::File& file) : file_(file) {}
  bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) override {
    const auto read = file_.Read(chunk);
    if (!read) return false;
    // Only the part the file did not fill needs clearing.
    std::memset(chunk.data() + *read, 0, chunk.size() - *read);
    return true;
  }

 private:
  platform::File& file_;
};

// The records of a block are often a few bytes each; a system call apiece
// costs more than the copying they do. They are gathered into writes of
// kGatherSize, and a failed or short flush fails the record that caused it;
// the last flush is checked before the file is kept.
constexpr std::size_t kGatherSize = 256 * 1024;

class GatheringOutput final : public bdf1::BlockOutput {
 public:
  GatheringOutput(platform::File& file, std::span<std::uint8_t, kGatherSize> buffer)
      : file_(file), buffer_(buffer) {}

  std::size_t Write(bdf1::Bytes bytes) override {
    if (bytes.empty()) return 0;
    if (bytes.size() > buffer_.size() - used_ && !Flush()) return 0;
    if (bytes.size() >= buffer_.size()) return file_.Write(bytes);
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return bytes.size();
  }

  bool Flush() {
    const std::size_t pending = std::exchange(used_, 0);
    return pending == 0 || file_.Write(buffer_.first(pending)) == pending;
  }

 private:
  platform::File& file_;
  std::span<std::uint8_t, kGatherSize> buffer_;
  std::size_t used_ = 0;
};

constexpr std::size_t kPatchOffset = kBlockSize + kGatherSize;

enum class Outcome {
  Patched,
  PatchNotFound,
  PatchDamaged,
  TargetNotOpened,
  WrongVersion,
  TargetUnreadable,
  CannotWrite,
  CannotReplace,
};

// Does the work; every file and buffer is released when it returns, so the
// caller logs with nothing left open and no temporary file left behind.
Outcome Apply(const std::string& patch_path, const std::string& target_path) {
  // One buffer for the source chunk, the gathered writes and the whole patch.
  std::unique_ptr<std::uint8_t[]> memory;
  bdf1::Bytes patch;
  {
    platform::File patch_file = platform::OpenPlainFileForReading(platform::ResolvePath(patch_path));
    if (!patch_file.IsOpen()) return Outcome::PatchNotFound;
    const auto size = patch_file.Size();
    if (!size || *size > SIZE_MAX - kPatchOffset) return Outcome::PatchDamaged;
    const auto patch_size = static_cast<std::size_t>(*size);
    // Out of memory is the patch's fault here: nothing else is large.
    memory.reset(new (std::nothrow) std::uint8_t[kPatchOffset + patch_size]);
    if (!memory) return Outcome::PatchDamaged;
    const std::span<std::uint8_t> patch_bytes(memory.get() + kPatchOffset, patch_size);
    const auto read = patch_file.Read(patch_bytes);
    if (!read || *read != patch_size) return Outcome::PatchDamaged;
    patch = patch_bytes;
  }
  const auto header = bdf1::ReadPatchHeader(patch);
  if (!header || header->magic != bdf1::kMagic) return Outcome::PatchDamaged;

  // Names are found as Windows finds them, and the new version takes the
  // name the old one has on disk.
  const std::string target = platform::ResolvePath(target_path);
  platform::File target_file = platform::OpenPlainFileForReading(target);
  if (!target_file.IsOpen()) return Outcome::TargetNotOpened;
  const auto target_size = target_file.Size();
  if (!target_size) return Outcome::TargetNotOpened;
  // The size is the only test that the target is the version the patch was
  // made for.
  if (*target_size != header->SourceSize) return Outcome::WrongVersion;

  platform::Replacement replacement =
      platform::Replacement::Begin(platform::ResolvePath(target + kTempSuffix), target);
  if (!replacement.IsOpen()) return Outcome::CannotWrite;

  TargetChunks source(target_file);
  GatheringOutput output(replacement.Output(),
                         std::span<std::uint8_t, kGatherSize>(memory.get() + kBlockSize, kGatherSize));
  const std::span<std::uint8_t, kBlockSize> chunk(memory.get(), kBlockSize);
  switch (bdf1::DecodeBody(patch, source, output, chunk)) {
    case bdf1::DecodeStatus::Ok:
      break;
    case bdf1::DecodeStatus::Damaged:
      return Outcome::PatchDamaged;
    case bdf1::DecodeStatus::ReadFailed:
      return Outcome::TargetUnreadable;
    case bdf1::DecodeStatus::WriteFailed:
      return Outcome::CannotWrite;
  }
  if (!output.Flush()) return Outcome::CannotWrite;
  target_file.Close();
  memory.reset();

  // The old version keeps its name until the new one is on the disk; the
  // rename then swaps them in one step.
  if (!replacement.Finish()) return Outcome::CannotWrite;
  if (!replacement.Install()) return Outcome::CannotReplace;
  return Outcome::Patched;
}

}  // namespace

PatchResult ApplyPatch(const std::string& patch_path, const std::string& target_path, LogSink& log) {
  switch (Apply(patch_path, target_path)) {
    case Outcome::Patched:
      log.AddLine(kPatched);
      log.AddLine("");
      return 0;
    case Outcome::PatchNotFound:
      log.AddLine(kPatchNotFound);
      break;
    case Outcome::PatchDamaged:
      log.AddLine(kPatchDamaged);
      break;
    case Outcome::TargetNotOpened:
      log.AddLine(kTargetNotOpened);
      break;
    case Outcome::WrongVersion:
      log.AddLine(kWrongVersion1);
      log.AddLine(kWrongVersion2);
      break;
    case Outcome::TargetUnreadable:
      log.AddLine(kTargetUnreadable);
      break;
    case Outcome::CannotWrite:
      log.AddLine(kCannotWrite);
      break;
    case Outcome::CannotReplace:
      log.AddLine(kCannotReplace);
      break;
  }
  return -1;
}

bool ForceDeleteFile(const std::string& path) { return platform::DeleteMatchingFiles(path); }
