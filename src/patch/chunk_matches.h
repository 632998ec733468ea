// The longest match into one old chunk for every position of a stretch of
// the new file. A copy costs the same whatever its length, so the longest
// match at a position stands for every shorter copy from there too; that is
// all the parser needs to price each way of writing a block.
//
// A chunk's index is built once and then only read, and a table is searched
// in pieces that each start afresh, so the pieces of one table can be
// searched at the same time and give the same matches in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/bdf1.h"

namespace patch {

struct ChunkMatch {
  std::uint32_t offset = 0;  // into the chunk
  std::uint32_t length = 0;  // 0: nothing worth copying
};

// One old chunk and the hash chains over its positions.
class ChunkIndex {
 public:
  ChunkIndex();

  // Takes a new chunk, whose first `filled` bytes are the old file's (the
  // rest zeros); its chains are built by Build.
  void Reset(Chunk chunk, std::size_t filled);
  // Builds the chains, unless they are built already.
  void Build();
  bool built() const { return built_; }

  const std::uint8_t* chunk() const { return chunk_.data(); }
  // The newest chunk position (one up; 0: none) whose first bytes hash as
  // those at `at`, and the one before it with the same hash.
  std::uint32_t First(const std::uint8_t* at) const;
  std::uint32_t Next(std::size_t offset) const { return chain_[offset]; }
  // Asks the memory for First(at)'s slot ahead of time: the tables are
  // larger than a core's cache, and a search waits on their loads.
  void Prefetch(const std::uint8_t* at) const;
  // The same over every kLongStride-th chunk position by its first kLongKey
  // bytes: where short keys repeat (tables, zeros) their chains are too long
  // to walk, but a long match holds a stride position whose long key is rare.
  static constexpr std::size_t kLongKey = 32;
  static constexpr std::size_t kLongStride = 16;
  std::uint32_t FirstLong(const std::uint8_t* at) const;
  std::uint32_t NextLong(std::size_t offset) const { return long_chain_[offset / kLongStride]; }

 private:
  std::vector<std::uint8_t> chunk_;
  std::size_t filled_ = 0;
  bool built_ = false;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> chain_;
  std::vector<std::uint32_t> long_head_;
  std::vector<std::uint32_t> long_chain_;
};

// The matches of new-file positions [from, to) into one chunk.
class ChunkMatches {
 public:
  // New-file positions a search starts afresh at, counted from the table's start.
  static constexpr std::size_t kPiece = 16 * 1024;
  // How far before its piece a search starts, to come to it as it would
  // from further back.
  static constexpr std::size_t kWarmUp = 1024;
  // A match this long tells where the old bytes go on after a change; and
  // where chunk k has one, chunk k + 1 is not searched.
  static constexpr std::uint32_t kWorthRemembering = 16;

  // Starts a table for positions [from, to), with nothing found yet.
  void Reset(std::uint64_t from, std::uint64_t to);
  std::size_t pieces() const { return (size_ + kPiece - 1) / kPiece; }

  // Finds the matches of piece `piece` into `index` (built). `window` holds
  // the new file from `window_at` on, at least to the table's end; matches
  // stop at the window's end. Where `unless` (another chunk's table over the
  // same positions) has a match of kWorthRemembering bytes or more already,
  // none is looked for. Pieces touch only their own part of the table.
  void SearchPiece(std::size_t piece, const ChunkIndex& index, Bytes window, std::uint64_t window_at,
                   const ChunkMatches* unless = nullptr);

  std::uint64_t from() const { return from_; }
  std::uint64_t to() const { return from_ + size_; }
  const ChunkMatch& at(std::uint64_t position) const { return matches_[position - from_]; }
  // Puts a match found some other way (a brute-force search to compare with).
  void Set(std::uint64_t position, ChunkMatch match) { matches_[position - from_] = match; }

 private:
  std::uint64_t from_ = 0;
  std::size_t size_ = 0;
  // Kept from table to table: every place is written by its piece's search.
  std::vector<ChunkMatch> matches_;
};

}  // namespace patch
