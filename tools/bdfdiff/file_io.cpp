/*
 * Reads input files, maps files and writes output through POSIX calls. Fd owns a descriptor and
 * closes it, while the source and sink only borrow its number, so the owner must outlive them.
 * Output goes to a temporary file: Create must succeed before Commit, which renames the file into
 * place and so keeps the destructor from deleting it. Functions that take `error` fill it with a
 * message; the transfer functions report failure by return value alone.
 */
#include "bdfdiff/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace bdfdiff {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

std::string ErrorText(int err) { return std::strerror(err); }

std::optional<InputFile> OpenInput(const std::string& path, std::string& error) {
  InputFile file;
  // Non-blocking, so that a named pipe with no writer cannot hang the open;
  // it is refused below with everything else that is no plain file.
  file.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.fd.valid()) {
    error = "cannot open '" + path + "': " + ErrorText(errno);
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
  if (!S_ISREG(file.info.st_mode)) {
    error = "'" + path + "' is not a plain file";
    return std::nullopt;
  }
  // Non-blocking mode was wanted only for the open, so that one flag is cleared and the others
  // kept.
  const int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = "cannot read '" + path + "': " + ErrorText(errno);
    return std::nullopt;
  }
  return file;
}

// Loops until the buffer is full, so a short count means end of file: with 30 bytes left, a
// 100-byte buffer gets 30.
std::optional<std::size_t> FileSource::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool FileSink::Write(Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Counted as failure, since a write that takes nothing would keep this loop spinning.
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// pwrite leaves the file position alone, so a later Write continues where the last one ended.
bool FileSink::RewriteHeader(Bytes header) {
  return ::pwrite(fd_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool MappedFile::Map(int fd, std::size_t size) {
  // mmap rejects a zero length, so an empty file is never mapped.
  if (size == 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  ::madvise(p, size, MADV_SEQUENTIAL);
  data_ = p;
  size_ = size;
  return true;
}

TempFile::~TempFile() {
  if (!path_.empty() && !committed_) ::unlink(path_.c_str());
}

bool TempFile::Create(const std::string& final_path, std::string& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    const std::string path = final_path + suffix;
    // O_EXCL: never an existing file, never through a link.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) {
      fd_ = std::move(fd);
      path_ = path;
      final_path_ = final_path;
      return true;
    }
    // Only a name clash is worth another random suffix; other errors end the attempts.
    if (errno != EEXIST) {
      error = "cannot create a file beside '" + final_path + "': " + ErrorText(errno);
      return false;
    }
  }
  error = "cannot find a free temporary name beside '" + final_path + "'";
  return false;
}

bool TempFile::Commit(std::string& error) {
  // Synced before the rename, so that after a crash the final name does not stand for unwritten
  // data.
  if (::fsync(fd_.get()) != 0) {
    error = "cannot write '" + final_path_ + "': " + ErrorText(errno);
    return false;
  }
  if (::rename(path_.c_str(), final_path_.c_str()) != 0) {
    error = "cannot write '" + final_path_ + "': " + ErrorText(errno);
    return false;
  }
  committed_ = true;
  // Make the new name itself durable.
  const std::size_t slash = final_path_.rfind('/');
  // Keeping the slash makes "/p" give "/"; "out/p" gives "out/" and a bare "p" gives ".".
  const std::string folder = slash == std::string::npos ? "." : final_path_.substr(0, slash + 1);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

}  // namespace bdfdiff
