// Arbitrary text through the readers of launchers' configuration files (Lutris
// and Bottles YAML, Heroic JSON): they must never crash, and what they return
// must be absolute paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/launcher_configs.h"

namespace {

void CheckPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto prefix = platform::LutrisGamePrefix(input)) CheckPath(*prefix);
  if (const auto folder = platform::BottlesCustomPath(input)) CheckPath(*folder);
  for (const std::string& prefix : platform::HeroicWinePrefixes(input)) CheckPath(prefix);
  return 0;
}
