// The old file's chunks made from a ByteSource: the only chunk source, for
// the patcher, the patch maker's self-check and the tests alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/content_hash.h"
#include "patch/decode.h"

namespace patch {

// The old file, front to back, one chunk per block; past its end the chunk
// is zeros. With a hash, every byte read is hashed too.
class SourceChunks final : public ChunkSource {
 public:
  explicit SourceChunks(ByteSource& source, ContentHash* hash = nullptr) : source_(source), hash_(hash) {}

  bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) override {
    const auto read = source_.Read(chunk);
    if (!read) return false;
    if (hash_) hash_->Update(std::span(chunk).first(*read));
    // Only the part the file did not fill needs clearing.
    std::memset(chunk.data() + *read, 0, chunk.size() - *read);
    return true;
  }

  // Reads what the block loop left unread, so the hash covers the whole
  // file; `each_chunk` (when set) runs after every chunk with the bytes
  // read here so far.
  bool ReadRest(std::span<std::uint8_t, kBlockSize> chunk, const std::function<void(std::uint64_t)>& each_chunk = {}) {
    for (std::uint64_t read_here = 0;;) {
      const auto read = source_.Read(chunk);
      if (!read) return false;
      if (*read == 0) return true;
      if (hash_) hash_->Update(std::span(chunk).first(*read));
      read_here += *read;
      if (each_chunk) each_chunk(read_here);
    }
  }

 private:
  ByteSource& source_;
  ContentHash* hash_;
};

}  // namespace patch
