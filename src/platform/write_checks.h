// Whether a drive can take a file's new version, asked before anything is
// written: a read-only drive, a file larger than the file system holds and
// too little free space are told at once, with what the player can act on,
// instead of after minutes of writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What one check found.
struct WriteCheck {
  // 0 when nothing stands against writing; otherwise the system's code a
  // write would fail with (see IsReadOnlyFileSystem, IsFileTooLarge,
  // IsDiskFull).
  int system_error = 0;
  // Read-only, and the drive is an NTFS one, which Linux mounts read-only
  // when Windows left it hibernated (Fast Startup) rather than shut down.
  bool ntfs = false;
  // Too large: the largest file the file system holds.
  std::uint64_t largest_file = 0;
  // No space: the bytes free for this user.
  std::uint64_t free_bytes = 0;

  bool Passed() const { return system_error == 0; }
};

// Each check is about the drive that holds the existing file `path`; a
// check that cannot be made passes, and the write then tells.

// Whether files can be created on it at all.
WriteCheck CheckWritable(const std::string& path);
// Whether its file system holds a file of `size` bytes.
WriteCheck CheckFileSize(const std::string& path, std::uint64_t size);
// Whether `size` bytes are free on it for this user.
WriteCheck CheckFreeSpace(const std::string& path, std::uint64_t size);

// The largest file a file system of the type the system names
// (Linux: "vfat", "msdos"; Windows: "FAT32", "FAT") holds; nothing where it
// sets no limit a game file could reach.
std::optional<std::uint64_t> LargestFileOn(std::string_view file_system);

}  // namespace platform
