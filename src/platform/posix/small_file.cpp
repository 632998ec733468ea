// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/posix/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace platform::posix {

SmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
  using Status = SmallFile::Status;
  File file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (file.Descriptor() < 0 || fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > limit) return {Status::TooLarge, {}, 0};
  SmallFile read{Status::Read, {}, 0};
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const std::optional<std::size_t> n = file.Read(buffer);
    if (!n) return {Status::ReadFailed, {}, file.Error()};
    if (*n == 0) return read;
    // The file may grow while it is read.
    if (read.text.size() + *n > limit) return {Status::TooLarge, {}, 0};
    read.text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace platform::posix
