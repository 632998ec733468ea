// The parts of the checks before writing that are the same on every system.
#include "platform/write_checks.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::uint64_t> LargestFileOn(std::string_view file_system) {
  // FAT keeps a file's size in 32 bits. exFAT, NTFS and the Linux file
  // systems hold files far larger than any game's.
  constexpr std::uint64_t kFatLargest = 0xFFFFFFFFull;
  constexpr std::string_view kFatNames[] = {"vfat", "msdos", "umsdos", "fat", "fat12", "fat16", "fat32"};
  for (const std::string_view name : kFatNames) {
    if (EqualIgnoringCase(file_system, name)) return kFatLargest;
  }
  return std::nullopt;
}

}  // namespace platform
