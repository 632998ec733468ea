// The patch maker's few file needs on POSIX: read a file front to back, write
// the patch beside its final name and give it that name only once it is
// complete and checked.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bdfdiff/make_patch.h"

namespace bdfdiff {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An open file to read, with what fstat said about it.
struct InputFile {
  Fd fd;
  struct stat info {};
};

// Opens `path` for reading; on failure says why in `error`. Folders are refused.
std::optional<InputFile> OpenInput(const std::string& path, std::string& error);

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
};

class FileSink final : public PatchSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Write(Bytes bytes) override;
  bool RewriteHeader(Bytes header) override;

 private:
  int fd_;
};

// A file mapped read-only into memory, unmapped on destruction.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool Map(int fd, std::size_t size);
  Bytes bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// A new, empty file beside `final_path` under a fresh name, created so that
// no existing file or link is ever followed or reused. Removed on
// destruction unless Commit() gave it the final name.
class TempFile {
 public:
  ~TempFile();
  // False (with `error`) when no temporary file can be created there.
  bool Create(const std::string& final_path, std::string& error);
  int fd() const { return fd_.get(); }
  // Flushes the file to disk, renames it over `final_path`, flushes the folder.
  bool Commit(std::string& error);

 private:
  Fd fd_;
  std::string path_;
  std::string final_path_;
  bool committed_ = false;
};

// "No such file or directory" and the like, for errno `err`.
std::string ErrorText(int err);

}  // namespace bdfdiff
