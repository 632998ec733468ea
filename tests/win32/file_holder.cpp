// tavok_file_holder READY PARENT PATH SHARE MS: opens PATH for reading as a
// virus scanner or an indexer would, sharing what SHARE names ("r", "w",
// "d" for read, write and delete; "-" for nothing), signals the event READY
// and holds the file for MS milliseconds (0: until the process PARENT, an
// id, has ended). Exit code 3 when the file cannot be opened.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 6) return 2;
  DWORD share = 0;
  if (wcschr(argv[4], L'r') != nullptr) share |= FILE_SHARE_READ;
  if (wcschr(argv[4], L'w') != nullptr) share |= FILE_SHARE_WRITE;
  if (wcschr(argv[4], L'd') != nullptr) share |= FILE_SHARE_DELETE;
  const DWORD ms = static_cast<DWORD>(_wtoi(argv[5]));
  const HANDLE file = CreateFileW(argv[3], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(argv[2])));
  if (ready == nullptr || parent == nullptr) return 4;
  SetEvent(ready);
  WaitForSingleObject(parent, ms == 0 ? INFINITE : ms);
  CloseHandle(file);
  return 0;
}
