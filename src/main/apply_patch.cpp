#include "main/apply_patch.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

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

// Each record goes to the temporary file in its own write call. Should those
// calls ever cost, an output gathering records into large writes belongs
// here, its flush failing the same way a short write does.
class TempFileOutput final : public bdf1::BlockOutput {
 public:
  explicit TempFileOutput(platform::File& file) : file_(file) {}
  std::size_t Write(bdf1::Bytes bytes) override { return file_.Write(bytes); }

 private:
  platform::File& file_;
};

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
  // One buffer for the source chunk and the whole patch after it.
  std::unique_ptr<std::uint8_t[]> memory;
  bdf1::Bytes patch;
  {
    platform::File patch_file = platform::OpenPlainFileForReading(platform::ResolvePath(patch_path));
    if (!patch_file.IsOpen()) return Outcome::PatchNotFound;
    const auto size = patch_file.Size();
    if (!size || *size > SIZE_MAX - kBlockSize) return Outcome::PatchDamaged;
    const auto patch_size = static_cast<std::size_t>(*size);
    // Out of memory is the patch's fault here: nothing else is large.
    memory.reset(new (std::nothrow) std::uint8_t[kBlockSize + patch_size]);
    if (!memory) return Outcome::PatchDamaged;
    const std::span<std::uint8_t> patch_bytes(memory.get() + kBlockSize, patch_size);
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
  TempFileOutput output(replacement.Output());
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
