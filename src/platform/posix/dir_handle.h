// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// An open folder listing (DIR*), closed on every path out of its owner.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace platform::posix {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The listing of `folder`; null when it cannot be opened.
inline DirHandle OpenDir(const std::string& folder) { return DirHandle(opendir(folder.c_str())); }

}  // namespace platform::posix
