// An open file as a ByteSource, for the decoder's patch and chunk readers,
// or as a SharedReader, for the tasks that check a made patch.
#pragma once

#include <cstdint>

#include "patch/byte_source.h"
#include "patch/check_patch.h"
#include "platform/files.h"

namespace platform {

// Reads from the handle's own position on.
class FileBytes final : public patch::ByteSource {
 public:
  explicit FileBytes(File& file) : file_(file) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override { return file_.Read(buffer); }

 private:
  File& file_;
};

// Reads from the start with a position of its own, for a duplicated handle:
// a duplicate shares the system's file position with the handle it came
// from.
class FileBytesFromStart final : public patch::ByteSource {
 public:
  explicit FileBytesFromStart(File& file) : file_(file) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const auto read = file_.ReadAt(offset_, buffer);
    if (read) offset_ += *read;
    return read;
  }

 private:
  File& file_;
  std::uint64_t offset_ = 0;
};

// Reads at any offset, from any thread.
class SharedFileBytes final : public patch::SharedReader {
 public:
  explicit SharedFileBytes(const File& file) : file_(file) {}
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    return file_.ReadAtFromAnyThread(offset, buffer);
  }

 private:
  const File& file_;
};

}  // namespace platform
