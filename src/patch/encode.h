// Makes "bdf1" patches. Block k may copy only from chunk k of the old file,
// but it may write more or less than 1 MiB of the new one: where content
// moved against the old file's 1 MiB grid, the blocks move with it, so it
// is still copied from the chunk that holds it. Both files stream through a
// few MiB, whatever their sizes.
//
// How MakePatch (encode.cpp, BlockMaker) makes one block, k, of the new file:
//  1. New window (NewWindow, encode.cpp): the new file from the block's
//     start, far enough for its searches, kLongestBlock + kLookahead bytes;
//     read on for the next block (and the pieces of its table searched
//     ahead, step 4) as a task beside steps 4 and 5. Both files
//     are hashed as read.
//  2. Index of chunk k, k + 1 and k + 2 (ChunkIndex, chunk_matches.*): each
//     old chunk with hash chains over its positions, built only when a block
//     is searched (step 4). For a searched block, chunk k + 2 is read and its
//     chains built as one more task beside the searches, so the next block's
//     run finds chunk k + 2 ready for its next table (and chunk k + 1, where
//     the block before did not, is prepared first by that task); after a
//     quick block a chunk is only read. Chunk j is kept in slot j % 4.
//  3. Quick block (QuickBlock, quick_block.*): a whole 1 MiB block that holds
//     chunk k at the same offsets but for a few short runs is written from
//     comparing the two (copies where they agree, data where they differ) and
//     ends at 1 MiB; the rest of steps 4 and 5 is then left undone. After a
//     searched block the test runs as the first task beside steps 4 and 5,
//     after a quick one before them.
//  4. Match tables (ChunkMatches, chunk_matches.*): the longest match into
//     chunk k for every position the block may write; then the same into
//     chunk k + 1, only where chunk k has no match of kWorthRemembering
//     bytes or more. Each table is searched in pieces of kPiece positions,
//     on a grid that starts at block k - 1's start, so the pieces of block
//     k + 1's table are known before block k's end is: those past where
//     block k can end (kLongestBlock and a warm-up on) are searched ahead,
//     into chunk k + 1, as tasks of block k's run (BlockMaker::Ahead), and
//     block k + 1's run takes them over and searches only its first pieces.
//  5. Block end chosen (BlockEnds, encode.cpp): where the new bytes stop
//     coming from chunk k and start coming from chunk k + 1, priced as below,
//     in pieces that give the end one pass front to back would. Where chunk
//     k lies past the old file's end (zeros, and so chunk k + 1 too), chunk
//     k + 1 is not searched and the block writes 1 MiB, or the rest of the
//     file when that ends within its reach.
//     Steps 2 to 5 are one run of tasks on the caller's threads
//     (MakeOptions::run_tasks; else one after another), in which each task
//     waits only for the earlier tasks whose results it reads: the search of
//     a piece of chunk k + 1's table for chunk k + 1's chains and the two
//     pieces of chunk k's table it reads, a piece searched ahead for chunk
//     k + 1's chains and the new file read on, the pricing of a stretch for the
//     search pieces over it, its cheapest end for its own counts, and the
//     end of its first places for the counts of all. The patch is the same
//     however they run.
//  5a. Deep search (encode.cpp, PlanDeepSearch, DeepTask): where chunk k's
//     matches cover little of the block (mostly new bytes), the whole
//     block's table, or the pieces of it that they cover little of, are
//     searched again into chunk k with no skipping, long walks and matches
//     of 5 to 7 bytes right after a copy (DeepIndex, chunk_matches.*), as
//     tasks of block k + 1's run (its index first, its pieces after the next
//     table's). It comes after the end is chosen, so it changes only the
//     parse's table, and each place keeps the longer of its two matches: a
//     patch only gets smaller by it.
//  6. Back-to-front parse (BlockParser, block_parse.*): the cheapest records
//     for the block's bytes from chunk k's table, found exactly. It starts
//     once block k + 1's run (and so block k's deep search) is done, and
//     runs as a task beside steps 2 to 5 of blocks k + 2 and k + 3
//     (MakeOptions::start_task), which need only block k's end, so one
//     parse slower than a search holds up no one; each block keeps its own
//     copy of its bytes, its table and its records, so the patch is the
//     same whenever the parse runs.
//  7. Records written (encode.cpp): once the parse is done, the records, a
//     BlockEnd when the block writes less than 1 MiB, the zero trailer.
//     After the last block the rest of the old file is read for its hash,
//     and the header is written again with the version record
//     (version_record.*).
//
// The cost model counts patch bytes:
//  - a copy record costs kCopyCost bytes whatever it copies, up to
//    kMaxRecordLength bytes, so the longest match at a position stands for
//    every shorter copy from there;
//  - a data record costs kDataCost bytes plus its bytes, up to
//    kMaxRecordLength of them; the parser prices every record of a run, so
//    its choice is the least bytes for the matches it is given. After a
//    record a copy pays from kShortest bytes on; between data, where it also
//    costs the next data record's header, only from kCopyCost + kDataCost + 1;
//  - a block's end b is priced, before the parse, by bytes: those before b
//    that no match of kCounts bytes or more into chunk k covers, plus those
//    after b, to the block's limit, that none into chunk k + 1 covers (where
//    chunk k + 1 was not searched, none does); plus the BlockEnd's byte and
//    (kBlockSize - b) / kShrinkPrice when b is short of kBlockSize; plus
//    kBlockCost when another block must follow. The cheapest end wins, and of equal
//    ones the end nearest kBlockSize, so unmoved content keeps its place.
//
// What tunes what (most trade patch size against time; measure a change with
// bench/run.sh and bench/real_pairs.sh):
//  - encode.cpp: kCounts, the shortest match that counts when pricing an
//    end; kShrinkPrice, how much better the next chunk must be for a block to
//    end early (the larger, the more readily it does); kPricePiece, the
//    places of one pricing task (time only); kDeepBlockBelow and
//    kDeepPieceBelow, how little of a block or of a piece its own chunk's
//    matches (of kCounts bytes) cover for it to be searched deeply (the
//    larger, the fewer; each costs time, and finds only a little more).
//    kLookahead and kBlockCost follow from the format.
//  - chunk_matches.h: kPiece, the positions of one search task (a block's
//    table is kLongestBlock / kPiece of them or so: on many threads the last
//    few leave the others idle, the smaller the less); kWarmUp, how far
//    before its piece a search starts, searched again by every piece, so the
//    smaller pieces are, the more it costs one thread. Each piece starts afresh, so these
//    change the patch too, not only the time. kWorthRemembering, the match
//    length remembered as a recent distance (SearchState::kRecent of them)
//    and that spares the chunk k + 1 search at its position.
//  - chunk_matches.h: kLongKey and kLongStride, the key length and spacing
//    of the second, sparse chains, which find long matches where the short
//    keys repeat too often to walk.
//  - chunk_matches.cpp: kHashed and kHashBits, the chains' key length and
//    table size; kMaxWalk, candidates looked at per chain; kMaxExtend, how
//    many later chains (those of the bytes that ended the best match) are
//    walked for a longer one; kLongHashBits and kMaxLongWalk, the sparse
//    chains' table size and walk; kGoodEnough, the match length that stops
//    the walk; kCarryOver, inside a longer match the next position takes it
//    over unsearched; kLongestBack, how far back a match found is carried to
//    its start; kShortest, shorter matches are dropped; kMissesPerSkip and
//    kLongestSkip, how fast the search skips through new bytes;
//    kPrefetchAhead, how many places ahead a search asks the memory for a
//    chain's head (time only). For a deep search: kDeepWalk and
//    kDeepExtendWalk, the walks of the first chain and of the later ones
//    (they bound its time where one key repeats all over a chunk);
//    DeepIndex::kKey, kShortHashBits and kShortWalk, the short keys'
//    chains; kKeyBits, the filter of the chunk's eight-byte keys that spares
//    most places of new bytes a walk (time only); ChunkMatches::kLongestShort,
//    how far before a match's end a short match is looked for.
//  - quick_block.h: kMostRuns and kMostChanged, the most changes a quick
//    block takes; kSteadyEnd, its last bytes, which must agree; kShortRun and
//    kWorthCopying, a longer run with that many bytes in a row that the chunk
//    holds elsewhere sends the block to the full search. quick_block.cpp:
//    kJoin, changed runs with no more agreeing bytes between are one;
//    kStride, kHashed, kHashBits and kMaxWalk, the sparse index for that test.
//  - block_parse.h: kCopyCost, kDataCost and kLongestBlock follow from the
//    format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "patch/bdf1.h"
#include "patch/byte_source.h"

namespace patch {

using Buffer = std::vector<std::uint8_t>;

// Where the patch goes. False when the bytes could not all be written.
class PatchSink {
 public:
  virtual ~PatchSink() = default;
  // Appends.
  virtual bool Write(Bytes bytes) = 0;
  // Writes the header again over the first kHeaderSize bytes, once the whole
  // patch is written and the version record is known.
  virtual bool RewriteHeader(Bytes header) = 0;
};

enum class MakeStatus {
  Ok,
  OldReadFailed,
  NewReadFailed,
  WriteFailed,
};

// Runs task(0) to task(count - 1) and returns once all have run. Each task is
// begun after the ones before it (on one thread: after they have ended), as
// a task may wait for the result of one before it; it waits for nothing
// after it.
using RunTasks = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// Starts `task` to run while the caller goes on, and returns what waits for
// it: once that returns, the task has run (on the caller's thread, where
// nothing else took it).
using StartTask = std::function<std::function<void()>(std::function<void()> task)>;

struct MakeOptions {
  // Where the searches for matches run; empty: one after another on the
  // caller's thread. The patch is the same, byte for byte, either way.
  RunTasks run_tasks = {};
  // Where a block is finished while the next is searched; empty: each such
  // task runs when it is waited for. The patch is the same either way.
  StartTask start_task = {};
  // Once after each block is written: how many bytes of the new file are done.
  std::function<void(std::uint64_t new_bytes_done)> progress = {};
};

// Streams a whole patch to `patch`: the header, then the blocks, each closed
// by a zero trailer. Both files are hashed as they are read (OLD to its
// end), and the header is written again at the end with the version record
// of both (patch/version_record.h). SourceSize holds the low 32 bits of
// `old_size`.
MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file, PatchSink& patch,
                     const MakeOptions& options = {});

}  // namespace patch
