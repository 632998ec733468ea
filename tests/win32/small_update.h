// A small update of one game file for the tests of the Win32 file layer: a
// 5000-byte old version and the patch that makes the new one (50 bytes of
// the old version, then 3 of the patch's own).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/patch_builder.h"
#include "win32/win32_support.h"

namespace win32_testing {

// The patch that makes the new version out of `old_file`.
inline Buffer SmallPatch(const Buffer& old_file) {
  testing_support::PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  p.Copy(100, 50).Data({7, 7, 7}).End().Trailer();
  return p.bytes;
}

// A fresh folder, the old version and the new one; a fixture writes the
// patch and the old version where its tests want them with WriteUpdate.
class SmallUpdateTest : public ::testing::Test {
 protected:
  // Writes the patch to `patch_path` and the old version to `target_path`.
  void WriteUpdate(const std::string& patch_path, const std::string& target_path) const {
    WriteBytes(patch_path, SmallPatch(old_file));
    WriteBytes(target_path, old_file);
  }

  TempFolder dir;
  const Buffer old_file = Pattern(5000, 2);
  // What the patch makes of old_file.
  const Buffer new_file = [this] {
    Buffer bytes(53, 7);
    std::copy_n(old_file.begin() + 100, 50, bytes.begin());
    return bytes;
  }();
};

}  // namespace win32_testing
