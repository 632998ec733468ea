// The file layer: names are found as Windows finds them (case-insensitively
// within their folder), and game files are only ever replaced whole.
#pragma once

#include <string>

namespace platform {

// The folder delimiter of native paths, appended to folder texts.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif

// True when `path` names an existing file that is not a folder.
bool IsPlainFile(const std::string& path);

// Copies `from` over `to`, replacing an existing file. The copy is written
// beside `to` and swapped into place, so `to` is never left half-written.
bool CopyFileReplacing(const std::string& from, const std::string& to);

}  // namespace platform
