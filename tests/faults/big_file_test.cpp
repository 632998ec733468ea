// A game file of 4 GiB or more: its size does not fit the header's 32-bit
// SourceSize, so the version record's 64-bit size is the one tested. Reading
// 4 GiB takes seconds, so this runs with the slow tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "patch/content_hash.h"
#include "patch/version_record.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using patch::kChunkSize;
using ts::Buffer;
using ts::PatchBuilder;
using ts::WithRecord;

using apply::ApplyPatchFile;
using apply::ApplyStatus;

// Its hash covers every byte, the tail that no block reads included.
TEST(BigFile, TargetOf4GiBAndMoreIsPatchedByItsVersionRecord) {
  ts::TempFolder dir;
  const std::uint64_t old_size = (std::uint64_t{1} << 32) + 100;
  ts::WriteBytes(dir / "big.dat", {});
  ASSERT_EQ(::truncate((dir / "big.dat").c_str(), static_cast<off_t>(old_size)), 0);  // sparse zeros
  patch::ContentHash zeros;
  const Buffer chunk(kChunkSize, 0);
  for (std::uint64_t left = old_size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
    zeros.Update(patch::Bytes(chunk).first(n));
    left -= n;
  }
  const Buffer new_file = {7, 7, 7, 0, 0};
  PatchBuilder p(static_cast<std::uint32_t>(old_size));
  p.Data({7, 7, 7}).Copy(0, 2).End().Trailer();
  ts::WriteBytes(dir / "p.bdf",
                 WithRecord(p.bytes, {old_size, new_file.size(), zeros.Final(), patch::ContentHash::Of(new_file)}));

  EXPECT_EQ(ApplyPatchFile(dir / "p.bdf", dir / "big.dat").status, ApplyStatus::Patched);
  EXPECT_EQ(ts::ReadBytes(dir / "big.dat"), new_file);
}

}  // namespace
