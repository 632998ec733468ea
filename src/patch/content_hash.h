// A strong 128-bit hash of a whole file, fed in pieces as the file streams
// past, so checking a file never costs a pass of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "patch/bdf1.h"

namespace patch {

// 16 bytes, most significant first, as the patch header stores them.
using Digest = std::array<std::uint8_t, 16>;

class ContentHash {
 public:
  ContentHash();
  void Update(Bytes bytes);
  Digest Final() const;
  std::uint64_t size() const { return size_; }

  static Digest Of(Bytes bytes);

 private:
  // The hash state lives here, so hashing allocates nothing; its layout is
  // the hash kernels' (patch/xxh3_kernel.h) and stays out of this header.
  static constexpr std::size_t kStateSize = 640;
  alignas(64) unsigned char state_[kStateSize];
  std::uint64_t size_ = 0;
};

}  // namespace patch
