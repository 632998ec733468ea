// Paths as the wide-character file API takes them, however deep the game
// is installed.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 `path` in UTF-16. One that may pass the 260-character limit of the
// classic forms is made absolute and given the "\\?\" form (with the
// program's longPathAware manifest Windows 10 would take it anyway, older
// systems and other settings only so); shorter ones stay as they are,
// device names such as NUL included.
std::wstring FilePath(std::string_view path);

}  // namespace platform::win32
