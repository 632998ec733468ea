// UTF-8 text and paths both ways, so that names outside ASCII survive on
// Windows too.
#pragma once

#include <filesystem>
#include <string>

namespace publish {

inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

inline std::string Join(const std::string& folder, const std::string& name) {
  return TextOf(PathOf(folder) / PathOf(name));
}

}  // namespace publish
