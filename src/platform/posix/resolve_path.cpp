// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/resolve_path.h"

#include "platform/posix/dir_handle.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

namespace platform {
namespace {

// One character of a name at `i`; malformed bytes come back as themselves
// (offset into a private range), so they still compare byte for byte.
char32_t NextCharacter(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  return posix::NextCodePoint(s, i).value_or(0x110000 + b0);
}

char32_t FoldCase(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;     // Latin-1
  if (c == 0xFF) return 0x178;                                  // ÿ
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c == 0x3C2) return 0x3A3;                                 // final sigma
  if (c >= 0x3CA && c <= 0x3CB) return c - 0x20;                // with dialytika
  if (c == 0x3AC) return 0x386;                                 // with tonos
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c >= 0x3CD && c <= 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
  return c;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCharacter(a, i)) != FoldCase(NextCharacter(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::string ResolvePath(const std::string& path) {
  // The usual case, a name given as it is on disk, costs one call: when the
  // whole path exists, so does each of its components as given.
  if (Exists(path)) return path;
  std::string resolved;
  std::size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string name = path.substr(start, end - start);
    const std::string folder = resolved.empty() ? "." : resolved;
    const bool special = name.empty() || name == "." || name == "..";
    std::string found = name;
    if (!special && !Exists((resolved.empty() ? "" : resolved) + name)) {
      bool matched = false;
      if (const posix::DirHandle dir = posix::OpenDir(folder)) {
        while (dirent* e = readdir(dir.get())) {
          if (NamesEqualIgnoringCase(e->d_name, name)) {
            found = e->d_name;
            matched = true;
            break;
          }
        }
      }
      if (!matched) return resolved + path.substr(start);  // the rest stays as given
    }
    resolved += found;
    if (slash == std::string::npos) break;
    resolved += '/';
    start = slash + 1;
  }
  return resolved;
}

}  // namespace platform
