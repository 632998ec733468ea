// The decoder: a whole patch's blocks against the old file, each block's
// records in order. Block k always sees chunk k of the old file, whatever
// the earlier blocks wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/patch_cursor.h"

namespace patch {

// Supplies the old file front to back, one chunk per call.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk of the old file, the part past its end zeros: in
  // `buffer`, or in memory of the source's own (one that reads ahead hands
  // over what it has ready instead of copying it). It stays valid until the
  // next call. Nothing when the read fails.
  virtual std::optional<Chunk> NextChunk(std::span<std::uint8_t, kChunkSize> buffer) = 0;
};

// Where the records' bytes go. Write appends and returns how many bytes it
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

enum class DecodeStatus {
  Ok,
  Damaged,          // shorter than a header, or a record outside chunk or data
  ReadFailed,       // the chunk source failed
  WriteFailed,      // the output wrote short
  PatchReadFailed,  // a streamed patch could not be read, or was shorter than its size
};

struct BlockResult {
  std::size_t consumed = 0;                // patch bytes used, BlockEnd included, trailer not
  std::size_t written = 0;                 // bytes the output reported written
  DecodeStatus status = DecodeStatus::Ok;  // never ReadFailed: a block reads no chunk
};

// Decodes one block. `records` stands at the block's first record, and
// `remaining` is the count of patch bytes from there to the end. One output
// call per record, in record order; copies name their old-file offset, the
// chunk starting at `chunk_offset` of the old file.
[[nodiscard]] BlockResult ApplyBlock(Chunk chunk, PatchCursor& records, std::uint64_t remaining, BlockOutput& output,
                                     std::uint64_t chunk_offset);

// How far a long piece of work is: `done` of `total`. Called often (once per
// block); a caller that shows it decides how often to draw.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Runs the block loop over `patch`, which stands at the patch's start (the
// magic and the source size are the caller's to check). `chunk` is the
// caller's 1 MiB buffer, reused for every block. After each block,
// `progress` (when set) hears how many patch bytes are used up.
[[nodiscard]] DecodeStatus DecodeBody(PatchCursor& patch, ChunkSource& source, BlockOutput& output,
                                      std::span<std::uint8_t, kChunkSize> chunk, const Progress& progress = {});

}  // namespace patch
