#include "patch/block_parse.h"

#include <algorithm>

namespace patch {
namespace {

constexpr std::uint32_t kNever = 1u << 30;

void PutU16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

void EmitData(std::vector<std::uint8_t>& records, const std::uint8_t* bytes, std::size_t length) {
  std::size_t piece = length % kMaxRecordLength;
  if (piece == 0) piece = kMaxRecordLength;
  while (length > 0) {
    records.push_back(DataRecord);
    PutU16(records, piece);
    records.insert(records.end(), bytes, bytes + piece);
    bytes += piece;
    length -= piece;
    piece = kMaxRecordLength;
  }
}

void EmitCopy(std::vector<std::uint8_t>& records, std::size_t offset, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, kMaxRecordLength);
    records.push_back(CopyRecord);
    PutU16(records, offset & 0xFFFF);
    PutU16(records, offset >> 16);
    PutU16(records, n);
    offset += n;
    length -= n;
  }
}

void BlockParser::Parse(const ChunkMatches& matches, const std::uint8_t* new_bytes, std::uint64_t begin,
                        std::uint64_t end, std::vector<std::uint8_t>& records) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  // Past 1 MiB of output no record may start: the block ends there by its size.
  const std::size_t last_start = n > kBlockSize ? kBlockSize : n;
  // A match's tail is a match one place on: where the table holds a shorter
  // one there (a piece's own search, a walk cut short), the tail is taken,
  // so that every copy's tail is priced too.
  longest_.resize(n);
  ChunkMatch tail;
  for (std::size_t i = 0; i < n; ++i) {
    const ChunkMatch& found = matches.at(begin + i);
    longest_[i] = found.length >= tail.length ? found : tail;
    tail = longest_[i].length > 1 ? ChunkMatch{longest_[i].offset + 1, longest_[i].length - 1} : ChunkMatch{};
  }
  choice_.resize(n + 1);
  // cost_ and window_ are rings: the pass looks at most a record's length
  // and a place ahead, so they stay in the core's cache whatever the
  // block's size.
  auto cost = [&](std::size_t j) -> std::uint32_t& { return cost_[j & kRingMask]; };
  cost(n) = 0;
  // Data from i to j costs kDataCost + (j - i): the cheapest j within a
  // record's reach is the least j + cost(j) there. The window [lo, hi)
  // holds the positions that can still be it: nearest first, each dearer
  // than every farther one, so the cheapest is the last.
  auto window = [&](std::size_t at) -> std::uint32_t& { return window_[at & kRingMask]; };
  std::size_t lo = n + 1, hi = n + 1;
  auto through = [&](std::size_t j) { return j + cost(j); };
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t next = i + 1;
    if (cost(next) < kNever) {
      while (lo < hi && through(window(lo)) >= through(next)) ++lo;
      window(--lo) = static_cast<std::uint32_t>(next);
    }
    while (lo < hi && window(hi - 1) > i + kMaxRecordLength) --hi;
    std::uint32_t& here = cost(i);
    here = kNever;
    if (i >= last_start) continue;
    if (lo < hi) {
      const std::size_t j = window(hi - 1);
      here = static_cast<std::uint32_t>(kDataCost + through(j) - i);
      choice_[i] = -static_cast<std::int32_t>(j - i);
    }
    // With every tail a match, the rest of a block never costs more from
    // further on (drop the first byte of its first record), so the longest
    // copy from here is the best one; in a block past 1 MiB it stops short
    // of 1 MiB, below which its last record starts.
    const ChunkMatch& m = longest_[i];
    std::size_t copy_end = i + std::min<std::size_t>({m.length, kMaxRecordLength, n - i});
    if (copy_end < n && copy_end >= last_start) copy_end = last_start - 1;
    if (copy_end > i && kCopyCost + cost(copy_end) <= here) {
      here = static_cast<std::uint32_t>(kCopyCost + cost(copy_end));
      choice_[i] = static_cast<std::int32_t>(copy_end - i);
    }
  }

  for (std::size_t i = 0; i < n;) {
    const std::int32_t choice = choice_[i];
    if (choice > 0) {
      EmitCopy(records, longest_[i].offset, static_cast<std::size_t>(choice));
      i += static_cast<std::size_t>(choice);
    } else {
      EmitData(records, new_bytes + i, static_cast<std::size_t>(-choice));
      i += static_cast<std::size_t>(-choice);
    }
  }
}

}  // namespace patch
