#include "patch/patch_cursor.h"

#include <algorithm>
#include <cstring>

namespace patch {

const std::uint8_t* PatchCursor::Look(std::size_t n) {
  if (n > size_ - std::min(position_, size_)) return nullptr;
  if (end_ - begin_ < n && !Fill(n)) return nullptr;
  return window_.data() + begin_;
}

bool PatchCursor::Skip(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, size_ - std::min(position_, size_));
  while (n > 0) {
    if (begin_ == end_ && !Fill(1)) return false;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
    begin_ += step;
    position_ += step;
    n -= step;
  }
  return true;
}

// Moves what is left in the window to its front and reads on until `n`
// bytes are there, never past the patch's size.
bool PatchCursor::Fill(std::size_t n) {
  if (n > window_.size()) return false;
  if (begin_ > 0) {
    std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < n) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - end_, size_ - fetched_));
    if (want == 0) return false;
    const auto got = source_.Read(window_.subspan(end_, want));
    if (!got) {
      read_failed_ = true;
      return false;
    }
    if (*got == 0) return false;  // the file is shorter than its size
    end_ += *got;
    fetched_ += *got;
  }
  return true;
}

}  // namespace patch
