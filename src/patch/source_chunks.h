// The old file read a chunk at a time: `FillChunk` is the one place a
// chunk is read, hashed and padded with zeros, for the patcher, the patch
// maker and its self-check alike; `SourceChunks` hands its chunks to the
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/content_hash.h"
#include "patch/decode.h"

namespace patch {

// Fills `chunk` with the next chunk of `source`: at most `limit` of the
// file's bytes, hashed into `hash` when one is given, then zeros to the
// chunk's end, as the format reads the old file past its end. The count of
// the file's bytes in it; nothing when the read fails.
std::optional<std::size_t> FillChunk(ByteSource& source, std::span<std::uint8_t, kChunkSize> chunk,
                                     ContentHash* hash = nullptr, std::size_t limit = kChunkSize);

// Whether a chunk that `FillChunk` filled with `read` bytes of the file is
// its last: a source reads short only at its end, so nothing follows one
// the file did not fill.
inline bool IsLastChunk(std::size_t read) { return read < kChunkSize; }

// The old file, front to back, one chunk per block; past its end the chunk
// is zeros. With a hash, every byte read is hashed too.
class SourceChunks final : public ChunkSource {
 public:
  explicit SourceChunks(ByteSource& source, ContentHash* hash = nullptr) : source_(source), hash_(hash) {}

  std::optional<Chunk> NextChunk(std::span<std::uint8_t, kChunkSize> buffer) override {
    if (!FillChunk(source_, buffer, hash_)) return std::nullopt;
    return Chunk(buffer);
  }

  // Reads the file on to its end (through `chunk`), so the hash covers all
  // of it; `each_chunk` (when set) runs after every chunk that held bytes,
  // with the bytes read here so far.
  bool ReadRest(std::span<std::uint8_t, kChunkSize> chunk, const std::function<void(std::uint64_t)>& each_chunk = {}) {
    for (std::uint64_t read_here = 0;;) {
      const auto read = FillChunk(source_, chunk, hash_);
      if (!read) return false;
      read_here += *read;
      if (*read > 0 && each_chunk) each_chunk(read_here);
      if (IsLastChunk(*read)) return true;
    }
  }

 private:
  ByteSource& source_;
  ContentHash* hash_;
};

}  // namespace patch
