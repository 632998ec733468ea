// A patch, the old file and the new one all held in memory, for the tests,
// the fuzzers and the seed maker: the patch maker's and the decoder's ends
// over buffers, and the calls that take a whole patch as bytes instead of a
// PatchCursor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/decode.h"
#include "patch/encode.h"
#include "patch/patch_cursor.h"
#include "patch/source_chunks.h"
#include "patch/verify.h"

namespace testing_support {

// Bytes held in memory, read front to back.
class MemorySource final : public bdf1::ByteSource {
 public:
  explicit MemorySource(bdf1::Bytes bytes) : bytes_(bytes) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - next_);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + next_, n);
    next_ += n;
    return n;
  }

 private:
  bdf1::Bytes bytes_;
  std::size_t next_ = 0;
};

// A patch written to a buffer.
class VectorSink final : public bdf1::PatchSink {
 public:
  bool Write(bdf1::Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool RewriteHeader(bdf1::Bytes header) override {
    if (data.size() < header.size()) return false;
    std::copy(header.begin(), header.end(), data.begin());
    return true;
  }
  std::vector<std::uint8_t> data;
};

// bdf1::MakePatch for files held in memory.
inline std::vector<std::uint8_t> MakePatch(bdf1::Bytes old_file, bdf1::Bytes new_file,
                                           const bdf1::MakeOptions& options = {}) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink sink;
  bdf1::MakePatch(old_file.size(), old_source, new_source, sink, options);
  return std::move(sink.data);
}

// A patch held whole in memory, as the decoder reads it: streamed once into
// a window of exactly its size, so every record is read in place and a read
// past the patch's end leaves the window, where the sanitizers see it.
class WholePatch {
 public:
  explicit WholePatch(bdf1::Bytes patch)
      : bytes_(patch),
        window_(new std::uint8_t[patch.size()]),
        cursor_(bytes_, patch.size(), std::span<std::uint8_t>(window_.get(), patch.size())) {}
  WholePatch(const WholePatch&) = delete;
  WholePatch& operator=(const WholePatch&) = delete;

  bdf1::PatchCursor& cursor() { return cursor_; }

 private:
  MemorySource bytes_;
  std::unique_ptr<std::uint8_t[]> window_;
  bdf1::PatchCursor cursor_;
};

// The old file held in a buffer.
class MemoryChunkSource final : public bdf1::ChunkSource {
 public:
  explicit MemoryChunkSource(bdf1::Bytes old_file) : bytes_(old_file), chunks_(bytes_) {}
  bool ReadNextChunk(std::span<std::uint8_t, bdf1::kBlockSize> chunk) override {
    return chunks_.ReadNextChunk(chunk);
  }

 private:
  MemorySource bytes_;
  bdf1::SourceChunks chunks_;
};

// An output that collects the new file.
class VectorOutput final : public bdf1::BlockOutput {
 public:
  std::size_t Write(bdf1::Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  std::vector<std::uint8_t> data;
};

// bdf1::DecodeBody over a patch held whole in memory.
[[nodiscard]] inline bdf1::DecodeStatus DecodeBody(bdf1::Bytes patch, bdf1::ChunkSource& source,
                                                   bdf1::BlockOutput& output,
                                                   std::span<std::uint8_t, bdf1::kBlockSize> chunk,
                                                   const bdf1::Progress& progress = {}) {
  WholePatch whole(patch);
  return bdf1::DecodeBody(whole.cursor(), source, output, chunk, progress);
}

// bdf1::ApplyBlock over a block held in memory: `records` ends at the end of
// the patch data, so its size is the "remaining" count.
[[nodiscard]] inline bdf1::BlockResult ApplyBlock(bdf1::Chunk chunk, bdf1::Bytes records,
                                                  bdf1::BlockOutput& output) {
  WholePatch whole(records);
  return bdf1::ApplyBlock(chunk, whole.cursor(), records.size(), output, 0);
}

// bdf1::CheckPatch for a patch held in memory.
inline bdf1::CheckStatus CheckPatch(bdf1::Bytes patch, std::uint64_t old_size, bdf1::ByteSource& old_file,
                                    bdf1::ByteSource& new_file) {
  WholePatch whole(patch);
  return bdf1::CheckPatch(whole.cursor(), old_size, old_file, new_file);
}

}  // namespace testing_support
