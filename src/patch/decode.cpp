#include "patch/decode.h"

#include <algorithm>

namespace bdf1 {

DecodeStatus DecodeBody(Bytes patch, ChunkSource& source, BlockOutput& output,
                        std::span<std::uint8_t, kBlockSize> chunk, const Progress& progress) {
  if (patch.size() < kHeaderSize) return DecodeStatus::Damaged;
  std::size_t position = kHeaderSize;
  // Signed: the last block's trailer may be missing, which takes it below zero.
  std::int64_t remaining = static_cast<std::int64_t>(patch.size() - kHeaderSize);
  do {
    if (!source.ReadNextChunk(chunk)) return DecodeStatus::ReadFailed;
    const BlockResult block =
        ApplyBlock(chunk, patch.subspan(position, static_cast<std::size_t>(remaining)), output);
    if (block.status == BlockStatus::Damaged) return DecodeStatus::Damaged;
    if (block.status == BlockStatus::WriteFailed) return DecodeStatus::WriteFailed;
    const std::size_t step = block.consumed + kTrailerSize;
    position += step;
    remaining -= static_cast<std::int64_t>(step);
    if (progress) progress(std::min<std::uint64_t>(position, patch.size()), patch.size());
  } while (remaining > 0);
  return DecodeStatus::Ok;
}

}  // namespace bdf1
