#include "patch/check_patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "patch/content_hash.h"
#include "patch/block_parse.h"
#include "patch/decode.h"
#include "patch/source_chunks.h"
#include "patch/version_record.h"

namespace patch {

using Buffer = std::vector<std::uint8_t>;

namespace {

// Blocks checked at a time: one takes a small part of the time the maker
// takes for one, so a few keep up with it on any count of threads.
constexpr std::size_t kInFlight = 4;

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
// the part of the new file it writes, and a window on its records. Not
// cleared when made: each check fills what it reads.
struct BlockBuffers {
  std::unique_ptr<std::uint8_t[]> chunk_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
  std::unique_ptr<std::uint8_t[]> expected_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kLongestBlock);
  std::unique_ptr<std::uint8_t[]> window_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kMinPatchWindow);
  std::span<std::uint8_t, kChunkSize> chunk() {
    return std::span<std::uint8_t, kChunkSize>(chunk_bytes.get(), kChunkSize);
  }
  std::span<std::uint8_t> expected() { return {expected_bytes.get(), kLongestBlock}; }
  std::span<std::uint8_t> window() { return {window_bytes.get(), kMinPatchWindow}; }
};

// What the check of one block found.
struct BlockFound {
  CheckStatus status = CheckStatus::Ok;
  std::size_t expected_size = 0;  // of the buffers' `expected`, read
  std::size_t consumed = 0;       // by the decoder, as BlockResult
  std::uint64_t records = 0;
};

// Decodes block `k` from where it begins in the patch (`patch_at`) and the
// new file (`new_at`) to `block`'s ends, and compares. The decoder is given
// the patch up to the block's end only. Where its loop ends the block before
// that end, it ends it at the same place in the whole patch; where it reads
// on to the end given, the block must be the patch's last (BlockCheck::Take
// tells).
BlockFound CheckBlock(const SharedReader& patch, std::uint64_t old_size, const SharedReader& old_file,
                      const SharedReader& new_file, std::uint64_t k, std::uint64_t patch_at, std::uint64_t new_at,
                      const PatchBlock& block, BlockBuffers& buffers) {
  BlockFound found;
  auto failed = [&](CheckStatus status) {
    found.status = status;
    return found;
  };
  if (block.patch_end <= patch_at || block.new_end < new_at) return failed(CheckStatus::Damaged);
  // Past its end the old file's chunk is zeros.
  const std::uint64_t chunk_at = k * kChunkSize;
  const std::size_t filled =
      chunk_at < old_size ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, old_size - chunk_at)) : 0;
  const std::span<std::uint8_t> chunk = buffers.chunk();
  const auto got_old = old_file.ReadAt(chunk_at, chunk.first(filled));
  if (!got_old || *got_old != filled) return failed(CheckStatus::ReadFailed);
  std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(filled), chunk.end(), 0);
  // No block writes more than kLongestBlock bytes.
  const std::uint64_t writes = block.new_end - new_at;
  if (writes > buffers.expected().size()) return failed(CheckStatus::Differs);
  const auto got_new = new_file.ReadAt(new_at, buffers.expected().first(writes));
  if (!got_new) return failed(CheckStatus::ReadFailed);
  found.expected_size = *got_new;
  if (*got_new != writes) return failed(CheckStatus::Differs);
  const std::uint64_t given = block.patch_end - patch_at;
  ReadFrom records(patch, patch_at, block.patch_end);
  PatchCursor cursor(records, given, buffers.window());
  CompareBlock output(Bytes(buffers.expected()).first(found.expected_size));
  const BlockResult result = ApplyBlock(Chunk(chunk.first<kChunkSize>()), cursor, given, output, chunk_at);
  found.records = output.records;
  found.consumed = result.consumed;
  switch (result.status) {
    case DecodeStatus::Ok: break;
    case DecodeStatus::Damaged: return failed(CheckStatus::Damaged);
    case DecodeStatus::PatchReadFailed:
      return failed(cursor.read_failed() ? CheckStatus::ReadFailed : CheckStatus::Damaged);
    case DecodeStatus::ReadFailed: return failed(CheckStatus::ReadFailed);
    case DecodeStatus::WriteFailed: return failed(CheckStatus::Differs);
  }
  if (output.differs || output.written() != writes) return failed(CheckStatus::Differs);
  return found;
}

}  // namespace

// One block in check: what it needs, where it lies, what it found.
struct BlockCheck::Slot {
  std::unique_ptr<BlockBuffers> buffers;  // made for the slot's first block
  std::uint64_t k = 0;
  std::uint64_t patch_at = 0;
  std::uint64_t new_at = 0;
  PatchBlock block;
  BlockFound found;
  // Waits for the task; empty when the slot is free.
  std::function<void()> wait;
  bool checked = false;  // under the check's mutex, as is hashed_
};

BlockCheck::BlockCheck(const SharedReader& patch, std::uint64_t old_size, const SharedReader& old_file,
                       const SharedReader& new_file, StartTask start)
    : patch_(patch), old_size_(old_size), old_file_(old_file), new_file_(new_file), start_(std::move(start)) {
  for (std::size_t i = 0; i < kInFlight; ++i) slots_.push_back(std::make_unique<Slot>());
}

BlockCheck::~BlockCheck() {
  // Tasks still running touch the slots.
  for (const auto& slot : slots_) {
    if (!slot->wait) continue;
    try {
      std::exchange(slot->wait, nullptr)();
    } catch (...) {
      // Already on the way out; what the check found is not asked for.
    }
  }
}

void BlockCheck::Add(const PatchBlock& block) {
  const std::uint64_t k = added_++;
  Slot& slot = *slots_[k % kInFlight];
  if (slot.wait) Take(slot, std::nullopt);
  const std::uint64_t patch_at = std::exchange(patch_at_, block.patch_end);
  const std::uint64_t new_at = std::exchange(new_at_, block.new_end);
  // Once a block fails, the ones after it are not checked.
  if (status_ != CheckStatus::Ok) return;
  if (!slot.buffers) slot.buffers = std::make_unique<BlockBuffers>();
  {
    const std::lock_guard lock(mutex_);
    slot.k = k;
    slot.patch_at = patch_at;
    slot.new_at = new_at;
    slot.block = block;
    slot.checked = false;
  }
  std::function<void()> task = [this, &slot] { Check(slot); };
  slot.wait = start_ ? start_(std::move(task)) : std::move(task);
}

void BlockCheck::Check(Slot& slot) {
  slot.found = CheckBlock(patch_, old_size_, old_file_, new_file_, slot.k, slot.patch_at, slot.new_at, slot.block,
                          *slot.buffers);
  std::unique_lock lock(mutex_);
  slot.checked = true;
  if (!hashing_) HashInOrder(lock);
}

void BlockCheck::HashInOrder(std::unique_lock<std::mutex>& lock) {
  hashing_ = true;
  // Slots are taken in order, and each only once hashed: the one for block
  // hashed_ holds it once that is added.
  for (;;) {
    Slot& next = *slots_[hashed_ % kInFlight];
    if (next.k != hashed_ || !next.checked) break;
    lock.unlock();
    if (next.found.status == CheckStatus::Ok) {
      hash_.Update(Bytes(next.buffers->expected()).first(next.found.expected_size));
    }
    lock.lock();
    ++hashed_;
    hashed_signal_.notify_all();
  }
  hashing_ = false;
}

void BlockCheck::Take(Slot& slot, std::optional<std::uint64_t> last_at_patch_size) {
  std::exchange(slot.wait, nullptr)();
  {
    std::unique_lock lock(mutex_);
    hashed_signal_.wait(lock, [&] { return hashed_ > slot.k; });
  }
  if (status_ != CheckStatus::Ok) return;
  const BlockFound& found = slot.found;
  if (found.status != CheckStatus::Ok) {
    status_ = found.status;
    return;
  }
  // The decoder's loop ends a block after its trailer, and goes on while
  // the patch does; the last block's trailer may be missing.
  const std::uint64_t end = slot.patch_at + found.consumed + kTrailerSize;
  const bool ends_where_told = last_at_patch_size
                                   ? slot.block.patch_end == *last_at_patch_size && end >= *last_at_patch_size
                                   : end == slot.block.patch_end;
  if (!ends_where_told) {
    status_ = CheckStatus::Damaged;
    return;
  }
  records_ += found.records;
}

CheckStatus BlockCheck::Finish(std::uint64_t patch_size, std::uint64_t* records, const Progress& progress) {
  // The blocks still in check, in order, the last as the last.
  for (std::uint64_t k = added_ > kInFlight ? added_ - kInFlight : 0; k < added_; ++k) {
    Slot& slot = *slots_[k % kInFlight];
    if (!slot.wait) continue;
    Take(slot, k + 1 == added_ ? std::optional(patch_size) : std::nullopt);
    if (progress) progress(slot.block.new_end, new_at_);
  }
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  const auto got = patch_.ReadAt(0, header_bytes);
  if (!got) return CheckStatus::ReadFailed;
  if (*got != kHeaderSize) return CheckStatus::WrongHeader;
  const auto header = ReadPatchHeader(header_bytes);
  const auto record = ReadVersionRecord(header_bytes);
  if (!header || header->magic != kMagic || !record || record->old_size != old_size_) {
    return CheckStatus::WrongHeader;
  }
  if (status_ != CheckStatus::Ok) return status_;
  // A patch with no block: the decoder's loop decodes one empty block.
  if (added_ == 0 && patch_size != kHeaderSize) return CheckStatus::Damaged;
  // The new file must also not go on past the last block.
  std::array<std::uint8_t, 1> more{};
  const auto past = new_file_.ReadAt(new_at_, more);
  if (!past) return CheckStatus::ReadFailed;
  if (*past != 0) return CheckStatus::Differs;
  if (records) *records = records_;
  return hash_.size() == record->new_size && hash_.Final() == record->new_hash ? CheckStatus::Ok : CheckStatus::Differs;
}

CheckStatus CheckPatchBlocks(const SharedReader& patch, std::uint64_t patch_size, std::uint64_t old_size,
                             const SharedReader& old_file, const SharedReader& new_file,
                             std::span<const PatchBlock> blocks, const StartTask& start, std::uint64_t* records,
                             const Progress& progress) {
  BlockCheck check(patch, old_size, old_file, new_file, start);
  for (const PatchBlock& block : blocks) check.Add(block);
  return check.Finish(patch_size, records, progress);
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
