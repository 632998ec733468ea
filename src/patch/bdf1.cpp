#include "patch/bdf1.h"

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

}  // namespace patch
