#include "platform/win32/library_search.h"

#include <windows.h>

#include <string>

namespace platform::win32 {
namespace {

// Libraries that system DLLs load by name on the programs' paths, each with
// where that happens. Such a load need not follow the program's restriction
// (under Wine a system DLL's delay import looks beside the program first), so
// each is loaded from System32 before anything asks for it, and a later load
// by name finds it in the process. Kept loaded for the program's life.
// tests/win32/planted_libraries_test.cpp plants a copy of each beside the
// programs and in their current folder.
// The tools, which have no window, skip what only a window's paths load:
// under Wine, themes started in a console program cost it the output it had
// been given in files (tests/win32/tools_test.cpp).
struct Preload {
  const wchar_t* name;
  bool window_only;
};
constexpr Preload kLoadedByName[] = {
    {L"version.dll", false},  // imported by Wine's user32; no known DLL on Windows
    {L"uxtheme.dll", true},   // comctl32 loads it as it starts and through its delay import
    {L"msimg32.dll", true},   // uxtheme's delay import, at the window's first paint
};

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesCall() {
  // Windows 7 without its update lacks the call (so it is looked up, not
  // imported).
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 == nullptr ? nullptr
                             : reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(folder, n) + L"\\";
}

}  // namespace

void SearchSystemFolderOnly(ProgramKind kind) {
  const SetDefaultDllDirectoriesFn set_default = SetDefaultDllDirectoriesCall();
  const bool restricted = set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Without the call, at least the current folder leaves the search, and
  // each library comes by its full name, its own imports from beside it.
  if (!restricted) SetDllDirectoryW(L"");
  const std::wstring system = restricted ? std::wstring() : SystemFolder();
  for (const Preload& library : kLoadedByName) {
    if (library.window_only && kind != ProgramKind::kWindow) continue;
    if (restricted) {
      LoadLibraryExW(library.name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else if (!system.empty()) {
      LoadLibraryExW((system + library.name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
}

}  // namespace platform::win32
