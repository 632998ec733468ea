// tavok_mutex_holder READY QUIT [deny]: creates the game's mutex, signals the
// event READY and holds the mutex until the event QUIT is signalled (or a
// minute has passed). With "deny" the mutex grants nobody any access, as one
// made by another account would appear. Without arguments it ends at once.
#include <windows.h>
#include <shellapi.h>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 0;
  SECURITY_DESCRIPTOR nobody;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
  const bool deny = argc > 3 && lstrcmpW(argv[3], L"deny") == 0;
  if (deny) {
    // An empty access list grants nothing to anyone.
    static ACL empty;
    if (!InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(&empty, sizeof empty, ACL_REVISION) || !SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE)) {
      return 2;
    }
  }
  const HANDLE mutex = CreateMutexW(deny ? &attributes : nullptr, FALSE, L"TAVOK-8362-BRAX");
  if (mutex == nullptr) return 3;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  const HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  if (ready == nullptr || quit == nullptr) return 4;
  SetEvent(ready);
  WaitForSingleObject(quit, 60000);
  CloseHandle(mutex);
  return 0;
}
