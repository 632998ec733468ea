// The eight-byte loads and the hash of eight bytes that the encoder's two
// match finders (chunk_matches, quick_block) index their chunks by.
#pragma once

#include <cstdint>
#include <cstring>

namespace patch {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The top `Bits` bits of the eight bytes at `p`, multiplied by a large odd
// constant so that nearby values spread over the table.
template <unsigned Bits>
std::uint32_t HashOf8(const std::uint8_t* p) {
  return static_cast<std::uint32_t>((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

}  // namespace patch
