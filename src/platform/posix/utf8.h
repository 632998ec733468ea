// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// Reading UTF-8 a code point at a time, with one rule for bad bytes for
// every caller: a sequence that is cut short, overlong, a surrogate or past
// U+10FFFF is no code point, and only its first byte is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::posix {

// The code point at `i`, moving `i` past it; nothing for a malformed
// sequence, moving `i` past its first byte only.
inline std::optional<char32_t> NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return i += 1, char32_t{b0};
  if ((b0 & 0xE0) == 0xC0)
    length = 2, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0)
    length = 3, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0)
    length = 4, cp = b0 & 0x07;
  else
    return i += 1, std::nullopt;
  if (i + length > s.size()) return i += 1, std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return i += 1, std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i += 1, std::nullopt;
  return i += length, cp;
}

}  // namespace platform::posix
