// The encoder's stages on their own, each against a brute-force answer on
// inputs small enough to try everything: the match finder (ChunkMatches)
// against the longest match at every offset, the parser (BlockParser)
// against a plain DP over every record it could write, and the quick
// block's limits at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "patch/bdf1.h"
#include "patch/block_parse.h"
#include "patch/chunk_matches.h"
#include "patch/quick_block.h"
#include "support/memory_patch.h"
#include "support/random_bytes.h"

namespace ts = testing_support;

namespace {

using patch::Buffer;
using patch::ChunkMatch;
using patch::kBlockSize;
using patch::kChunkSize;

using ChunkBytes = std::array<std::uint8_t, kChunkSize>;

// An old chunk holding `bytes`, zeros after them, with its chains built.
struct IndexedChunk {
  explicit IndexedChunk(const Buffer& bytes) : filled(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), chunk->begin());
    index->Reset(*chunk, filled);
    index->Build();
  }
  std::unique_ptr<ChunkBytes> chunk = std::make_unique<ChunkBytes>();
  std::size_t filled;
  std::unique_ptr<patch::ChunkIndex> index = std::make_unique<patch::ChunkIndex>();
};

// The longest match of new_bytes[i..] into the chunk, by trying every
// offset. Past the filled bytes the chunk is zeros to its end, so the first
// of them stands for all.
ChunkMatch BruteLongest(const IndexedChunk& old, const Buffer& new_bytes, std::size_t i) {
  ChunkMatch best;
  for (std::size_t offset = 0; offset <= std::min(old.filled, kChunkSize - 1); ++offset) {
    std::size_t n = 0;
    while (i + n < new_bytes.size() && offset + n < kChunkSize && (*old.chunk)[offset + n] == new_bytes[i + n]) ++n;
    if (n > best.length) best = {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(n)};
  }
  return best;
}

// The finder's table for all of `new_bytes`, as the encoder searches it:
// normally, and then, where `deeply`, again deeply.
void Search(const IndexedChunk& old, const Buffer& new_bytes, patch::ChunkMatches& table, bool deeply = false) {
  table.Reset(0, new_bytes.size(), 0);
  for (std::size_t piece = 0; piece < table.pieces(); ++piece) table.SearchPiece(piece, *old.index, new_bytes, 0);
  if (!deeply) return;
  auto deep = std::make_unique<patch::DeepIndex>();
  for (std::size_t part = 0; part < patch::DeepIndex::kParts; ++part) deep->Build(*old.index, part);
  for (std::size_t piece = 0; piece < table.pieces(); ++piece) {
    table.SearchPieceDeeply(piece, *old.index, *deep, new_bytes, 0);
  }
}

// Old and new bytes where content moved, was edited and repeats.
struct Pair {
  std::string name;
  Buffer old_bytes;
  Buffer new_bytes;
};

// New bytes made of stretches of the old at other places, with a few
// changed or inserted bytes between them.
Pair Shuffled(std::size_t old_size, std::size_t new_size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Pair pair{"shuffled " + std::to_string(seed), ts::RandomBytes(old_size, seed), {}};
  while (pair.new_bytes.size() < new_size) {
    const std::size_t from = rng() % old_size;
    const std::size_t length = std::min<std::size_t>(rng() % 200 + 1, old_size - from);
    pair.new_bytes.insert(pair.new_bytes.end(), pair.old_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          pair.old_bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
    for (std::size_t extra = rng() % 4; extra > 0; --extra) pair.new_bytes.push_back(static_cast<std::uint8_t>(rng()));
  }
  pair.new_bytes.resize(new_size);
  return pair;
}

// A table of 24-byte entries (an address that grows by a fixed step, a
// small id, flags shared by many), where the new table's addresses moved by
// `shift` and a few entries were inserted: the fields repeat from entry to
// entry, so short keys have long chains.
Pair Table(std::size_t entries, std::uint64_t shift, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto entry = [](Buffer& out, std::uint64_t address, std::uint32_t id, std::uint32_t flags) {
    std::uint8_t bytes[24] = {};
    std::memcpy(bytes, &address, 8);
    std::memcpy(bytes + 8, &id, 4);
    std::memcpy(bytes + 12, &flags, 4);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
  };
  Pair pair{"table shift " + std::to_string(shift), {}, {}};
  for (std::size_t e = 0; e < entries; ++e) {
    const std::uint64_t address = 0x140001000 + e * 0x30;
    const auto id = static_cast<std::uint32_t>(e % 7);
    const auto flags = static_cast<std::uint32_t>(e % 3 == 0 ? 0x20 : 0x60000020);
    entry(pair.old_bytes, address, id, flags);
    if (rng() % 16 == 0) entry(pair.new_bytes, address + shift + 0x18, 5, 0x20);
    entry(pair.new_bytes, address + shift, id, flags);
  }
  return pair;
}

// Mostly new bytes with a few short runs of the old between them, some of
// 5 to 7 bytes right after a longer one: what a deep search is for.
Pair MostlyNew(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Pair pair{"mostly new " + std::to_string(seed), ts::RandomBytes(4000, seed), {}};
  auto copy = [&](std::size_t length) {
    const std::size_t from = rng() % (pair.old_bytes.size() - length);
    pair.new_bytes.insert(pair.new_bytes.end(), pair.old_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          pair.old_bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
  };
  while (pair.new_bytes.size() < 6000) {
    const Buffer fresh = ts::RandomBytes(100 + rng() % 400, rng());
    pair.new_bytes.insert(pair.new_bytes.end(), fresh.begin(), fresh.end());
    copy(8 + rng() % 15);
    if (rng() % 2 == 0) copy(5 + rng() % 3);
    copy(8 + rng() % 15);
  }
  return pair;
}

std::vector<Pair> Pairs() {
  std::vector<Pair> pairs;
  for (std::uint64_t seed : {1, 2, 3}) pairs.push_back(Shuffled(3000, 2500, seed));
  // Bytes from a small alphabet: many short matches, ties everywhere.
  Pair small = Shuffled(2000, 1500, 4);
  small.name = "small alphabet";
  for (auto& b : small.old_bytes) b %= 3;
  for (auto& b : small.new_bytes) b %= 3;
  pairs.push_back(small);
  pairs.push_back(Table(120, 0, 6));
  pairs.push_back(Table(120, 0x1000, 7));
  for (std::uint64_t seed : {8, 9}) pairs.push_back(MostlyNew(seed));
  return pairs;
}

// Where a match of kWorthRemembering bytes or more exists, the finder finds
// the longest one; where it finds shorter ones or none (places skipped in new
// bytes), what it finds is there. Searched again deeply, it finds the longest
// of eight bytes or more everywhere, and of 5 to 7 bytes where a copy ends
// (and at the start).
TEST(ChunkMatches, FindsRealMatchesAndTheLongestWhereItPays) {
  for (const Pair& pair : Pairs()) {
    for (const bool deeply : {false, true}) {
      SCOPED_TRACE(pair.name + (deeply ? ", deeply" : ""));
      const IndexedChunk old(pair.old_bytes);
      patch::ChunkMatches table;
      Search(old, pair.new_bytes, table, deeply);
      std::size_t found_worth = 0, longest_worth = 0;
      // How far the matches before each place reach.
      std::size_t reach = 0;
      for (std::size_t i = 0; i < pair.new_bytes.size(); ++i) {
        const ChunkMatch found = table.at(i);
        const ChunkMatch longest = BruteLongest(old, pair.new_bytes, i);
        // What it reports is there, and never longer than the longest.
        ASSERT_LE(found.length, longest.length) << "at " << i;
        ASSERT_LE(found.offset + found.length, kChunkSize);
        ASSERT_TRUE(std::equal(pair.new_bytes.begin() + static_cast<std::ptrdiff_t>(i),
                               pair.new_bytes.begin() + static_cast<std::ptrdiff_t>(i + found.length),
                               old.chunk->begin() + found.offset))
            << "at " << i;
        const std::uint32_t must_find = !deeply ? patch::ChunkMatches::kWorthRemembering : i == reach ? 5 : 8;
        if (longest.length >= must_find) {
          longest_worth += 1;
          found_worth += found.length == longest.length;
        }
        reach = std::max<std::size_t>(reach, i + found.length);
      }
      // Every position with a long match finds it at its full length.
      EXPECT_EQ(found_worth, longest_worth);
    }
  }
}

// The least record bytes for new_bytes[0, n) given, at each position, the
// longest copy `longest[i]` (any shorter one from the same offset is a copy
// too), by trying every record length at every position.
std::uint64_t BruteCheapest(const std::vector<ChunkMatch>& longest, std::size_t n) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max() / 2;
  std::vector<std::uint64_t> cost(n + 1, kNever);
  cost[n] = 0;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t length = 1; length <= std::min(n - i, patch::kMaxRecordLength); ++length) {
      cost[i] = std::min(cost[i], patch::kDataCost + length + cost[i + length]);
      if (length <= longest[i].length) cost[i] = std::min(cost[i], patch::kCopyCost + cost[i + length]);
    }
  }
  return cost[0];
}

// The bytes a block's records write, by the decoder.
Buffer Written(const IndexedChunk& old, const Buffer& records) {
  ts::VectorOutput out;
  const patch::BlockResult result = ts::ApplyBlock(*old.chunk, records, out);
  EXPECT_EQ(result.status, patch::DecodeStatus::Ok);
  EXPECT_EQ(result.consumed, records.size());
  return out.data;
}

TEST(BlockParser, WritesTheLeastBytesForTheTableItIsGiven) {
  for (const Pair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const IndexedChunk old(pair.old_bytes);
    const std::size_t n = pair.new_bytes.size();
    // The finder's own table, whose matches at some places are shorter than
    // the tails of those before (the parser takes the tails too), and the
    // longest matches everywhere, against which it is the exact optimum.
    patch::ChunkMatches found, longest;
    Search(old, pair.new_bytes, found);
    longest.Reset(0, n, 0);
    std::vector<ChunkMatch> found_with_tails(n), longest_matches(n);
    for (std::size_t i = 0; i < n; ++i) {
      longest_matches[i] = BruteLongest(old, pair.new_bytes, i);
      longest.Set(i, longest_matches[i]);
      const ChunkMatch& before = i > 0 ? found_with_tails[i - 1] : ChunkMatch{};
      const ChunkMatch tail = before.length > 1 ? ChunkMatch{before.offset + 1, before.length - 1} : ChunkMatch{};
      found_with_tails[i] = found.at(i).length >= tail.length ? found.at(i) : tail;
    }
    for (const auto& [table, matches] : {std::pair{&found, &found_with_tails}, {&longest, &longest_matches}}) {
      patch::BlockParser parser;
      Buffer records;
      parser.Parse(*table, pair.new_bytes.data(), 0, n, records);
      EXPECT_EQ(records.size(), BruteCheapest(*matches, n));
      EXPECT_EQ(Written(old, records), pair.new_bytes);
    }
  }
}

// Positions of single changed bytes, spread over the block.
std::vector<std::size_t> Spread(std::size_t count, std::size_t from = 1000) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < count; ++i) at.push_back(from + i * 4000);
  return at;
}

struct QuickCase {
  std::string name;
  // Byte ranges [from, to) of the new block that differ from the chunk.
  std::vector<std::pair<std::size_t, std::size_t>> changed;
  // Where set, the first `copied` bytes of the first range are the
  // chunk's from `copied_from`: a stretch the chunk holds elsewhere.
  std::size_t copied = 0;
  std::size_t copied_from = 0;
  bool accepted;
};

std::vector<QuickCase> QuickCases() {
  using patch::QuickBlock;
  auto singles = [](std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t at : Spread(count)) ranges.push_back({at, at + 1});
    return ranges;
  };
  constexpr std::size_t kEnd = kBlockSize - QuickBlock::kSteadyEnd;
  constexpr std::size_t kLong = QuickBlock::kShortRun + 24;
  return {
      {.name = "unchanged", .changed = {}, .accepted = true},
      {.name = "most runs", .changed = singles(QuickBlock::kMostRuns), .accepted = true},
      {.name = "one run too many", .changed = singles(QuickBlock::kMostRuns + 1), .accepted = false},
      {.name = "most changed bytes", .changed = {{4096, 4096 + QuickBlock::kMostChanged}}, .accepted = true},
      {.name = "one changed byte too many", .changed = {{4096, 4097 + QuickBlock::kMostChanged}}, .accepted = false},
      {.name = "change up to the steady end", .changed = {{kEnd - 10, kEnd}}, .accepted = true},
      {.name = "change in the steady end", .changed = {{kEnd - 10, kEnd + 1}}, .accepted = false},
      {.name = "short run held elsewhere",
       .changed = {{5000, 5000 + QuickBlock::kShortRun}},
       .copied = QuickBlock::kShortRun,
       .copied_from = 70000,
       .accepted = true},
      {.name = "long run holding less than worth copying",
       .changed = {{5000, 5000 + kLong}},
       .copied = QuickBlock::kWorthCopying - 1,
       .copied_from = 70001,
       .accepted = true},
      {.name = "long run holding what is worth copying",
       .changed = {{5000, 5000 + kLong}},
       .copied = QuickBlock::kWorthCopying,
       .copied_from = 70001,
       .accepted = false},
  };
}

TEST(QuickBlock, TakesBlocksUpToItsLimitsAndNoneBeyond) {
  const Buffer old_bytes = ts::RandomBytes(kChunkSize, 8);
  const IndexedChunk old(old_bytes);
  for (const QuickCase& c : QuickCases()) {
    SCOPED_TRACE(c.name);
    Buffer new_bytes = old_bytes;
    for (const auto& [from, to] : c.changed) {
      for (std::size_t i = from; i < to; ++i) new_bytes[i] = static_cast<std::uint8_t>(~old_bytes[i]);
    }
    if (c.copied > 0) {
      const std::size_t at = c.changed[0].first;
      std::copy_n(old_bytes.begin() + static_cast<std::ptrdiff_t>(c.copied_from), c.copied,
                  new_bytes.begin() + static_cast<std::ptrdiff_t>(at));
      // Inside a longer run the byte after it differs from the one after
      // the stretch in the chunk, so the run holds it no longer than `copied`.
      if (at + c.copied < c.changed[0].second) {
        new_bytes[at + c.copied] = static_cast<std::uint8_t>(~old_bytes[c.copied_from + c.copied]);
      }
    }
    patch::QuickBlock quick;
    Buffer records = {0xAB};
    const bool accepted = quick.Encode(old.chunk->data(), new_bytes.data(), records);
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) {
      EXPECT_EQ(records, Buffer{0xAB}) << "a refused block leaves the records as they were";
      continue;
    }
    EXPECT_EQ(Written(old, Buffer(records.begin() + 1, records.end())), new_bytes);
  }
}

}  // namespace
