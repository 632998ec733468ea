// The patch maker's file needs on Windows. Files are C runtime descriptors
// over handles opened with the wide-character API, so the rest of the tool
// reads the same on both systems.
#include "bdfdiff/file_io.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/win32/text.h"

namespace bdfdiff {
namespace {

using platform::win32::Widen;

// _read and _write count in 32 bits; larger spans go in pieces.
constexpr std::size_t kMaxTransfer = 0x40000000;

// A descriptor over `handle`, or -1 (with the handle closed) when none can be had.
int DescriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// errno for the last Windows error, for the messages the tool prints.
int LastErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::_close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

std::string ErrorText(int err) { return std::strerror(err); }

std::optional<InputFile> OpenInput(const std::string& path, std::string& error) {
  InputFile file;
  // Backup semantics let a folder open, so that it is told apart below.
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const int open_error = LastErrno();
  file.fd = Fd(DescriptorOf(handle, _O_RDONLY));
  if (!file.fd.valid()) {
    error = "cannot open '" + path + "': " + ErrorText(open_error);
    return std::nullopt;
  }
  if (::fstat(file.fd.get(), &file.info) != 0) {
    error = "cannot read '" + path + "': " + ErrorText(errno);
    return std::nullopt;
  }
  if (S_ISDIR(file.info.st_mode)) {
    error = "'" + path + "' is a folder, not a file";
    return std::nullopt;
  }
  if (!S_ISREG(file.info.st_mode) || GetFileType(handle) != FILE_TYPE_DISK) {
    error = "'" + path + "' is not a plain file";
    return std::nullopt;
  }
  return file;
}

std::optional<std::size_t> FileSource::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const auto ask = static_cast<unsigned>(std::min(buffer.size() - done, kMaxTransfer));
    const int n = ::_read(fd_, buffer.data() + done, ask);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool FileSink::Write(Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto ask = static_cast<unsigned>(std::min(bytes.size() - done, kMaxTransfer));
    const int n = ::_write(fd_, bytes.data() + done, ask);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileSink::RewriteHeader(Bytes header) {
  if (::_lseeki64(fd_, 0, SEEK_SET) != 0) return false;
  const bool written = ::_write(fd_, header.data(), static_cast<unsigned>(header.size())) ==
                       static_cast<int>(header.size());
  return ::_lseeki64(fd_, 0, SEEK_END) >= 0 && written;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

bool MappedFile::Map(int fd, std::size_t size) {
  if (size == 0) return false;
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return false;
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  // The view keeps the mapping alive on its own.
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  CloseHandle(mapping);
  if (p == nullptr) return false;
  data_ = p;
  size_ = size;
  return true;
}

TempFile::~TempFile() {
  // Shared for deletion, so the file can go while it is still open.
  if (!path_.empty() && !committed_) DeleteFileW(Widen(path_).c_str());
}

bool TempFile::Create(const std::string& final_path, std::string& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    const std::string path = final_path + suffix;
    // CREATE_NEW: never an existing file, never through a link. Sharing
    // deletion lets the finished file be renamed while it is open.
    const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD create_error = GetLastError();
    Fd fd(DescriptorOf(handle, _O_RDWR));
    if (fd.valid()) {
      fd_ = std::move(fd);
      path_ = path;
      final_path_ = final_path;
      return true;
    }
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) {
      SetLastError(create_error);
      error = "cannot create a file beside '" + final_path + "': " + ErrorText(LastErrno());
      return false;
    }
  }
  error = "cannot find a free temporary name beside '" + final_path + "'";
  return false;
}

bool TempFile::Commit(std::string& error) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_.get()));
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
    error = "cannot write '" + final_path_ + "': " + ErrorText(LastErrno());
    return false;
  }
  if (!MoveFileExW(Widen(path_).c_str(), Widen(final_path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot write '" + final_path_ + "': " + ErrorText(LastErrno());
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace bdfdiff
