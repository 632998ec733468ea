// A block that holds its own chunk at the same offsets but for a few short
// runs (a changed address, a patched table, a replaced stretch of new bytes)
// is written straight from comparing the two: copies where they agree, data
// where they differ, at a small part of the full search's cost. It trades a
// little size for that: a changed run of up to kShortRun bytes that the
// chunk holds elsewhere is written as data, where the full search might copy
// it for about a dozen bytes less. On the bench's real pairs the patches are
// the same bytes with quick blocks and without.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patch {

class QuickBlock {
 public:
  // More runs, or more changed bytes, than this and the block is searched.
  static constexpr std::size_t kMostRuns = 256;
  static constexpr std::size_t kMostChanged = 256 * 1024;
  // The block's last bytes must agree: a change there may be content moving
  // into the next chunk, which the full search follows by moving the block's end.
  static constexpr std::size_t kSteadyEnd = 64;
  // A run no longer than this holds nothing a copy would save on.
  static constexpr std::size_t kShortRun = 16;
  // In a longer run, a stretch of this many bytes that the chunk holds
  // elsewhere would save a few bytes as a copy: the block is searched.
  static constexpr std::size_t kWorthCopying = 16;

  // Appends the records of a whole block (1 MiB of `new_bytes`) from
  // `chunk` and returns true when the block qualifies; returns false,
  // leaving `records` as it was, when it needs the full search: many or
  // long changes, a run the chunk holds elsewhere, or a change at the
  // block's end, where the content may be moving against the chunk.
  bool Encode(const std::uint8_t* chunk, const std::uint8_t* new_bytes, std::vector<std::uint8_t>& records);

 private:
  struct Run {
    std::size_t from, to;
  };
  bool FindRuns(const std::uint8_t* chunk, const std::uint8_t* new_bytes);
  bool HeldElsewhere(const std::uint8_t* chunk, const std::uint8_t* new_bytes, const Run& run);

  std::vector<Run> runs_;
  // Every kStride-th chunk position by the hash of its first bytes, built
  // for the first long run of a block.
  bool indexed_ = false;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> chain_;
};

}  // namespace patch
