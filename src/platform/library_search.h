// Where a program's libraries come from: every program's first call.
#pragma once

#ifdef _WIN32
#include "platform/win32/library_search.h"
#endif

namespace platform {

// Windows: from System32 only (platform/win32/library_search.h), for a
// program without a window. Elsewhere the system's own rules stand.
inline void LoadLibrariesFromSystemOnly() {
#ifdef _WIN32
  win32::SearchSystemFolderOnly(win32::ProgramKind::kConsole);
#endif
}

}  // namespace platform
