// Decodes arbitrary bytes as a patch against a small old file. The decoder
// must never read outside the patch or the chunk, never hang, and report
// exactly the damaged patches as damaged: a plain model of the format,
// written for clarity rather than speed, says what each input must give.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "patch/bdf1.h"
#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/version_record.h"
#include "patch_fuzz_old.h"
#include "support/memory_patch.h"

namespace {

using patch::kBlockSize;
using patch::kChunkSize;
using Buffer = std::vector<std::uint8_t>;

// More output than this ends the run as a refused write, so a few bytes of
// copy records cannot eat memory or time; it still lets a first block run
// past 1 MiB with later blocks after it.
constexpr std::size_t kOutputCap = kBlockSize + kBlockSize / 4;

// Output kept in one buffer for the whole run: no allocation per input.
struct OutputBuffer {
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kOutputCap]};
  std::size_t size = 0;
  // False, writing nothing, when `n` more bytes would pass the cap.
  bool Append(const std::uint8_t* from, std::size_t n) {
    if (n > kOutputCap - size) return false;
    if (n > 0) std::memcpy(bytes.get() + size, from, n);
    size += n;
    return true;
  }
  bool AppendZeros(std::size_t n) {
    if (n > kOutputCap - size) return false;
    std::memset(bytes.get() + size, 0, n);
    size += n;
    return true;
  }
};

// The old file's chunks. Only its first bytes ever differ from zero, so
// only they are rewritten per chunk; the decoder never writes the chunk.
class SmallFileChunks final : public patch::ChunkSource {
 public:
  explicit SmallFileChunks(const Buffer& old_file) : old_(old_file) {}
  std::optional<patch::Chunk> NextChunk(std::span<std::uint8_t, kChunkSize> buffer) override {
    if (first_) {
      std::memcpy(buffer.data(), old_.data(), old_.size());
    } else {
      std::memset(buffer.data(), 0, old_.size());
    }
    first_ = false;
    return patch::Chunk(buffer);
  }

 private:
  const Buffer& old_;
  bool first_ = true;
};

class CappedOutput final : public patch::BlockOutput {
 public:
  explicit CappedOutput(OutputBuffer& out) : out_(out) {}
  std::size_t Write(patch::Bytes bytes) override {
    if (!out_.Append(bytes.data(), bytes.size())) {
      capped = true;
      return 0;
    }
    return bytes.size();
  }
  bool capped = false;

 private:
  OutputBuffer& out_;
};

enum class Outcome { Ok, Damaged, Capped };

std::uint64_t Le(const std::uint8_t* data, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + static_cast<std::size_t>(i)];
  return v;
}

// The format as written down: blocks of records over chunk k of the old
// file, a trailer after each, the end tests in their order before each record.
Outcome Model(const std::uint8_t* patch, std::size_t size, const Buffer& old_file, OutputBuffer& out) {
  if (size < patch::kHeaderSize) return Outcome::Damaged;
  std::size_t position = patch::kHeaderSize;
  std::int64_t remaining = static_cast<std::int64_t>(size - patch::kHeaderSize);
  for (std::uint64_t k = 0;; ++k) {
    // Bytes [offset, offset + length) of chunk k: the old file, then zeros.
    auto copy_chunk = [&](std::uint64_t offset, std::uint64_t length) {
      std::uint64_t from = k * kChunkSize + offset;
      const std::uint64_t to = from + length;
      if (from < old_file.size()) {
        const std::uint64_t stop = std::min<std::uint64_t>(to, old_file.size());
        if (!out.Append(old_file.data() + from, stop - from)) return false;
        from = stop;
      }
      return out.AppendZeros(to - from);
    };
    std::int64_t consumed = 0;
    std::uint64_t written = 0;
    while (consumed < remaining && written < kBlockSize) {
      const std::uint8_t kind = patch[position + static_cast<std::size_t>(consumed)];
      consumed += 1;
      const auto at = position + static_cast<std::size_t>(consumed);
      const std::int64_t left = remaining - consumed;
      std::uint64_t length = 0;
      if (kind == 0xF1) {
        if (left < 6) return Outcome::Damaged;
        const std::uint64_t offset = Le(patch, at, 4);
        length = Le(patch, at + 4, 2);
        consumed += 6;
        if (offset + length > kChunkSize) return Outcome::Damaged;
        if (length > kOutputCap - out.size) return Outcome::Capped;
        copy_chunk(offset, length);
      } else if (kind == 0xF2) {
        if (left < 2) return Outcome::Damaged;
        length = Le(patch, at, 2);
        consumed += 2;
        if (static_cast<std::uint64_t>(left - 2) < length) return Outcome::Damaged;
        if (!out.Append(patch + at + 2, length)) return Outcome::Capped;
        consumed += static_cast<std::int64_t>(length);
      } else {
        break;
      }
      written += length;
    }
    position += static_cast<std::size_t>(consumed) + patch::kTrailerSize;
    remaining -= consumed + static_cast<std::int64_t>(patch::kTrailerSize);
    if (remaining <= 0) return Outcome::Ok;
  }
}

// The version record as written down: taken exactly when the header holds
// the magic, the tag, version 1, hash kind 1, two zero bytes, a self-check over bytes 0 to 67 and a
// source size that is the low half of OLD's size. What is taken must be
// what the writer would write, byte for byte.
bool RecordAgrees(const std::uint8_t* patch, std::size_t size) {
  const auto record = patch::ReadVersionRecord(patch::Bytes(patch, size));
  if (size < patch::kHeaderSize) return !record;
  static constexpr std::uint8_t kTag[] = {0x89, 'b', 'd', 'f', 's', 'u', 'm', 0x1A};
  const patch::Digest check = patch::ContentHash::Of(patch::Bytes(patch, 68));
  const bool valid = Le(patch, 0, 4) == patch::kMagic && std::memcmp(patch + 8, kTag, sizeof kTag) == 0 &&
                     patch[16] == 1 && patch[17] == 1 && patch[18] == 0 && patch[19] == 0 &&
                     std::memcmp(patch + 68, check.data(), check.size()) == 0 && Le(patch, 20, 4) == Le(patch, 4, 4);
  if (valid != record.has_value()) return false;
  if (!record) return true;
  std::array<std::uint8_t, patch::kHeaderSize> written;
  patch::WriteHeader(*record, written);
  // Up to the self-check; the writer zeroes what follows and the reader
  // ignores it.
  return std::memcmp(written.data(), patch, 84) == 0;
}

// The input's header with a valid self-check written in, so the fuzzer
// reaches the fields behind the check, not only the check itself.
bool SealedRecordAgrees(const std::uint8_t* patch, std::size_t size) {
  if (size < patch::kHeaderSize) return true;
  std::array<std::uint8_t, patch::kHeaderSize> header;
  std::memcpy(header.data(), patch, header.size());
  const patch::Digest check = patch::ContentHash::Of(patch::Bytes(header.data(), 68));
  std::memcpy(header.data() + 68, check.data(), check.size());
  return RecordAgrees(header.data(), header.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  static OutputBuffer decoded, expected;
  const Buffer& old_file = PatchFuzzOldFile();
  // An exact copy, so the sanitizer sees any read past the input's end.
  const std::unique_ptr<std::uint8_t[]> patch(new std::uint8_t[size]);
  if (size > 0) std::memcpy(patch.get(), data, size);

  SmallFileChunks source(old_file);
  decoded.size = 0;
  CappedOutput output(decoded);
  const auto status = testing_support::DecodeBody(patch::Bytes(patch.get(), size), source, output, *chunk);
  expected.size = 0;
  const Outcome want = Model(patch.get(), size, old_file, expected);

  // The same patch streamed through the smallest window the cursor takes
  // must decode to the same bytes with the same outcome.
  static std::vector<std::uint8_t> window(patch::kMinPatchWindow);
  static OutputBuffer streamed;
  streamed.size = 0;
  SmallFileChunks stream_chunks(old_file);
  CappedOutput stream_output(streamed);
  testing_support::MemorySource stream_bytes(patch::Bytes(patch.get(), size));
  patch::PatchCursor cursor(stream_bytes, size, window);
  const auto stream_status = patch::DecodeBody(cursor, stream_chunks, stream_output, *chunk);
  if (stream_status != status || streamed.size != decoded.size ||
      std::memcmp(streamed.bytes.get(), decoded.bytes.get(), decoded.size) != 0) {
    std::abort();
  }

  bool agrees = false;
  switch (status) {
    case patch::DecodeStatus::Ok:
      agrees = want == Outcome::Ok && decoded.size == expected.size &&
               std::memcmp(decoded.bytes.get(), expected.bytes.get(), decoded.size) == 0;
      break;
    case patch::DecodeStatus::Damaged: agrees = want == Outcome::Damaged; break;
    case patch::DecodeStatus::WriteFailed: agrees = want == Outcome::Capped && output.capped; break;
    case patch::DecodeStatus::ReadFailed:
    case patch::DecodeStatus::PatchReadFailed: break;
  }
  if (!agrees) std::abort();
  if (!RecordAgrees(patch.get(), size) || !SealedRecordAgrees(patch.get(), size)) std::abort();
  return 0;
}
