#include "patch/check_patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/source_chunks.h"
#include "patch/version_record.h"

namespace patch {

using Buffer = std::vector<std::uint8_t>;

namespace {

// Takes the decoder's output and compares it with the new file as it comes;
// the first difference stops the decoder as a failed write. The new file is
// read ahead in large pieces: most records are a few bytes. What has been
// compared is the output, so that is what is hashed, a piece at a time.
class CompareOutput final : public BlockOutput {
 public:
  explicit CompareOutput(ByteSource& expected) : expected_(expected) {}
  std::size_t Write(Bytes bytes) override {
    ++records;
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (at_ == size_ && !ReadAhead()) return done;
      const std::size_t n = std::min(size_ - at_, bytes.size() - done);
      if (std::memcmp(buffer_.data() + at_, bytes.data() + done, n) != 0) {
        differs = true;
        return done;
      }
      at_ += n;
      done += n;
    }
    compared_ += done;
    return done;
  }
  // Whether the new file goes on past what was compared; nothing when the
  // read fails.
  std::optional<bool> HasMore() {
    if (at_ < size_) return true;
    HashCompared();
    const auto got = expected_.Read(std::span(buffer_).first(1));
    if (!got) return std::nullopt;
    return *got != 0;
  }
  // The output's bytes so far.
  std::uint64_t compared() const { return compared_; }
  // The hash of the output so far.
  ContentHash& hash() {
    HashCompared();
    return hash_;
  }
  bool read_failed = false;
  bool differs = false;
  std::uint64_t records = 0;  // one write per record

 private:
  // False at the new file's end (the output is longer: it differs) or when
  // the read fails.
  bool ReadAhead() {
    HashCompared();
    const auto got = expected_.Read(buffer_);
    if (!got) {
      read_failed = true;
      return false;
    }
    at_ = 0;
    hashed_ = 0;
    size_ = *got;
    if (size_ == 0) differs = true;
    return size_ > 0;
  }
  void HashCompared() {
    hash_.Update(Bytes(buffer_).subspan(hashed_, at_ - hashed_));
    hashed_ = at_;
  }

  ByteSource& expected_;
  Buffer buffer_ = Buffer(kBlockSize);
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::size_t hashed_ = 0;  // the buffer's bytes before this are in hash_
  std::uint64_t compared_ = 0;
  ContentHash hash_;
};

}  // namespace

CheckStatus CheckPatch(PatchCursor& patch, std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file,
                       std::uint64_t* records, const Progress& progress) {
  const std::uint8_t* header_bytes = patch.Look(kHeaderSize);
  if (header_bytes == nullptr) return patch.read_failed() ? CheckStatus::ReadFailed : CheckStatus::WrongHeader;
  const Bytes header_view(header_bytes, kHeaderSize);
  const auto header = ReadPatchHeader(header_view);
  const auto record = ReadVersionRecord(header_view);
  if (!header || header->magic != kMagic || !record || record->old_size != old_size) {
    return CheckStatus::WrongHeader;
  }
  SourceChunks chunks(old_file);
  CompareOutput output(new_file);
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  const std::uint64_t new_size = record->new_size;
  Progress checked;
  if (progress) checked = [&](std::uint64_t, std::uint64_t) { progress(output.compared(), new_size); };
  switch (DecodeBody(patch, chunks, output, *chunk, checked)) {
    case DecodeStatus::Ok: break;
    case DecodeStatus::Damaged: return CheckStatus::Damaged;
    case DecodeStatus::PatchReadFailed: return patch.read_failed() ? CheckStatus::ReadFailed : CheckStatus::Damaged;
    case DecodeStatus::ReadFailed: return CheckStatus::ReadFailed;
    case DecodeStatus::WriteFailed: return output.read_failed ? CheckStatus::ReadFailed : CheckStatus::Differs;
  }
  if (records) *records = output.records;
  // The decoded file must also not stop short of the new one.
  const auto more = output.HasMore();
  if (!more) return CheckStatus::ReadFailed;
  if (*more) return CheckStatus::Differs;
  // What the patcher will test the output against.
  ContentHash& hash = output.hash();
  return hash.size() == record->new_size && hash.Final() == record->new_hash ? CheckStatus::Ok : CheckStatus::Differs;
}

}  // namespace patch
