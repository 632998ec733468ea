/*
 * Feeds hand-built patches to the block decoder and checks the bytes written, the bytes consumed
 * and the status returned. Most tests go through Decode, which runs a whole patch, header
 * included, against an old file held in memory. EndsAndCounts instead calls ApplyBlock on bare
 * records, where the consumed count shows exactly where a block stops.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "patch/bdf1.h"
#include "patch/decode.h"
#include "support/memory_patch.h"
#include "support/patch_builder.h"

namespace {

using patch::kChunkSize;
using testing_support::Buffer;
using testing_support::PatchBuilder;
using testing_support::Pattern;

struct Decoded {
  patch::DecodeStatus status;
  Buffer data;
};

// The chunk buffer is allocated on the heap because an array of 1 MiB could overflow the stack.
// Output written before a failure is returned along with the status, so callers check the status
// first.
Decoded Decode(const Buffer& patch, const Buffer& old_file) {
  testing_support::MemoryChunkSource source(old_file);
  testing_support::VectorOutput out;
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  const auto status = testing_support::DecodeBody(patch, source, out, *chunk);
  return {status, std::move(out.data)};
}

TEST(ApplyBlock, CopyAndDataRecordsInOrder) {
  const Buffer old_file = Pattern(100, 1);
  PatchBuilder p(100);
  p.Copy(10, 5).Data({0xAA, 0xBB}).Copy(0, 1).End().Trailer();
  const auto d = Decode(p.bytes, old_file);
  ASSERT_EQ(d.status, patch::DecodeStatus::Ok);
  Buffer want(old_file.begin() + 10, old_file.begin() + 15);
  want.insert(want.end(), {0xAA, 0xBB, old_file[0]});
  EXPECT_EQ(d.data, want);
}

TEST(ApplyBlock, EndsAndCounts) {
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  testing_support::VectorOutput out;
  // A BlockEnd alone is consumed; a zero-length DataRecord takes 3 bytes.
  const Buffer end_only = {0x00, 0x00, 0x00};
  auto r = testing_support::ApplyBlock(*chunk, end_only, out);
  // The first zero byte ends the block; the two after it are left for the caller, as a trailer
  // would be.
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.written, 0u);
  const Buffer empty_data = {patch::DataRecord, 0, 0, 0x00};
  r = testing_support::ApplyBlock(*chunk, empty_data, out);
  EXPECT_EQ(r.consumed, 4u);
  // Records that use up the data exactly: no further kind byte is read.
  r = testing_support::ApplyBlock(*chunk, patch::Bytes(empty_data).first(3), out);
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(r.status, patch::DecodeStatus::Ok);
  EXPECT_TRUE(out.data.empty());
}

TEST(ApplyBlock, RecordCrossingOneMiBIsWrittenWholeAndShiftsLaterBlocks) {
  const Buffer old_file = Pattern(2 * kChunkSize, 3);
  PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  // Block 0: 16 copies of 0xFFFF bytes (1,048,560), then one of 100 crossing 1 MiB.
  for (int i = 0; i < 16; ++i) p.Copy(0, 0xFFFF);
  // 1,048,560 + 100 = 1,048,660, which is 84 past 1 MiB. Reaching 1 MiB ends the block, so there
  // is no End() here: the trailer follows the record directly.
  p.Copy(0, 100).Trailer();
  // Block 1 copies from chunk 1 although its output starts 84 bytes late.
  p.Copy(0, 4).End().Trailer();
  const auto d = Decode(p.bytes, old_file);
  ASSERT_EQ(d.status, patch::DecodeStatus::Ok);
  // Must hold before the next check, which steps back 4 bytes from the end.
  ASSERT_EQ(d.data.size(), 16u * 0xFFFF + 100 + 4);
  EXPECT_TRUE(std::equal(d.data.end() - 4, d.data.end(), old_file.begin() + kChunkSize));
}

TEST(DecodeBody, QuirksOfTheBlockLoop) {
  const Buffer old_file = Pattern(3000, 5);
  // 156 bytes: an empty new file.
  EXPECT_EQ(Decode(PatchBuilder(3000).bytes, old_file).data, Buffer{});
  // Missing last trailer and a trailer cut to one byte decode as with the trailer.
  PatchBuilder full(3000);
  full.Copy(0, 3000).End().Trailer();
  for (std::size_t cut : {0u, 1u, 2u}) {
    Buffer patch(full.bytes.begin(), full.bytes.end() - cut);
    const auto d = Decode(patch, old_file);
    ASSERT_EQ(d.status, patch::DecodeStatus::Ok) << cut;
    EXPECT_EQ(d.data, old_file) << cut;
  }
  // Copies past the old file's end read zeros; a longer new file sees zero chunks.
  PatchBuilder longer(3000);
  // Offsets 2990 to 2999 are real bytes and 3000 to 3009 lie past the file but inside the chunk,
  // so the copy gives 10 old bytes and 10 zeros.
  longer.Copy(2990, 20).End().Trailer();
  const auto d = Decode(longer.bytes, old_file);
  Buffer want(old_file.end() - 10, old_file.end());
  want.resize(20, 0);
  EXPECT_EQ(d.data, want);
}

TEST(DecodeBody, DamagedShapesAreReportedNotRead) {
  const Buffer old_file = Pattern(64, 9);
  struct Case {
    const char* what;
    Buffer tail;
  };
  // Copy operands are a 4-byte offset and a 2-byte length, low byte first. The second case starts
  // at 1,048,575 with length 2, one byte too far. In the third, 0xFFFFFFFF + 1 would wrap to 0 in
  // 32 bits and seem in range.
  const Case cases[] = {
      {"copy operands cut", {patch::CopyRecord, 0, 0, 0}},
      {"copy past the chunk", {patch::CopyRecord, 0xFF, 0xFF, 0x0F, 0x00, 0x02, 0x00}},
      {"copy offset huge", {patch::CopyRecord, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}},
      {"data length cut", {patch::DataRecord, 0x05}},
      {"data past the end", {patch::DataRecord, 0x05, 0x00, 1, 2}},
  };
  for (const auto& c : cases) {
    PatchBuilder p(64);
    p.bytes.insert(p.bytes.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Decode(p.bytes, old_file).status, patch::DecodeStatus::Damaged) << c.what;
  }
  // One byte short of the 156-byte header.
  EXPECT_EQ(Decode(Buffer(155, 0), old_file).status, patch::DecodeStatus::Damaged);
}

TEST(DecodeBody, ShortWriteIsReported) {
  struct Short final : patch::BlockOutput {
    // Claims one byte fewer than it was given; the empty case returns 0 because size() - 1 would
    // wrap around.
    std::size_t Write(patch::Bytes b) override { return b.empty() ? 0 : b.size() - 1; }
  } out;
  const Buffer old_file = Pattern(64, 9);
  PatchBuilder p(64);
  p.Copy(0, 10).End().Trailer();
  testing_support::MemoryChunkSource source(old_file);
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  EXPECT_EQ(testing_support::DecodeBody(p.bytes, source, out, *chunk), patch::DecodeStatus::WriteFailed);
}

}  // namespace
