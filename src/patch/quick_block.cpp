#include "patch/quick_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "patch/byte_scan.h"

#include "patch/bdf1.h"
#include "patch/block_parse.h"

namespace patch {
namespace {

// Bytes that agree over no more than a copy record and a data record's
// header cost as much or more as a copy than as data: the runs on both
// sides are one.
constexpr std::size_t kJoin = kCopyCost + kDataCost;
// HeldElsewhere's index: every kStride-th chunk position by its first kHashed bytes.
constexpr std::size_t kStride = 8;
constexpr std::size_t kHashed = 8;
constexpr unsigned kHashBits = 17;
// Candidates looked at per place: a chain of equal bytes (padding) is long,
// and its first few stand for the rest.
constexpr int kMaxWalk = 16;

std::uint32_t HashOf(const std::uint8_t* p) { return HashOf8<kHashBits>(p); }

// The first place in [from, to) where `a` and `b` differ, or `to`.
std::size_t NextDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
  return from + CommonLength(a + from, b + from, to - from);
}

}  // namespace

bool QuickBlock::FindRuns(const std::uint8_t* chunk, const std::uint8_t* new_bytes) {
  runs_.clear();
  std::size_t changed = 0;
  for (std::size_t i = 0;;) {
    i = NextDifference(chunk, new_bytes, i, kBlockSize);
    if (i == kBlockSize) return true;
    // The run goes on while fewer than kJoin + 1 bytes in a row agree.
    std::size_t end = i + 1;
    for (;;) {
      const std::size_t look_to = std::min(kBlockSize, end + kJoin + 1);
      const std::size_t next = NextDifference(chunk, new_bytes, end, look_to);
      if (next == look_to) break;
      end = next + 1;
    }
    // So few agreeing bytes at the block's start cost less as data than as a copy.
    if (runs_.empty() && i < kCopyCost) i = 0;
    changed += end - i;
    if (runs_.size() == kMostRuns || changed > kMostChanged || end + kSteadyEnd > kBlockSize) return false;
    runs_.push_back({i, end});
    i = end;
  }
}

bool QuickBlock::HeldElsewhere(const std::uint8_t* chunk, const std::uint8_t* new_bytes, const Run& run) {
  if (!indexed_) {
    head_.assign(std::size_t{1} << kHashBits, 0);
    chain_.resize(kChunkSize / kStride);
    // One up, so 0 is an empty slot.
    for (std::size_t at = 0; at + kHashed <= kChunkSize; at += kStride) {
      std::uint32_t& head = head_[HashOf(chunk + at)];
      chain_[at / kStride] = head;
      head = static_cast<std::uint32_t>(at / kStride + 1);
    }
    indexed_ = true;
  }
  // Any stretch of kWorthCopying bytes or more holds an indexed position
  // with kHashed bytes after it, as kStride + kHashed - 1 <= kWorthCopying.
  static_assert(kStride + kHashed - 1 <= kWorthCopying);
  for (std::size_t p = run.from; p + kHashed <= run.to; ++p) {
    std::uint32_t slot = head_[HashOf(new_bytes + p)];
    for (int walked = 0; slot != 0 && walked < kMaxWalk; ++walked, slot = chain_[slot - 1]) {
      const std::size_t at = (slot - 1) * kStride;
      if (Load64(chunk + at) != Load64(new_bytes + p)) continue;
      // How far the agreement reaches both ways, within the run.
      std::size_t back = 0;
      while (back < p - run.from && back < at && chunk[at - back - 1] == new_bytes[p - back - 1]) ++back;
      std::size_t ahead = kHashed;
      while (p + ahead < run.to && at + ahead < kChunkSize && chunk[at + ahead] == new_bytes[p + ahead]) ++ahead;
      if (back + ahead >= kWorthCopying) return true;
    }
  }
  return false;
}

bool QuickBlock::Encode(const std::uint8_t* chunk, const std::uint8_t* new_bytes, std::vector<std::uint8_t>& records) {
  if (!FindRuns(chunk, new_bytes)) return false;
  indexed_ = false;
  for (const Run& run : runs_) {
    if (run.to - run.from > kShortRun && HeldElsewhere(chunk, new_bytes, run)) return false;
  }
  std::size_t at = 0;
  for (const Run& run : runs_) {
    EmitCopy(records, at, run.from - at);
    EmitData(records, new_bytes + run.from, run.to - run.from);
    at = run.to;
  }
  EmitCopy(records, at, kBlockSize - at);
  return true;
}

}  // namespace patch
