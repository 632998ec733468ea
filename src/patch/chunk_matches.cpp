#include "patch/chunk_matches.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "patch/byte_scan.h"

namespace patch {
namespace {

// Positions are indexed by their first kHashed bytes, so every common run of
// that length or more is found (within the walk's depth).
constexpr std::size_t kHashed = 8;
constexpr unsigned kHashBits = 20;
constexpr std::size_t kHeads = std::size_t{1} << kHashBits;
// Chains in repetitive chunks (zeros, text, tables) grow long; a walk looks
// at their first few candidates, the lowest offsets, and then at the chains
// below, which find what lies further on.
constexpr int kMaxWalk = 16;
// The later chains are walked further: they are usually far shorter than
// the first, so that costs little, but in code and tables of alike entries
// they too run to dozens, with the longer match past the 16th.
constexpr int kMaxExtendWalk = 32;
// A deep search's walk: long enough that on real files the longest match
// is found, short enough that a chunk whose every place shares a key costs
// a bounded time per place.
constexpr int kDeepWalk = 1024;
// A deep search's walks of the later chains, and of the short keys' chains
// (DeepIndex): both usually far shorter.
constexpr int kDeepExtendWalk = 64;
// A deep search of a piece ends once its walks have looked at this many
// chain places per place of the piece; the places after keep the normal
// search's matches. Real files seldom reach it, but in a chunk of a few
// byte values (every key thousands of times) every place would walk the
// longest walks.
constexpr std::uint64_t kDeepWalkedPerPlace = 64;
constexpr int kShortWalk = 16;
// Walks of a later chain, each for a longer match than the last found.
constexpr int kMaxExtend = 8;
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
// How far back a match found is carried to where it starts, over places
// skipped or that found shorter ones (a long key finds a match up to a
// stride after its start, and the places before may have taken over
// shorter ones).
constexpr std::uint64_t kLongestBack = 4096;
constexpr std::uint32_t kWorthRemembering = ChunkMatches::kWorthRemembering;
// How many places ahead a search asks for its chain heads.
constexpr std::size_t kPrefetchAhead = 4;

std::uint32_t HashOf(const std::uint8_t* p) { return HashOf8<kHashBits>(p); }
constexpr std::size_t kLongKey = ChunkIndex::kLongKey;
constexpr unsigned kLongHashBits = 16;
constexpr std::size_t kLongHeads = std::size_t{1} << kLongHashBits;
std::uint32_t LongHashOf(const std::uint8_t* p) { return HashOf32<kLongHashBits>(p); }
// Long keys are rare, so a short walk of their chains finds what they hold.
constexpr int kMaxLongWalk = 4;

// What a search carries from one position to the next within a piece.
struct SearchState {
  // Chunk offset minus new position of the last few matches: where a run of
  // changed bytes (an address in a program, a word in a text) ends, the old
  // bytes usually go on at one of these distances.
  static constexpr std::size_t kRecent = 4;
  std::int64_t recent[kRecent] = {};
  std::size_t recent_count = 0;
  // Chain places looked at so far.
  std::uint64_t walked = 0;
  // Searches in a row that found nothing, and places still to skip.
  std::uint32_t misses = 0;
  std::uint32_t skip = 0;

  void Remember(std::int64_t delta) {
    std::size_t i = 0;
    while (i < recent_count && recent[i] != delta) ++i;
    if (i == recent_count) {
      if (recent_count < kRecent) ++recent_count;
      i = recent_count - 1;
    }
    // Newest first.
    for (; i > 0; --i) recent[i] = recent[i - 1];
    recent[0] = delta;
  }
};

// The longest match for the new bytes at `at` (`available` of them), at
// new-file `position`, looking at up to `kWalk` candidates of its own chain
// and `kExtendWalk` of each later one; `before` is the match one place
// back, if any.
template <int kWalk, int kExtendWalk>
ChunkMatch Find(const ChunkIndex& index, SearchState& state, const std::uint8_t* at, std::size_t available,
                std::uint64_t position, const ChunkMatch* before) {
  const std::uint8_t* chunk = index.chunk();
  ChunkMatch best;
  if (before != nullptr && before->length > 1) best = {before->offset + 1, before->length - 1};
  auto consider = [&](std::size_t offset) {
    const std::size_t limit = std::min(available, kChunkSize - offset);
    // A longer match than the best agrees one byte past the best's length:
    // most candidates fail there and need no comparison from the start.
    if (limit <= best.length || at[best.length] != chunk[offset + best.length]) return;
    const std::uint32_t length = static_cast<std::uint32_t>(CommonLength(at, chunk + offset, limit));
    if (length > best.length) best = {static_cast<std::uint32_t>(offset), length};
  };
  // Chunks keep to the 1 MiB grid: where content did not move, the old
  // bytes lie at the same place in their chunk.
  consider(static_cast<std::size_t>(position % kChunkSize));
  for (std::size_t i = 0; i < state.recent_count; ++i) {
    const std::int64_t offset = static_cast<std::int64_t>(position) + state.recent[i];
    if (offset >= 0 && offset < static_cast<std::int64_t>(kChunkSize)) consider(static_cast<std::size_t>(offset));
  }
  const std::uint32_t before_walk = best.length;
  // Walks up to `most` places of the chain of the eight bytes `shift`
  // places on, for matches that hold them that far on; true when the chain
  // goes on past the walk.
  auto walk = [&](std::size_t shift, int most) {
    std::uint32_t next = index.First(at + shift);
    for (int walked = 0; next != 0 && walked < most; ++walked) {
      const std::size_t offset = next - 1;
      if (offset >= shift) consider(offset - shift);
      ++state.walked;
      if (best.length >= kGoodEnough) return false;
      next = index.Next(offset);
    }
    return next != 0;
  };
  // Where every chain was walked to its end, the best is the longest.
  bool cut_short = false;
  if (available >= kHashed && best.length < kGoodEnough) {
    cut_short = walk(0, kWalk);
    // A longer match than the best also holds the byte that ended it: the
    // chain of the eight bytes that end with that byte holds it, and is
    // usually far shorter than the first (a table's entries that share a
    // field, a run of similar records).
    for (int round = 0; cut_short && round < kMaxExtend && best.length >= kHashed && best.length < available; ++round) {
      const std::uint32_t before_round = best.length;
      cut_short = walk(best.length + 1 - kHashed, kExtendWalk);
      if (best.length == before_round) break;
    }
  }
  // A match at least kLongKey + kLongStride - 1 long holds a stride position
  // of the chunk with its long key; found here where it starts there, and
  // carried back to its start by the caller.
  if (cut_short && available >= kLongKey && best.length < kGoodEnough) {
    std::uint32_t next = index.FirstLong(at);
    for (int walked = 0; next != 0 && walked < kMaxLongWalk; ++walked) {
      const std::size_t offset = next - 1;
      consider(offset);
      next = index.NextLong(offset);
    }
  }
  if (best.length > before_walk && best.length >= kWorthRemembering) {
    state.Remember(static_cast<std::int64_t>(best.offset) - static_cast<std::int64_t>(position));
  }
  return best.length >= kShortest ? best : ChunkMatch{};
}

constexpr unsigned kShortHashBits = 20;
static_assert(DeepIndex::kKey == 5);
std::uint32_t ShortHashOf(const std::uint8_t* p) {
  // Four bytes and one, not one copy of five: that goes through memory and
  // stalls the next load of it.
  std::uint32_t low;
  std::memcpy(&low, p, sizeof low);
  const std::uint64_t key = low | std::uint64_t{p[4]} << 32;
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kShortHashBits));
}
// Sixteen bits per chunk place: few places of new bytes pass for ones the
// chunk holds.
constexpr unsigned kKeyBits = 24;
std::uint32_t KeyBitOf(const std::uint8_t* p) { return HashOf8<kKeyBits>(p); }

}  // namespace

void DeepIndex::Build(const ChunkIndex& index, std::size_t part) {
  // At the same places as ChunkIndex::Build, lowest offsets first, and of
  // the zeros past the old file's end only the first place.
  const std::uint8_t* chunk = index.chunk();
  const std::size_t filled = index.filled();
  if (part == 0) {
    chunk_ = chunk;
    head_.assign(std::size_t{1} << kShortHashBits, 0);
    chain_.resize(kChunkSize);
    auto add = [&](std::size_t at) {
      std::uint32_t& head = head_[ShortHashOf(chunk + at)];
      chain_[at] = head;
      head = static_cast<std::uint32_t>(at + 1);
    };
    if (filled + kKey <= kChunkSize) add(filled);
    for (std::size_t at = std::min(filled, kChunkSize - kKey + 1); at-- > 0;) add(at);
  } else {
    keys_.assign((std::size_t{1} << kKeyBits) / 64, 0);
    auto add = [&](std::size_t at) {
      const std::uint32_t bit = KeyBitOf(chunk + at);
      keys_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    };
    for (std::size_t at = 0; at < std::min(filled, kChunkSize - kHashed + 1); ++at) add(at);
    if (filled + kHashed <= kChunkSize) add(filled);
  }
}

bool DeepIndex::MayHold(const std::uint8_t* at) const {
  const std::uint32_t bit = KeyBitOf(at);
  return (keys_[bit / 64] >> (bit % 64) & 1) != 0;
}
void DeepIndex::Prefetch(const std::uint8_t* at) const { __builtin_prefetch(&keys_[KeyBitOf(at) / 64]); }

ChunkMatch DeepIndex::FindShort(const std::uint8_t* at, std::size_t available, int max_walk) const {
  ChunkMatch best;
  if (available < kKey) return best;
  std::uint32_t next = head_[ShortHashOf(at)];
  for (int walked = 0; next != 0 && walked < max_walk; ++walked) {
    const std::size_t offset = next - 1;
    const std::size_t limit = std::min(available, kChunkSize - offset);
    if (limit > best.length && at[best.length] == chunk_[offset + best.length]) {
      const auto length = static_cast<std::uint32_t>(CommonLength(at, chunk_ + offset, limit));
      if (length > best.length) best = {static_cast<std::uint32_t>(offset), length};
    }
    next = chain_[offset];
  }
  return best.length >= kKey ? best : ChunkMatch{};
}

ChunkIndex::ChunkIndex()
    : chunk_(std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize)),
      head_(std::make_unique_for_overwrite<std::uint32_t[]>(kHeads)),
      chain_(std::make_unique_for_overwrite<std::uint32_t[]>(kChunkSize)),
      long_head_(std::make_unique_for_overwrite<std::uint32_t[]>(kLongHeads)),
      long_chain_(std::make_unique_for_overwrite<std::uint32_t[]>(kChunkSize / kLongStride)) {}

void ChunkIndex::Reset(Chunk chunk, std::size_t filled) {
  static std::atomic<std::uint64_t> generations = 0;
  std::memcpy(chunk_.get(), chunk.data(), kChunkSize);
  filled_ = filled;
  built_ = false;
  generation_ = ++generations;
}

void ChunkIndex::ReadThrough() const {
  // The indexes this thread read last: a search reads a few at a time.
  struct Read {
    const ChunkIndex* index = nullptr;
    std::uint64_t generation = 0;
  };
  thread_local std::array<Read, 8> read{};
  thread_local std::size_t next = 0;
  for (const Read& r : read) {
    if (r.index == this && r.generation == generation_) return;
  }
  read[next++ % read.size()] = {this, generation_};
  // One byte of every cache line.
  std::uint8_t sum = 0;
  auto through = [&](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < bytes; i += 64) sum = static_cast<std::uint8_t>(sum + p[i]);
  };
  through(chunk_.get(), kChunkSize);
  through(head_.get(), kHeads * sizeof(std::uint32_t));
  through(chain_.get(), kChunkSize * sizeof(std::uint32_t));
  through(long_head_.get(), kLongHeads * sizeof(std::uint32_t));
  through(long_chain_.get(), kChunkSize / kLongStride * sizeof(std::uint32_t));
  // Used, as far as the compiler knows, so the reads are made.
  asm volatile("" : : "r"(sum));
}

void ChunkIndex::Build() {
  if (built_) return;
  // 0 marks an empty slot, so positions are stored one up. Filled from the
  // end, so each chain starts at its lowest offset: in a run of equal bytes
  // that is where the longest match starts.
  std::fill_n(head_.get(), kHeads, 0);
  auto index = [&](std::size_t at) {
    std::uint32_t& head = head_[HashOf(chunk_.get() + at)];
    chain_[at] = head;
    head = static_cast<std::uint32_t>(at + 1);
  };
  for (std::size_t at = std::min(filled_, kChunkSize - kHashed + 1); at-- > 0;) index(at);
  // Of the zeros past the old file's end only the first place counts, and
  // it comes first: the longest run of zeros starts there.
  if (filled_ + kHashed <= kChunkSize) index(filled_);
  std::fill_n(long_head_.get(), kLongHeads, 0);
  for (std::size_t at = (std::min(filled_, kChunkSize - kLongKey) / kLongStride + 1) * kLongStride; at > 0;) {
    at -= kLongStride;
    std::uint32_t& head = long_head_[LongHashOf(chunk_.get() + at)];
    long_chain_[at / kLongStride] = head;
    head = static_cast<std::uint32_t>(at + 1);
  }
  built_ = true;
}

std::uint32_t ChunkIndex::First(const std::uint8_t* at) const { return head_[HashOf(at)]; }
void ChunkIndex::Prefetch(const std::uint8_t* at) const { __builtin_prefetch(&head_[HashOf(at)]); }
std::uint32_t ChunkIndex::FirstLong(const std::uint8_t* at) const { return long_head_[LongHashOf(at)]; }

void ChunkMatches::Reset(std::uint64_t from, std::uint64_t to, std::uint64_t anchor) {
  from_ = from;
  anchor_ = anchor;
  size_ = static_cast<std::size_t>(to - from);
  if (capacity_ < size_) {
    auto* grown = static_cast<ChunkMatch*>(std::calloc(size_, sizeof(ChunkMatch)));
    if (grown == nullptr) throw std::bad_alloc();
    if (capacity_ > 0) std::copy_n(matches_.get(), capacity_, grown);
    matches_.reset(grown);
    capacity_ = size_;
  }
}

void ChunkMatches::CopyPiece(std::size_t piece, const ChunkMatches& other) {
  const std::uint64_t first = PieceStart(piece);
  std::copy_n(&other.at(first), PieceEnd(piece) - first, &matches_[first - from_]);
}

void ChunkMatches::SearchPiece(std::size_t piece, const ChunkIndex& index, Bytes window, std::uint64_t window_at,
                               const ChunkMatches* unless) {
  Search<false>(piece, index, window, window_at, unless, nullptr);
}

void ChunkMatches::SearchPieceDeeply(std::size_t piece, const ChunkIndex& index, const DeepIndex& deep, Bytes window,
                                     std::uint64_t window_at) {
  Search<true>(piece, index, window, window_at, nullptr, &deep);
}

// A deep search (`kDeep`) looks at every place, walks further, takes short
// matches from `deep`, and keeps a place's match where it is longer.
template <bool kDeep>
void ChunkMatches::Search(std::size_t piece, const ChunkIndex& index, Bytes window, std::uint64_t window_at,
                          const ChunkMatches* unless, const DeepIndex* deep) {
  const std::uint64_t first = PieceStart(piece);
  const std::uint64_t end = std::min<std::uint64_t>(PieceEnd(piece), window_at + window.size());
  if (end <= first) return;
  index.ReadThrough();
  const std::uint8_t* chunk = index.chunk();
  SearchState state;
  // The search starts a little before its piece (where the table has
  // places there), so it comes to the piece with what it would have known
  // had it come from further back.
  ChunkMatch before;
  bool has_before = false;
  // The farthest the matches so far cover.
  std::uint64_t reach = 0;
  const std::uint64_t start = first - std::min<std::uint64_t>(kWarmUp, first - from_);
  const std::uint64_t most_walked = kDeepWalkedPerPlace * (end - start);
  for (std::uint64_t position = start; position < end; ++position) {
    if (kDeep && state.walked > most_walked) break;
    ChunkMatch match;
    const std::size_t ahead = static_cast<std::size_t>(position - window_at) + kPrefetchAhead;
    if (ahead + kHashed <= window.size()) {
      if (kDeep) {
        deep->Prefetch(window.data() + ahead);
      } else {
        index.Prefetch(window.data() + ahead);
      }
    }
    if (has_before && before.length > kCarryOver) {
      // Inside a long match the next place takes it over, one shorter.
      match = {before.offset + 1, before.length - 1};
    } else if ((unless != nullptr && unless->at(position).length >= kWorthRemembering) || state.skip > 0) {
      state.skip -= state.skip > 0;
    } else {
      const std::size_t at = static_cast<std::size_t>(position - window_at);
      const ChunkMatch* one_back = has_before ? &before : nullptr;
      const std::size_t available = window.size() - at;
      if (!kDeep) {
        match = Find<kMaxWalk, kMaxExtendWalk>(index, state, window.data() + at, available, position, one_back);
      } else if (available < kHashed || deep->MayHold(window.data() + at)) {
        match = Find<kDeepWalk, kDeepExtendWalk>(index, state, window.data() + at, available, position, one_back);
      }
      // Else no match of eight bytes starts here: the tail of the one
      // before is the parser's to take, and a shorter one is looked up below.
      // A copy of up to 7 bytes pays only for a whole data record between
      // two copies (or before a copy at the block's start): so only right
      // after a match, where its tail does not reach as far.
      if (kDeep && match.length < kHashed &&
          (position == from_ || (position <= reach && reach < position + kLongestShort))) {
        const ChunkMatch short_match = deep->FindShort(window.data() + at, window.size() - at, kShortWalk);
        if (short_match.length > match.length) match = short_match;
      }
      if (match.length == 0) {
        // Deep in new bytes, search every few places only.
        ++state.misses;
        if (!kDeep) state.skip = std::min(state.misses / kMissesPerSkip, kLongestSkip);
      } else {
        state.misses = 0;
        // The match may have started at a place skipped, or before a place
        // that found a shorter one.
        for (std::uint64_t back = position; back > first && back + kLongestBack >= position; --back) {
          ChunkMatch& earlier = matches_[back - 1 - from_];
          const ChunkMatch& later = back == position ? match : matches_[back - from_];
          if (earlier.length > later.length || later.offset == 0) break;
          if (window[back - 1 - window_at] != chunk[later.offset - 1]) break;
          earlier = {later.offset - 1, later.length + 1};
        }
      }
    }
    if (position >= first) {
      ChunkMatch& kept = matches_[position - from_];
      if (!kDeep || match.length > kept.length) kept = match;
    }
    before = match;
    has_before = true;
    if (kDeep && match.length > 0) reach = std::max(reach, position + match.length);
  }
}

}  // namespace patch
