// Texts are UTF-8 inside the program and UTF-16 at the Windows API, so that
// Japanese names and messages survive whatever the system's code page is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// The program's command-line arguments as UTF-8, the program name first,
// split as the shell splits them (CommandLineToArgvW).
std::vector<std::string> CommandLineArguments();

// The system's text for a Windows error code, as one line of UTF-8.
std::string SystemMessage(unsigned long error);

// Writes UTF-8 `text` to `stream`: as characters to a console, which would
// show the bytes in its own code page, and as the bytes themselves to a file
// or pipe (no "\r" added). False when the write failed.
bool WriteText(std::FILE* stream, std::string_view text);

// True when both names lead to one existing file or folder.
bool SameExistingFile(const std::string& a, const std::string& b);

}  // namespace platform::win32
