// A file, or bytes in memory, read front to back: where a streamed patch,
// the old file's chunks and the patch maker's two versions come from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "patch/bdf1.h"

namespace bdf1 {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with the next bytes: fewer than its size only at the end.
  // Nothing when the read fails.
  virtual std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

// Bytes held in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(bytes) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - next_);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + next_, n);
    next_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t next_ = 0;
};

}  // namespace bdf1
