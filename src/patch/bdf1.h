// The "bdf1" patch format: a 156-byte header, then blocks of records that
// rebuild the new file 1 MiB at a time from the matching 1 MiB chunk of the
// old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace patch {

inline constexpr std::uint32_t kMagic = 0x31666462;  // "bdf1" read little-endian
inline constexpr std::size_t kHeaderSize = 156;
inline constexpr std::size_t kBlockSize = 0x100000;  // source chunk and full block output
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
using Chunk = std::span<const std::uint8_t, kBlockSize>;

// The header of `patch`, or nothing when the patch is shorter than a header.
std::optional<PatchHeader> ReadPatchHeader(Bytes patch);

// Little-endian reads at any alignment; the caller checks the bounds.
std::uint16_t LoadU16(const std::uint8_t* p);
std::uint32_t LoadU32(const std::uint8_t* p);

// Where a block's records go. Write appends and returns how many bytes it
// really wrote; anything short of the full count is a failed write.
class BlockOutput {
 public:
  virtual ~BlockOutput() = default;
  virtual std::size_t Write(Bytes bytes) = 0;
  // Appends the bytes of a copy record, which are the old file's bytes from
  // `old_offset` on (zeros past its end). An output that can share them
  // with the old file instead of writing them may; by default they are
  // written.
  virtual std::size_t Copy(Bytes bytes, std::uint64_t old_offset) {
    (void)old_offset;
    return Write(bytes);
  }
};

enum class BlockStatus {
  Ok,
  Damaged,          // a record runs outside the chunk or the patch data
  WriteFailed,      // the output wrote fewer bytes than asked
  PatchReadFailed,  // the patch could not be read (streamed patches only)
};

struct BlockResult {
  std::size_t consumed = 0;  // patch bytes used, BlockEnd included, trailer not
  std::size_t written = 0;   // bytes the output reported written
  BlockStatus status = BlockStatus::Ok;
};

class PatchCursor;

// Decodes one block. `records` stands at the block's first record, and
// `remaining` is the count of patch bytes from there to the end. One output
// call per record, in record order; copies name their old-file offset, the
// chunk starting at `chunk_offset` of the old file.
[[nodiscard]] BlockResult ApplyBlock(Chunk chunk, PatchCursor& records, std::uint64_t remaining, BlockOutput& output,
                                     std::uint64_t chunk_offset);

}  // namespace patch
