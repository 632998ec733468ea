// The program takes and gives paths as UTF-8 text. A narrow std::string given
// to std::filesystem::path, or taken from path.string(), is in the ANSI code
// page on Windows, so code that crosses between the two does it only here.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string TextOf(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace platform
