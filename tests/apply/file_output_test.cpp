// The new version written with shared extents (XFS) and written in full
// (the ordinary disk) must be the same bytes, whatever the copies look like.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "apply/file_output.h"
#include "patch/decode.h"
#include "support/memory_patch.h"
#include "support/patch_builder.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "support/loop_mount.h"

namespace {

namespace ts = testing_support;
using patch::kBlockSize;
using patch::kChunkSize;
using ts::Buffer;
using ts::PatchBuilder;

using apply::FileOutput;

Buffer Decode(const Buffer& patch, const Buffer& old_file) {
  ts::MemoryChunkSource source(old_file);
  ts::VectorOutput out;
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  EXPECT_EQ(ts::DecodeBody(patch, source, out, *chunk), patch::DecodeStatus::Ok);
  return std::move(out.data);
}

// The bytes of `path` that share their disk blocks with another file.
std::uint64_t SharedBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr unsigned kExtents = 512;
  std::vector<std::uint8_t> space(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  std::uint64_t shared = 0;
  std::uint64_t start = 0;
  for (;;) {
    auto* map = reinterpret_cast<fiemap*>(space.data());
    *map = {};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
      start = e.fe_logical + e.fe_length;
    }
    if (last) break;
  }
  ::close(fd);
  return shared;
}

// Decodes `patch` through a FileOutput from `old_path` into `new_path`.
std::uint64_t DecodeIntoFile(const Buffer& patch, const Buffer& old_bytes, const std::string& old_path,
                             const std::string& new_path) {
  platform::File old_file(::open(old_path.c_str(), O_RDONLY | O_CLOEXEC));
  platform::File out(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  EXPECT_TRUE(old_file.IsOpen() && out.IsOpen());
  std::vector<std::uint8_t> gather(256 * 1024);
  FileOutput output(out, old_file, old_bytes.size(), gather);
  ts::MemoryChunkSource source(old_bytes);
  auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  EXPECT_EQ(ts::DecodeBody(patch, source, output, *chunk), patch::DecodeStatus::Ok);
  EXPECT_TRUE(output.Flush());
  EXPECT_TRUE(out.Close());
  return output.shared_bytes();
}

struct Case {
  const char* what;
  Buffer old_file;
  Buffer patch;
  bool shares;  // whole blocks end up shared on XFS
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const Buffer old3 = ts::RandomBytes(3 * kChunkSize + 1234, 1);
  {
    // Edits in place; the last block short and ending mid-block.
    PatchBuilder p(static_cast<std::uint32_t>(old3.size()));
    p.CopyRange(0, 300000).Data(ts::RandomBytes(50, 2)).CopyRange(300050, kBlockSize - 300050).Trailer();
    p.CopyRange(0, kBlockSize).Trailer();
    p.CopyRange(0, 70000).Data({1, 2, 3}).CopyRange(70003, kBlockSize - 70003).Trailer();
    p.Copy(0, 1000).Data(ts::RandomBytes(10, 3)).End().Trailer();
    cases.push_back({.what = "edits in place, a run across blocks, a short last block",
                     .old_file = old3,
                     .patch = p.bytes,
                     .shares = true});
  }
  {
    // Everything moves 100 bytes on: no old block lies where a new one does.
    PatchBuilder p(static_cast<std::uint32_t>(old3.size()));
    for (int k = 0; k < 3; ++k) p.Data(ts::RandomBytes(100, 4 + k)).CopyRange(0, kBlockSize - 100).Trailer();
    p.Copy(5, 900).End().Trailer();
    cases.push_back({.what = "every block shifted", .old_file = old3, .patch = p.bytes, .shares = false});
  }
  {
    // The new file is longer: copies run past the old end into zeros.
    const Buffer old_short = ts::RandomBytes(kChunkSize + kChunkSize / 2 + 77, 8);
    PatchBuilder p(static_cast<std::uint32_t>(old_short.size()));
    p.CopyRange(0, kBlockSize).Trailer();
    p.CopyRange(0, kBlockSize).Trailer();
    p.CopyRange(4096, 200000).Data({9}).End().Trailer();
    cases.push_back({.what = "copies past the old end", .old_file = old_short, .patch = p.bytes, .shares = true});
  }
  {
    // Runs whose ends fall inside blocks, and old bytes copied out of order;
    // twelve new bytes bring old and new places back in step.
    PatchBuilder p(static_cast<std::uint32_t>(old3.size()));
    p.CopyRange(10, 9000).CopyRange(9010, 60000).Data(ts::RandomBytes(12, 5)).CopyRange(69012, 300000);
    p.CopyRange(500000, 40000).CopyRange(0, kBlockSize - 409012).Trailer();
    p.Copy(3, 3).End().Trailer();
    cases.push_back(
        {.what = "unaligned runs and copies out of order", .old_file = old3, .patch = p.bytes, .shares = true});
  }
  return cases;
}

TEST(SharedExtents, SharedAndWrittenNewVersionsAreTheSame) {
  ts::LoopMount xfs(ts::Xfs());
  if (!xfs.mounted()) GTEST_SKIP() << "no file system that shares extents: " << xfs.why();
  ts::TempFolder ordinary;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Buffer want = Decode(c.patch, c.old_file);
    for (const std::string& folder : {xfs.path(), ordinary.path().string()}) {
      SCOPED_TRACE(folder);
      const std::string target = folder + "/tavok.vpk";
      ts::WriteBytes(target, c.old_file);
      ts::WriteBytes(folder + "/p.bdf", c.patch);
      ASSERT_TRUE(apply::ApplyPatchFile(folder + "/p.bdf", target).Succeeded());
      EXPECT_EQ(ts::ReadBytes(target), want);
    }
  }
}

// Sharing seen while the old file still exists, through the output itself.
TEST(SharedExtents, AlignedCopiesAreSharedAndShiftedOnesWritten) {
  ts::LoopMount xfs(ts::Xfs());
  if (!xfs.mounted()) GTEST_SKIP() << "no file system that shares extents: " << xfs.why();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string old_path = xfs.path() + "/old";
    const std::string new_path = xfs.path() + "/new";
    ts::WriteBytes(old_path, c.old_file);
    ::unlink(new_path.c_str());
    const std::uint64_t shared = DecodeIntoFile(c.patch, c.old_file, old_path, new_path);
    EXPECT_EQ(ts::ReadBytes(new_path), Decode(c.patch, c.old_file));
    if (c.shares) {
      EXPECT_GE(shared, 256u * 1024);
      EXPECT_GE(SharedBytes(new_path), shared);
    } else {
      EXPECT_EQ(shared, 0u);
      EXPECT_EQ(SharedBytes(new_path), 0u);
    }
  }
}

// The old file on another file system: sharing is refused and the bytes are
// written instead, with the same result.
TEST(SharedExtents, RefusedSharingFallsBackToWriting) {
  ts::LoopMount xfs(ts::Xfs());
  if (!xfs.mounted()) GTEST_SKIP() << "no file system that shares extents: " << xfs.why();
  ts::TempFolder ordinary;
  const Case c = Cases().front();
  const std::string old_path = ordinary / "old";
  const std::string new_path = xfs.path() + "/new";
  ts::WriteBytes(old_path, c.old_file);
  EXPECT_EQ(DecodeIntoFile(c.patch, c.old_file, old_path, new_path), 0u);
  EXPECT_EQ(ts::ReadBytes(new_path), Decode(c.patch, c.old_file));
}

}  // namespace
