// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// The user's home folder, where the Wine prefixes and launchers' folders
// are looked for.
#pragma once

#include <string>

namespace platform::posix {

// $HOME, else the password database's; empty when neither is known.
std::string HomeFolder();

}  // namespace platform::posix
