#include "patch/content_hash.h"

// XXH3-128, compiled into this file alone: no library to link, so the
// Windows programs stay self-contained.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace bdf1 {
namespace {

static_assert(sizeof(XXH3_state_t) <= 640, "ContentHash::kStateSize is too small for the hash state");
static_assert(alignof(XXH3_state_t) <= 64, "ContentHash's state is under-aligned");

Digest ToDigest(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Digest d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = canonical.digest[i];
  return d;
}

}  // namespace

ContentHash::ContentHash() {
  auto* state = new (state_) XXH3_state_t;
  XXH3_INITSTATE(state);
  XXH3_128bits_reset(state);
}

void ContentHash::Update(Bytes bytes) {
  if (bytes.empty()) return;
  XXH3_128bits_update(reinterpret_cast<XXH3_state_t*>(state_), bytes.data(), bytes.size());
  size_ += bytes.size();
}

Digest ContentHash::Final() const {
  return ToDigest(XXH3_128bits_digest(reinterpret_cast<const XXH3_state_t*>(state_)));
}

Digest ContentHash::Of(Bytes bytes) { return ToDigest(XXH3_128bits(bytes.data(), bytes.size())); }

}  // namespace bdf1
