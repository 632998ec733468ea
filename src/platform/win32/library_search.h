// Where the program's libraries come from on Windows.
#pragma once

namespace platform::win32 {

// A patcher is run from a Downloads folder, where anyone may have left a DLL
// named like a system one: from now on, libraries loaded by name come from
// System32 only. Called first thing, before anything loads a library.
void SearchSystemFolderOnly();

}  // namespace platform::win32
