/*
 * Carries text across the Windows API boundary and compares files by identity rather than by name.
 * Widen and Narrow do the conversion: command-line arguments and system messages arrive as UTF-16
 * and leave through Narrow, while WriteText widens only what goes to a console. The functions
 * share no state and can be called in any order.
 */
#include "platform/win32/text.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <climits>
#include <memory>

#include "platform/win32/file_path.h"
#include "platform/win32/handles.h"

namespace platform::win32 {

std::wstring Widen(std::string_view text) {
  // The API takes lengths as int and treats a zero length as an error, so both cases end here with
  // an empty result.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures: the three bytes of "あ" give 1 unit, a four-byte emoji gives 2.
  // With an explicit length, no terminator is counted.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::vector<std::string> CommandLineArguments() {
  struct LocalFreer {
    // The array and its strings are one block, so a single LocalFree releases them all.
    void operator()(LPWSTR* p) const { LocalFree(p); }
  };
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreer> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (!argv) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(argv.get()[i]));
  return arguments;
}

std::string SystemMessage(unsigned long error) {
  struct LocalFreer {
    void operator()(wchar_t* p) const { LocalFree(p); }
  };
  wchar_t* raw = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in `raw`, hence the cast.
  // IGNORE_INSERTS leaves "%1" alone, as no arguments are passed, and MAX_WIDTH_MASK drops the
  // message's own line breaks.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> text(raw);
  std::string message = n > 0 ? Narrow(std::wstring_view(raw, n)) : std::string();
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}

bool WriteText(std::FILE* stream, std::string_view text) {
  // Text already buffered must go out first, in its old mode and ahead of a console write that
  // bypasses the stream.
  std::fflush(stream);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, which sends them to the byte path.
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    return wide.empty() || (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
                            written == wide.size());
  }
  // Text mode would turn each "\n" into "\r\n".
  const int old_mode = _setmode(_fileno(stream), _O_BINARY);
  // The flush must happen before the mode is restored, or buffered bytes would be translated after
  // all.
  const bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  if (old_mode != -1) _setmode(_fileno(stream), old_mode);
  return ok;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  // Backup semantics let CreateFileW open folders too.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access is asked for, so files that others hold open are seen too.
    const UniqueHandle file(
        FromCreateFile(CreateFileW(FilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    return file && GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // A file index is unique only within its volume, so the serial number must match as well.
  return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace platform::win32
