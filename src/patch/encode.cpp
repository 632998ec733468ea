#include "patch/encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/integrity.h"

namespace bdf1 {
namespace {

constexpr std::size_t kWindow = BlockEncoder::kWindow;
constexpr std::size_t kStride = BlockEncoder::kStride;

// A match this long at the last copy's offset is taken without consulting the
// index, so unchanged blocks never pay for building one.
constexpr std::size_t kLongEnough = 256;
// Repetitive chunks (zeros, text) put many equal windows into one bucket;
// a few of them are as good as all and keep each lookup bounded.
constexpr std::uint32_t kMaxPerBucket = 32;
constexpr unsigned kBucketBits = 17;
constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
constexpr std::size_t kSamples = (kBlockSize - kWindow) / kStride + 1;

// Polynomial rolling hash over kWindow bytes.
constexpr std::uint64_t kBase = 0x100000001B3ull;
constexpr std::uint64_t kBaseToWindow = [] {
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < kWindow; ++i) p *= kBase;
  return p;
}();

std::uint64_t HashAt(const std::uint8_t* p) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kWindow; ++i) h = h * kBase + p[i];
  return h;
}

std::uint64_t Roll(std::uint64_t h, std::uint8_t out, std::uint8_t in) {
  return h * kBase - out * kBaseToWindow + in;
}

std::uint32_t BucketOf(std::uint64_t h) {
  return static_cast<std::uint32_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
}

std::uint32_t KeyOf(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

// How many leading bytes of `a` and `b` agree, up to `limit`.
std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= limit; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

struct Match {
  std::size_t old_start = 0;
  std::size_t new_start = 0;
  std::size_t length = 0;  // 0: none
};

void PutU16(Buffer& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void EmitData(Buffer& out, const std::uint8_t* p, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, kMaxRecordLength);
    out.push_back(DataRecord);
    PutU16(out, n);
    out.insert(out.end(), p, p + n);
    p += n;
    length -= n;
  }
}

void EmitCopy(Buffer& out, std::size_t offset, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, kMaxRecordLength);
    out.push_back(CopyRecord);
    PutU16(out, offset & 0xFFFF);
    PutU16(out, offset >> 16);
    PutU16(out, n);
    offset += n;
    length -= n;
  }
}

}  // namespace

// The chunk's windows at every kStride-th offset, grouped by hash bucket
// (counting sort): bucket b holds entries[start[b] .. start[b + 1]).
struct BlockEncoder::Index {
  struct Entry {
    std::uint32_t key;
    std::uint32_t offset;
  };
  struct Sample {
    std::uint32_t bucket;
    std::uint32_t key;
  };
  static constexpr std::uint32_t kSkipped = ~std::uint32_t{0};

  std::vector<std::uint32_t> start = std::vector<std::uint32_t>(kBuckets + 1);
  std::vector<std::uint32_t> fill = std::vector<std::uint32_t>(kBuckets);
  std::vector<Entry> entries = std::vector<Entry>(kSamples);
  std::vector<Sample> samples = std::vector<Sample>(kSamples);
  bool built = false;

  void Build(const std::uint8_t* chunk) {
    std::fill(fill.begin(), fill.end(), 0);
    std::uint64_t h = HashAt(chunk);
    for (std::size_t at = 0;; ++at) {
      if (at % kStride == 0) {
        const std::uint32_t b = BucketOf(h);
        const bool keep = fill[b] < kMaxPerBucket;
        fill[b] += keep;
        samples[at / kStride] = {keep ? b : kSkipped, KeyOf(h)};
      }
      if (at + kWindow >= kBlockSize) break;
      h = Roll(h, chunk[at], chunk[at + kWindow]);
    }
    std::uint32_t total = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      start[b] = total;
      total += fill[b];
      fill[b] = start[b];
    }
    start[kBuckets] = total;
    for (std::size_t s = 0; s < kSamples; ++s) {
      const Sample sample = samples[s];
      if (sample.bucket == kSkipped) continue;
      entries[fill[sample.bucket]++] = {sample.key, static_cast<std::uint32_t>(s * kStride)};
    }
    built = true;
  }
};

BlockEncoder::BlockEncoder() : index_(std::make_unique<Index>()) {}
BlockEncoder::~BlockEncoder() = default;

void BlockEncoder::Encode(Chunk chunk, Bytes new_block, Buffer& records) {
  const std::uint8_t* old_bytes = chunk.data();
  const std::uint8_t* new_bytes = new_block.data();
  const std::size_t n = std::min(new_block.size(), kBlockSize);
  Index& index = *index_;
  index.built = false;

  std::size_t pos = 0;      // next new byte to match
  std::size_t pending = 0;  // first new byte not yet in a record
  // Old offset minus new offset of the last copy: unchanged data continues there.
  std::int64_t delta = 0;
  bool hashed = false;
  std::uint64_t hash = 0;

  // The match of new bytes at `pos` with old bytes at `old_at`, grown
  // backwards over bytes not yet in a record; none if under one window.
  auto extend = [&](std::size_t old_at) {
    Match m;
    const std::size_t forward =
        CommonLength(new_bytes + pos, old_bytes + old_at, std::min(n - pos, kBlockSize - old_at));
    if (forward < kWindow) return m;
    std::size_t back = 0;
    while (pos - back > pending && old_at - back > 0 &&
           new_bytes[pos - back - 1] == old_bytes[old_at - back - 1]) {
      ++back;
    }
    return Match{old_at - back, pos - back, forward + back};
  };

  while (pos + kWindow <= n) {
    Match best;
    const std::int64_t same = static_cast<std::int64_t>(pos) + delta;
    if (same >= 0 && static_cast<std::size_t>(same) + kWindow <= kBlockSize) {
      best = extend(static_cast<std::size_t>(same));
    }
    if (best.length < kLongEnough) {
      if (!index.built) index.Build(old_bytes);
      if (!hashed) hash = HashAt(new_bytes + pos), hashed = true;
      const std::uint32_t b = BucketOf(hash);
      const std::uint32_t key = KeyOf(hash);
      for (std::uint32_t i = index.start[b]; i < index.start[b + 1]; ++i) {
        if (index.entries[i].key != key) continue;
        const Match m = extend(index.entries[i].offset);
        if (m.length > best.length) best = m;
        if (best.new_start + best.length == n) break;
      }
    }
    if (best.length >= BlockEncoder::kMinCopy) {
      EmitData(records, new_bytes + pending, best.new_start - pending);
      EmitCopy(records, best.old_start, best.length);
      pos = pending = best.new_start + best.length;
      delta = static_cast<std::int64_t>(best.old_start) - static_cast<std::int64_t>(best.new_start);
      hashed = false;
      continue;
    }
    if (pos + kWindow < n) hash = Roll(hash, new_bytes[pos], new_bytes[pos + kWindow]);
    ++pos;
  }
  EmitData(records, new_bytes + pending, n - pending);
}

MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file,
                     PatchSink& patch) {
  IntegrityRecord record;
  record.old_size = old_size;
  std::array<std::uint8_t, kHeaderSize> header;
  // Written now for its size and again at the end, with both hashes.
  WriteHeader(record, header);
  if (!patch.Write(header)) return MakeStatus::WriteFailed;

  auto chunk = std::make_unique<std::array<std::uint8_t, kBlockSize>>();
  Buffer new_block(kBlockSize);
  Buffer records;
  records.reserve(kBlockSize + kBlockSize / kMaxRecordLength * 8 + 16);
  BlockEncoder encoder;
  ContentHash old_hash, new_hash;
  std::uint64_t old_left = old_size;
  auto read_old = [&](std::size_t want) {
    const auto got = old_file.Read(std::span(*chunk).first(want));
    if (!got || *got != want) return false;
    old_hash.Update(std::span(*chunk).first(want));
    old_left -= want;
    return true;
  };
  for (;;) {
    const auto got = new_file.Read(new_block);
    if (!got) return MakeStatus::NewReadFailed;
    // A new file of whole blocks (or none) ends without a short block.
    if (*got == 0) break;
    new_hash.Update(Bytes(new_block).first(*got));

    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, old_left));
    if (!read_old(want)) return MakeStatus::OldReadFailed;
    std::memset(chunk->data() + want, 0, kBlockSize - want);

    records.clear();
    encoder.Encode(*chunk, Bytes(new_block).first(*got), records);
    const bool last = *got < kBlockSize;
    // A short block stops at a BlockEnd; a full one stops by its size.
    if (last) records.push_back(0x00);
    records.insert(records.end(), kTrailerSize, 0);
    if (!patch.Write(records)) return MakeStatus::WriteFailed;
    if (last) break;
  }
  // The blocks may have stopped short of OLD's end; its hash covers it all.
  while (old_left > 0) {
    if (!read_old(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, old_left)))) {
      return MakeStatus::OldReadFailed;
    }
  }
  record.new_size = new_hash.size();
  record.old_hash = old_hash.Final();
  record.new_hash = new_hash.Final();
  WriteHeader(record, header);
  if (!patch.RewriteHeader(header)) return MakeStatus::WriteFailed;
  return MakeStatus::Ok;
}

Buffer MakePatch(Bytes old_file, Bytes new_file) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink sink;
  MakePatch(old_file.size(), old_source, new_source, sink);
  return std::move(sink.data);
}

}  // namespace bdf1
