#include "platform/win32/file_path.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace platform::win32 {
namespace {

// Folders are held to 12 characters less than files, room for an 8.3 name.
constexpr std::size_t kShortEnough = MAX_PATH - 12;

}  // namespace

std::wstring FilePath(std::string_view path) {
  const std::wstring wide = Widen(path);
  if (wide.size() < kShortEnough || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  // The long form is taken literally: no "/" for "\", no "." or "..", no
  // relative names, so the system's own full name comes first.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

}  // namespace platform::win32
