// In-memory ends for the decoder: an old file held in a buffer, and an
// output that collects the new file. Used by the patch maker's self-check,
// the fuzzer and the tests.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "patch/decode.h"

namespace bdf1 {

class MemoryChunkSource final : public ChunkSource {
 public:
  explicit MemoryChunkSource(Bytes old_file) : old_(old_file) {}
  bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) override {
    std::memset(chunk.data(), 0, chunk.size());
    if (next_ < old_.size()) {
      const std::size_t n = std::min(kBlockSize, old_.size() - next_);
      std::memcpy(chunk.data(), old_.data() + next_, n);
    }
    next_ += kBlockSize;
    return true;
  }

 private:
  Bytes old_;
  std::size_t next_ = 0;
};

class VectorOutput final : public BlockOutput {
 public:
  std::size_t Write(Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  std::vector<std::uint8_t> data;
};

}  // namespace bdf1
