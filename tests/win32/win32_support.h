// What the Windows tests share: a fresh folder per test, files and their
// attributes by UTF-8 name, programs run with captured output, and a private
// HKEY_CURRENT_USER.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace win32_testing {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Widen;
using Buffer = std::vector<std::uint8_t>;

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

inline void WriteBytes(const std::string& path, const Buffer& bytes) {
  const UniqueHandle file(platform::win32::FromCreateFile(
      CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  DWORD written = 0;
  if (file) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The bytes of a file; nothing when it cannot be read.
inline Buffer ReadBytes(const std::string& path) {
  const UniqueHandle file(platform::win32::FromCreateFile(CreateFileW(
      Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  Buffer bytes;
  if (!file) return bytes;
  std::uint8_t part[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), part, sizeof part, &got, nullptr) && got > 0) bytes.insert(bytes.end(), part, part + got);
  return bytes;
}

// A fresh folder below the system's temporary folder, emptied and removed
// (attributes cleared first) when the test ends.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    for (unsigned i = 0; i < 1000 && path_.empty(); ++i) {
      const std::wstring candidate = std::wstring(base, n) + L"tavok-test-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(GetTickCount() + i);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = Narrow(candidate) + "\\";
    }
  }
  ~TempFolder() {
    if (!path_.empty()) Remove(Widen(path_.substr(0, path_.size() - 1)));
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with its trailing delimiter.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  // The names directly in the folder, to show that nothing was left behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(Widen(path_ + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names.insert(Narrow(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
  }

 private:
  static void Remove(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = path + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  std::string path_;
};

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

// Deterministic bytes that differ from file to file.
inline Buffer Pattern(std::size_t n, std::uint8_t seed) {
  Buffer b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return b;
}

}  // namespace win32_testing
