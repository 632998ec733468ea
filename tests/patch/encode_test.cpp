// Round trips through the patch maker and the patcher's own decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "patch/encode.h"
#include "patch/check_patch.h"
#include "patch/bdf1.h"
#include "patch/block_parse.h"
#include "patch/decode.h"
#include "patch/version_record.h"
#include "platform/worker_pool.h"
#include "publish/pool_tasks.h"
#include "support/memory_patch.h"
#include "support/random_bytes.h"

namespace ts = testing_support;

namespace {

using patch::Buffer;
using patch::kBlockSize;
using patch::kChunkSize;

constexpr std::size_t MiB = kBlockSize;

// Words from a small vocabulary: many repeated windows, as in scripts and text.
Buffer TextLike(std::size_t n, std::uint64_t seed) {
  static const char* const kWords[] = {"the ", "voice ", "scene ", "\r\n",  "tavok ", "a ",
                                       "of ",  "said ",  "night ", "0x5C ", "door ",  "and "};
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  return Buffer(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Bytes that read as record kinds where the decoder looks for one.
Buffer RecordKinds(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Buffer b(n);
  for (auto& byte : b) byte = rng() % 8 == 0 ? 0x00 : (rng() % 2 ? patch::CopyRecord : patch::DataRecord);
  return b;
}

Buffer Concat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buffer Slice(const Buffer& b, std::size_t from, std::size_t n) {
  return Buffer(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Buffer Decode(const Buffer& patch, const Buffer& old_file, patch::DecodeStatus* status = nullptr) {
  ts::MemoryChunkSource source(old_file);
  ts::VectorOutput out;
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  const auto s = ts::DecodeBody(patch, source, out, *chunk);
  if (status) *status = s;
  return std::move(out.data);
}

// Walks the blocks as the patcher does and checks what the format asks of a
// producer: no block writes more than a record past 1 MiB, a block short of
// 1 MiB ends with a BlockEnd, trailers and header bytes 8 to 155 hold the
// version record of both files, and the data ends right after the last
// trailer.
void ExpectWellFormed(const Buffer& patch, const Buffer& old_file, const Buffer& new_file) {
  const std::size_t new_size = new_file.size();
  ASSERT_GE(patch.size(), patch::kHeaderSize);
  const auto header = patch::ReadPatchHeader(patch);
  EXPECT_EQ(header->magic, patch::kMagic);
  EXPECT_EQ(header->SourceSize, old_file.size());
  const patch::VersionRecord expected{old_file.size(), new_size, patch::ContentHash::Of(old_file),
                                      patch::ContentHash::Of(new_file)};
  EXPECT_EQ(patch::ReadVersionRecord(patch), expected);
  if (new_size == 0) {
    EXPECT_EQ(patch.size(), patch::kHeaderSize);
    return;
  }
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  std::size_t position = patch::kHeaderSize;
  std::size_t written = 0;
  for (std::size_t k = 0; position < patch.size(); ++k) {
    chunk->fill(0);
    if (k * MiB < old_file.size()) {
      const std::size_t n = std::min(MiB, old_file.size() - k * MiB);
      std::copy_n(old_file.begin() + static_cast<std::ptrdiff_t>(k * MiB), n, chunk->begin());
    }
    ts::VectorOutput out;
    const auto r = ts::ApplyBlock(*chunk, patch::Bytes(patch).subspan(position), out);
    ASSERT_EQ(r.status, patch::DecodeStatus::Ok) << "block " << k;
    ASSERT_LE(r.written, patch::kLongestBlock) << "block " << k;
    if (r.written < MiB) {
      EXPECT_EQ(patch[position + r.consumed - 1], 0x00) << "BlockEnd of block " << k;
    }
    written += r.written;
    position += r.consumed;
    ASSERT_LE(position + patch::kTrailerSize, patch.size());
    EXPECT_EQ(patch[position], 0);
    EXPECT_EQ(patch[position + 1], 0);
    position += patch::kTrailerSize;
  }
  EXPECT_EQ(position, patch.size());
  EXPECT_EQ(written, new_size);
}

struct Pair {
  std::string name;
  std::function<Buffer()> old_file;
  std::function<Buffer(const Buffer& old_file)> new_file;
};

const Buffer& BaseRandom() {
  static const Buffer b = ts::RandomBytes(2 * MiB + 4321, 7);
  return b;
}

std::vector<Pair> Pairs() {
  auto random_old = [] { return BaseRandom(); };
  auto empty = [] { return Buffer{}; };
  auto edited = [](std::size_t size) {
    return [size](const Buffer& old) {
      Buffer b = old;
      b.resize(size, 0);
      // A few edits, one of them straddling the 1 MiB line.
      for (std::size_t at : {std::size_t{10}, MiB - 3, MiB + 500, 2 * MiB - 1}) {
        if (at + 6 <= b.size()) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), 6, 0xEE);
      }
      return b;
    };
  };
  std::vector<Pair> pairs = {
      {"both empty", empty, [](const Buffer&) { return Buffer{}; }},
      {"empty old", empty, [](const Buffer&) { return ts::RandomBytes(70000, 1); }},
      {"empty new", random_old, [](const Buffer&) { return Buffer{}; }},
      {"one byte new", random_old, [](const Buffer& old) { return Slice(old, 0, 1); }},
      {"identical", random_old, [](const Buffer& old) { return old; }},
      {"unrelated", [] { return ts::RandomBytes(MiB + 3, 2); },
       [](const Buffer&) { return ts::RandomBytes(MiB + 9, 3); }},
      {"new longer by random and zeros", random_old,
       [](const Buffer& old) {
         return Concat({old, ts::RandomBytes(MiB / 2, 4), Buffer(MiB, 0), ts::RandomBytes(77, 5)});
       }},
      {"new shorter", random_old, [](const Buffer& old) { return Slice(old, 0, MiB + 17); }},
      {"old shorter than one chunk", [] { return ts::RandomBytes(5000, 6); },
       [](const Buffer& old) {
         return Concat({old, old, ts::RandomBytes(MiB, 8)});
       }},
      {"insert and delete within a chunk", random_old,
       [](const Buffer& old) {
         return Concat({Slice(old, 0, 1000), ts::RandomBytes(333, 9), Slice(old, 1000, 200000),
                        Slice(old, 300000, old.size() - 300000)});
       }},
      {"chunk rotated", random_old,
       [](const Buffer& old) {
         Buffer b = old;
         std::rotate(b.begin(), b.begin() + 400000, b.begin() + MiB);
         return b;
       }},
      {"text with small edits", [] { return TextLike(MiB + MiB / 2, 10); },
       [](const Buffer& old) {
         Buffer b = old;
         std::mt19937_64 rng(11);
         for (int i = 0; i < 300; ++i) {
           const std::size_t at = rng() % (b.size() - 300);
           const std::size_t n = 1 + rng() % 200;
           switch (rng() % 3) {
             case 0: std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, 'X'); break;
             case 1: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), n, 'Y'); break;
             default:
               b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
           }
         }
         return b;
       }},
      {"record kinds as data", [] { return Buffer(3000, patch::CopyRecord); },
       [](const Buffer&) {
         return Concat({Buffer(2000, patch::DataRecord), Buffer(900, patch::CopyRecord)});
       }},
      {"record kinds as data, shifted over chunks", [] { return RecordKinds(3 * MiB, 20); },
       [](const Buffer& old) {
         return Concat({Buffer(70001, patch::DataRecord), Slice(old, 0, 2 * MiB), RecordKinds(MiB / 3, 21),
                        Slice(old, 2 * MiB + 5, MiB - 5)});
       }},
      {"100 KiB inserted near the start", random_old,
       [](const Buffer& old) {
         return Concat({Slice(old, 0, 1000), ts::RandomBytes(100 * 1024, 22), Slice(old, 1000, old.size() - 1000)});
       }},
      {"300 KiB deleted near the start", random_old,
       [](const Buffer& old) {
         return Concat({Slice(old, 0, 1000), Slice(old, 301000, old.size() - 301000)});
       }},
      {"more than a chunk deleted", random_old,
       [](const Buffer& old) {
         return Concat({Slice(old, 0, 1000), Slice(old, MiB + 5000, old.size() - MiB - 5000)});
       }},
      {"region moved back over chunks", random_old,
       [](const Buffer& old) {
         return Concat({Slice(old, 0, 1000), Slice(old, 2 * MiB, 4321), Slice(old, 1000, 2 * MiB - 1000)});
       }},
      {"grown over many chunks", random_old,
       [](const Buffer& old) {
         Buffer b;
         for (std::size_t at = 0; at < old.size(); at += 300000) {
           const Buffer part = Slice(old, at, std::min<std::size_t>(300000, old.size() - at));
           b = Concat({b, part, ts::RandomBytes(60000, at)});
         }
         return Concat({b, Buffer(3 * MiB, 0), ts::RandomBytes(MiB, 23)});
       }},
  };
  // New sizes around the 1 MiB lines, from an edited copy of the old file.
  for (std::size_t size : {MiB - 1, MiB, MiB + 1, 2 * MiB, 2 * MiB + 4321, 3 * MiB}) {
    pairs.push_back({"new of " + std::to_string(size) + " bytes", random_old, edited(size)});
  }
  for (std::size_t size : {MiB - 1, MiB, MiB + 1}) {
    pairs.push_back({"old of " + std::to_string(size) + " bytes", [size] { return ts::RandomBytes(size, 12); },
                     edited(MiB + MiB / 2)});
  }
  return pairs;
}

TEST(MakePatch, RoundTripsThroughTheDecoder) {
  for (const auto& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const Buffer old_file = pair.old_file();
    const Buffer new_file = pair.new_file(old_file);
    const Buffer patch = ts::MakePatch(old_file, new_file);
    ExpectWellFormed(patch, old_file, new_file);
    patch::DecodeStatus status{};
    const Buffer decoded = Decode(patch, old_file, &status);
    ASSERT_EQ(status, patch::DecodeStatus::Ok);
    EXPECT_TRUE(decoded == new_file) << "decoded " << decoded.size() << " of " << new_file.size();
    ts::MemorySource old_source(old_file), new_source(new_file);
    EXPECT_EQ(ts::CheckPatch(patch, old_file.size(), old_source, new_source), patch::CheckStatus::Ok);
  }
}

// The searches for matches may end in any order and run on any number of
// threads, and a block's records be made before, during or after the next
// block's search: the patch is the same, byte for byte. Every pair: moved
// block ends, quick blocks, new files past OLD's end.
TEST(MakePatch, SameAtEveryThreadCount) {
  platform::WorkerPool two(2), eight(8);
  const std::vector<std::pair<std::string, patch::MakeOptions>> ways = {
      {"2 threads", publish::TasksOn(two)},
      {"8 threads", publish::TasksOn(eight)},
      {"every task on a thread of its own, records made at once",
       {.run_tasks =
            [](std::size_t count, const std::function<void(std::size_t)>& task) {
              std::vector<std::thread> threads;
              for (std::size_t i = 0; i < count; ++i) threads.emplace_back(task, i);
              for (std::thread& thread : threads) thread.join();
            },
        .start_task =
            [](std::function<void()> task) {
              task();
              return std::function<void()>([] {});
            },
        .progress = {}}},
  };
  for (const auto& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const Buffer old_file = pair.old_file();
    const Buffer new_file = pair.new_file(old_file);
    const Buffer one_thread = ts::MakePatch(old_file, new_file);
    for (const auto& [name, options] : ways)
      EXPECT_TRUE(ts::MakePatch(old_file, new_file, options) == one_thread) << name;
  }
}

// Near-identical files give patches of about the changed bytes.
TEST(MakePatch, SmallWhereTheFilesDifferLittle) {
  const Buffer& old_file = BaseRandom();
  struct Case {
    std::string name;
    Buffer new_file;
    std::size_t changed;  // bytes that cannot come from the old chunk
    std::size_t regions;  // places where copying breaks off
  };
  Buffer one_byte = old_file;
  one_byte[MiB + 12345] ^= 0xFF;
  Buffer shifted =
      Concat({Slice(old_file, 0, 100), ts::RandomBytes(5, 13), Slice(old_file, 100, old_file.size() - 100)});
  shifted.resize(old_file.size());  // keeps 5 bytes per later block that now sit in the next chunk
  Buffer rotated = old_file;
  std::rotate(rotated.begin(), rotated.begin() + 123457, rotated.begin() + MiB);
  Buffer zeros_appended = Concat({old_file, Buffer(3 * MiB, 0)});
  Buffer scattered = old_file;
  std::mt19937_64 rng(14);
  std::size_t scattered_bytes = 0;
  for (int i = 0; i < 40; ++i) {
    const std::size_t n = 1 + rng() % 2000;
    const std::size_t at = rng() % (scattered.size() - n);
    const Buffer fresh = ts::RandomBytes(n, 100 + i);
    std::copy(fresh.begin(), fresh.end(), scattered.begin() + static_cast<std::ptrdiff_t>(at));
    scattered_bytes += n;
  }
  // Blocks move with content that moved: up to a record's length per block
  // when it moved forward, and any length back.
  const std::size_t stretch = patch::kLongestBlock - MiB;
  auto inserted = [&](std::size_t n) {
    return Concat({Slice(old_file, 0, 100), ts::RandomBytes(n, 24), Slice(old_file, 100, old_file.size() - 100)});
  };
  const Buffer deleted = Concat({Slice(old_file, 0, 100), Slice(old_file, 300100, old_file.size() - 300100)});
  // Changed in place, but into bytes the chunk holds elsewhere: still copied.
  Buffer copied_within = old_file;
  std::copy_n(old_file.begin() + 800000, 300, copied_within.begin() + 5000);
  std::copy_n(old_file.begin() + MiB + 9000, 40, copied_within.begin() + MiB + 700000);
  const Case cases[] = {
      {"identical", old_file, 0, 0},
      {"50 KiB inserted near the start", inserted(50 * 1024), 50 * 1024, 1},
      // What block 0 cannot take of chunk 0 goes into block 1 as data.
      {"100 KiB inserted near the start", inserted(100 * 1024), 100 * 1024 + (100 * 1024 - stretch), 2},
      {"300 KiB deleted near the start", deleted, 0, 1},
      {"one byte flipped", one_byte, 1, 1},
      {"five bytes inserted near the start", shifted, 5 + 5 + 5, 3},
      {"chunk rotated", rotated, 0, 1},
      {"zeros appended", zeros_appended, 0, 1},
      {"scattered replacements", scattered, scattered_bytes, 40},
      {"runs copied from elsewhere in their chunk", copied_within, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer patch = ts::MakePatch(old_file, c.new_file);
    ASSERT_EQ(Decode(patch, old_file), c.new_file);
    // 17 copy records make an unchanged block (122 bytes with its trailer and
    // end); each change costs its bytes and a few records.
    const std::size_t blocks = (c.new_file.size() + MiB - 1) / MiB;
    EXPECT_LE(patch.size(), patch::kHeaderSize + blocks * 130 + c.changed + c.regions * 24);
  }
}

// A run the old chunk holds anywhere is copied as soon as that is cheaper:
// inside data, a copy costs its 7 bytes and 3 for the data record after it.
TEST(MakePatch, CopiesShortRunsFromAnywhereInTheChunk) {
  const Buffer old_file = ts::RandomBytes(MiB + 500, 15);
  const std::size_t kRun = patch::kCopyCost + patch::kDataCost + 1;
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{777777}, MiB - kRun}) {
    for (std::size_t run : {kRun, kRun + 1, std::size_t{100}}) {
      SCOPED_TRACE("from " + std::to_string(from) + " run " + std::to_string(run));
      if (from + run > MiB) continue;
      Buffer new_file =
          Concat({ts::RandomBytes(1001, from + run), Slice(old_file, from, run), ts::RandomBytes(999, 16)});
      // Neighbours that differ, so the run is exactly as long as meant.
      if (from > 0) new_file[1000] = static_cast<std::uint8_t>(~old_file[from - 1]);
      new_file[1001 + run] = static_cast<std::uint8_t>(~old_file[from + run]);
      const Buffer carried = ts::MakePatch(Buffer{}, new_file);
      const Buffer patch = ts::MakePatch(old_file, new_file);
      ASSERT_EQ(Decode(patch, old_file), new_file);
      // One copy record (7) and one more data record header (3) instead of the run.
      EXPECT_EQ(patch.size(), carried.size() - run + patch::kCopyCost + patch::kDataCost);
    }
  }
}

// The longest match of new_file[i..] into chunk 0 of `old_file` (the old
// bytes, then zeros), by trying every offset.
std::size_t LongestMatch(const Buffer& old_file, const Buffer& new_file, std::size_t i) {
  std::size_t longest = 0;
  const std::size_t filled = std::min(old_file.size(), MiB);
  auto chunk_at = [&](std::size_t q) { return q < filled ? old_file[q] : std::uint8_t{0}; };
  for (std::size_t q = 0; q <= filled && q < MiB; ++q) {
    std::size_t n = 0;
    while (i + n < new_file.size() && q + n < MiB && new_file[i + n] == chunk_at(q + n)) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

// The fewest record bytes that write `new_file` (well under 64 KiB) from
// chunk 0 of `old_file`: after a record, a copy of up to the longest match
// or a new data record; inside data, one byte more of it.
std::size_t SmallestRecords(const Buffer& old_file, const Buffer& new_file) {
  const std::size_t n = new_file.size();
  std::vector<std::size_t> after_record(n + 1, 0), in_data(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t longest = LongestMatch(old_file, new_file, i);
    std::size_t copy = SIZE_MAX;
    // The rest is never dearer from further on, so the longest copy is best.
    if (longest > 0) copy = patch::kCopyCost + after_record[i + longest];
    in_data[i] = std::min(copy, 1 + in_data[i + 1]);
    after_record[i] = std::min(copy, patch::kDataCost + 1 + in_data[i + 1]);
  }
  return after_record[0];
}

// Where many places of the chunk share their first bytes with the new ones,
// the longest match is still found: the patch is the smallest the format
// allows (one block, short of 1 MiB: its records, a BlockEnd, the trailer).
TEST(MakePatch, FindsTheLongestMatchAmongManyAlike) {
  std::mt19937_64 rng(33);
  // A relocation table: entries of an address, a constant kind and an
  // addend, as programs have; the new release moved every address on.
  auto table = [&](std::size_t entries, std::uint64_t moved) {
    Buffer b;
    std::mt19937_64 jitter(34);
    for (std::size_t e = 0; e < entries; ++e) {
      const std::uint64_t fields[] = {0x860000 + 8 * e + moved + (jitter() % 4) * 0x100000, 8,
                                      0x174950 + 16 * e + moved};
      for (std::uint64_t f : fields)
        for (int byte = 0; byte < 8; ++byte) b.push_back(static_cast<std::uint8_t>(f >> (8 * byte)));
    }
    return b;
  };
  // Records much alike (mostly zeros, a few small fields), and one long run
  // of them copied whole far into the chunk.
  Buffer alike;
  for (int r = 0; r < 1000; ++r) {
    Buffer record(16, 0);
    record[rng() % 16] = static_cast<std::uint8_t>(1 + rng() % 3);
    alike.insert(alike.end(), record.begin(), record.end());
  }
  // Code padding: 13 bytes the chunk holds once, behind 40 places that hold
  // their first 11 and 20 that hold their last 12, all at lower offsets; the
  // rest of the new file is copied, so the block is not searched deeply.
  const Buffer padding = {0xC3, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x8B};
  const Buffer rest = ts::RandomBytes(4000, 38);
  Buffer code;
  for (std::uint8_t i = 0; i < 40; ++i) {
    code = Concat({code,
                   ts::RandomBytes(20, 100 + i),
                   Slice(padding, 0, 11),
                   {static_cast<std::uint8_t>(0x90 + i % 8)},
                   ts::RandomBytes(8, 200 + i)});
  }
  for (std::uint8_t i = 0; i < 20; ++i) {
    code = Concat({code, ts::RandomBytes(20, 300 + i), {0x11}, Slice(padding, 1, 12), ts::RandomBytes(8, 400 + i)});
  }
  // (Each followed by a byte of its own, so the match is no longer.)
  code = Concat({code, ts::RandomBytes(30, 39), padding, {0x01}, ts::RandomBytes(30, 40), rest});
  const Buffer new_code = Concat({Slice(rest, 0, 2000),
                                  ts::RandomBytes(50, 41),
                                  padding,
                                  {0x02},
                                  ts::RandomBytes(50, 42),
                                  Slice(rest, 2000, 2000)});
  struct Case {
    std::string name;
    Buffer old_file;
    Buffer new_file;
  };
  const Case cases[] = {
      {"a table of entries that shift", table(300, 0), table(300, 0x1000)},
      {"a long run behind many short candidates", alike, Slice(alike, 9000, 4000)},
      {"a run behind many that hold most of it", code, new_code},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer patch = ts::MakePatch(c.old_file, c.new_file);
    ASSERT_EQ(Decode(patch, c.old_file), c.new_file);
    EXPECT_EQ(patch.size(), patch::kHeaderSize + SmallestRecords(c.old_file, c.new_file) + 1 + patch::kTrailerSize);
  }
}

// In a block of mostly new bytes every copy that pays is found: runs of 8
// to 22 bytes far apart (where the search would skip through new bytes),
// and runs of 5 to 7 bytes between two copies, which replace a whole data
// record. The patch is the smallest the format allows.
TEST(MakePatch, FindsEveryCopyAmongNewBytes) {
  std::mt19937_64 rng(36);
  const Buffer old_file = ts::RandomBytes(6000, 37);
  auto old_run = [&](std::size_t length) {
    return Slice(old_file, static_cast<std::size_t>(rng() % (old_file.size() - length)), length);
  };
  Buffer new_file;
  while (new_file.size() < 20000) {
    const std::size_t fresh = 200 + static_cast<std::size_t>(rng() % 1500);
    new_file = Concat({new_file, ts::RandomBytes(fresh, rng()), old_run(8 + rng() % 15)});
    if (rng() % 2 == 0) new_file = Concat({new_file, old_run(5 + rng() % 3), old_run(12 + rng() % 10)});
  }
  const Buffer patch = ts::MakePatch(old_file, new_file);
  ASSERT_EQ(Decode(patch, old_file), new_file);
  EXPECT_EQ(patch.size(), patch::kHeaderSize + SmallestRecords(old_file, new_file) + 1 + patch::kTrailerSize);
}

// A long run of data is written in records of up to 65,535 bytes, each with
// its header: where a short match sits where one record would end, a copy
// there saves a header, though inside data it would not pay for itself.
TEST(MakePatch, CountsTheHeaderOfEveryDataRecord) {
  const Buffer old_file = ts::RandomBytes(MiB, 35);
  // Bytes of the chunk with every eighth one changed: near matches at one
  // distance all along, which never pay for a copy but keep the search at
  // every place.
  auto near = [&](std::size_t from, std::size_t n) {
    Buffer b = Slice(old_file, from, n);
    for (std::size_t i = 0; i < n; i += 8) b[i] = static_cast<std::uint8_t>(~b[i]);
    return b;
  };
  constexpr std::size_t kRun = 10;  // copied: 7 bytes for 10, and no header
  const std::size_t record = patch::kMaxRecordLength;
  const Buffer new_file = Concat(
      {Slice(old_file, 0, 100), near(100, record), Slice(old_file, 700000, kRun), near(100 + record + kRun, record)});
  const Buffer patch = ts::MakePatch(old_file, new_file);
  ASSERT_EQ(Decode(patch, old_file), new_file);
  // A copy, data, the short copy, data; a BlockEnd and the trailer.
  EXPECT_EQ(patch.size(), patch::kHeaderSize + patch::kCopyCost + (patch::kDataCost + record) + patch::kCopyCost +
                              (patch::kDataCost + record) + 1 + patch::kTrailerSize);
}

TEST(MakePatch, OnlyCopiesFromTheMatchingChunk) {
  // Block 1 of the new file repeats chunk 0, which it may not copy from.
  const Buffer old_file = ts::RandomBytes(2 * MiB, 17);
  const Buffer new_file = Concat({Slice(old_file, 0, MiB), Slice(old_file, 0, MiB)});
  const Buffer patch = ts::MakePatch(old_file, new_file);
  ASSERT_EQ(Decode(patch, old_file), new_file);
  // Block 0 may run on past 1 MiB with the start of chunk 0 again, but no
  // further: the rest of the repeat has to come as data.
  EXPECT_GT(patch.size(), MiB - patch::kMaxRecordLength);
}

// Both checks: the decoder's loop front to back, and block by block where
// the maker tells where the blocks lie. They may name a fault differently
// (a patch cut short of the blocks its maker wrote is damaged to the second).
TEST(CheckPatch, CatchesPatchesThatDoNotRebuildTheNewFile) {
  const Buffer old_file = ts::RandomBytes(MiB + 100, 18);
  Buffer new_file = old_file;
  std::fill_n(new_file.begin() + 5000, 300, 0x41);
  const ts::PatchWithBlocks good = ts::MakePatchWithBlocks(old_file, new_file);
  ASSERT_EQ(good.patch, ts::MakePatch(old_file, new_file));
  ASSERT_EQ(good.blocks.size(), 2u);
  auto data_record =
      std::search(good.patch.begin(), good.patch.end(), new_file.begin() + 5000, new_file.begin() + 5300);
  ASSERT_NE(data_record, good.patch.end());

  using patch::CheckStatus;
  struct Case {
    std::string name;
    std::function<void(Buffer& patch, Buffer& new_file, std::vector<patch::PatchBlock>& blocks)> damage;
    std::uint64_t old_size;
    CheckStatus want;            // front to back
    CheckStatus want_by_blocks;  // block by block
  };
  const auto offset = data_record - good.patch.begin();
  using Blocks = std::vector<patch::PatchBlock>;
  const Case cases[] = {
      {"intact", [](Buffer&, Buffer&, Blocks&) {}, old_file.size(), CheckStatus::Ok, CheckStatus::Ok},
      {"one data byte changed", [&](Buffer& p, Buffer&, Blocks&) { p[offset + 10] ^= 1; }, old_file.size(),
       CheckStatus::Differs, CheckStatus::Differs},
      {"last copy record cut", [](Buffer& p, Buffer&, Blocks&) { p.resize(p.size() - 5); }, old_file.size(),
       CheckStatus::Damaged, CheckStatus::Damaged},
      {"last block missing", [](Buffer& p, Buffer&, Blocks&) { p.resize(p.size() - 10); }, old_file.size(),
       CheckStatus::Differs, CheckStatus::Damaged},
      {"extra block",
       [](Buffer& p, Buffer&, Blocks&) {
         p.insert(p.end(), {patch::DataRecord, 1, 0, 'x', 0, 0, 0});
       },
       old_file.size(), CheckStatus::Differs, CheckStatus::Damaged},
      {"other source size", [](Buffer&, Buffer&, Blocks&) {}, old_file.size() + 1, CheckStatus::WrongHeader,
       CheckStatus::WrongHeader},
      {"no magic", [](Buffer& p, Buffer&, Blocks&) { p[0] = 'X'; }, old_file.size(), CheckStatus::WrongHeader,
       CheckStatus::WrongHeader},
      {"version record damaged", [](Buffer& p, Buffer&, Blocks&) { p[40] ^= 1; }, old_file.size(),
       CheckStatus::WrongHeader, CheckStatus::WrongHeader},
      {"the new file changed since", [](Buffer&, Buffer& n, Blocks&) { n[MiB + 50] ^= 1; }, old_file.size(),
       CheckStatus::Differs, CheckStatus::Differs},
      {"the new file grew since", [](Buffer&, Buffer& n, Blocks&) { n.push_back(0); }, old_file.size(),
       CheckStatus::Differs, CheckStatus::Differs},
      {"a block's end told one byte early", [](Buffer&, Buffer&, Blocks& b) { b[0].patch_end -= 1; }, old_file.size(),
       CheckStatus::Ok, CheckStatus::Damaged},
      {"a block's part of the new file told one byte short", [](Buffer&, Buffer&, Blocks& b) { b[0].new_end -= 1; },
       old_file.size(), CheckStatus::Ok, CheckStatus::Differs},
      {"a block left out", [](Buffer&, Buffer&, Blocks& b) { b.pop_back(); }, old_file.size(), CheckStatus::Ok,
       CheckStatus::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer patch = good.patch;
    Buffer changed_new = new_file;
    Blocks blocks = good.blocks;
    c.damage(patch, changed_new, blocks);
    ts::MemorySource old_source(old_file), new_source(changed_new);
    EXPECT_EQ(ts::CheckPatch(patch, c.old_size, old_source, new_source), c.want);
    EXPECT_EQ(ts::CheckPatchBlocks(patch, c.old_size, old_file, changed_new, blocks), c.want_by_blocks);
  }
}

// The block check of a patch of many blocks, more than are checked at a
// time, on threads and on this one: a fault late in the patch is found
// however far the checks of the blocks before and after it have come.
TEST(CheckPatch, BlockByBlockFindsALateFault) {
  const Buffer old_file = ts::RandomBytes(9 * MiB + 100, 20);
  Buffer new_file = old_file;
  for (std::size_t at = 3000; at < new_file.size(); at += 700 * 1024) std::fill_n(new_file.begin() + at, 40, 0x41);
  new_file.insert(new_file.begin() + 5 * MiB, 333, 0x42);
  const ts::PatchWithBlocks good = ts::MakePatchWithBlocks(old_file, new_file);
  ASSERT_GE(good.blocks.size(), 9u);
  using patch::CheckStatus;
  using Blocks = std::vector<patch::PatchBlock>;
  struct Case {
    std::string name;
    std::function<void(Buffer& new_file, Blocks& blocks)> damage;
    CheckStatus want;
  };
  const Case cases[] = {
      {"intact", [](Buffer&, Blocks&) {}, CheckStatus::Ok},
      {"the new file changed in block 7", [](Buffer& n, Blocks&) { n[7 * MiB + 99] ^= 1; }, CheckStatus::Differs},
      {"block 6's end told a byte late", [](Buffer&, Blocks& b) { b[6].patch_end += 1; }, CheckStatus::Damaged},
      {"the last block left out", [](Buffer&, Blocks& b) { b.pop_back(); }, CheckStatus::Damaged},
  };
  platform::WorkerPool pool(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer changed_new = new_file;
    Blocks blocks = good.blocks;
    c.damage(changed_new, blocks);
    EXPECT_EQ(ts::CheckPatchBlocks(good.patch, old_file.size(), old_file, changed_new, blocks), c.want);
    EXPECT_EQ(ts::CheckPatchBlocks(good.patch, old_file.size(), old_file, changed_new, blocks,
                                   publish::TasksOn(pool).start_task),
              c.want);
  }
}

// Block by block, on many threads, every pair of the maker's tests checks
// out; a new file with no bytes has a patch with no blocks.
TEST(CheckPatch, BlockByBlockOnThreads) {
  platform::WorkerPool pool(8);
  const patch::StartTask start = publish::TasksOn(pool).start_task;
  for (const auto& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const Buffer old_file = pair.old_file();
    const Buffer new_file = pair.new_file(old_file);
    const ts::PatchWithBlocks made = ts::MakePatchWithBlocks(old_file, new_file);
    EXPECT_EQ(ts::CheckPatchBlocks(made.patch, old_file.size(), old_file, new_file, made.blocks, start),
              patch::CheckStatus::Ok);
  }
  const Buffer some = ts::RandomBytes(1000, 19);
  const ts::PatchWithBlocks empty = ts::MakePatchWithBlocks(some, Buffer{});
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(ts::CheckPatchBlocks(empty.patch, some.size(), some, Buffer{}, empty.blocks, start),
            patch::CheckStatus::Ok);
  EXPECT_EQ(ts::CheckPatchBlocks(empty.patch, some.size(), some, some, empty.blocks, start),
            patch::CheckStatus::Differs);
}

TEST(MakePatch, ReportsFailedReadsAndWrites) {
  struct FailingSource final : patch::ByteSource {
    std::optional<std::size_t> Read(std::span<std::uint8_t>) override { return std::nullopt; }
  };
  struct FailingSink final : patch::PatchSink {
    bool Write(patch::Bytes) override { return false; }
    bool RewriteHeader(patch::Bytes) override { return false; }
  };
  const Buffer bytes = ts::RandomBytes(5000, 19);
  ts::VectorSink sink;
  FailingSink failing_sink;
  FailingSource failing;
  {
    ts::MemorySource old_source(bytes), new_source(bytes);
    EXPECT_EQ(patch::MakePatch(bytes.size(), failing, new_source, sink), patch::MakeStatus::OldReadFailed);
  }
  {
    ts::MemorySource old_source(bytes);
    EXPECT_EQ(patch::MakePatch(bytes.size(), old_source, failing, sink), patch::MakeStatus::NewReadFailed);
  }
  {
    ts::MemorySource old_source(bytes), new_source(bytes);
    EXPECT_EQ(patch::MakePatch(bytes.size(), old_source, new_source, failing_sink), patch::MakeStatus::WriteFailed);
  }
  {
    // An old file that is shorter than its stated size has changed under us.
    ts::MemorySource old_source(bytes), new_source(bytes);
    EXPECT_EQ(patch::MakePatch(bytes.size() + 1, old_source, new_source, sink), patch::MakeStatus::OldReadFailed);
  }
  // A file whose reads fail part of the way: the new file is read on, and
  // the old file's chunks ahead, while a block is searched, on one thread or
  // on several.
  struct FailsAfter final : patch::ByteSource {
    patch::Bytes bytes;
    std::size_t at = 0;
    std::size_t fail_at = 0;
    std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
      if (at >= fail_at) return std::nullopt;
      const std::size_t n = std::min(buffer.size(), bytes.size() - at);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
      at += n;
      return n;
    }
  };
  // Unlike the old file, so that every block is searched.
  const Buffer large = ts::RandomBytes(4 * MiB, 20), other = ts::RandomBytes(4 * MiB, 21);
  platform::WorkerPool pool(4);
  for (const patch::MakeOptions& options : {patch::MakeOptions{}, publish::TasksOn(pool)}) {
    for (const std::size_t fail_at : {MiB, 3 * MiB}) {
      SCOPED_TRACE(fail_at);
      {
        ts::MemorySource old_source(large);
        FailsAfter new_source;
        new_source.bytes = other;
        new_source.fail_at = fail_at;
        ts::VectorSink out;
        EXPECT_EQ(patch::MakePatch(large.size(), old_source, new_source, out, options),
                  patch::MakeStatus::NewReadFailed);
      }
      {
        FailsAfter old_source;
        old_source.bytes = large;
        old_source.fail_at = fail_at;
        ts::MemorySource new_source(other);
        ts::VectorSink out;
        EXPECT_EQ(patch::MakePatch(large.size(), old_source, new_source, out, options),
                  patch::MakeStatus::OldReadFailed);
      }
    }
  }
}

}  // namespace
