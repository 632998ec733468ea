// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// Reading a file that is small by nature (a launcher's configuration, a
// registry file) whole, with a cap, so that a wrong or hostile file of that
// name cannot fill the memory.
#pragma once

#include <cstddef>
#include <string>

namespace platform::posix {

struct SmallFile {
  enum class Status {
    Read,          // `text` holds the whole file
    NotPlainFile,  // missing, not to be opened, or no plain file
    TooLarge,      // larger than the cap
    ReadFailed,    // `error` holds the system's code
  };
  Status status = Status::NotPlainFile;
  std::string text;
  int error = 0;
};

// The whole plain file `path`, when it holds at most `limit` bytes.
SmallFile ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace platform::posix
