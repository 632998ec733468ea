// The program's load configuration, which the PE header points at
// (cmake/set_load_config.py after the link). Windows reads it as the program
// starts; what matters here is DependentLoadFlags: from Windows 10 1607 on,
// the static imports of every DLL the program loads are then looked for in
// System32 only, never beside the program. Everything else stays as if the
// program had none (no security cookie for the loader to set: the C runtime
// sets its own).
#include <windows.h>

#include <cstddef>

namespace {

// mingw-w64's headers end the structure before the later fields and call
// DependentLoadFlags Reserved1.
constexpr std::size_t kDependentLoadFlagsOffset = 0x4E;
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == kDependentLoadFlagsOffset);

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 Configuration() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 configuration{};
  configuration.Size = sizeof configuration;
  configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return configuration;
}

}  // namespace

// The name the system's linkers give the load configuration.
extern "C" [[gnu::used]] const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = Configuration();
