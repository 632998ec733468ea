// A small bdf1 patch writer, so that each test reads as its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <span>

#include "patch/bdf1.h"
#include "patch/version_record.h"

namespace testing_support {

using Buffer = std::vector<std::uint8_t>;

struct PatchBuilder {
  Buffer bytes;

  explicit PatchBuilder(std::uint32_t source_size, std::uint32_t magic = patch::kMagic) {
    bytes.assign(patch::kHeaderSize, 0);
    Put32(0, magic);
    Put32(4, source_size);
  }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  PatchBuilder& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  PatchBuilder& U16(std::uint16_t v) {
    U8(v & 0xFF);
    return U8(static_cast<std::uint8_t>(v >> 8));
  }
  PatchBuilder& U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    return U16(static_cast<std::uint16_t>(v >> 16));
  }
  PatchBuilder& Copy(std::uint32_t offset, std::uint16_t length) {
    return U8(patch::CopyRecord).U32(offset).U16(length);
  }
  PatchBuilder& Data(const Buffer& data) {
    U8(patch::DataRecord).U16(static_cast<std::uint16_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  PatchBuilder& End() { return U8(0x00); }
  PatchBuilder& Trailer() { return U16(0); }

  // Records that copy `length` bytes of the current chunk from `offset`,
  // in as many copies as the 16-bit lengths need.
  PatchBuilder& CopyRange(std::uint32_t offset, std::size_t length) {
    while (length > 0) {
      const auto n = static_cast<std::uint16_t>(length < patch::kMaxRecordLength ? length : patch::kMaxRecordLength);
      Copy(offset, n);
      offset += n;
      length -= n;
    }
    return *this;
  }
};

// Deterministic bytes that differ from block to block.
inline Buffer Pattern(std::size_t n, std::uint8_t seed) {
  Buffer b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return b;
}

// A patch without a version record, so that the target's size is its only
// test, for files under 1 MiB whose new version starts with the old one's
// first `shared` bytes: copy records, then data records.
inline Buffer SizeOnlyPatch(const Buffer& old_file, const Buffer& new_file, std::size_t shared) {
  PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  p.CopyRange(0, shared);
  for (std::size_t at = shared; at < new_file.size();) {
    const std::size_t n =
        new_file.size() - at < patch::kMaxRecordLength ? new_file.size() - at : patch::kMaxRecordLength;
    p.Data(Buffer(new_file.begin() + static_cast<std::ptrdiff_t>(at),
                  new_file.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  return p.End().Trailer().bytes;
}

// The patch with its header's version record written (a valid one, self-check
// included).
inline Buffer WithRecord(Buffer patch, const patch::VersionRecord& record) {
  patch::WriteHeader(record, std::span<std::uint8_t, patch::kHeaderSize>(patch.data(), patch::kHeaderSize));
  return patch;
}

}  // namespace testing_support
