// What only the Windows tests share: file attributes by UTF-8 name, programs
// and helpers run with captured output, and files held as another program
// would. Folders, file contents and patches come from tests/support, as on
// Linux.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/text.h"
#include "support/file_contents.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace win32_testing {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Widen;
using testing_support::Buffer;
using testing_support::Pattern;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// The folder that holds the running test program, with its delimiter.
inline std::string OwnFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring folder(path, n);
  return Narrow(folder.substr(0, folder.find_last_of(L'\\') + 1));
}

inline DWORD Attributes(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }
inline bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
inline void SetAttributes(const std::string& path, DWORD attributes) {
  SetFileAttributesW(Widen(path).c_str(), attributes);
}

struct ProgramRun {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;  // standard output, byte for byte
  std::string err;
};

// Runs `program` with `arguments` (UTF-8, quoted for the command line) and
// waits for it, capturing both output streams in files of `scratch`, which
// must be a folder of its own. It runs in `folder` when one is given.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const TempFolder& scratch, const std::string& folder = {}) {
  auto quote = [](const std::string& s) {
    // Enough for the names the tests use: no quotes, no trailing backslash.
    return "\"" + s + "\"";
  };
  std::string line = quote(program);
  // Appended piece by piece: GCC 12 warns wrongly about " " + quote(a).
  for (const std::string& a : arguments) {
    line += ' ';
    line += quote(a);
  }
  std::wstring command = Widen(line);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto capture = [&](const std::string& name) {
    return UniqueHandle(
        platform::win32::FromCreateFile(CreateFileW(Widen(scratch / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  };
  // Fresh names each time: a file just let go by an ended program may not
  // be deleted or replaced at once.
  static unsigned runs = 0;
  const std::string id = std::to_string(++runs);
  ProgramRun run;
  {
    const UniqueHandle out = capture("stdout-" + id + ".txt");
    const UniqueHandle err = capture("stderr-" + id + ".txt");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    const std::wstring current = Widen(folder);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        current.empty() ? nullptr : current.c_str(), &startup, &process)) {
      return run;
    }
    const UniqueHandle process_handle(process.hProcess);
    const UniqueHandle thread_handle(process.hThread);
    // No bound of its own: a slow machine only makes it later, and CTest
    // ends a run that hangs.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
  }
  const Buffer out = ReadBytes(scratch / ("stdout-" + id + ".txt"));
  const Buffer err = ReadBytes(scratch / ("stderr-" + id + ".txt"));
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

// Starts the helper `program` (built beside the tests) with `arguments` and
// waits until it signals the event `ready` or ends, however slowly it
// starts; `signalled` says which. Null when it could not be started.
inline UniqueHandle StartHelper(const std::wstring& program, const std::wstring& arguments, HANDLE ready,
                                bool& signalled) {
  std::wstring command = L"\"" + Widen(OwnFolder()) + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  signalled = false;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return nullptr;
  }
  UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  const HANDLE wait_for[] = {ready, process.get()};
  signalled = WaitForMultipleObjects(2, wait_for, FALSE, INFINITE) == WAIT_OBJECT_0;
  return process;
}

// tavok_file_holder holding `path` as a virus scanner would, sharing what
// `share` names, from construction until `ms` have passed (0: until the
// object is dropped).
class FileHolder {
 public:
  FileHolder(const std::string& path, const std::string& share, int ms) {
    static std::atomic<int> count{0};
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring ready_name = L"tavok-test-hold-" + id + L"-" + std::to_wstring(++count);
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    process_ =
        StartHelper(L"tavok_file_holder.exe",
                    ready_name + L" " + id + L" \"" + Widen(path) + L"\" " + Widen(share) + L" " + std::to_wstring(ms),
                    ready_.get(), holding_);
  }
  ~FileHolder() {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), INFINITE);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }

 private:
  UniqueHandle ready_, process_;
  bool holding_ = false;
};

}  // namespace win32_testing
