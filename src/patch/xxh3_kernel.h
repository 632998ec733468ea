// XXH3-128 built twice: for every x86-64 (SSE2) and for AVX2, which hashes
// about three times as fast. ContentHash picks one when the program starts.
// The kernels share one state layout: kStateSize bytes aligned to 64.
#pragma once

#include <cstddef>

namespace patch::xxh3 {

inline constexpr std::size_t kStateSize = 640;

struct Kernel {
  void (*reset)(void* state);
  void (*update)(void* state, const void* bytes, std::size_t size);
  void (*digest)(const void* state, unsigned char out[16]);  // canonical form
  void (*oneshot)(const void* bytes, std::size_t size, unsigned char out[16]);
};

extern const Kernel kGeneric;
// Present only in builds for x86-64; to be used only where the CPU has AVX2.
extern const Kernel kAvx2;

}  // namespace patch::xxh3
