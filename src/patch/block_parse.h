// Chooses the records of one block by what they cost in the patch: a copy
// record is 7 bytes whatever it copies, a data record 3 bytes plus its data.
// Given the longest match at every position, the cheapest way to write the
// block is found exactly, back to front.
#pragma once

#include <cstdint>
#include <vector>

#include "patch/bdf1.h"
#include "patch/chunk_matches.h"

namespace patch {

inline constexpr std::size_t kCopyCost = kCopyRecordSize;
inline constexpr std::size_t kDataCost = kDataRecordHeaderSize;
// A block may write this much: the output limit is tested before each
// record, so the last one may start just below 1 MiB and be of full length.
inline constexpr std::size_t kLongestBlock = kBlockSize - 1 + kMaxRecordLength;

class BlockParser {
 public:
  // Appends to `records` the copy and data records that write the new
  // file's bytes [begin, end) (`new_bytes` holds them, from `begin`) from
  // the chunk of `matches`. When the block writes more than 1 MiB, its last
  // record starts below 1 MiB, as the decoder asks. No BlockEnd, no trailer.
  void Parse(const ChunkMatches& matches, const std::uint8_t* new_bytes, std::uint64_t begin, std::uint64_t end,
             std::vector<std::uint8_t>& records);

 private:
  // Per block position: the longest match known there (the table's, or
  // the tail of one before), and the first of the cheapest records for the
  // rest of the block from there: a copy of that many bytes (> 0) or data
  // of minus that many (< 0).
  std::vector<ChunkMatch> longest_;
  std::vector<std::int32_t> choice_;
  // The cost of those records, and the places data may run to, kept only a
  // record's length (and one place more) ahead of the back-to-front pass:
  // rings, by position modulo their size.
  static constexpr std::size_t kRingSize = std::size_t{1} << 17;
  static constexpr std::size_t kRingMask = kRingSize - 1;
  static_assert(kRingSize > kMaxRecordLength + 2);
  std::vector<std::uint32_t> cost_ = std::vector<std::uint32_t>(kRingSize);
  std::vector<std::uint32_t> window_ = std::vector<std::uint32_t>(kRingSize);
};

// Appends data records for `length` bytes; when more than one is needed, the
// first is the short one, so the last starts as early as it can.
void EmitData(std::vector<std::uint8_t>& records, const std::uint8_t* bytes, std::size_t length);
void EmitCopy(std::vector<std::uint8_t>& records, std::size_t offset, std::size_t length);

}  // namespace patch
