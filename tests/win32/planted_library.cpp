// A DLL that someone left beside a program under a system library's name
// (copied as uxtheme.dll, version.dll, ...). Loaded, it leaves NAME.loaded
// beside itself, so a test can tell that it was.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4 - 8);
  if (n == 0 || n >= MAX_PATH * 4 - 8) return TRUE;
  lstrcatW(path, L".loaded");
  const HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}
