#include "patch/bdf1.h"

#include "patch/patch_cursor.h"

namespace patch {

std::uint16_t LoadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::optional<PatchHeader> ReadPatchHeader(Bytes patch) {
  if (patch.size() < kHeaderSize) return std::nullopt;
  return PatchHeader{LoadU32(patch.data()), LoadU32(patch.data() + 4)};
}

BlockResult ApplyBlock(Chunk chunk, PatchCursor& records, std::uint64_t remaining, BlockOutput& output,
                       std::uint64_t chunk_offset) {
  BlockResult r;
  auto fits = [&](std::uint64_t n) { return n <= remaining - r.consumed; };
  auto done = [&](std::size_t wanted, std::size_t written) {
    r.written += written;
    if (written != wanted) r.status = BlockStatus::WriteFailed;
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
    if (kind == nullptr) return r.status = BlockStatus::PatchReadFailed, r;
    r.consumed += 1;
    if (*kind == CopyRecord) {
      if (!fits(kCopyRecordSize - 1)) return r.status = BlockStatus::Damaged, r;
      const std::uint8_t* operands = take(kCopyRecordSize - 1);
      if (operands == nullptr) return r.status = BlockStatus::PatchReadFailed, r;
      const std::uint32_t offset = LoadU32(operands);
      const std::uint16_t length = LoadU16(operands + 4);
      r.consumed += kCopyRecordSize - 1;
      if (offset > kBlockSize || length > kBlockSize - offset) {
        return r.status = BlockStatus::Damaged, r;
      }
      done(length, output.Copy(chunk.subspan(offset, length), chunk_offset + offset));
    } else if (*kind == DataRecord) {
      if (!fits(kDataRecordHeaderSize - 1)) return r.status = BlockStatus::Damaged, r;
      const std::uint8_t* operands = take(kDataRecordHeaderSize - 1);
      if (operands == nullptr) return r.status = BlockStatus::PatchReadFailed, r;
      const std::uint16_t length = LoadU16(operands);
      r.consumed += kDataRecordHeaderSize - 1;
      if (!fits(length)) return r.status = BlockStatus::Damaged, r;
      const std::uint8_t* data = records.Look(length);
      if (data == nullptr) return r.status = BlockStatus::PatchReadFailed, r;
      done(length, output.Write(Bytes(data, length)));
      records.Skip(length);
      r.consumed += length;
    } else {
      break;  // BlockEnd: stays counted
    }
    if (r.status != BlockStatus::Ok) return r;
  }
  return r;
}

}  // namespace patch
