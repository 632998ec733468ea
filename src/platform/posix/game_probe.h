// Telling whether a program runs, by its name, as far as Linux can see it.
// Wine keeps the game's named mutex inside its server, out of our reach, but
// a Windows program under Wine shows as a process named after its .exe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The program name in a process's first argument: its last part, split on
// "/" and "\" (Wine shows a Windows program's path there).
std::string_view ProgramNameOf(std::string_view first_argument);

// Whether a process counts: its folder in /proc, open as `proc_dir`, and its
// id `pid`.
using ProcessFilter = std::function<bool(int proc_dir, const std::string& pid)>;

// True when a process of this user other than ours, not yet ended, has the
// command name or program name `name`, in any letter case, and `accept`
// takes it. The command name is cut to 15 bytes by the kernel, so `name`
// must fit.
bool AnyProcessNamed(std::string_view name, const ProcessFilter& accept);

// A program named `name` (as AnyProcessNamed) that can belong to the Wine
// prefix `prefix`: a Wine process (its program is Wine's loader) whose
// environment names no WINEPREFIX or names this one.
bool IsWineProgramRunning(std::string_view name, const std::string& prefix);

// The game under the Wine prefix `prefix`.
bool IsGameRunningIn(const std::string& prefix);

}  // namespace platform
