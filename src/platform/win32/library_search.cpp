#include "platform/win32/library_search.h"

#include <windows.h>

namespace platform::win32 {

void SearchSystemFolderOnly() {
  // Windows 7 without its update lacks the call (so it is looked up, not
  // imported); there at least the current folder leaves the search.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = kernel32 == nullptr ? nullptr
                                               : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                                     GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default == nullptr || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace platform::win32
