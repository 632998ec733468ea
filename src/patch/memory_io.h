// In-memory ends for the decoder: an old file held in a buffer, and an
// output that collects the new file. Used by the patch maker's self-check,
// the fuzzer and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patch/byte_source.h"
#include "patch/decode.h"

namespace bdf1 {

class MemoryChunkSource final : public ChunkSource {
 public:
  explicit MemoryChunkSource(Bytes old_file) : bytes_(old_file), chunks_(bytes_) {}
  bool ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) override { return chunks_.ReadNextChunk(chunk); }

 private:
  MemorySource bytes_;
  SourceChunks chunks_;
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
