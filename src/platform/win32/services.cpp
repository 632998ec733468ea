// The running-game probe, the program's own file and opening a document,
// through the wide-character Windows API.
#include "platform/services.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "game/game.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace platform {

// Windows keeps nothing between questions.
struct SystemServices::State {};

SystemServices::SystemServices(std::string) : state_(std::make_unique<State>()) {}

SystemServices::~SystemServices() = default;

bool SystemServices::IsGameRunning() {
  // The game holds its mutex while it runs. The probe makes the mutex itself
  // when the game is not running, so the handle is closed at once: holding
  // it would make the game think another copy of itself runs.
  const std::wstring name = win32::Widen(game::kRunningMutex);
  const win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD error = GetLastError();
  if (mutex) return error == ERROR_ALREADY_EXISTS;
  // A mutex that exists but grants us too little access cannot be created
  // or opened: it is the game's, run by another account or elevated.
  return error == ERROR_ACCESS_DENIED;
}

std::string SystemServices::OwnProgramPath() {
  // The buffer grows until the name fits: Windows cuts it off silently.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return win32::Narrow(path);
    }
    if (path.size() >= 0x10000) return {};  // no file name is that long
    path.resize(path.size() * 2);
  }
}

bool SystemServices::OpenDocument(const std::string& path) {
  if (path.empty()) return false;
  // The handler of the "open" verb may be a COM object.
  const win32::ComApartment com;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", win32::Widen(path).c_str(), nullptr, nullptr, SW_SHOW);
  // The shell's result is an error code of 32 or less when it failed.
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

}  // namespace platform
