// The old file every patch fuzz input is decoded against, shared with the
// program that makes the seed patches. Small, so each input runs fast; a
// single chunk, so copies past its end read the zero padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline const std::vector<std::uint8_t>& PatchFuzzOldFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(3000);
    for (std::size_t i = 0; i < b.size(); ++i) {
      b[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 5) ^ 0x5A);
    }
    return b;
  }();
  return bytes;
}
