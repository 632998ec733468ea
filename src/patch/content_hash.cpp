/*
 * Hashes through one set of XXH3 functions, picked once at program start for the processor it runs
 * on. Update feeds the state held in the object; Final only reads it.
 */
#include "patch/content_hash.h"

#include "patch/xxh3_kernel.h"

namespace patch {
namespace {

static_assert(xxh3::kStateSize == 640, "ContentHash::kStateSize follows the kernels' state size");

const xxh3::Kernel& PickKernel() {
#ifdef TAVOK_XXH3_AVX2
  // Needed because this runs during static initialization, perhaps before the runtime has filled
  // in the processor data the next test reads.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return xxh3::kAvx2;
#endif
  return xxh3::kGeneric;
}

const xxh3::Kernel& kernel = PickKernel();

}  // namespace

ContentHash::ContentHash() { kernel.reset(state_); }

void ContentHash::Update(Bytes bytes) {
  if (bytes.empty()) return;
  kernel.update(state_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

Digest ContentHash::Final() const {
  Digest d;
  kernel.digest(state_, d.data());
  return d;
}

Digest ContentHash::Of(Bytes bytes) {
  Digest d;
  kernel.oneshot(bytes.data(), bytes.size(), d.data());
  return d;
}

}  // namespace patch
