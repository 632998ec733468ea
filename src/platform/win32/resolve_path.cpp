// On Windows the file system itself finds names regardless of letter case.
#include "platform/resolve_path.h"

#include <windows.h>

#include <climits>

#include "platform/win32/text.h"

namespace platform {

// Compared as the file system compares names: code unit by code unit after
// the system's own upper-casing.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  const std::wstring wa = win32::Widen(a);
  const std::wstring wb = win32::Widen(b);
  if (wa.size() > INT_MAX || wb.size() > INT_MAX) return false;
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string ResolvePath(const std::string& path) { return path; }

}  // namespace platform
