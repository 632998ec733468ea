// Arbitrary text through the readers of launchers' configuration files (Lutris
// and Bottles YAML, Heroic JSON): they must never crash, and what they return
// must be absolute paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wine/launcher_configs.h"

namespace {

void CheckPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto prefix = platform::wine::LutrisGamePrefix(input, "/home/player")) CheckPath(*prefix);
  if (const auto folder = platform::wine::BottlesCustomPath(input)) CheckPath(*folder);
  for (const std::string& prefix : platform::wine::HeroicWinePrefixes(input, "/home/player")) CheckPath(prefix);
  return 0;
}
