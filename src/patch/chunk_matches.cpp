#include "patch/chunk_matches.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bdf1 {
namespace {

// Positions are indexed by their first kHashed bytes, so every common run of
// that length or more is found (within the walk's depth).
constexpr std::size_t kHashed = 8;
constexpr unsigned kHashBits = 20;
// Chains in repetitive chunks (zeros, text) grow long; the newest few
// candidates are as good as all of them.
constexpr int kMaxWalk = 16;
// A match this long ends the search: longer ones save no record in practice.
constexpr std::uint32_t kGoodEnough = 4096;
// Inside a match this long the next position takes it over, one shorter,
// without searching.
constexpr std::uint32_t kCarryOver = 32;
// Shorter matches never pay for a copy record (7 bytes) and are dropped.
constexpr std::uint32_t kShortest = 5;
// After this many places in a row without a match, one more is skipped
// between searches, up to kLongestSkip.
constexpr std::uint32_t kMissesPerSkip = 64;
constexpr std::uint32_t kLongestSkip = 15;
// A match this long tells where the old bytes go on after a change.
constexpr std::uint32_t kWorthRemembering = 16;

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t HashOf(const std::uint8_t* p) {
  return static_cast<std::uint32_t>((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// How many leading bytes of `a` and `b` agree, up to `limit`.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= limit; i += 8) {
      const std::uint64_t x = Load64(a + i) ^ Load64(b + i);
      if (x != 0) return static_cast<std::uint32_t>(i + static_cast<std::size_t>(std::countr_zero(x)) / 8);
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return static_cast<std::uint32_t>(i);
}

}  // namespace

ChunkMatches::ChunkMatches()
    : chunk_(kBlockSize), head_(std::size_t{1} << kHashBits), chain_(kBlockSize) {
  // A table spans at most two blocks' reach.
  matches_.reserve(2 * (kBlockSize + kMaxRecordLength) + kMaxRecordLength);
}

void ChunkMatches::Reset(Chunk chunk, std::size_t filled, std::uint64_t from) {
  std::memcpy(chunk_.data(), chunk.data(), kBlockSize);
  filled_ = filled;
  indexed_ = false;
  from_ = from;
  matches_.clear();
  recent_count_ = 0;
  misses_ = skip_ = 0;
}

void ChunkMatches::BuildIndex() {
  // 0 marks an empty slot, so positions are stored one up. Filled from the
  // end, so each chain starts at its lowest offset: in a run of equal bytes
  // that is where the longest match starts.
  std::fill(head_.begin(), head_.end(), 0);
  auto index = [&](std::size_t at) {
    std::uint32_t& head = head_[HashOf(chunk_.data() + at)];
    chain_[at] = head;
    head = static_cast<std::uint32_t>(at + 1);
  };
  for (std::size_t at = std::min(filled_, kBlockSize - kHashed + 1); at-- > 0;) index(at);
  // Of the zeros past the old file's end only the first place counts, and
  // it comes first: the longest run of zeros starts there.
  if (filled_ + kHashed <= kBlockSize) index(filled_);
  indexed_ = true;
}

void ChunkMatches::Remember(std::int64_t delta) {
  std::size_t i = 0;
  while (i < recent_count_ && recent_[i] != delta) ++i;
  if (i == recent_count_) {
    if (recent_count_ < kRecent) ++recent_count_;
    i = recent_count_ - 1;
  }
  // Newest first.
  for (; i > 0; --i) recent_[i] = recent_[i - 1];
  recent_[0] = delta;
}

ChunkMatch ChunkMatches::Find(const std::uint8_t* at, std::size_t available, std::uint64_t position) {
  ChunkMatch best;
  if (!matches_.empty()) {
    const ChunkMatch before = matches_.back();
    if (before.length > 1) best = {before.offset + 1, before.length - 1};
  }
  auto consider = [&](std::size_t offset) {
    const std::uint32_t length = CommonLength(at, chunk_.data() + offset, std::min(available, kBlockSize - offset));
    if (length > best.length) best = {static_cast<std::uint32_t>(offset), length};
  };
  for (std::size_t i = 0; i < recent_count_; ++i) {
    const std::int64_t offset = static_cast<std::int64_t>(position) + recent_[i];
    if (offset >= 0 && offset < static_cast<std::int64_t>(kBlockSize)) consider(static_cast<std::size_t>(offset));
  }
  const std::uint32_t before_walk = best.length;
  if (available >= kHashed && best.length < kGoodEnough) {
    if (!indexed_) BuildIndex();
    std::uint32_t next = head_[HashOf(at)];
    for (int walked = 0; next != 0 && walked < kMaxWalk; ++walked) {
      const std::size_t offset = next - 1;
      consider(offset);
      if (best.length >= kGoodEnough) break;
      next = chain_[offset];
    }
  }
  if (best.length > before_walk && best.length >= kWorthRemembering) {
    Remember(static_cast<std::int64_t>(best.offset) - static_cast<std::int64_t>(position));
  }
  return best.length >= kShortest ? best : ChunkMatch{};
}

void ChunkMatches::ExtendTo(std::uint64_t to, Bytes window, std::uint64_t window_at, const ChunkMatches* unless) {
  for (std::uint64_t position = this->to(); position < to; ++position) {
    // Inside a long match the next place takes it over, one shorter.
    if (!matches_.empty() && matches_.back().length > kCarryOver) {
      const ChunkMatch before = matches_.back();
      matches_.push_back({before.offset + 1, before.length - 1});
      continue;
    }
    if ((unless != nullptr && unless->at(position).length >= kWorthRemembering) || skip_ > 0) {
      skip_ -= skip_ > 0;
      matches_.push_back({});
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(position - window_at);
    const ChunkMatch found = Find(window.data() + index, window.size() - index, position);
    matches_.push_back(found);
    if (found.length == 0) {
      // Deep in new bytes, search every few places only.
      ++misses_;
      skip_ = std::min(misses_ / kMissesPerSkip, kLongestSkip);
      continue;
    }
    misses_ = 0;
    // The match may have started at a place skipped.
    const std::uint64_t first = std::max(from_, window_at);
    for (std::uint64_t back = position; back > first && back + kLongestSkip >= position; --back) {
      ChunkMatch& before = matches_[back - 1 - from_];
      const ChunkMatch& after = matches_[back - from_];
      if (before.length != 0 || after.offset == 0) break;
      if (window[back - 1 - window_at] != chunk_[after.offset - 1]) break;
      before = {after.offset - 1, after.length + 1};
    }
  }
}

void ChunkMatches::Forget(std::uint64_t position) {
  if (position < to()) matches_.resize(static_cast<std::size_t>(std::max(position, from_) - from_));
  misses_ = skip_ = 0;
}

}  // namespace bdf1
