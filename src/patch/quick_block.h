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
