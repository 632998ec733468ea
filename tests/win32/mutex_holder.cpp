// tavok_mutex_holder READY QUIT PARENT [deny]: creates the game's mutex,
// signals the event READY and holds the mutex until the event QUIT is
// signalled or the process PARENT (an id) has ended, however long that takes.
// With "deny" the mutex grants nobody any access, as one made by another
// account would appear. Without arguments it ends at once.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) return 0;
  SECURITY_DESCRIPTOR nobody;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
  const bool deny = argc > 4 && lstrcmpW(argv[4], L"deny") == 0;
  if (deny) {
    // An empty access list grants nothing to anyone.
    static ACL empty;
    if (!InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(&empty, sizeof empty, ACL_REVISION) ||
        !SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE)) {
      return 2;
    }
  }
  const HANDLE mutex = CreateMutexW(deny ? &attributes : nullptr, FALSE, L"TAVOK-8362-BRAX");
  if (mutex == nullptr) return 3;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  const HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(argv[3])));
  if (ready == nullptr || quit == nullptr || parent == nullptr) return 4;
  SetEvent(ready);
  const HANDLE wait_for[] = {quit, parent};
  WaitForMultipleObjects(2, wait_for, FALSE, INFINITE);
  CloseHandle(mutex);
  return 0;
}
