// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// The type of the file system a file lives on, as the mount table names it
// ("ext4", "vfat", "ntfs3", "fuseblk"): statfs alone cannot tell one FUSE
// file system from another.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// The type of the mount whose device is `major`:`minor` in `mountinfo` (the
// text of /proc/self/mountinfo), with a FUSE subtype after a dot; empty
// when no line names that device.
std::string MountTypeIn(std::string_view mountinfo, unsigned major, unsigned minor);

// The type of the mount that holds the existing file `path`; empty where
// it cannot be told.
std::string MountTypeOf(const std::string& path);

// True for the types that NTFS drives are mounted with: the kernel's ntfs3
// and ntfs drivers, and ntfs-3g, which the table shows as "fuseblk".
bool IsNtfsMountType(std::string_view type);

}  // namespace platform::posix
