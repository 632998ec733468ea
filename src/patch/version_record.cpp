/*
 * Turns a version record into header bytes and back. The writer fills fixed offsets, then hashes
 * everything before the check field and stores that digest last. The reader tests the marks and
 * the digest before it loads a size or hash, and returns nothing at the first mismatch. Both sides
 * share the offsets and CheckOf, so a change to either must suit both.
 */
#include "patch/version_record.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace patch {
namespace {

constexpr std::array<std::uint8_t, 8> kTag = {0x89, 'b', 'd', 'f', 's', 'u', 'm', 0x1A};
constexpr std::size_t kTagAt = 8;
constexpr std::size_t kVersionAt = 16;
constexpr std::size_t kHashKindAt = 17;
constexpr std::size_t kOldSizeAt = 20;
constexpr std::size_t kNewSizeAt = 28;
constexpr std::size_t kOldHashAt = 36;
constexpr std::size_t kNewHashAt = 52;
constexpr std::size_t kCheckAt = 68;
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kXxh3_128 = 1;

std::uint64_t LoadU64(const std::uint8_t* p) { return LoadU32(p) | (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32); }

// Lowest byte first: 0x0102 stored in 4 bytes becomes 02 01 00 00.
void StoreLE(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Digest CheckOf(const std::uint8_t* header) { return ContentHash::Of(Bytes(header, kCheckAt)); }

}  // namespace

std::optional<VersionRecord> ReadVersionRecord(Bytes patch) {
  // The length test comes first, since the reads below use fixed offsets into the header.
  if (patch.size() < kHeaderSize) return std::nullopt;
  const std::uint8_t* h = patch.data();
  if (LoadU32(h) != kMagic || !std::equal(kTag.begin(), kTag.end(), h + kTagAt)) return std::nullopt;
  if (h[kVersionAt] != kVersion || h[kHashKindAt] != kXxh3_128) return std::nullopt;
  if (h[kHashKindAt + 1] != 0 || h[kHashKindAt + 2] != 0) return std::nullopt;
  const Digest check = CheckOf(h);
  if (!std::equal(check.begin(), check.end(), h + kCheckAt)) return std::nullopt;
  VersionRecord r;
  r.old_size = LoadU64(h + kOldSizeAt);
  r.new_size = LoadU64(h + kNewSizeAt);
  std::memcpy(r.old_hash.data(), h + kOldHashAt, r.old_hash.size());
  std::memcpy(r.new_hash.data(), h + kNewHashAt, r.new_hash.size());
  // SourceSize is what other decoders test; a record that disagrees with it
  // describes some other file.
  if (static_cast<std::uint32_t>(r.old_size) != LoadU32(h + 4)) return std::nullopt;
  return r;
}

void WriteHeader(const VersionRecord& record, std::span<std::uint8_t, kHeaderSize> header) {
  std::uint8_t* h = header.data();
  // Also zeroes bytes 18 and 19, which the reader rejects when they are set.
  std::memset(h, 0, kHeaderSize);
  StoreLE(h, kMagic, 4);
  // An old size of 0x100000005 is stored as 5; the reader cuts its 64-bit size the same way before
  // comparing.
  StoreLE(h + 4, record.old_size & 0xFFFFFFFFu, 4);
  std::memcpy(h + kTagAt, kTag.data(), kTag.size());
  h[kVersionAt] = kVersion;
  h[kHashKindAt] = kXxh3_128;
  StoreLE(h + kOldSizeAt, record.old_size, 8);
  StoreLE(h + kNewSizeAt, record.new_size, 8);
  std::memcpy(h + kOldHashAt, record.old_hash.data(), record.old_hash.size());
  std::memcpy(h + kNewHashAt, record.new_hash.data(), record.new_hash.size());
  // Must follow every store below kCheckAt, or the reader's digest will not match.
  const Digest check = CheckOf(h);
  std::memcpy(h + kCheckAt, check.data(), check.size());
}

}  // namespace patch
