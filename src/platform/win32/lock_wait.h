// Waiting out another program that holds a file for a moment. On Windows a
// virus scanner, a search indexer, a launcher or an overlay opens game
// files briefly, and a file open without delete sharing can be neither
// deleted nor replaced until it lets go.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/files.h"

namespace platform::win32 {

// True when `error`, from an operation on `path`, may be another program
// holding the file: a sharing or lock violation, or "access denied" where
// neither a read-only mark nor the folder's rights explain it (a file being
// deleted, or an executable that is running, says so too).
bool MayBeHeld(DWORD error, const std::wstring& path);

// Runs `attempt` (0 on success, otherwise a Windows error code) again while
// `held_file(error)` names a file, with growing pauses for about 10 s in
// all, calling `wait.meanwhile` throughout; `wait.held` hears of the first
// wait and `wait.still_held` of a file still held at the end. `held_file`
// gives an empty name for errors that waiting cannot mend. Returns the last
// attempt's result.
DWORD RetryWhileHeld(const WaitHooks& wait, const std::function<std::string(DWORD error)>& held_file,
                     const std::function<DWORD()>& attempt);

// The common case: one file, `path`.
DWORD RetryWhileHeld(const WaitHooks& wait, const std::string& path, const std::function<DWORD()>& attempt);

}  // namespace platform::win32
