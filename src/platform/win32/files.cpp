// The file layer on Windows, through the wide-character API. The file
// system already finds names regardless of letter case, so paths are used
// as given.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/resolve_path.h"
#include "platform/run_aside.h"
#include "platform/win32/file_path.h"
#include "platform/win32/handles.h"
#include "platform/win32/lock_wait.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using win32::FilePath;

// ReadFile and WriteFile count in 32 bits; larger spans go in pieces.
constexpr std::size_t kMaxTransfer = 0x40000000;

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;
// Entries the patcher never touches: the user or the system marked them so.
constexpr DWORD kHiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a directory search with the read-only + archive filter passes over.
constexpr DWORD kNotMatched =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | 0x08 /* volume label */ | FILE_ATTRIBUTE_DIRECTORY;

bool IsDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

// The folder part of `path`, with its delimiter; empty for a bare name.
std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsDelimiter(path[end - 1])) --end;
  return path.substr(0, end);
}

DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// The old version's second name during the swap (see Install).
constexpr char kOldDataSuffix[] = ".pth-old";
// Space given back per step: a few tens of milliseconds of the system's time.
constexpr LONGLONG kReleaseStep = 8 * 1024 * 1024;

// Gives back the space of the file `path` from its end in steps, calling
// `meanwhile` between them, then removes it. What cannot be given back now
// goes with the file's name, or at the next run.
void ReleaseInSteps(const std::wstring& path, const std::function<void()>& meanwhile) {
  {
    const win32::UniqueHandle file(win32::FromCreateFile(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr)));
    LARGE_INTEGER size{};
    if (file && GetFileSizeEx(file.get(), &size)) {
      while (size.QuadPart > 0) {
        size.QuadPart -= std::min(size.QuadPart, kReleaseStep);
        if (!SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) break;
        if (meanwhile) meanwhile();
      }
    }
  }
  DeleteFileW(path.c_str());
}

// Deletes `path`, waiting for another program that holds it; 0 or the error.
DWORD DeleteWaitingOut(const std::string& path, const WaitHooks& wait) {
  const std::wstring wide = FilePath(path);
  return win32::RetryWhileHeld(wait, path, [&] {
    if (DeleteFileW(wide.c_str())) return DWORD{0};
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? DWORD{0} : error;
  });
}

// True when another program has `path` open without letting it be renamed
// or deleted.
bool IsHeld(const std::wstring& path) {
  const win32::UniqueHandle probe(
      win32::FromCreateFile(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr)));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

File::File(void* handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    other.handle_ = nullptr;
  }
  return *this;
}

File::~File() { Close(); }

File File::Duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle_, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Failed(static_cast<int>(GetLastError()));
  }
  return File(copy);
}

std::optional<std::size_t> File::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const DWORD ask = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data() + done, ask, &got, nullptr)) {
      error_ = static_cast<int>(GetLastError());
      return std::nullopt;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

std::optional<std::size_t> File::ReadAtFromAnyThread(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const DWORD ask = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    // On a handle opened for plain reads, the offset makes the read start
    // there, whatever another thread does with the position.
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data() + done, ask, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

std::size_t File::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD ask = static_cast<DWORD>(std::min(bytes.size() - done, kMaxTransfer));
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data() + done, ask, &written, nullptr)) {
      error_ = static_cast<int>(GetLastError());
      break;
    }
    if (written == 0) {
      error_ = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  return done;
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER here{}, at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  const bool written = Write(bytes) == bytes.size();
  if (!SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  return written;
}

std::optional<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  LARGE_INTEGER here{}, at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  const auto read = Read(buffer);
  if (!SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  return read;
}

// Block cloning (ReFS) is not used yet: every byte is written.
std::uint64_t SharedExtentBlockSize(const File&) { return 0; }
bool ShareExtents(const File&, std::uint64_t, File&, std::uint64_t, std::uint64_t) { return false; }
void StartWriteback(const File&, std::uint64_t, std::uint64_t) {}

bool File::Seek(std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return true;
  error_ = static_cast<int>(GetLastError());
  return false;
}

std::optional<std::uint64_t> File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::Sync() {
  if (handle_ != nullptr && FlushFileBuffers(handle_)) return true;
  error_ = handle_ != nullptr ? static_cast<int>(GetLastError()) : ERROR_INVALID_HANDLE;
  return false;
}

bool File::Close() {
  if (handle_ == nullptr) return true;
  const bool closed = CloseHandle(handle_);
  if (!closed) error_ = static_cast<int>(GetLastError());
  handle_ = nullptr;
  return closed;
}

File OpenPlainFileForReading(const std::string& path, const WaitHooks& wait) {
  const std::wstring wide = FilePath(path);
  File file;
  const DWORD error = win32::RetryWhileHeld(wait, path, [&] {
    file = File(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    return file.IsOpen() ? DWORD{0} : GetLastError();
  });
  if (!file.IsOpen()) {
    // A folder cannot be opened as a file and says "access denied".
    const DWORD attributes = AttributesOf(wide);
    if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return File::Failed(ERROR_DIRECTORY);
    return File::Failed(static_cast<int>(error));
  }
  // Device names (NUL, CON, COM1) open too; only a file on a disk will do.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.Handle()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Handle(), &info)) {
    return File::Failed(ERROR_BAD_FILE_TYPE);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return File::Failed(ERROR_DIRECTORY);
  return file;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = AttributesOf(FilePath(path));
  return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameExistingFile(const std::string& a, const std::string& b) { return win32::SameExistingFile(a, b); }

bool IsPlainFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

Replacement Replacement::Begin(const std::string& temp_path, const std::string& final_path, const WaitHooks& wait,
                               WhileWritten while_written) {
  const std::wstring temp = FilePath(temp_path);
  // The temporary name is ours: a stale plain file there goes, read-only or
  // not. A hidden or system one was marked so by someone else and stays,
  // and then no temporary file can be made. CREATE_NEW makes sure the file
  // written is a new one and never the target of a link.
  DWORD error = 0;
  const DWORD stale = AttributesOf(temp);
  if (stale != kNoAttributes && !(stale & (kHiddenOrSystem | FILE_ATTRIBUTE_DIRECTORY))) {
    if (stale & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(temp.c_str(), stale & ~FILE_ATTRIBUTE_READONLY);
    error = DeleteWaitingOut(temp_path, wait);
  }
  // A run that ended during the swap may have left the old version's
  // second name behind.
  DeleteFileW(FilePath(final_path + kOldDataSuffix).c_str());
  File file;
  const DWORD share = while_written == WhileWritten::MayBeReadBack ? FILE_SHARE_READ : 0;
  if (error == 0) {
    // A name just deleted while someone still held the file stays taken
    // until they let go.
    error = win32::RetryWhileHeld(wait, temp_path, [&] {
      file = File(CreateFileW(temp.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      return file.IsOpen() ? DWORD{0} : GetLastError();
    });
  }
  Replacement replacement(std::move(file), temp_path, final_path, wait);
  replacement.created_ = replacement.file_.IsOpen();
  replacement.error_ = static_cast<int>(error);
  return replacement;
}

// The system names the file a handle leads to, through links and junctions
// alike. (Wine shows a link as the file it leads to, without the reparse
// mark Windows gives it, so the name is what tells.)
std::string FollowLinks(const std::string& path) {
  const std::wstring wide = FilePath(path);
  // No access asked for: a file that others hold open is followed too.
  const win32::UniqueHandle file(
      win32::FromCreateFile(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  if (n >= final.size()) {
    final.resize(n);
    n = GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  // The system answers in the long form; a name it gives back unchanged is no link.
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final = L"\\\\" + final.substr(8);
  } else if (final.starts_with(L"\\\\?\\")) {
    final = final.substr(4);
  }
  DWORD full_size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(full_size, L'\0');
  full_size = full_size == 0 ? 0 : GetFullPathNameW(wide.c_str(), full_size, full.data(), nullptr);
  full.resize(full_size < full.size() ? full_size : 0);
  if (full.starts_with(L"\\\\?\\")) full = full.substr(4);
  if (CompareStringOrdinal(full.data(), static_cast<int>(full.size()), final.data(), static_cast<int>(final.size()),
                           TRUE) == CSTR_EQUAL) {
    return path;
  }
  return win32::Narrow(final);
}

bool IsPermissionDenied(int system_error) { return system_error == ERROR_ACCESS_DENIED; }
bool IsDiskFull(int system_error) { return system_error == ERROR_DISK_FULL || system_error == ERROR_HANDLE_DISK_FULL; }
bool IsReadOnlyFileSystem(int system_error) { return system_error == ERROR_WRITE_PROTECT; }
bool IsFileTooLarge(int system_error) { return system_error == ERROR_FILE_TOO_LARGE; }
bool IsFolderError(int system_error) { return system_error == ERROR_DIRECTORY; }
bool IsNotPlainFileError(int system_error) { return system_error == ERROR_BAD_FILE_TYPE; }
std::string ErrorText(int system_error) { return win32::SystemMessage(static_cast<DWORD>(system_error)); }

Replacement::~Replacement() {
  file_.Close();
  // A scanner may be looking at the new file just now: its name must go all
  // the same.
  if (created_ && !installed_) DeleteWaitingOut(temp_path_, wait_);
}

File Replacement::ReadBack() const {
  // It shares writing with the handle that writes the file.
  File file(CreateFileW(FilePath(temp_path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsOpen() ? std::move(file) : File::Failed(static_cast<int>(GetLastError()));
}

bool Replacement::Install() {
  if (!ready_ || installed_) return false;
  const std::wstring temp = FilePath(temp_path_);
  const std::wstring target = FilePath(final_path_);
  // A hidden or system file is never replaced: it keeps its name and the
  // caller reports that the new version could not take it.
  const DWORD old = AttributesOf(target);
  if (old != kNoAttributes && (old & kHiddenOrSystem)) {
    error_ = ERROR_ACCESS_DENIED;
    return false;
  }
  // Windows will not replace a read-only file; the new version has normal
  // attributes anyway. Should the swap fail, the old file gets its mark back.
  const bool read_only = old != kNoAttributes && (old & FILE_ATTRIBUTE_READONLY);
  if (read_only && !SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY)) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  // A rename over a large file frees its space inside the rename; under Wine
  // that holds up every program's calls to the system, the window's too,
  // for about half a second a GiB. A second name keeps the old data past
  // the rename, to be given back in steps after it.
  const std::wstring old_data = FilePath(final_path_ + kOldDataSuffix);
  DeleteFileW(old_data.c_str());
  const bool kept = old != kNoAttributes && CreateHardLinkW(old_data.c_str(), target.c_str(), nullptr);
  // Either name may be held: the new file by a scanner that looks at every
  // new executable, the old one by anything that reads game files.
  const auto held_file = [&](DWORD error) {
    if (!win32::MayBeHeld(error, target) && !win32::MayBeHeld(error, temp)) return std::string();
    return IsHeld(temp) ? temp_path_ : final_path_;
  };
  const DWORD error = win32::RetryWhileHeld(wait_, held_file, [&] {
    DWORD move_error = 0;
    RunAside(
        [&] {
          if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
          move_error = GetLastError();
          return false;
        },
        wait_.meanwhile);
    return move_error;
  });
  if (error != 0) {
    error_ = static_cast<int>(error);
    if (kept) DeleteFileW(old_data.c_str());
    if (read_only) SetFileAttributesW(target.c_str(), old);
    return false;
  }
  installed_ = true;
  if (kept) ReleaseInSteps(old_data, wait_.meanwhile);
  return true;
}

bool ForceDeleteFile(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size());
  if (name.empty()) return true;

  // Every entry of the folder is looked at and compared by its whole name,
  // so "*" and "?" in `name` are plain characters, never a pattern.
  WIN32_FIND_DATAW entry;
  const HANDLE first =
      FindFirstFileExW(FilePath(folder + "*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) return true;  // a folder that cannot be searched holds no match
  win32::UniqueFind search(first);
  // Names first, deletions after, so the listing is not read while it changes.
  std::vector<std::wstring> matches;
  do {
    if (entry.dwFileAttributes & kNotMatched) continue;
    if (NamesEqualIgnoringCase(win32::Narrow(entry.cFileName), name)) matches.emplace_back(entry.cFileName);
  } while (FindNextFileW(search.get(), &entry));
  search.reset();

  bool all_deleted = true;
  const std::wstring wide_folder = FilePath(folder);
  for (const std::wstring& match : matches) {
    const std::wstring full = wide_folder + match;
    const DWORD attributes = AttributesOf(full);
    if (attributes == kNoAttributes) continue;  // gone meanwhile
    const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
    if (read_only) SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(full.c_str())) {
      if (read_only) SetFileAttributesW(full.c_str(), attributes);
      all_deleted = false;
    }
  }
  return all_deleted;
}

}  // namespace platform
