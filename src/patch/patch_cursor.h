// The decoder's view of a patch: its bytes a record at a time, streamed from
// a file through a small window, so a patch of any size is decoded in the
// same few MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/byte_source.h"

namespace patch {

// The largest run of bytes a record asks for at once, and so the smallest
// window a streamed patch can be read through.
inline constexpr std::size_t kMinPatchWindow = kDataRecordHeaderSize + kMaxRecordLength + kCopyRecordSize;

class PatchCursor {
 public:
  // A patch of `size` bytes read from `source` through `window` (the
  // caller's memory, at least kMinPatchWindow bytes or the whole patch).
  PatchCursor(ByteSource& source, std::uint64_t size, std::span<std::uint8_t> window)
      : source_(source), window_(window), size_(size) {}

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }

  // The `n` bytes at the position, contiguous (n <= kMinPatchWindow), valid
  // until the next Look or Skip. Null when the patch cannot give them: past
  // its size, a failed read, or a file shorter than its size.
  const std::uint8_t* Look(std::size_t n);
  // Moves the position on by `n` bytes, at most to the patch's end.
  bool Skip(std::uint64_t n);
  // A read of the source failed (rather than the patch being too short).
  bool read_failed() const { return read_failed_; }

 private:
  bool Fill(std::size_t n);

  ByteSource& source_;
  // The bytes [begin_, end_) of the window hold the patch from `position_` on.
  std::span<std::uint8_t> window_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t fetched_ = 0;  // patch bytes read from the source so far
  bool read_failed_ = false;
};

}  // namespace patch
