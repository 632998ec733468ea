// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Steam's list of its game libraries (steamapps/libraryfolders.vdf), read
// strictly: only the library paths are taken, and a file that is not
// well formed gives no paths at all. Pure: text in, paths out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::wine {

// The absolute library paths in `vdf_text`, in the file's order: the "path"
// of each numbered entry, or the numbered entry's text itself in the older
// layout. Empty when the text is damaged.
std::vector<std::string> ReadLibraryFolders(std::string_view vdf_text);

}  // namespace platform::wine
