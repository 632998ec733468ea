// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Telling whether the game runs under a Wine prefix. Wine keeps the game's
// named mutex inside its server, out of our reach, but a Windows program
// under Wine shows as a process named after its .exe.
#pragma once

#include <string>
#include <string_view>

namespace platform::wine {

// A program named `name` (as posix::AnyProcessNamed) that can belong to the
// Wine prefix `prefix`: a Wine process (its program is Wine's loader) whose
// environment names no WINEPREFIX or names this one; with no `prefix`, any
// Wine process so named.
bool IsWineProgramRunning(std::string_view name, const std::string& prefix);

// The game under the Wine prefix `prefix`.
bool IsGameRunningIn(const std::string& prefix);

}  // namespace platform::wine
