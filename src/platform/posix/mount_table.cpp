// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/posix/mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <vector>

#include "platform/posix/small_file.h"

namespace platform::posix {
namespace {

// Far more than the mount table of a desktop with many snaps and containers.
constexpr std::size_t kMountTableLimit = 16 * 1024 * 1024;

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    if (!field.empty()) fields.push_back(field);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields;
}

}  // namespace

std::string MountTypeIn(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    const std::vector<std::string_view> fields = Fields(mountinfo.substr(0, end));
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // ID, parent ID, major:minor, root, mount point, options, optional
    // fields up to a lone "-", then the type.
    if (fields.size() < 8 || fields[2] != device) continue;
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") return std::string(fields[i + 1]);
    }
  }
  return {};
}

std::string MountTypeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  const SmallFile table = ReadSmallFile("/proc/self/mountinfo", kMountTableLimit);
  if (table.status != SmallFile::Status::Read) return {};
  return MountTypeIn(table.text, major(st.st_dev), minor(st.st_dev));
}

bool IsNtfsMountType(std::string_view type) {
  if (type == "ntfs3" || type == "ntfs" || type == "fuseblk") return true;
  // A FUSE driver that names itself: "fuseblk.ntfs-3g", "fuse.lowntfs-3g".
  return (type.starts_with("fuseblk.") || type.starts_with("fuse.")) && type.find("ntfs") != std::string_view::npos;
}

}  // namespace platform::posix
