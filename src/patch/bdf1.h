// The "bdf1" patch format's bytes: a 156-byte header, then blocks of
// records that rebuild the new file 1 MiB at a time from the matching 1 MiB
// chunk of the old one. What both the decoder and the encoder read and
// write; the loops themselves are in decode.h and encode.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace patch {

inline constexpr std::uint32_t kMagic = 0x31666462;  // "bdf1" read little-endian
inline constexpr std::size_t kHeaderSize = 156;
// A block writes at most kBlockSize bytes of the new file (a record that
// starts below it may run past); its copies read the old file's chunk of
// kChunkSize bytes at the block's own index. Equal, so that content that
// stays in place is copied from its own offset: block k covers the new file
// where chunk k covers the old one. Both are fixed by patches already made.
inline constexpr std::size_t kBlockSize = 0x100000;
inline constexpr std::size_t kChunkSize = 0x100000;
inline constexpr std::size_t kTrailerSize = 2;

// Record kinds. Any other byte where a kind is expected is a BlockEnd.
inline constexpr std::uint8_t CopyRecord = 0xF1;  // u32 offset, u16 length
inline constexpr std::uint8_t DataRecord = 0xF2;  // u16 length, then the bytes
// The BlockEnd the encoder writes; the decoder takes any other byte as one too.
inline constexpr std::uint8_t BlockEnd = 0x00;
inline constexpr std::size_t kCopyRecordSize = 7;
inline constexpr std::size_t kDataRecordHeaderSize = 3;
inline constexpr std::size_t kMaxRecordLength = 0xFFFF;

struct PatchHeader {
  std::uint32_t magic = 0;
  std::uint32_t SourceSize = 0;
};

using Bytes = std::span<const std::uint8_t>;
using Chunk = std::span<const std::uint8_t, kChunkSize>;

// The header of `patch`, or nothing when the patch is shorter than a header.
std::optional<PatchHeader> ReadPatchHeader(Bytes patch);

// Little-endian reads at any alignment; the caller checks the bounds.
std::uint16_t LoadU16(const std::uint8_t* p);
std::uint32_t LoadU32(const std::uint8_t* p);

}  // namespace patch
