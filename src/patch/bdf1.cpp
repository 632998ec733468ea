#include "patch/bdf1.h"

namespace bdf1 {

std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::optional<PatchHeader> ReadPatchHeader(Bytes patch) {
  if (patch.size() < kHeaderSize) return std::nullopt;
  return PatchHeader{LoadU32(patch.data()), LoadU32(patch.data() + 4)};
}

BlockResult ApplyBlock(Chunk chunk, Bytes records, BlockOutput& output) {
  BlockResult r;
  const std::size_t remaining = records.size();
  auto fits = [&](std::size_t n) { return n <= remaining - r.consumed; };
  auto write = [&](Bytes bytes) {
    const std::size_t done = output.Write(bytes);
    r.written += done;
    if (done != bytes.size()) r.status = BlockStatus::WriteFailed;
  };

  // The end tests, in this order, before every record.
  while (r.consumed < remaining && r.written < kBlockSize) {
    const std::uint8_t kind = records[r.consumed];
    r.consumed += 1;
    if (kind == CopyRecord) {
      if (!fits(kCopyRecordSize - 1)) return r.status = BlockStatus::Damaged, r;
      const std::uint32_t offset = LoadU32(&records[r.consumed]);
      const std::uint16_t length = LoadU16(&records[r.consumed + 4]);
      r.consumed += kCopyRecordSize - 1;
      if (offset > kBlockSize || length > kBlockSize - offset) {
        return r.status = BlockStatus::Damaged, r;
      }
      write(chunk.subspan(offset, length));
    } else if (kind == DataRecord) {
      if (!fits(kDataRecordHeaderSize - 1)) return r.status = BlockStatus::Damaged, r;
      const std::uint16_t length = LoadU16(&records[r.consumed]);
      r.consumed += kDataRecordHeaderSize - 1;
      if (!fits(length)) return r.status = BlockStatus::Damaged, r;
      write(records.subspan(r.consumed, length));
      r.consumed += length;
    } else {
      break;  // BlockEnd: stays counted
    }
    if (r.status != BlockStatus::Ok) return r;
  }
  return r;
}

}  // namespace bdf1
