// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// Processes as /proc shows them: the one walk over this user's processes,
// telling a process by its name, and this program's own file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::posix {

// A process being looked at: its folder /proc/<id>, open, and its id.
struct ProcessFolder {
  int descriptor = -1;
  std::string id;
};

// What a walk over the processes does with each; true stops the walk.
using ProcessVisit = std::function<bool(const ProcessFolder& process)>;

// Calls `visit` for each process of this user other than ours, its folder
// open for the call; true as soon as `visit` returns true.
bool AnyOwnProcess(const ProcessVisit& visit);

// The start of a small file in a process's folder, at most `limit` bytes;
// empty when it cannot be read (the process may end while we look).
std::string ReadProcessFile(const ProcessFolder& process, const char* name, std::size_t limit);

// The program name in a process's first argument: its last part, split on
// "/" and "\" (Wine shows a Windows program's path there).
std::string_view ProgramNameOf(std::string_view first_argument);

// True when a process of this user other than ours, not yet ended, has the
// command name or program name `name`, in any letter case, and `accept`
// takes it. The command name is cut to 15 bytes by the kernel, so `name`
// must fit.
bool AnyProcessNamed(std::string_view name, const ProcessVisit& accept);

// The full file name of the running program; empty when it cannot be had.
std::string OwnProgramPath();

}  // namespace platform::posix
