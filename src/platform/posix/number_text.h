// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// Names that are numbers: process ids in /proc, descriptors in /proc/<pid>/fd,
// library keys in Steam's list.
#pragma once

#include <string_view>

namespace platform::posix {

// True when `s` is one or more ASCII digits.
inline bool IsNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace platform::posix
