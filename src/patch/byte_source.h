// A file read front to back: where a streamed patch, the old file's chunks
// and the patch maker's two versions come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "patch/bdf1.h"

namespace patch {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with the next bytes: fewer than its size only at the end.
  // Nothing when the read fails.
  virtual std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace patch
