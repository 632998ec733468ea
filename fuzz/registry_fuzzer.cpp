// Arbitrary user.reg text through the Wine registry reader: it must never
// crash, and its answer must be one of the three outcomes, well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wine/wine_registry.h"

namespace {

constexpr std::string_view kKey = "Software\\Brax\\Tavok8362";
constexpr std::string_view kValue = "InstPath";
// Puts the input straight into our key, so that every run reaches the value
// parser without having to find the header and the section first.
constexpr std::string_view kOurKey = "WINE REGISTRY Version 2\n[Software\\\\Brax\\\\Tavok8362] 1\n";

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void Check(std::string_view text) {
  using Kind = platform::InstallRecord::Kind;
  const platform::InstallRecord answer = platform::wine::ReadRegistryValue(text, kKey, kValue);
  switch (answer.kind) {
    case Kind::Value:
      // The text ends at its first NUL, and lone surrogates never leak out.
      if (answer.text.find('\0') != std::string::npos || !IsValidUtf8(answer.text)) __builtin_trap();
      return;
    case Kind::NoValue:
      if (!answer.text.empty()) __builtin_trap();
      return;
    case Kind::Error:
      if (!answer.text.empty() || answer.problem == platform::InstallRecord::Problem::None) __builtin_trap();
      return;
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input);
  std::string inside(kOurKey);
  inside.append(input);
  Check(inside);
  return 0;
}
