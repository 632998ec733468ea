// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/drive_mapping.h"

#include <vector>

#include "platform/resolve_path.h"

namespace platform::wine {
namespace {

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string MapWindowsPath(std::string_view windows_path, const std::string& prefix) {
  const bool drive_path = windows_path.size() >= 2 && IsAsciiLetter(windows_path[0]) && windows_path[1] == ':' &&
                          (windows_path.size() == 2 || IsDelimiter(windows_path[2]));
  if (!drive_path) return std::string(windows_path);

  // Fold the components as Windows does before the path reaches the drive.
  std::vector<std::string_view> parts;
  std::size_t start = 2;
  while (start < windows_path.size()) {
    std::size_t end = start;
    while (end < windows_path.size() && !IsDelimiter(windows_path[end])) ++end;
    const std::string_view part = windows_path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  const char drive = static_cast<char>(windows_path[0] | 0x20);  // Wine's links are lower case
  std::string path = prefix + "/dosdevices/" + drive + ":";
  for (const std::string_view part : parts) {
    path += '/';
    path += part;
  }
  if (windows_path.size() > 2 && IsDelimiter(windows_path.back())) path += '/';
  return ResolvePath(path);
}

}  // namespace platform::wine
