#include "patch/check_patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/source_chunks.h"
#include "patch/version_record.h"

namespace patch {

using Buffer = std::vector<std::uint8_t>;

namespace {

// Takes the decoder's output and compares it with the new file as it comes;
// the first difference stops the decoder as a failed write.
class CompareOutput final : public BlockOutput {
 public:
  explicit CompareOutput(ByteSource& expected) : expected_(expected) {}
  std::size_t Write(Bytes bytes) override {
    ++records;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t n = std::min(buffer_.size(), bytes.size() - done);
      const auto got = expected_.Read(std::span(buffer_).first(n));
      if (!got) {
        read_failed = true;
        return done;
      }
      if (*got != n || std::memcmp(buffer_.data(), bytes.data() + done, n) != 0) {
        differs = true;
        return done;
      }
      hash.Update(bytes.subspan(done, n));
      done += n;
    }
    return done;
  }
  bool read_failed = false;
  bool differs = false;
  ContentHash hash;
  std::uint64_t records = 0;  // one write per record

 private:
  ByteSource& expected_;
  Buffer buffer_ = Buffer(kMaxRecordLength + 1);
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
  auto chunk = std::make_unique<std::array<std::uint8_t, kBlockSize>>();
  const std::uint64_t new_size = record->new_size;
  Progress checked;
  if (progress) checked = [&](std::uint64_t, std::uint64_t) { progress(output.hash.size(), new_size); };
  switch (DecodeBody(patch, chunks, output, *chunk, checked)) {
    case DecodeStatus::Ok: break;
    case DecodeStatus::Damaged: return CheckStatus::Damaged;
    case DecodeStatus::PatchReadFailed: return patch.read_failed() ? CheckStatus::ReadFailed : CheckStatus::Damaged;
    case DecodeStatus::ReadFailed: return CheckStatus::ReadFailed;
    case DecodeStatus::WriteFailed: return output.read_failed ? CheckStatus::ReadFailed : CheckStatus::Differs;
  }
  if (records) *records = output.records;
  // The decoded file must also not stop short of the new one.
  std::uint8_t extra = 0;
  const auto got = new_file.Read(std::span(&extra, 1));
  if (!got) return CheckStatus::ReadFailed;
  if (*got != 0) return CheckStatus::Differs;
  // What the patcher will test the output against.
  return output.hash.size() == record->new_size && output.hash.Final() == record->new_hash ? CheckStatus::Ok
                                                                                           : CheckStatus::Differs;
}

}  // namespace patch
