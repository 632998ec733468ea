#include "patch/encode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "patch/block_parse.h"
#include "patch/chunk_matches.h"
#include "patch/content_hash.h"
#include "patch/quick_block.h"
#include "patch/source_chunks.h"
#include "patch/version_record.h"

namespace patch {
namespace {

// Matches are followed this far past the bytes a block may write, so every
// copy it could make is seen at its full record length.
constexpr std::size_t kLookahead = kMaxRecordLength + 1;
// The shortest match that counts a new byte as copied when a block's end is
// placed (BlockEnds counts, per chunk, the bytes no such match covers). In
// the middle of data a copy costs its record and the next data record's
// header, 7 + 3 bytes: a match of 12 saves 2 there, a shorter one at most 1.
constexpr std::uint32_t kCounts = 12;
// A block may end any amount early, but later blocks win the bytes back at
// no more than a record's length each: if the content moves forward again,
// that takes many blocks, each sending again what it cannot reach. So a
// block ends early only where at least 1 / kShrinkPrice of what it leaves
// is better copied from the next chunk.
constexpr std::size_t kShrinkPrice = 2;
// Where its own chunk's matches of kCounts bytes or more cover less than
// 1 / kDeepBlockBelow of a block, or less than 1 / kDeepPieceBelow of a
// piece of its table, those bytes are mostly new: the whole block, or the
// piece, is searched again deeply (ChunkMatches::SearchPieceDeeply) once its
// end is chosen. There the short copies between the new bytes are most of
// what is left to save, and the normal search skips over them.
constexpr std::size_t kDeepBlockBelow = 4;
constexpr std::size_t kDeepPieceBelow = 8;
// What one more block costs at least: an empty one is a BlockEnd and a trailer.
constexpr std::size_t kBlockCost = 1 + kTrailerSize;

// The bytes a block's searches look at: from its start, as far as it may
// write and its matches may reach.
constexpr std::size_t kBlockView = kLongestBlock + kLookahead;

// The new file from some position on, read as far ahead as asked: far
// enough for the block being searched, and while it is searched, as far as
// the next block may need (Fill).
class NewWindow {
 public:
  NewWindow(ByteSource& file, ContentHash& hash) : file_(file), hash_(hash) {}

  // Reads until the window holds the file up to `to`, or its end, or is
  // full. False when a read fails.
  bool FillTo(std::uint64_t to) {
    while (!ended_ && at_ + size_ < to && size_ < bytes_.size()) {
      const std::size_t asked =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size() - size_, to - at_ - size_));
      const auto got = file_.Read(std::span(bytes_).subspan(size_, asked));
      if (!got) return false;
      hash_.Update(Bytes(bytes_).subspan(size_, *got));
      size_ += *got;
      // A source fills what it is given, short only at its end.
      ended_ = *got < asked;
    }
    return true;
  }
  // Reads until the window is full or holds the file's end: the window's
  // bytes already read stay as they are, so this may run while they are read.
  bool Fill() { return FillTo(at_ + bytes_.size()); }
  // Forgets the bytes before `position`.
  void DropBefore(std::uint64_t position) {
    const std::size_t gone = static_cast<std::size_t>(position - at_);
    std::memmove(bytes_.data(), bytes_.data() + gone, size_ - gone);
    size_ -= gone;
    at_ = position;
  }
  // What the window holds of [from, to).
  Bytes Between(std::uint64_t from, std::uint64_t to) const {
    const std::size_t skip = static_cast<std::size_t>(from - at_);
    return Bytes(bytes_).subspan(skip, static_cast<std::size_t>(std::min(to, end()) - from));
  }
  // The window from `position` on, at most kBlockView bytes of it.
  Bytes From(std::uint64_t position) const { return Between(position, position + kBlockView); }
  std::uint64_t end() const { return at_ + size_; }
  // The file ends where the window does.
  bool ended() const { return ended_; }

 private:
  ByteSource& file_;
  ContentHash& hash_;
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kLongestBlock + kBlockView);
  std::uint64_t at_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// Where the block that starts at `begin` should end: where the new bytes
// stop coming from its own chunk and start coming from the next one. Counts,
// for each possible end, the bytes left uncopied before it (by this chunk)
// and after it (by the next), plus what the block's end costs and the price
// of ending early; ties go to the end nearest a whole 1 MiB block, so
// unmoved content keeps its place.
//
// It lies between a block's search and its parse, so it runs in pieces of
// kPricePiece places on the caller's threads: each piece counts its missed
// bytes as if no match from before reached into it (Count), a pass over the
// pieces' summaries then tells how far the matches before each piece reach
// into it (Join), and each piece finds its cheapest end (Best). Most of a
// piece lies past where matches from before reach into it, and there an
// end's cost is the piece's own counts plus one number per piece: so that
// part's cheapest end is found before the join (BestAhead), and only the
// piece's first places are priced after it. The end chosen is the same as
// one pass front to back would pick.
class BlockEnds {
 public:
  static constexpr std::size_t kPricePiece = 64 * 1024;

  // For the block that starts at `begin` and may write up to `limit`.
  void Reset(std::uint64_t begin, std::uint64_t limit, bool file_ends_at_limit) {
    begin_ = begin;
    n_ = static_cast<std::size_t>(limit - begin);
    pieces_ = n_ / kPricePiece + 1;
    file_ends_at_limit_ = file_ends_at_limit;
    own_.Reset(n_, pieces_);
    next_.Reset(n_, pieces_);
    ahead_.resize(pieces_);
    best_.resize(pieces_);
  }
  std::size_t pieces() const { return pieces_; }
  // The positions of piece `piece`, from the block's start.
  std::pair<std::size_t, std::size_t> Span(std::size_t piece) const { return own_.Span(piece); }
  // Counts one piece of one table: the own chunk's, or the next one's.
  void Count(std::size_t piece, bool own, const ChunkMatches& matches) {
    (own ? own_ : next_).CountPiece(matches, begin_, piece);
  }
  // Once every piece of both tables is counted.
  void Join() {
    own_.JoinPieces();
    next_.JoinPieces();
  }
  // Once both tables' counts of the piece are in: the cheapest end among
  // its places from kAheadFrom on, up to the count the join adds.
  void BestAhead(std::size_t piece) {
    const auto [from, to] = Ends(piece);
    // Kept here and stored once: the pieces' results share cache lines.
    Priced best;
    for (std::size_t b = std::min(from + kAheadFrom, to); b < to; ++b) {
      const Priced priced = PricedAt(b, own_.Local(piece, b), next_.Local(piece, b), 0);
      if (priced < best) best = priced;
    }
    ahead_[piece] = best;
  }
  // Once joined (and BestAhead): the cheapest end of one piece.
  void Best(std::size_t piece) {
    const auto [from, to] = Ends(piece);
    const std::size_t covered = std::max(own_.CoveredTo(piece), next_.CoveredTo(piece));
    if (covered > from + kAheadFrom || from + kAheadFrom >= to) {
      // Matches from before reach past where BestAhead began (or the piece
      // is that short): every place is priced here.
      best_[piece] = BestIn(piece, from, to);
      return;
    }
    Priced best = BestIn(piece, from, from + kAheadFrom);
    Priced ahead = ahead_[piece];
    // From BestAhead's first place on, an end's cost is what BestAhead
    // priced plus the same amount for every place.
    const std::size_t at = from + kAheadFrom;
    ahead.cost += std::int64_t{own_.Before(piece, at)} - own_.Local(piece, at) + next_.total() -
                  next_.Before(piece, at) + next_.Local(piece, at);
    best_[piece] = std::min(best, ahead);
  }
  // Once every piece has its best: the block's end.
  std::uint64_t End() const { return begin_ + std::min_element(best_.begin(), best_.end())->end; }
  // The bytes of [from, to) (counted from the block's start, to its end
  // at most) that no match of kCounts bytes or more into the block's own
  // chunk covers.
  std::size_t OwnMissed(std::size_t from, std::size_t to) const {
    return own_.Before(to / kPricePiece, to) - own_.Before(from / kPricePiece, from);
  }

 private:
  // The bytes that no match of kCounts bytes or more covers, counted in
  // pieces that can be counted at the same time.
  class Missed {
   public:
    void Reset(std::size_t n, std::size_t pieces) {
      n_ = n;
      local_.resize(n + 1);
      pieces_.resize(pieces);
    }
    // Counts the piece's missed bytes as though nothing before it reached in.
    void CountPiece(const ChunkMatches& matches, std::uint64_t begin, std::size_t piece) {
      const auto [from, to] = Span(piece);
      std::size_t reach = 0;
      std::uint32_t missed = 0;
      for (std::size_t i = from; i < to; ++i) {
        const ChunkMatch& m = matches.at(begin + i);
        if (m.length >= kCounts) reach = std::max<std::size_t>(reach, i + m.length);
        missed += i < reach ? 0 : 1;
        local_[i + 1] = missed;
      }
      pieces_[piece].reach = reach;
    }
    // From the pieces' own counts: how far the matches before each piece
    // cover it, and how many bytes the pieces before it miss.
    void JoinPieces() {
      std::size_t reach = 0;
      std::uint32_t before = 0;
      for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        const auto [from, to] = Span(piece);
        Piece& p = pieces_[piece];
        p.covered_to = std::clamp(reach, from, to);
        p.missed_before = before;
        before += Local(piece, to) - Local(piece, p.covered_to);
        reach = std::max(reach, p.reach);
      }
      total_ = before;
    }
    // How many of the first `b` bytes are missed; `b` lies in `piece`
    // (or is the end of the last).
    std::uint32_t Before(std::size_t piece, std::size_t b) const {
      const Piece& p = pieces_[piece];
      return p.missed_before + (b <= p.covered_to ? 0 : Local(piece, b) - Local(piece, p.covered_to));
    }
    // Once joined: the piece's places before this are covered from before.
    std::size_t CoveredTo(std::size_t piece) const { return pieces_[piece].covered_to; }
    // The piece's own count of missed bytes before `b`.
    std::uint32_t Local(std::size_t piece, std::size_t b) const { return b == Span(piece).first ? 0 : local_[b]; }
    std::uint32_t total() const { return total_; }
    std::pair<std::size_t, std::size_t> Span(std::size_t piece) const {
      const std::size_t from = std::min(piece * kPricePiece, n_);
      return {from, std::min(from + kPricePiece, n_)};
    }

   private:
    struct Piece {
      std::size_t reach = 0;       // the farthest its own matches cover
      std::size_t covered_to = 0;  // its places before this are covered from before
      std::uint32_t missed_before = 0;
    };
    std::size_t n_ = 0;
    std::vector<std::uint32_t> local_;
    std::vector<Piece> pieces_;
    std::uint32_t total_ = 0;
  };

  // BestAhead prices a piece's places from this one on.
  static constexpr std::size_t kAheadFrom = kPricePiece / 16;

  // An end and what it costs; the least wins, then the nearest 1 MiB, then
  // the first. BestAhead's costs leave out a part that is the same at
  // every place of its piece, and may be below zero.
  struct Priced {
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
    std::size_t distance = 0;
    std::size_t end = 0;
    bool operator<(const Priced& other) const {
      return std::tie(cost, distance, end) < std::tie(other.cost, other.distance, other.end);
    }
  };

  // The ends a piece prices: its places (the last piece also has the end
  // of the whole stretch).
  std::pair<std::size_t, std::size_t> Ends(std::size_t piece) const {
    const std::size_t from = std::min(piece * kPricePiece, n_);
    return {from, piece + 1 == pieces_ ? n_ + 1 : std::min(from + kPricePiece, n_)};
  }
  // The end `b`, where the own chunk misses `own_missed` bytes before it,
  // the next chunk `next_missed`, and `more` is the next chunk's misses in
  // all (or, ahead of the join, nothing).
  Priced PricedAt(std::size_t b, std::int64_t own_missed, std::int64_t next_missed, std::int64_t more) const {
    std::int64_t cost = own_missed - next_missed + more;
    // A BlockEnd, and the risk of ending early.
    if (b < kBlockSize) cost += static_cast<std::int64_t>(1 + (kBlockSize - b) / kShrinkPrice);
    if (b < n_ || !file_ends_at_limit_) cost += static_cast<std::int64_t>(kBlockCost);
    const std::size_t distance = b > kBlockSize ? b - kBlockSize : kBlockSize - b;
    return {cost, distance, b};
  }
  // The best end among the piece's places [from, to), once joined.
  Priced BestIn(std::size_t piece, std::size_t from, std::size_t to) const {
    Priced best;
    for (std::size_t b = from; b < to; ++b) {
      const Priced priced = PricedAt(b, own_.Before(piece, b), next_.Before(piece, b), next_.total());
      if (priced < best) best = priced;
    }
    return best;
  }

  std::uint64_t begin_ = 0;
  std::size_t n_ = 0;
  std::size_t pieces_ = 0;
  bool file_ends_at_limit_ = false;
  Missed own_;
  Missed next_;
  std::vector<Priced> ahead_;
  std::vector<Priced> best_;
};

// One flag per task of a run that later tasks of the same run wait for.
// Tasks are handed out in order, so a task waited for has been begun (on
// one thread: has ended) and is sure to end. A lock and a condition, as
// atomic waits are not sound with every standard library the tools are
// built with.
class TaskFlags {
 public:
  void Reset(std::size_t count) {
    const std::lock_guard lock(mutex_);
    flags_.assign(count, false);
  }
  void Set(std::size_t i) {
    {
      const std::lock_guard lock(mutex_);
      flags_[i] = true;
    }
    set_.notify_all();
  }
  void WaitFor(std::size_t i) {
    std::unique_lock lock(mutex_);
    set_.wait(lock, [&] { return flags_[i]; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable set_;
  std::vector<bool> flags_;
};

// Sets a task's flag when it ends, also by a failure, so nothing waits on
// it for ever.
class SetOnExit {
 public:
  SetOnExit(TaskFlags& flags, std::size_t i) : flags_(flags), i_(i) {}
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;
  ~SetOnExit() { flags_.Set(i_); }

 private:
  TaskFlags& flags_;
  std::size_t i_;
};

// A task started to run beside the caller's work, waited for at the latest
// when it goes, so nothing it touches goes first.
class Beside {
 public:
  explicit Beside(std::function<void()> wait) : wait_(std::move(wait)) {}
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() {
    try {
      Wait();
    } catch (...) {
      // Already on the way out with a failure of the caller's own.
    }
  }
  void Wait() {
    if (wait_) std::exchange(wait_, nullptr)();
  }
  // Waits for the task in hand, then takes the next.
  void Start(std::function<void()> wait) {
    Wait();
    wait_ = std::move(wait);
  }

 private:
  std::function<void()> wait_;
};

// One block: where it begins, whether it is a quick block, the matches
// into its own chunk, its bytes for the parse and its records.
struct Block {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool quick = false;
  ChunkMatches own;
  // The new file's bytes from `begin` on, as far as its searches look
  // (copied while it is searched): the window moves on while its deep
  // search and its parse still run.
  Buffer bytes;
  Buffer records;  // a quick block's; then the whole block's
};

// The blocks of one patch, each through these stages in turn:
//  Search: the quick block test, else the matches into the block's own
//    chunk (most of them found in the block before's run), with the chunk
//    after the next read and its chains built beside, then the matches into
//    the next chunk;
//  Choose: the block's end; then, where the block is mostly new bytes, its
//    own chunk searched again deeply for the parse, as tasks of the next
//    block's run;
//  Parse: its records, once the next block's run is done, as a task that
//    runs beside the two blocks' Search after that, so a parse that takes
//    longer than one search waits for no one;
//  then the records written, in order.
// Each stage's results depend only on the block's start and the two
// files (and the block before's start), so the patch is the same however
// the tasks run.
class BlockMaker {
 public:
  BlockMaker(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file, const MakeOptions& options)
      : old_size_(old_size), old_left_(old_size), old_file_(old_file), window_(new_file, new_hash_), options_(options) {
    for (Block& block : blocks_) {
      block.bytes.reserve(kBlockView);
      block.records.reserve(kLongestBlock + kLongestBlock / kMaxRecordLength * kDataCost + 16);
    }
  }

  // Writes every block to `patch`, then reads what is left of OLD for its hash.
  MakeStatus WriteBlocks(PatchSink& patch) {
    if (!window_.FillTo(kBlockView)) return MakeStatus::NewReadFailed;
    // An empty new file is a patch without blocks.
    if (window_.end() > 0 && !ReadChunksTo(0)) return MakeStatus::OldReadFailed;
    std::uint64_t begin = 0;
    std::uint64_t k = 0;
    for (; window_.end() > begin; ++k) {
      Block& block = blocks_[k % kSlots];
      // Block k - 1's deep search runs in block k's run (or here, before).
      if (!Search(block, begin, k)) return MakeStatus::OldReadFailed;
      if (new_read_failed_) return MakeStatus::NewReadFailed;
      SearchDeeplyNow();
      Choose(block, k);
      // Block k - 3 first: its slot is block k + 1's.
      if (k >= kInFlight && !WriteParsed(k - kInFlight, patch)) return MakeStatus::WriteFailed;
      if (k >= 1) StartParse(k - 1);
      PlanDeepSearch(block, k);
      // Each block has its own copy of its bytes: the window may move on.
      anchor_ = block.begin;
      begin = block.end;
      window_.DropBefore(begin);
      if (!window_.FillTo(begin + kBlockView)) return MakeStatus::NewReadFailed;
    }
    if (k >= 1) {
      SearchDeeplyNow();
      StartParse(k - 1);
    }
    for (std::uint64_t j = k >= kInFlight ? k - kInFlight : 0; j < k; ++j) {
      if (!WriteParsed(j, patch)) return MakeStatus::WriteFailed;
    }
    // The blocks may have stopped short of OLD's end; its hash covers it all.
    while (old_left_ > 0) {
      if (!ReadOldChunk()) return MakeStatus::OldReadFailed;
    }
    return MakeStatus::Ok;
  }

  std::uint64_t new_size() const { return new_hash_.size(); }
  ContentHash& old_hash() { return old_hash_; }
  ContentHash& new_hash() { return new_hash_; }

 private:
  void Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (options_.run_tasks && count > 1) {
      options_.run_tasks(count, task);
    } else {
      for (std::size_t i = 0; i < count; ++i) task(i);
    }
  }
  std::function<void()> StartBeside(std::function<void()> task) {
    if (options_.start_task) return options_.start_task(std::move(task));
    return task;
  }

  // Chunk j of the old file is in slot j % 4: a block searches its own and
  // the next and prepares the one after, while the block before's deep
  // search reads the one before.
  ChunkIndex& Index(std::uint64_t j) { return *indexes_[j % kIndexes]; }
  // Past OLD's end every chunk is zeros, and blocks keep to whole MiB.
  bool PastOld(std::uint64_t k) const { return k * kChunkSize >= old_size_; }

  // The next chunk of OLD into `chunk_`, zeros past its end; the count of
  // its bytes. A file that ends short of its size has changed while being read.
  std::optional<std::size_t> ReadOldChunk() {
    const std::size_t filled = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, old_left_));
    const auto got = FillChunk(old_file_, *chunk_, &old_hash_, filled);
    if (!got || *got != filled) return std::nullopt;
    old_left_ -= filled;
    return filled;
  }
  // Reads the chunks up to `j` into their slots, each once and in order.
  bool ReadChunksTo(std::uint64_t j) {
    for (; chunks_read_ <= j; ++chunks_read_) {
      const auto filled = ReadOldChunk();
      if (!filled) return false;
      Index(chunks_read_).Reset(*chunk_, *filled);
    }
    return true;
  }

  // What a block's searches look at: the new file from its start; it
  // writes up to `limit`.
  struct BlockView {
    std::uint64_t begin;
    Bytes bytes;
    std::uint64_t limit;
    bool file_ends_at_limit;
  };
  BlockView View(std::uint64_t begin) const {
    const Bytes bytes = window_.From(begin);
    const std::uint64_t limit = begin + std::min(kLongestBlock, bytes.size());
    return {begin, bytes, limit, window_.ended() && limit == window_.end()};
  }

  // Block k from `begin`: a quick block, or the matches into chunk k and
  // then chunk k + 1. False when chunk k + 1 could not be read.
  bool Search(Block& block, std::uint64_t begin, std::uint64_t k) {
    block.begin = begin;
    block.records.clear();
    const BlockView view = View(begin);
    const bool may_be_quick = view.limit - view.begin >= kBlockSize;
    const bool after_quick = last_quick_;
    last_quick_ = false;
    if (may_be_quick && !after_quick && Index(k).built()) {
      // Most blocks that follow a searched one are searched too: the quick
      // test runs beside the search rather than before it.
      std::atomic<bool> quick = false;
      if (!SearchChunks(block, view, k, &quick)) return false;
      block.quick = last_quick_ = quick;
      return true;
    }
    // Quick blocks come in runs, where chunk k is only read: its chains
    // are built only for a block that is searched.
    block.quick = last_quick_ = may_be_quick && IsQuick(block, view, k);
    if (block.quick) return ReadChunksTo(k + 1);
    return BuildOwnIndex(k) && SearchChunks(block, view, k, nullptr);
  }

  // A whole block that holds its chunk at the same offsets but for a few
  // short changes is written from the comparison alone (into its records),
  // and ends where it always would.
  bool IsQuick(Block& block, const BlockView& view, std::uint64_t k) {
    return quick_.Encode(Index(k).chunk(), view.bytes.data(), block.records);
  }

  // Chunk k's chains, unless built already (as the block before's next
  // chunk), built beside the read of chunk k + 1. False when that failed.
  bool BuildOwnIndex(std::uint64_t k) {
    if (Index(k).built()) return true;
    bool next_read = false;
    Run(2, [&](std::size_t task) {
      if (task == 0) {
        Index(k).Build();
      } else {
        next_read = ReadChunksTo(k + 1);
      }
    });
    return next_read;
  }

  // Chunk k + 1 read, unless it is already, and its chains built unless
  // chunk k lies past OLD's end or the block has been found quick by then
  // (`quick`, when the test runs beside: that saves time only, as chains are
  // built when first needed). False when the read failed.
  bool PrepareNext(std::uint64_t k, const std::atomic<bool>* quick) {
    if (!ReadChunksTo(k + 1)) return false;
    if (!PastOld(k) && (quick == nullptr || !*quick)) Index(k + 1).Build();
    return true;
  }

  // The matches into chunk k, then into chunk k + 1 where chunk k has none
  // of ChunkMatches::kWorthRemembering bytes, then the block's end priced
  // from both: one run of tasks, where each waits only for those whose
  // results it reads. A piece of the second table waits for chunk k + 1's
  // chains (prepared beside where they are not yet) and for the pieces of
  // the first it reads (its own and, for its warm-up, the one before); a
  // pricing piece for the search pieces it counts; a pricing piece's best
  // end for its two counts, and then, for its first places, for the join of
  // all counts, made by the count that ends last.
  // Where chunk k lies past OLD's end (zeros, and so chunk k + 1 too),
  // chunk k + 1 is not searched and no end is priced. With `quick`, the
  // quick block test runs first, and a quick block leaves the tasks not yet
  // begun undone (their results are then not used). Two more tasks copy
  // the block's bytes for its parse and read the new file on as far as the
  // window holds (a failure in new_read_failed_). The pieces of the next
  // block's table that lie past this block's reach are searched ahead, into
  // chunk k + 1, and the pieces of this block's table searched ahead by the
  // block before are taken over. False when chunk k + 1 or k + 2 could not
  // be read.
  bool SearchChunks(Block& block, const BlockView& view, std::uint64_t k, std::atomic<bool>* quick) {
    static_assert(ChunkMatches::kWarmUp <= ChunkMatches::kPiece);
    const bool prepared = chunks_read_ > k + 1 && (PastOld(k) || Index(k + 1).built());
    const std::size_t test = quick != nullptr ? 1 : 0;
    block.own.Reset(view.begin, view.limit, anchor_);
    next_.Reset(view.begin, view.limit, anchor_);
    ends_.Reset(view.begin, view.limit, view.file_ends_at_limit);
    const std::size_t pieces = block.own.pieces();
    const bool priced = !PastOld(k);
    const std::size_t next_pieces = priced ? pieces : 0;
    const std::size_t prices = priced ? ends_.pieces() : 0;
    // The block before's deep search, into chunk k - 1 (whose slot this
    // run leaves alone).
    const std::size_t deep_tasks = DeepTasks();
    // Flags: chunk k + 1 prepared; each piece of chunk k's table searched;
    // each of chunk k + 1's; each pricing piece's two counts; the counts
    // joined; the new file read on; each deep search task.
    const std::size_t prepared_flag = 0, own_flags = 1, next_flags = 1 + pieces, count_flags = 1 + 2 * pieces,
                      joined_flag = count_flags + 2 * prices, filled_flag = joined_flag + 1,
                      deep_flags = filled_flag + 1;
    // The pieces of this block's table that the block before searched ahead.
    const Ahead* early = ahead_[k % 2].block == k ? &ahead_[k % 2] : nullptr;
    // The next block's pieces that lie past where this one may end, searched
    // ahead into chunk k + 1 (whose chains the next table needs too), on the
    // grid the next block's tables will have.
    Ahead& later = ahead_[(k + 1) % 2];
    later.block = kNoBlock;
    const std::uint64_t ahead_from = view.begin + kAheadFrom;
    const std::uint64_t ahead_to = view.begin + kBlockSize + kLongestBlock;
    later.table.Reset(ahead_from - ChunkMatches::kWarmUp, ahead_to, view.begin);
    // Its first piece is the warm-up before `ahead_from`.
    const std::size_t ahead_pieces = priced && !view.file_ends_at_limit ? later.table.pieces() - 1 : 0;
    done_.Reset(deep_flags + deep_tasks);
    if (prepared) done_.Set(prepared_flag);
    std::atomic<std::size_t> counted = 0;
    std::atomic<bool> next_ready = true;
    auto skipped = [&] { return (quick != nullptr && quick->load(std::memory_order_relaxed)) || !next_ready.load(); };
    // The search pieces that cover pricing piece `price`, from `flags` on.
    auto wait_for_searches = [&](std::size_t flags, std::size_t price) {
      const auto [from, to] = ends_.Span(price);
      const std::uint64_t end = view.begin + to;
      for (std::size_t piece = block.own.PieceOf(view.begin + from);
           piece < pieces && block.own.PieceStart(piece) < end; ++piece) {
        done_.WaitFor(flags + piece);
      }
    };
    const std::size_t deep_parts = std::min(deep_tasks, DeepIndex::kParts), deep_pieces = deep_tasks - deep_parts;
    // The deep search's tasks are not left undone by a quick block: it is
    // the block before's. Its index is built first, its pieces (which wait
    // for it) late.
    auto deep_task = [&](std::size_t i) {
      const SetOnExit set(done_, deep_flags + i);
      DeepTask(i, [&] {
        for (std::size_t part = 0; part < DeepIndex::kParts; ++part) done_.WaitFor(deep_flags + part);
      });
    };
    Run(test + 2 + deep_parts + 1 + pieces + next_pieces + deep_pieces + 1 + ahead_pieces + 2 * prices + prices,
        [&](std::size_t task) {
          if (task < test) {
            if (IsQuick(block, view, k)) *quick = true;
            return;
          }
          task -= test;
          if (task == 0) {
            block.bytes.assign(view.bytes.begin(), view.bytes.end());
            return;
          }
          if (task == 1) {
            // Past what this block's tasks read but the search ahead: the next
            // block starts within its reach, and reads on from there.
            const SetOnExit set(done_, filled_flag);
            if (!window_.Fill()) new_read_failed_ = true;
            return;
          }
          task -= 2;
          if (task < deep_parts) {
            deep_task(task);
            return;
          }
          task -= deep_parts;
          if (task == 0) {
            const SetOnExit set(done_, prepared_flag);
            if (!prepared) next_ready = PrepareNext(k, quick);
            return;
          }
          task -= 1;
          if (task < pieces) {
            const SetOnExit set(done_, own_flags + task);
            if (skipped()) return;
            if (early != nullptr && early->Holds(block.own.PieceStart(task), block.own.PieceEnd(task))) {
              block.own.CopyPiece(task, early->table);
            } else {
              block.own.SearchPiece(task, Index(k), view.bytes, view.begin);
            }
            return;
          }
          task -= pieces;
          if (task < next_pieces) {
            const SetOnExit set(done_, next_flags + task);
            done_.WaitFor(prepared_flag);
            done_.WaitFor(own_flags + task);
            if (task > 0) done_.WaitFor(own_flags + task - 1);
            if (!skipped()) next_.SearchPiece(task, Index(k + 1), view.bytes, view.begin, &block.own);
            return;
          }
          task -= next_pieces;
          if (task < deep_pieces) {
            deep_task(deep_parts + task);
            return;
          }
          task -= deep_pieces;
          if (task == 0) {
            // Chunk k + 2 for the next block's run, so that run's searches need
            // not wait for its chains.
            done_.WaitFor(prepared_flag);
            if (next_ready && !PastOld(k + 1) && !skipped() && !PrepareNext(k + 1, quick)) next_ready = false;
            return;
          }
          task -= 1;
          if (task < ahead_pieces) {
            done_.WaitFor(prepared_flag);
            done_.WaitFor(filled_flag);
            if (skipped()) return;
            const std::uint64_t from = later.table.from();
            later.table.SearchPiece(task + 1, Index(k + 1), window_.Between(from, view.begin + kBlockSize + kBlockView),
                                    from);
            return;
          }
          task -= ahead_pieces;
          if (task < 2 * prices) {
            const std::size_t price = task / 2;
            const bool own = task % 2 == 0;
            {
              const SetOnExit set(done_, count_flags + task);
              wait_for_searches(own ? own_flags : next_flags, price);
              if (!skipped()) ends_.Count(price, own, own ? block.own : next_);
            }
            if (counted.fetch_add(1, std::memory_order_acq_rel) + 1 == 2 * prices) {
              const SetOnExit set(done_, joined_flag);
              if (!skipped()) ends_.Join();
            }
            return;
          }
          task -= 2 * prices;
          done_.WaitFor(count_flags + 2 * task);
          done_.WaitFor(count_flags + 2 * task + 1);
          if (!skipped()) ends_.BestAhead(task);
          done_.WaitFor(joined_flag);
          if (!skipped()) ends_.Best(task);
        });
    deep_.block = nullptr;
    if (ahead_pieces > 0 && !skipped()) {
      later.block = k + 1;
      later.from = ahead_from;
      later.to = std::min(ahead_to, window_.end());
    }
    return next_ready;
  }

  // The pieces of the block's own table to search again deeply, where it is
  // mostly new bytes (kDeepBlockBelow, kDeepPieceBelow), once the block's
  // end is chosen: only its parse takes these matches, so the end is the
  // same either way. Where chunk k lies past OLD's end (zeros) there is
  // nothing more to find. They are searched in the next block's run
  // (SearchChunks), or by SearchDeeplyNow.
  void PlanDeepSearch(Block& block, std::uint64_t k) {
    deep_.block = nullptr;
    deep_.pieces.clear();
    if (block.quick || PastOld(k)) return;
    // How many bytes of the block, or of [from, to) of it, the matches
    // cover, as its end was priced.
    auto covered = [&](std::uint64_t from, std::uint64_t to) {
      return (to - from) -
             ends_.OwnMissed(static_cast<std::size_t>(from - block.begin), static_cast<std::size_t>(to - block.begin));
    };
    const bool whole = covered(block.begin, block.end) * kDeepBlockBelow < block.end - block.begin;
    for (std::size_t piece = 0; piece < block.own.pieces() && block.own.PieceStart(piece) < block.end; ++piece) {
      const std::uint64_t from = block.own.PieceStart(piece);
      const std::uint64_t to = std::min(block.own.PieceEnd(piece), block.end);
      if (whole || covered(from, to) * kDeepPieceBelow < to - from) deep_.pieces.push_back(piece);
    }
    if (!deep_.pieces.empty()) {
      deep_.block = &block;
      deep_.k = k;
    }
  }
  // The planned deep search as tasks: first the index's parts, then the
  // pieces, each once `built` says both parts are.
  std::size_t DeepTasks() const { return deep_.block == nullptr ? 0 : DeepIndex::kParts + deep_.pieces.size(); }
  void DeepTask(std::size_t task, const std::function<void()>& built) {
    if (task < DeepIndex::kParts) {
      deep_.index.Build(Index(deep_.k), task);
      return;
    }
    built();
    Block& block = *deep_.block;
    block.own.SearchPieceDeeply(deep_.pieces[task - DeepIndex::kParts], Index(deep_.k), deep_.index, block.bytes,
                                block.begin);
  }
  // The planned deep search, if it is still to run, on its own.
  void SearchDeeplyNow() {
    if (deep_.block == nullptr) return;
    Run(DeepIndex::kParts, [&](std::size_t task) { DeepTask(task, [] {}); });
    Run(deep_.pieces.size(), [&](std::size_t i) { DeepTask(DeepIndex::kParts + i, [] {}); });
    deep_.block = nullptr;
  }

  // Starts block j's parse, once its deep search is done.
  void StartParse(std::uint64_t j) {
    Block& block = blocks_[j % kSlots];
    parses_[j % kInFlight].Start(StartBeside([this, &block, j] { Parse(block, parsers_[j % kInFlight]); }));
  }

  // Sets the block's end.
  void Choose(Block& block, std::uint64_t k) {
    const std::uint64_t begin = block.begin;
    const BlockView view = View(begin);
    if (block.quick) {
      block.end = begin + kBlockSize;
    } else if (PastOld(k)) {
      block.end = view.file_ends_at_limit ? view.limit : std::min(view.limit, begin + kBlockSize);
    } else {
      block.end = ends_.End();
    }
  }

  // Waits for block j's parse, then writes its records and tells how far
  // the new file is done.
  bool WriteParsed(std::uint64_t j, PatchSink& patch) {
    parses_[j % kInFlight].Wait();
    const Block& block = blocks_[j % kSlots];
    if (!patch.Write(block.records)) return false;
    if (options_.progress) options_.progress(block.end);
    return true;
  }

  // Makes the block's records, closed by a BlockEnd where it writes less
  // than 1 MiB, and its trailer.
  void Parse(Block& block, BlockParser& parser) {
    if (!block.quick) parser.Parse(block.own, block.bytes.data(), block.begin, block.end, block.records);
    if (block.end - block.begin < kBlockSize) block.records.push_back(BlockEnd);
    block.records.insert(block.records.end(), kTrailerSize, 0);
  }

  const std::uint64_t old_size_;
  std::uint64_t old_left_;
  ByteSource& old_file_;
  ContentHash old_hash_, new_hash_;
  NewWindow window_;
  const MakeOptions& options_;
  std::unique_ptr<std::array<std::uint8_t, kChunkSize>> chunk_ =
      std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  std::uint64_t chunks_read_ = 0;
  static constexpr std::size_t kIndexes = 4;
  std::array<std::unique_ptr<ChunkIndex>, kIndexes> indexes_ = {
      std::make_unique<ChunkIndex>(), std::make_unique<ChunkIndex>(), std::make_unique<ChunkIndex>(),
      std::make_unique<ChunkIndex>()};
  // Block k is in slot k % kSlots and parsed by parsers_[k % kInFlight]:
  // while block k is searched, block k - 1 is searched deeply (in the same
  // run) and blocks k - 2 and k - 3 are parsed; block k - 1's parse starts
  // after the run.
  static constexpr std::size_t kInFlight = 3;
  static constexpr std::size_t kSlots = kInFlight + 1;
  std::array<Block, kSlots> blocks_;
  std::array<BlockParser, kInFlight> parsers_;
  ChunkMatches next_;
  // Where, from block j - 1's start, the pieces searched ahead for block j
  // begin: past the longest block j - 1 can be and a warm-up, on the grid.
  static constexpr std::uint64_t kAheadFrom =
      (kLongestBlock + ChunkMatches::kWarmUp + ChunkMatches::kPiece - 1) / ChunkMatches::kPiece * ChunkMatches::kPiece;
  static constexpr std::uint64_t kNoBlock = std::numeric_limits<std::uint64_t>::max();
  // Pieces of block j's own table searched while block j - 1 was: those
  // that lie in [from, to), in ahead_[j % 2]. The grid of block j's pieces
  // starts at block j - 1's start, so these are the very pieces of its table,
  // searched with what the window held then (their matches may reach
  // further: they stop at the window's end).
  struct Ahead {
    ChunkMatches table;
    std::uint64_t block = kNoBlock;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool Holds(std::uint64_t piece_start, std::uint64_t piece_end) const {
      return piece_start >= from && piece_end <= to;
    }
  };
  std::array<Ahead, 2> ahead_;
  // The deep search planned for block k (`block`, null: none).
  struct DeepSearch {
    Block* block = nullptr;
    std::uint64_t k = 0;
    std::vector<std::size_t> pieces;
    DeepIndex index;
  };
  DeepSearch deep_;
  TaskFlags done_;
  // Where the pieces of the block's tables start: the block before's start.
  std::uint64_t anchor_ = 0;
  // The block before was a quick block.
  bool last_quick_ = false;
  // A read of the new file failed in a block's run of tasks.
  bool new_read_failed_ = false;
  QuickBlock quick_;
  BlockEnds ends_;
  // The parses in flight, block k's in parses_[k % kInFlight]. Last, so
  // they are waited for before anything they touch goes.
  std::array<Beside, kInFlight> parses_ = {Beside([] {}), Beside([] {}), Beside([] {})};
};

}  // namespace

MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file, PatchSink& patch,
                     const MakeOptions& options) {
  VersionRecord record;
  record.old_size = old_size;
  std::array<std::uint8_t, kHeaderSize> header;
  // Written now for its size and again at the end, with both hashes.
  WriteHeader(record, header);
  if (!patch.Write(header)) return MakeStatus::WriteFailed;
  // Large: kept off the stack.
  auto blocks = std::make_unique<BlockMaker>(old_size, old_file, new_file, options);
  const MakeStatus status = blocks->WriteBlocks(patch);
  if (status != MakeStatus::Ok) return status;
  record.new_size = blocks->new_size();
  record.old_hash = blocks->old_hash().Final();
  record.new_hash = blocks->new_hash().Final();
  WriteHeader(record, header);
  if (!patch.RewriteHeader(header)) return MakeStatus::WriteFailed;
  return MakeStatus::Ok;
}

}  // namespace patch
