// Windows: what the volume that holds a file tells of itself, through the
// wide-character API.
#include "platform/write_checks.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/win32/file_path.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

// The root of the volume that holds `path` ("C:\", a mount folder, a
// share), or empty where the system cannot tell.
std::wstring VolumeRoot(const std::string& path) {
  const std::wstring wide = win32::FilePath(path);
  // Room for the path made absolute, which the root begins.
  std::wstring root(std::max<std::size_t>(wide.size() + 2, MAX_PATH + 1), L'\0');
  if (!GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
  root.resize(wcslen(root.c_str()));
  return root;
}

struct Volume {
  DWORD flags = 0;
  std::string file_system;  // "NTFS", "FAT32", "exFAT", ...
};

std::optional<Volume> VolumeOf(const std::string& path) {
  const std::wstring root = VolumeRoot(path);
  if (root.empty()) return std::nullopt;
  Volume volume;
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &volume.flags, name, MAX_PATH + 1)) {
    return std::nullopt;
  }
  volume.file_system = win32::Narrow(name);
  return volume;
}

}  // namespace

WriteCheck CheckWritable(const std::string& path) {
  const std::optional<Volume> volume = VolumeOf(path);
  if (!volume || !(volume->flags & FILE_READ_ONLY_VOLUME)) return {};
  return {.system_error = ERROR_WRITE_PROTECT};
}

WriteCheck CheckFileSize(const std::string& path, std::uint64_t size) {
  const std::optional<Volume> volume = VolumeOf(path);
  if (!volume) return {};
  const std::optional<std::uint64_t> largest = LargestFileOn(volume->file_system);
  if (!largest || size <= *largest) return {};
  return {.system_error = ERROR_FILE_TOO_LARGE, .largest_file = *largest};
}

WriteCheck CheckFreeSpace(const std::string& path, std::uint64_t size) {
  const std::wstring root = VolumeRoot(path);
  // What this user may still take: quotas are counted.
  ULARGE_INTEGER free_to_caller{};
  if (root.empty() || !GetDiskFreeSpaceExW(root.c_str(), &free_to_caller, nullptr, nullptr)) return {};
  if (size <= free_to_caller.QuadPart) return {};
  return {.system_error = ERROR_DISK_FULL, .free_bytes = free_to_caller.QuadPart};
}

}  // namespace platform
