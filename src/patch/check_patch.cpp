#include "patch/check_patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "patch/content_hash.h"
#include "patch/block_parse.h"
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

// Takes one block's output and compares it with the part of the new file it
// should be, read beforehand.
class CompareBlock final : public BlockOutput {
 public:
  explicit CompareBlock(Bytes expected) : expected_(expected) {}
  std::size_t Write(Bytes bytes) override {
    ++records;
    const std::size_t n = std::min(bytes.size(), expected_.size() - at_);
    if (n < bytes.size() || std::memcmp(expected_.data() + at_, bytes.data(), n) != 0) {
      differs = true;
      return 0;
    }
    at_ += n;
    return n;
  }
  std::size_t written() const { return at_; }
  bool differs = false;
  std::uint64_t records = 0;

 private:
  Bytes expected_;
  std::size_t at_ = 0;
};

// A shared reader read front to back from `offset` to `end`: one task's view.
class ReadFrom final : public ByteSource {
 public:
  ReadFrom(const SharedReader& file, std::uint64_t offset, std::uint64_t end) : file_(file), at_(offset), end_(end) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end_ - at_));
    const auto got = file_.ReadAt(at_, buffer.first(n));
    if (got) at_ += *got;
    return got;
  }

 private:
  const SharedReader& file_;
  std::uint64_t at_;
  std::uint64_t end_;
};

// What one task of the block check needs: block k's chunk of the old file,
// the part of the new file it writes, and a window on its records.
struct BlockBuffers {
  std::unique_ptr<std::array<std::uint8_t, kChunkSize>> chunk =
      std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  Buffer expected = Buffer(kLongestBlock);
  Buffer window = Buffer(kMinPatchWindow);
  std::size_t expected_size = 0;  // of `expected`, read
  std::uint64_t records = 0;
  CheckStatus status = CheckStatus::Ok;
};

// Where a block begins: the one before's ends.
struct BlockStart {
  std::uint64_t patch = kHeaderSize;
  std::uint64_t new_file = 0;
};

// Checks block `k`, from `start` to `block`'s ends, into `buffers`.
CheckStatus CheckBlock(const SharedReader& patch, std::uint64_t patch_size, std::uint64_t old_size,
                       const SharedReader& old_file, const SharedReader& new_file, std::uint64_t k, BlockStart start,
                       const PatchBlock& block, bool last, BlockBuffers& buffers) {
  if (block.patch_end <= start.patch || block.patch_end > patch_size || block.new_end < start.new_file) {
    return CheckStatus::Damaged;
  }
  // Past its end the old file's chunk is zeros.
  const std::uint64_t chunk_at = k * kChunkSize;
  const std::size_t filled =
      chunk_at < old_size ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, old_size - chunk_at)) : 0;
  const std::span<std::uint8_t> chunk(*buffers.chunk);
  const auto got_old = old_file.ReadAt(chunk_at, chunk.first(filled));
  if (!got_old || *got_old != filled) return CheckStatus::ReadFailed;
  std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(filled), chunk.end(), 0);
  // No block writes more than kLongestBlock bytes.
  const std::uint64_t writes = block.new_end - start.new_file;
  if (writes > buffers.expected.size()) return CheckStatus::Differs;
  const auto got_new = new_file.ReadAt(start.new_file, std::span(buffers.expected).first(writes));
  if (!got_new) return CheckStatus::ReadFailed;
  buffers.expected_size = *got_new;
  if (*got_new != writes) return CheckStatus::Differs;
  // The records as the decoder's loop gives them: the rest of the patch.
  const std::uint64_t remaining = patch_size - start.patch;
  ReadFrom records(patch, start.patch, patch_size);
  PatchCursor cursor(records, remaining, buffers.window);
  CompareBlock output(Bytes(buffers.expected).first(buffers.expected_size));
  const BlockResult result = ApplyBlock(Chunk(chunk.first<kChunkSize>()), cursor, remaining, output, chunk_at);
  buffers.records = output.records;
  switch (result.status) {
    case DecodeStatus::Ok: break;
    case DecodeStatus::Damaged: return CheckStatus::Damaged;
    case DecodeStatus::PatchReadFailed: return cursor.read_failed() ? CheckStatus::ReadFailed : CheckStatus::Damaged;
    case DecodeStatus::ReadFailed: return CheckStatus::ReadFailed;
    case DecodeStatus::WriteFailed: return CheckStatus::Differs;
  }
  if (output.differs || output.written() != writes) return CheckStatus::Differs;
  // The decoder's loop ends the block after its trailer (or what the patch
  // has of it), and goes on while the patch does.
  const std::uint64_t end = std::min(start.patch + result.consumed + kTrailerSize, patch_size);
  if (end != block.patch_end || (end == patch_size) != last) return CheckStatus::Damaged;
  return CheckStatus::Ok;
}

}  // namespace

CheckStatus CheckPatchBlocks(const SharedReader& patch, std::uint64_t patch_size, std::uint64_t old_size,
                             const SharedReader& old_file, const SharedReader& new_file,
                             std::span<const PatchBlock> blocks, const RunTasks& run, std::uint64_t* records,
                             const Progress& progress) {
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  const auto got = patch.ReadAt(0, header_bytes);
  if (!got) return CheckStatus::ReadFailed;
  if (*got != kHeaderSize) return CheckStatus::WrongHeader;
  const auto header = ReadPatchHeader(header_bytes);
  const auto record = ReadVersionRecord(header_bytes);
  if (!header || header->magic != kMagic || !record || record->old_size != old_size) {
    return CheckStatus::WrongHeader;
  }
  // A patch with no block: the decoder's loop decodes one empty block.
  if (blocks.empty() && patch_size != kHeaderSize) return CheckStatus::Damaged;
  // A few blocks at a time, each on a task of its own; between them the
  // compared bytes are hashed in order, and progress told.
  constexpr std::size_t kAtOnce = 16;
  std::vector<BlockBuffers> buffers(std::min(kAtOnce, blocks.size()));
  ContentHash hash;
  BlockStart start;
  std::uint64_t record_count = 0;
  for (std::size_t first = 0; first < blocks.size(); first += kAtOnce) {
    const std::size_t count = std::min(kAtOnce, blocks.size() - first);
    std::vector<BlockStart> starts(count);
    for (std::size_t i = 0; i < count; ++i) {
      starts[i] = start;
      start = {blocks[first + i].patch_end, blocks[first + i].new_end};
    }
    auto task = [&](std::size_t i) {
      const std::size_t k = first + i;
      buffers[i].status = CheckBlock(patch, patch_size, old_size, old_file, new_file, k, starts[i], blocks[k],
                                     k + 1 == blocks.size(), buffers[i]);
    };
    if (run) {
      run(count, task);
    } else {
      for (std::size_t i = 0; i < count; ++i) task(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (buffers[i].status != CheckStatus::Ok) return buffers[i].status;
      hash.Update(Bytes(buffers[i].expected).first(buffers[i].expected_size));
      record_count += buffers[i].records;
    }
    if (progress) progress(start.new_file, record->new_size);
  }
  // The new file must also not go on past the last block.
  std::array<std::uint8_t, 1> more{};
  const auto past = new_file.ReadAt(start.new_file, more);
  if (!past) return CheckStatus::ReadFailed;
  if (*past != 0) return CheckStatus::Differs;
  if (records) *records = record_count;
  return hash.size() == record->new_size && hash.Final() == record->new_hash ? CheckStatus::Ok : CheckStatus::Differs;
}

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
