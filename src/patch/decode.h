// Drives ApplyBlock over a whole patch: block k always sees chunk k of the
// old file, whatever the earlier blocks wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/patch_cursor.h"

namespace patch {

// Supplies the old file front to back, one 1 MiB chunk per call.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Fills `chunk` with the next chunk of the old file; the part past the old
  // file's end reads as zeros. False when the read fails.
  virtual bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) = 0;
  // The next chunk, in `buffer` or in memory of the source's own (one that
  // reads ahead hands over what it has ready instead of copying it); it
  // stays valid until the next call. Nothing when the read fails.
  virtual std::optional<Chunk> NextChunk(std::span<std::uint8_t, kBlockSize> buffer) {
    if (!ReadNextChunk(buffer)) return std::nullopt;
    return Chunk(buffer);
  }
};

enum class DecodeStatus {
  Ok,
  Damaged,          // shorter than a header, or a record outside chunk or data
  ReadFailed,       // the chunk source failed
  WriteFailed,      // the output wrote short
  PatchReadFailed,  // a streamed patch could not be read, or was shorter than its size
};

// How far a long piece of work is: `done` of `total`. Called often (once per
// block); a caller that shows it decides how often to draw.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Runs the block loop over `patch`, which stands at the patch's start (the
// magic and the source size are the caller's to check). `chunk` is the
// caller's 1 MiB buffer, reused for every block. After each block,
// `progress` (when set) hears how many patch bytes are used up.
[[nodiscard]] DecodeStatus DecodeBody(PatchCursor& patch, ChunkSource& source, BlockOutput& output,
                                      std::span<std::uint8_t, kBlockSize> chunk, const Progress& progress = {});

}  // namespace patch
