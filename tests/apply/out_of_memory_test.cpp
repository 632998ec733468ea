// A step that cannot have the few MiB it works in fails with an outcome of
// its own, the target as it was and no temporary file left. This program
// replaces the array forms of operator new and delete (all of them, so every
// array is taken and given back the same way), which lets a test refuse
// large arrays for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "apply/apply_patch.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace {

// While set, arrays of a MiB and more cannot be had.
std::atomic<bool> refuse_large_arrays{false};
constexpr std::size_t kLarge = 1024 * 1024;

void* AllocateArray(std::size_t size) {
  if (refuse_large_arrays && size >= kLarge) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new[](std::size_t size) {
  void* p = AllocateArray(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateArray(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace ts = testing_support;

TEST(OutOfMemory, TheStepFailsAndLeavesTheTargetAsItWas) {
  ts::TempFolder dir;
  const ts::Buffer old_file = ts::Pattern(5000, 2);
  ts::PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  p.Copy(100, 50).Data({7, 7, 7}).End().Trailer();
  ts::WriteBytes(dir / "tavok_exe.bdf", p.bytes);
  ts::WriteBytes(dir / "tavok.exe", old_file);

  refuse_large_arrays = true;
  const apply::ApplyOutcome outcome = apply::ApplyPatchFile(dir / "tavok_exe.bdf", dir / "tavok.exe");
  refuse_large_arrays = false;
  EXPECT_EQ(outcome.status, apply::ApplyStatus::OutOfMemory);
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_EQ(ts::ReadBytes(dir / "tavok.exe"), old_file);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_exe.bdf", "tavok.exe"}));

  // With the memory back, the same step patches the file.
  EXPECT_EQ(apply::ApplyPatchFile(dir / "tavok_exe.bdf", dir / "tavok.exe").status, apply::ApplyStatus::Patched);
}

}  // namespace
