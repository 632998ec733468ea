// An update with a version record that makes the old file longer, for
// drives too small or read-only: the old file's blocks copied, then blocks
// past its end, whose chunks read as zeros, so the patch stays a few bytes
// however large the new version is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "patch/content_hash.h"
#include "support/patch_builder.h"

namespace testing_support {

struct GrowingUpdate {
  std::uint64_t old_size;
  Buffer patch;
};

// From `old_file`, whole blocks (or, when `old_size` is given, that many
// bytes of which
// those past `old_file` are zeros), to `new_blocks` blocks.
inline GrowingUpdate Growing(const Buffer& old_file, std::size_t new_blocks, std::uint64_t old_size = 0) {
  if (old_size == 0) old_size = old_file.size();
  PatchBuilder p(static_cast<std::uint32_t>(old_size));
  patch::ContentHash old_hash, new_hash;
  const Buffer zeros(patch::kChunkSize, 0);
  for (std::uint64_t at = 0; at < old_size; at += patch::kChunkSize) {
    const std::uint64_t n = std::min<std::uint64_t>(patch::kChunkSize, old_size - at);
    old_hash.Update(at < old_file.size() ? patch::Bytes(old_file).subspan(at, n) : patch::Bytes(zeros).first(n));
  }
  for (std::size_t block = 0; block < new_blocks; ++block) {
    const std::uint64_t at = std::uint64_t{block} * patch::kBlockSize;
    new_hash.Update(at < old_file.size() ? patch::Bytes(old_file).subspan(at, patch::kBlockSize) : patch::Bytes(zeros));
    p.CopyRange(0, patch::kBlockSize);
    if (block + 1 == new_blocks) p.End();
    p.Trailer();
  }
  return {old_size, WithRecord(p.bytes, {old_size, new_hash.size(), old_hash.Final(), new_hash.Final()})};
}

}  // namespace testing_support
