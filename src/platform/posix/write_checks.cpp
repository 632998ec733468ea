// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/write_checks.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/posix/mount_table.h"
#include "platform/resolve_path.h"

namespace platform {

WriteCheck CheckWritable(const std::string& name) {
  const std::string path = ResolvePath(name);
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0 || !(fs.f_flag & ST_RDONLY)) return {};
  return {.system_error = EROFS, .ntfs = posix::IsNtfsMountType(posix::MountTypeOf(path))};
}

WriteCheck CheckFileSize(const std::string& path, std::uint64_t size) {
  const std::optional<std::uint64_t> largest = LargestFileOn(posix::MountTypeOf(ResolvePath(path)));
  if (!largest || size <= *largest) return {};
  return {.system_error = EFBIG, .largest_file = *largest};
}

WriteCheck CheckFreeSpace(const std::string& path, std::uint64_t size) {
  struct statvfs fs;
  if (::statvfs(ResolvePath(path).c_str(), &fs) != 0) return {};
  // The blocks this user may take: the ones kept for root are not counted.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (size <= free_bytes) return {};
  return {.system_error = ENOSPC, .free_bytes = free_bytes};
}

}  // namespace platform
