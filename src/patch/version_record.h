// The version record a patch may carry in its header, after the source size:
// which file it was made from and which it makes, by size and by hash. The
// block decoder never reads it, so decoders that skip these bytes apply the
// patch all the same. Layout (offsets into the 156-byte header):
//
//    8   8  tag 89 62 64 66 73 75 6D 1A ("\x89bdfsum\x1a")
//   16   1  record version, 1
//   17   1  hash kind, 1 = XXH3-128
//   18   2  zero
//   20   8  OLD's size, u64 little-endian (SourceSize holds its low 32 bits)
//   28   8  NEW's size, u64 little-endian
//   36  16  OLD's hash, most significant byte first
//   52  16  NEW's hash, most significant byte first
//   68  16  XXH3-128 of header bytes 0 to 67: the record's self-check
//   84  72  zero
//
// A header whose bytes here are anything else (zeros, another producer's
// filler, a record that fails its check or disagrees with SourceSize), or
// that does not start with the magic, carries no record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/content_hash.h"

namespace patch {

struct VersionRecord {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  Digest old_hash{};
  Digest new_hash{};
  bool operator==(const VersionRecord&) const = default;
};

// The record in `patch`'s header, or nothing when it carries none.
std::optional<VersionRecord> ReadVersionRecord(Bytes patch);

// Writes the magic, SourceSize (the low 32 bits of the old size) and the
// record into `header`.
void WriteHeader(const VersionRecord& record, std::span<std::uint8_t, kHeaderSize> header);

}  // namespace patch
