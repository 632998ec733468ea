/*
 * Turns a patch back into the new file's bytes. DecodeBody steps over the header, then for each
 * block fetches one old chunk, has ApplyBlock replay that block's records into the output, and
 * skips the trailer. Both functions draw on the same cursor, so it must stand at the block's first
 * record when ApplyBlock starts; the returned `consumed` keeps DecodeBody's own byte counts in
 * step with it.
 */
#include "patch/decode.h"

#include <algorithm>

namespace patch {

BlockResult ApplyBlock(Chunk chunk, PatchCursor& records, std::uint64_t remaining, BlockOutput& output,
                       std::uint64_t chunk_offset) {
  BlockResult r;
  // Cannot wrap below zero: `consumed` grows only by amounts already tested against `remaining`.
  auto fits = [&](std::uint64_t n) { return n <= remaining - r.consumed; };
  auto done = [&](std::size_t wanted, std::size_t written) {
    r.written += written;
    if (written != wanted) r.status = DecodeStatus::WriteFailed;
  };
  // Bytes the end tests promise are there; a streamed patch may still fail
  // to give them.
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    const std::uint8_t* p = records.Look(n);
    if (p != nullptr) records.Skip(n);
    return p;
  };

  // The end tests, in this order, before every record.
  while (r.consumed < remaining && r.written < kBlockSize) {
    const std::uint8_t* kind = take(1);
    if (kind == nullptr) return r.status = DecodeStatus::PatchReadFailed, r;
    r.consumed += 1;
    if (*kind == CopyRecord) {
      if (!fits(kCopyRecordSize - 1)) return r.status = DecodeStatus::Damaged, r;
      const std::uint8_t* operands = take(kCopyRecordSize - 1);
      if (operands == nullptr) return r.status = DecodeStatus::PatchReadFailed, r;
      const std::uint32_t offset = LoadU32(operands);
      const std::uint16_t length = LoadU16(operands + 4);
      r.consumed += kCopyRecordSize - 1;
      // The offset is tested first so that the subtraction cannot wrap. With a 1 MiB chunk, offset
      // 1048570 leaves 6 bytes, so a length of 7 is Damaged.
      if (offset > kChunkSize || length > kChunkSize - offset) {
        return r.status = DecodeStatus::Damaged, r;
      }
      done(length, output.Copy(chunk.subspan(offset, length), chunk_offset + offset));
    } else if (*kind == DataRecord) {
      if (!fits(kDataRecordHeaderSize - 1)) return r.status = DecodeStatus::Damaged, r;
      const std::uint8_t* operands = take(kDataRecordHeaderSize - 1);
      if (operands == nullptr) return r.status = DecodeStatus::PatchReadFailed, r;
      const std::uint16_t length = LoadU16(operands);
      r.consumed += kDataRecordHeaderSize - 1;
      // Tested before Look, so a length that overruns the patch's stated size is Damaged, while
      // PatchReadFailed is kept for bytes that should be there.
      if (!fits(length)) return r.status = DecodeStatus::Damaged, r;
      const std::uint8_t* data = records.Look(length);
      if (data == nullptr) return r.status = DecodeStatus::PatchReadFailed, r;
      done(length, output.Write(Bytes(data, length)));
      records.Skip(length);
      r.consumed += length;
    } else {
      break;  // BlockEnd: stays counted
    }
    if (r.status != DecodeStatus::Ok) return r;
  }
  // Size is tested only between records, so a block can pass 1 MiB: at 1048575 bytes written, a
  // 100-byte record still goes out whole and makes 1048675.
  return r;
}

DecodeStatus DecodeBody(PatchCursor& patch, ChunkSource& source, BlockOutput& output,
                        std::span<std::uint8_t, kChunkSize> chunk, const Progress& progress) {
  const std::uint64_t size = patch.size();
  if (size < kHeaderSize) return DecodeStatus::Damaged;
  if (!patch.Skip(kHeaderSize)) return DecodeStatus::PatchReadFailed;
  std::uint64_t position = kHeaderSize;
  // Signed: the last block's trailer may be missing, which takes it below zero.
  std::int64_t remaining = static_cast<std::int64_t>(size - kHeaderSize);
  std::uint64_t chunk_offset = 0;
  do {
    // Read the result through `source_chunk`, not `chunk`: the source may hand over its own memory
    // and leave the buffer untouched.
    const std::optional<Chunk> source_chunk = source.NextChunk(chunk);
    if (!source_chunk) return DecodeStatus::ReadFailed;
    const BlockResult block =
        ApplyBlock(*source_chunk, patch, static_cast<std::uint64_t>(remaining), output, chunk_offset);
    if (block.status != DecodeStatus::Ok) return block.status;
    const std::uint64_t step = block.consumed + kTrailerSize;
    position += step;
    remaining -= static_cast<std::int64_t>(step);
    // The trailer, or as much of it as the patch still has.
    if (!patch.Skip(kTrailerSize)) return DecodeStatus::PatchReadFailed;
    chunk_offset += kChunkSize;
    // `position` counts a full trailer even where the patch lacks one, so it can exceed `size` by
    // up to kTrailerSize; the min keeps progress within the total.
    if (progress) progress(std::min(position, size), size);
  } while (remaining > 0);
  return DecodeStatus::Ok;
}

}  // namespace patch
