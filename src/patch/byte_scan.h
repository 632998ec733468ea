// What the encoder's two match finders (chunk_matches, quick_block) share:
// eight-byte loads, the length two runs of bytes agree for, and the hashes of
// eight and thirty-two bytes they index their chunks by.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace patch {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How many leading bytes of `a` and `b` agree, up to `limit`.
inline std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= limit; i += 8) {
      const std::uint64_t x = Load64(a + i) ^ Load64(b + i);
      if (x != 0) return i + static_cast<std::size_t>(std::countr_zero(x)) / 8;
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// The top `Bits` bits of the eight bytes at `p`, multiplied by a large odd
// constant so that nearby values spread over the table.
template <unsigned Bits>
std::uint32_t HashOf8(const std::uint8_t* p) {
  return static_cast<std::uint32_t>((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

// The same over the thirty-two bytes at `p`.
template <unsigned Bits>
std::uint32_t HashOf32(const std::uint8_t* p) {
  std::uint64_t h = 0;
  for (int i = 0; i < 4; ++i) h = (h ^ Load64(p + 8 * i)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint32_t>(h >> (64 - Bits));
}

}  // namespace patch
