#include "patch/decode.h"

#include <algorithm>

namespace patch {

DecodeStatus DecodeBody(PatchCursor& patch, ChunkSource& source, BlockOutput& output,
                        std::span<std::uint8_t, kBlockSize> chunk, const Progress& progress) {
  const std::uint64_t size = patch.size();
  if (size < kHeaderSize) return DecodeStatus::Damaged;
  if (!patch.Skip(kHeaderSize)) return DecodeStatus::PatchReadFailed;
  std::uint64_t position = kHeaderSize;
  // Signed: the last block's trailer may be missing, which takes it below zero.
  std::int64_t remaining = static_cast<std::int64_t>(size - kHeaderSize);
  std::uint64_t chunk_offset = 0;
  do {
    const std::optional<Chunk> source_chunk = source.NextChunk(chunk);
    if (!source_chunk) return DecodeStatus::ReadFailed;
    const BlockResult block =
        ApplyBlock(*source_chunk, patch, static_cast<std::uint64_t>(remaining), output, chunk_offset);
    switch (block.status) {
      case BlockStatus::Ok: break;
      case BlockStatus::Damaged: return DecodeStatus::Damaged;
      case BlockStatus::WriteFailed: return DecodeStatus::WriteFailed;
      case BlockStatus::PatchReadFailed: return DecodeStatus::PatchReadFailed;
    }
    const std::uint64_t step = block.consumed + kTrailerSize;
    position += step;
    remaining -= static_cast<std::int64_t>(step);
    // The trailer, or as much of it as the patch still has.
    if (!patch.Skip(kTrailerSize)) return DecodeStatus::PatchReadFailed;
    chunk_offset += kBlockSize;
    if (progress) progress(std::min(position, size), size);
  } while (remaining > 0);
  return DecodeStatus::Ok;
}

}  // namespace patch
