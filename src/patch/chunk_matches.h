// The longest match into one old chunk for every position of a stretch of
// the new file. A copy costs the same whatever its length, so the longest
// match at a position stands for every shorter copy from there too; that is
// all the parser needs to price each way of writing a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/bdf1.h"

namespace bdf1 {

struct ChunkMatch {
  std::uint32_t offset = 0;  // into the chunk
  std::uint32_t length = 0;  // 0: nothing worth copying
};

class ChunkMatches {
 public:
  ChunkMatches();

  // Starts over with a new chunk, whose matches are wanted for new-file
  // positions from `from` on. The old file fills its first `filled` bytes;
  // the rest is zeros.
  void Reset(Chunk chunk, std::size_t filled, std::uint64_t from);

  // Finds the matches up to new-file position `to` (exclusive). `window`
  // holds the new file from `window_at` on, at least to `to`; matches stop
  // at its end. Where `unless` (another chunk's matches) has a match of 16
  // bytes or more already, none is looked for: those places are left for
  // Forget to redo.
  void ExtendTo(std::uint64_t to, Bytes window, std::uint64_t window_at, const ChunkMatches* unless = nullptr);
  // Forgets the matches from `position` on, to be found again in full.
  void Forget(std::uint64_t position);

  std::uint64_t from() const { return from_; }
  std::uint64_t to() const { return from_ + matches_.size(); }
  const ChunkMatch& at(std::uint64_t position) const { return matches_[position - from_]; }
  const std::uint8_t* chunk() const { return chunk_.data(); }

 private:
  ChunkMatch Find(const std::uint8_t* at, std::size_t available, std::uint64_t position);
  void Remember(std::int64_t delta);
  void BuildIndex();

  std::vector<std::uint8_t> chunk_;
  std::size_t filled_ = 0;
  // Built on the first search: a block that its chunk's matches carry
  // through never needs it.
  bool indexed_ = false;
  // Hash chains over every chunk position: head_ by hash, then each
  // position links to the previous one with the same hash.
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> chain_;
  std::uint64_t from_ = 0;
  std::vector<ChunkMatch> matches_;
  // Chunk offset minus new position of the last few matches: where a run of
  // changed bytes (an address in a program, a word in a text) ends, the old
  // bytes usually go on at one of these distances.
  static constexpr std::size_t kRecent = 4;
  std::int64_t recent_[kRecent] = {};
  std::size_t recent_count_ = 0;
  // Searches in a row that found nothing, and places still to skip.
  std::uint32_t misses_ = 0;
  std::uint32_t skip_ = 0;
};

}  // namespace bdf1
