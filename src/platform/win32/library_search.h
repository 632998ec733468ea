// Where the program's libraries come from on Windows.
#pragma once

namespace platform::win32 {

// A patcher is run from a Downloads folder, where anyone may have left a DLL
// named like a system one: from now on, libraries loaded by name come from
// System32 only, and those that system DLLs load by name on the programs'
// paths are loaded from there now. Called first thing, before anything loads
// a library. The programs import kernel32 and the C runtime only and
// delay-load the rest (cmake/windows_programs.cmake), so that nothing else
// is loaded before this runs.
enum class ProgramKind { kConsole, kWindow };
void SearchSystemFolderOnly(ProgramKind kind);

}  // namespace platform::win32
