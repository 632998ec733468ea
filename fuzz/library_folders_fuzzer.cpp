// Arbitrary libraryfolders.vdf text through Steam's library list reader: it
// must never crash, and what it returns must be absolute paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wine/library_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& path : platform::wine::ReadLibraryFolders(input)) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) __builtin_trap();
  }
  return 0;
}
