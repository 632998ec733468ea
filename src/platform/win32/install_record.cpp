// The game's install record in the registry: a value of a section below a
// key of HKEY_CURRENT_USER, as game.h names them.
#include <windows.h>

#include <string>

#include "game/game.h"
#include "platform/services.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

InstallRecord Failure(InstallRecord::Problem problem, DWORD system_error = 0) {
  return {InstallRecord::Kind::Error, {}, problem, static_cast<int>(system_error)};
}

// The value's text, up to its first NUL. The value may change between the
// query of its size and the read, so the read is tried again a few times.
InstallRecord ReadValue(HKEY section) {
  using Kind = InstallRecord::Kind;
  const std::wstring value = win32::Widen(game::kInstallValue);
  std::wstring data;
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG rc = RegQueryValueExW(section, value.c_str(), nullptr, &type,
                                     data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_FILE_NOT_FOUND) return {Kind::NoValue, {}};
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
      data.assign(size / sizeof(wchar_t) + 1, L'\0');  // room for an odd last byte
      continue;
    }
    if (rc != ERROR_SUCCESS) return Failure(InstallRecord::Problem::SystemError, static_cast<DWORD>(rc));
    // A value without data reads as empty, whatever its type.
    if (size == 0) return {Kind::NoValue, {}};
    // Only the two string types are text; the other kind is taken as it is,
    // with no environment references expanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Failure(InstallRecord::Problem::WrongType);
    data.resize(size / sizeof(wchar_t));
    const std::size_t nul = data.find(L'\0');
    if (nul != std::wstring::npos) data.resize(nul);
    if (data.empty()) return {Kind::NoValue, {}};
    return {Kind::Value, win32::Narrow(data)};
  }
  return Failure(InstallRecord::Problem::SystemError, ERROR_MORE_DATA);
}

}  // namespace

InstallRecord SystemServices::ReadInstallRecord() {
  // The key is opened with full access, and made when it is absent. When it
  // can be neither, the section is looked for right below the user's root.
  HKEY raw = nullptr;
  win32::UniqueKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, win32::Widen(game::kInstallKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &raw, nullptr) == ERROR_SUCCESS) {
    key.reset(raw);
  }
  // A section that is missing or that cannot be opened with full access
  // reads as a record without the value.
  raw = nullptr;
  if (RegOpenKeyExW(key ? key.get() : HKEY_CURRENT_USER, win32::Widen(game::kInstallSection).c_str(), 0, KEY_ALL_ACCESS,
                    &raw) != ERROR_SUCCESS) {
    return {InstallRecord::Kind::NoValue, {}};
  }
  const win32::UniqueKey section(raw);
  return ReadValue(section.get());
}

}  // namespace platform
