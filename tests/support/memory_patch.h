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
#include "patch/check_patch.h"

namespace testing_support {

// Bytes held in memory, read front to back.
class MemorySource final : public patch::ByteSource {
 public:
  explicit MemorySource(patch::Bytes bytes) : bytes_(bytes) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - next_);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + next_, n);
    next_ += n;
    return n;
  }

 private:
  patch::Bytes bytes_;
  std::size_t next_ = 0;
};

// A patch written to a buffer.
class VectorSink final : public patch::PatchSink {
 public:
  bool Write(patch::Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool RewriteHeader(patch::Bytes header) override {
    if (data.size() < header.size()) return false;
    std::copy(header.begin(), header.end(), data.begin());
    return true;
  }
  std::vector<std::uint8_t> data;
};

// patch::MakePatch for files held in memory.
inline std::vector<std::uint8_t> MakePatch(patch::Bytes old_file, patch::Bytes new_file,
                                           const patch::MakeOptions& options = {}) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink sink;
  patch::MakePatch(old_file.size(), old_source, new_source, sink, options);
  return std::move(sink.data);
}

// A patch held whole in memory, as the decoder reads it: streamed once into
// a window of exactly its size, so every record is read in place and a read
// past the patch's end leaves the window, where the sanitizers see it.
class WholePatch {
 public:
  explicit WholePatch(patch::Bytes patch)
      : bytes_(patch),
        window_(new std::uint8_t[patch.size()]),
        cursor_(bytes_, patch.size(), std::span<std::uint8_t>(window_.get(), patch.size())) {}
  WholePatch(const WholePatch&) = delete;
  WholePatch& operator=(const WholePatch&) = delete;

  patch::PatchCursor& cursor() { return cursor_; }

 private:
  MemorySource bytes_;
  std::unique_ptr<std::uint8_t[]> window_;
  patch::PatchCursor cursor_;
};

// The old file held in a buffer.
class MemoryChunkSource final : public patch::ChunkSource {
 public:
  explicit MemoryChunkSource(patch::Bytes old_file) : bytes_(old_file), chunks_(bytes_) {}
  std::optional<patch::Chunk> NextChunk(std::span<std::uint8_t, patch::kChunkSize> buffer) override {
    return chunks_.NextChunk(buffer);
  }

 private:
  MemorySource bytes_;
  patch::SourceChunks chunks_;
};

// An output that collects the new file.
class VectorOutput final : public patch::BlockOutput {
 public:
  std::size_t Write(patch::Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  std::vector<std::uint8_t> data;
};

// patch::DecodeBody over a patch held whole in memory.
[[nodiscard]] inline patch::DecodeStatus DecodeBody(patch::Bytes patch, patch::ChunkSource& source,
                                                    patch::BlockOutput& output,
                                                    std::span<std::uint8_t, patch::kChunkSize> chunk,
                                                    const patch::Progress& progress = {}) {
  WholePatch whole(patch);
  return patch::DecodeBody(whole.cursor(), source, output, chunk, progress);
}

// patch::ApplyBlock over a block held in memory: `records` ends at the end of
// the patch data, so its size is the "remaining" count.
[[nodiscard]] inline patch::BlockResult ApplyBlock(patch::Chunk chunk, patch::Bytes records,
                                                   patch::BlockOutput& output) {
  WholePatch whole(records);
  return patch::ApplyBlock(chunk, whole.cursor(), records.size(), output, 0);
}

// patch::CheckPatch for a patch held in memory.
inline patch::CheckStatus CheckPatch(patch::Bytes patch, std::uint64_t old_size, patch::ByteSource& old_file,
                                     patch::ByteSource& new_file) {
  WholePatch whole(patch);
  return patch::CheckPatch(whole.cursor(), old_size, old_file, new_file);
}

// Bytes held in memory, read at any offset.
class MemoryReader final : public patch::SharedReader {
 public:
  explicit MemoryReader(patch::Bytes bytes) : bytes_(bytes) {}
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  patch::Bytes bytes_;
};

// A patch and where its maker says its blocks lie.
struct PatchWithBlocks {
  std::vector<std::uint8_t> patch;
  std::vector<patch::PatchBlock> blocks;
};
inline PatchWithBlocks MakePatchWithBlocks(patch::Bytes old_file, patch::Bytes new_file,
                                           patch::MakeOptions options = {}) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink sink;
  PatchWithBlocks made;
  options.progress = [&](std::uint64_t done) {
    made.blocks.push_back({.patch_end = sink.data.size(), .new_end = done});
  };
  patch::MakePatch(old_file.size(), old_source, new_source, sink, options);
  made.patch = std::move(sink.data);
  return made;
}

// patch::CheckPatchBlocks for files held in memory, the blocks' tasks on
// `start` (empty: on this thread).
inline patch::CheckStatus CheckPatchBlocks(patch::Bytes patch, std::uint64_t old_size, patch::Bytes old_file,
                                           patch::Bytes new_file, std::span<const patch::PatchBlock> blocks,
                                           const patch::StartTask& start = {}) {
  const MemoryReader patch_reader(patch), old_reader(old_file), new_reader(new_file);
  return patch::CheckPatchBlocks(patch_reader, patch.size(), old_size, old_reader, new_reader, blocks, start);
}

}  // namespace testing_support
