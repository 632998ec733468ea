// The old file's readers, with and without reading ahead, must hand the
// decoder the same chunks and read the same rest of the file: the patcher
// tells old, new and other files apart by the hash of all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apply/read_ahead.h"
#include "patch/content_hash.h"
#include "patch/source_chunks.h"
#include "platform/file_bytes.h"
#include "platform/files.h"
#include "platform/worker.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using patch::kChunkSize;
using Buffer = std::vector<std::uint8_t>;

// A source that counts its reads.
class CountedBytes final : public patch::ByteSource {
 public:
  explicit CountedBytes(const Buffer& bytes) : bytes_(bytes) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    ++reads;
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  int reads = 0;

 private:
  const Buffer& bytes_;
  std::size_t at_ = 0;
};

// Chunk k of `file`: its bytes there, then zeros.
Buffer ChunkOf(const Buffer& file, std::size_t k) {
  Buffer chunk(kChunkSize, 0);
  const std::size_t from = std::min(file.size(), k * kChunkSize);
  const std::size_t to = std::min(file.size(), from + kChunkSize);
  std::copy(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to),
            chunk.begin());
  return chunk;
}

// What ReadRest reports after `taken` chunks: the bytes read so far after
// each chunk that held some.
std::vector<std::uint64_t> RestReports(std::size_t size, std::size_t taken) {
  std::vector<std::uint64_t> reports;
  const std::size_t rest = size - std::min(size, taken * kChunkSize);
  for (std::size_t read = 0; read < rest;) {
    read += std::min(kChunkSize, rest - read);
    reports.push_back(read);
  }
  return reports;
}

const std::size_t kSizes[] = {0, 1000, kChunkSize, kChunkSize + 1000, 2 * kChunkSize, 2 * kChunkSize + 5};

TEST(ReadAheadChunks, GivesEachChunkAndReadsTheRestWithOrWithoutAWorker) {
  ts::TempFolder dir;
  auto buffers = std::make_unique<std::array<std::uint8_t, apply::ReadAheadChunks::kBufferSize>>();
  auto buffer = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  for (const std::size_t size : kSizes) {
    const Buffer file = ts::RandomBytes(size, size + 1);
    const std::string path = dir / ("old" + std::to_string(size));
    ASSERT_TRUE(ts::WriteBytes(path, file));
    for (std::size_t taken = 0; taken <= 3; ++taken) {
      for (const bool ahead : {false, true}) {
        SCOPED_TRACE(testing::Message() << size << " bytes, rest after " << taken << " chunks, "
                                        << (ahead ? "read ahead" : "read when asked"));
        std::optional<platform::Worker> worker;
        if (ahead) worker.emplace();
        patch::ContentHash hash;
        apply::ReadAheadChunks reader(platform::OpenPlainFileForReading(path), &hash, *buffers,
                                      worker ? &*worker : nullptr);
        for (std::size_t k = 0; k < taken; ++k) {
          const std::optional<patch::Chunk> chunk = reader.NextChunk(*buffer);
          ASSERT_TRUE(chunk);
          EXPECT_TRUE(std::ranges::equal(*chunk, ChunkOf(file, k))) << "chunk " << k;
        }
        std::vector<std::uint64_t> reports;
        ASSERT_TRUE(reader.ReadRest([&](std::uint64_t read) { reports.push_back(read); }));
        EXPECT_EQ(reports, RestReports(size, taken));
        EXPECT_EQ(hash.size(), size);
        EXPECT_EQ(hash.Final(), patch::ContentHash::Of(file));
      }
    }
  }
}

TEST(SourceChunks, ReadsTheRestAndNoMore) {
  auto buffer = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  for (const std::size_t size : kSizes) {
    const Buffer file = ts::RandomBytes(size, size + 1);
    for (std::size_t taken = 0; taken <= 3; ++taken) {
      SCOPED_TRACE(testing::Message() << size << " bytes, rest after " << taken << " chunks");
      CountedBytes bytes(file);
      patch::ContentHash hash;
      patch::SourceChunks chunks(bytes, &hash);
      for (std::size_t k = 0; k < taken; ++k) {
        const std::optional<patch::Chunk> chunk = chunks.NextChunk(*buffer);
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(std::ranges::equal(*chunk, ChunkOf(file, k))) << "chunk " << k;
      }
      std::vector<std::uint64_t> reports;
      const int reads_before = bytes.reads;
      ASSERT_TRUE(chunks.ReadRest(*buffer, [&](std::uint64_t read) { reports.push_back(read); }));
      EXPECT_EQ(reports, RestReports(size, taken));
      EXPECT_EQ(hash.Final(), patch::ContentHash::Of(file));
      // A chunk the file does not fill is its last: one more read only
      // where the file ends on a chunk's end.
      const std::size_t rest = size - std::min(size, taken * kChunkSize);
      EXPECT_EQ(bytes.reads - reads_before, static_cast<int>(rest / kChunkSize) + 1);
    }
  }
}

}  // namespace
