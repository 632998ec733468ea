// The longest match into one old chunk for every position of a stretch of
// the new file. A copy costs the same whatever its length, so the longest
// match at a position stands for every shorter copy from there too; that is
// all the parser needs to price each way of writing a block.
//
// A chunk's index is built once and then only read, and a table is searched
// in pieces that each start afresh, so the pieces of one table can be
// searched at the same time and give the same matches in any order.
//
// A table is searched normally (skipping through runs of new bytes, short
// chain walks), or deeply for a block of mostly new bytes, where the few
// short copies between them are most of what a patch can still save: every
// place searched, long walks, and matches of 5 to 7 bytes (DeepIndex)
// where one can pay: right after another match.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
  // Reads the whole index through once on the calling thread, the first
  // time that thread asks since the index was last Reset. A search's loads
  // land all over the index, and on a processor of several core complexes a
  // core loads each line that a core of another one wrote (the one that
  // built the index) from that one's cache, several times slower than from
  // its own; read in order, the lines stream in at the memory's bandwidth.
  void ReadThrough() const;

  const std::uint8_t* chunk() const { return chunk_.get(); }
  // The old file's bytes in the chunk; zeros after them.
  std::size_t filled() const { return filled_; }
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
  // Not cleared when made: Reset and Build write what is read (a chain's
  // places only where Build put them), and the first Build of each of the
  // encoder's indexes, in a task, is where its pages are first touched.
  std::unique_ptr<std::uint8_t[]> chunk_;
  std::size_t filled_ = 0;
  bool built_ = false;
  // Unique to each Reset of any index, for ReadThrough.
  std::uint64_t generation_ = 0;
  std::unique_ptr<std::uint32_t[]> head_;
  std::unique_ptr<std::uint32_t[]> chain_;
  std::unique_ptr<std::uint32_t[]> long_head_;
  std::unique_ptr<std::uint32_t[]> long_chain_;
};

// What a deep search adds to a chunk's index, built for it only: hash
// chains over the chunk's places by their first DeepIndex::kKey bytes, for
// the matches of 5 to 7 bytes that no eight-byte key finds; and which
// eight-byte keys the chunk holds, so that most places of new bytes need no
// walk at all.
class DeepIndex {
 public:
  static constexpr std::size_t kKey = 5;

  // Builds part `part` (of kParts: the chains, the keys) over `index`'s
  // chunk, at the same places as its own chains; the parts may be built at
  // the same time.
  static constexpr std::size_t kParts = 2;
  void Build(const ChunkIndex& index, std::size_t part);
  // The longest match for the new bytes at `at` (`available` of them) among
  // the first `max_walk` places of its chain, the lowest offsets; none
  // (length 0) where the chunk does not hold its first kKey bytes.
  ChunkMatch FindShort(const std::uint8_t* at, std::size_t available, int max_walk) const;
  // False where no place of the chunk starts with the eight bytes at `at`;
  // true where one may.
  bool MayHold(const std::uint8_t* at) const;
  void Prefetch(const std::uint8_t* at) const;

 private:
  const std::uint8_t* chunk_ = nullptr;
  // Places one up, 0: none. Allocated by the first deep search: most
  // patches have none.
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> chain_;
  // One bit per hash of eight bytes.
  std::vector<std::uint64_t> keys_;
};

// The matches of new-file positions [from, to) into one chunk.
class ChunkMatches {
 public:
  // New-file positions a search starts afresh at: a table's start, and
  // every kPiece positions from its anchor on (see Reset). A piece's matches
  // so depend on where it lies on that grid, not on where its table starts
  // (unless that is within kWarmUp before it): the same piece in another
  // table over the same chunk, on the same grid, holds the same matches, up
  // to where the windows they were searched with end.
  static constexpr std::size_t kPiece = 16 * 1024;
  // How far before its piece a search starts, to come to it as it would
  // from further back.
  static constexpr std::size_t kWarmUp = 1024;
  // A match this long tells where the old bytes go on after a change; and
  // where chunk k has one, chunk k + 1 is not searched.
  static constexpr std::uint32_t kWorthRemembering = 16;

  // Starts a table for positions [from, to), with nothing found yet, whose
  // pieces start at `anchor` + i * kPiece (at or before `from`).
  void Reset(std::uint64_t from, std::uint64_t to, std::uint64_t anchor);
  std::size_t pieces() const { return size_ == 0 ? 0 : PieceOf(to() - 1) + 1; }
  std::uint64_t PieceStart(std::size_t piece) const { return std::max(from_, Grid(from_) + piece * kPiece); }
  std::uint64_t PieceEnd(std::size_t piece) const { return std::min(to(), Grid(from_) + (piece + 1) * kPiece); }
  // The piece that holds `position`.
  std::size_t PieceOf(std::uint64_t position) const {
    return static_cast<std::size_t>((position - Grid(from_)) / kPiece);
  }

  // Finds the matches of piece `piece` into `index` (built). `window` holds
  // the new file from `window_at` on; matches stop at the window's end, and
  // places past it are not searched. Where `unless` (another chunk's table
  // over the same positions) has a match of kWorthRemembering bytes or more
  // already, none is looked for. Pieces touch only their own part of the
  // table.
  void SearchPiece(std::size_t piece, const ChunkIndex& index, Bytes window, std::uint64_t window_at,
                   const ChunkMatches* unless = nullptr);
  // The same again, deeply, over a piece searched already: at every place,
  // with long walks, and from `deep` (built over the same chunk) where no
  // match of eight bytes is found but a shorter one would pay: at the
  // table's start, or where the matches before end within kLongestShort
  // places on. Each place keeps the longer of the two searches' matches.
  static constexpr std::uint32_t kLongestShort = 7;
  void SearchPieceDeeply(std::size_t piece, const ChunkIndex& index, const DeepIndex& deep, Bytes window,
                         std::uint64_t window_at);

  std::uint64_t from() const { return from_; }
  std::uint64_t to() const { return from_ + size_; }
  const ChunkMatch& at(std::uint64_t position) const { return matches_[position - from_]; }
  // Takes piece `piece`'s matches from `other`, a table over the same chunk
  // whose search of the same piece, on the same grid, is done.
  void CopyPiece(std::size_t piece, const ChunkMatches& other);
  // Puts a match found some other way (a brute-force search to compare with).
  void Set(std::uint64_t position, ChunkMatch match) { matches_[position - from_] = match; }

 private:
  template <bool kDeep>
  void Search(std::size_t piece, const ChunkIndex& index, Bytes window, std::uint64_t window_at,
              const ChunkMatches* unless, const DeepIndex* deep);

  // The last piece start at or before `position`.
  std::uint64_t Grid(std::uint64_t position) const { return position - (position - anchor_) % kPiece; }

  std::uint64_t from_ = 0;
  std::size_t size_ = 0;
  std::uint64_t anchor_ = 0;
  // Kept from table to table: every place is written by its piece's search.
  // Zeros from the system (calloc), which hands over untouched pages: the
  // searches touch them first, on their threads, not Reset.
  struct Free {
    void operator()(ChunkMatch* p) const { std::free(p); }
  };
  std::unique_ptr<ChunkMatch[], Free> matches_;
  std::size_t capacity_ = 0;
};

}  // namespace patch
