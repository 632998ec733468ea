// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Where a Wine program's Windows paths are on this system.
#pragma once

#include <string>
#include <string_view>

namespace platform::wine {

// The native path of `windows_path` as a program under the Wine prefix
// `prefix` sees it. "X:\..." (either slash) goes through the drive's link
// $prefix/dosdevices/x:, each component found case-insensitively, "." and
// ".." folded as Windows folds them (never above the drive's root); a
// trailing delimiter stays. An absolute native path, or any other form, is
// taken as it is.
std::string MapWindowsPath(std::string_view windows_path, const std::string& prefix);

}  // namespace platform::wine
