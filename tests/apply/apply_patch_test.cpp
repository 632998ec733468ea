#include "apply/apply_patch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "words/player_lines.h"
#include "patch/content_hash.h"
#include "patch/version_record.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/memory_patch.h"
#include "support/patch_builder.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using apply::ApplyOutcome;
using apply::ApplyPatchFile;
using patch::kBlockSize;
using patch::kChunkSize;
using ts::Buffer;
using ts::PatchBuilder;
using ts::WithRecord;
using Lines = std::vector<std::string>;

// The lines the patcher logs for each outcome, as words has them.
Lines LinesOf(apply::ApplyStatus status, int system_error = 0) {
  return words::OutcomeLines({.status = status, .system_error = system_error});
}
const Lines kSuccess = LinesOf(apply::ApplyStatus::Patched);
const std::string kPatched = kSuccess.front();
const Lines kNotFound = LinesOf(apply::ApplyStatus::PatchNotFound);
const Lines kDamaged = LinesOf(apply::ApplyStatus::PatchDamaged);
const Lines kCannotOpen = LinesOf(apply::ApplyStatus::TargetNotOpened);
const Lines kCannotRead = LinesOf(apply::ApplyStatus::TargetUnreadable);
const Lines kWrongVersion = LinesOf(apply::ApplyStatus::WrongVersion);
const Lines kCannotWrite = LinesOf(apply::ApplyStatus::CannotWrite);
const Lines kCannotReplace = LinesOf(apply::ApplyStatus::CannotReplace);
const Lines kTooLarge = LinesOf(apply::ApplyStatus::CannotWrite, EFBIG);

// An outcome and the lines the patcher logs for it.
struct Outcome {
  bool succeeded;
  Lines lines;
};

Outcome Apply(const std::string& patch, const std::string& target) {
  const ApplyOutcome outcome = ApplyPatchFile(patch, target);
  return {outcome.Succeeded(), words::OutcomeLines(outcome)};
}

// Apply in a forked child: the lines go to the parent; true on success.
[[nodiscard]] bool ApplyInChild(const std::string& patch, const std::string& target, ts::PipeLog& log) {
  const Outcome run = Apply(patch, target);
  for (const std::string& line : run.lines) log.AddLine(line);
  return run.succeeded;
}

// A patch over three blocks and the new file it must give: an edit inside
// block 0, block 1 copied whole, and a shorter last block with new bytes.
struct Edit {
  Buffer patch;
  Buffer result;
};

Edit MakeEdit(const Buffer& old_file) {
  const Buffer inserted = ts::Pattern(500, 200);
  const Buffer tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  p.CopyRange(0, 1000).Data(inserted).CopyRange(1500, kBlockSize - 1500).Trailer();
  p.CopyRange(0, kBlockSize).Trailer();
  p.Copy(0, 1000).Data(tail).End().Trailer();

  Buffer result(old_file.begin(), old_file.begin() + 1000);
  result.insert(result.end(), inserted.begin(), inserted.end());
  result.insert(result.end(), old_file.begin() + 1500, old_file.begin() + 2 * kChunkSize);
  result.insert(result.end(), old_file.begin() + 2 * kChunkSize, old_file.begin() + 2 * kChunkSize + 1000);
  result.insert(result.end(), tail.begin(), tail.end());
  return {p.bytes, result};
}

mode_t NormalMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

class ApplyPatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    ts::WriteBytes(patch, edit.patch);
    ts::WriteBytes(target, old_file);
  }

  // Public: the table-driven cases set the files up through the fixture.
  ts::TempFolder dir;
  const std::string patch = dir / "tavok_vpk.bdf";
  const std::string target = dir / "tavok.vpk";
  const std::string temp = dir / "tavok.vpk.pth";
  const Buffer old_file = ts::Pattern(2 * kChunkSize + kChunkSize / 2, 1);
  const Edit edit = MakeEdit(old_file);
};

TEST_F(ApplyPatchTest, ReplacesTheTargetWithItsNewVersion) {
  const Outcome run = Apply(patch, target);
  EXPECT_TRUE(run.succeeded);
  EXPECT_EQ(run.lines, kSuccess);
  EXPECT_EQ(ts::ReadBytes(target), edit.result);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_vpk.bdf", "tavok.vpk"}));
  EXPECT_EQ(ts::ModeOf(target), NormalMode());
}

// Content that moved against the 1 MiB chunks (100 KiB put in near the
// start, 300 KiB taken out further on) comes in blocks of other lengths than
// 1 MiB; the patcher takes them as they come.
TEST_F(ApplyPatchTest, BlocksThatMoveWithTheContentGiveTheNewVersion) {
  const Buffer old_bytes = ts::RandomBytes(2 * kChunkSize + kChunkSize / 2, 3);
  Buffer new_bytes(old_bytes.begin(), old_bytes.begin() + 1000);
  new_bytes.insert(new_bytes.end(), 100 * 1024, 0x41);
  new_bytes.insert(new_bytes.end(), old_bytes.begin() + 1000, old_bytes.begin() + 1500000);
  new_bytes.insert(new_bytes.end(), old_bytes.begin() + 1800000, old_bytes.end());
  const Buffer moved = ts::MakePatch(old_bytes, new_bytes);
  // Far less than the 100 KiB that unmoved blocks would each carry again.
  ASSERT_LT(moved.size(), 2 * 100 * 1024u);
  ts::WriteBytes(patch, moved);
  ts::WriteBytes(target, old_bytes);
  const Outcome run = Apply(patch, target);
  EXPECT_TRUE(run.succeeded);
  EXPECT_EQ(run.lines, kSuccess);
  EXPECT_TRUE(ts::ReadBytes(target) == new_bytes);
}

// The new version keeps the old one's permission bits, whatever the umask
// would take, and is writable by its owner: a read-only target is replaced
// by a file with normal attributes.
TEST_F(ApplyPatchTest, NewVersionKeepsThePermissionBitsAndIsWritable) {
  struct Case {
    mode_t old_mode;
    mode_t new_mode;
  };
  const Case cases[] = {
      {0640, 0640}, {0600, 0600}, {0755, 0755}, {0664, 0664}, {0604, 0604}, {0444, 0644}, {0400, 0600}, {0555, 0755},
  };
  const mode_t umask_before = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "old mode 0" << c.old_mode);
    SetUp();
    ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    const Outcome run = Apply(patch, target);
    EXPECT_EQ(run.lines, kSuccess);
    EXPECT_EQ(ts::ReadBytes(target), edit.result);
    EXPECT_EQ(ts::ModeOf(target), c.new_mode);
  }
  ::umask(umask_before);
}

TEST_F(ApplyPatchTest, HeaderOnlyPatchGivesAnEmptyFile) {
  ts::WriteBytes(patch, PatchBuilder(static_cast<std::uint32_t>(old_file.size())).bytes);
  const Outcome run = Apply(patch, target);
  EXPECT_EQ(run.lines, kSuccess);
  EXPECT_TRUE(ts::ReadBytes(target).empty());
  EXPECT_FALSE(ts::fs::exists(temp));
}

// Past the old file's end the chunk reads as zeros, never as what an
// earlier chunk held.
TEST_F(ApplyPatchTest, CopiesPastTheOldEndGiveZeros) {
  const Buffer short_old = ts::Pattern(kChunkSize + 10, 6);
  ts::WriteBytes(target, short_old);
  PatchBuilder p(static_cast<std::uint32_t>(short_old.size()));
  p.CopyRange(0, kBlockSize).Trailer();
  p.Copy(0, 20).End().Trailer();
  p.Copy(kChunkSize - 5, 5).End().Trailer();
  ts::WriteBytes(patch, p.bytes);
  EXPECT_EQ(Apply(patch, target).lines, kSuccess);
  Buffer want = short_old;
  want.resize(short_old.size() + 10 + 5, 0);
  EXPECT_EQ(ts::ReadBytes(target), want);
}

TEST_F(ApplyPatchTest, SecondApplicationFindsTheFileAlreadyPatched) {
  ASSERT_TRUE(Apply(patch, target).succeeded);
  const Outcome again = Apply(patch, target);
  EXPECT_FALSE(again.succeeded);
  EXPECT_EQ(again.lines, kWrongVersion);
  EXPECT_EQ(ts::ReadBytes(target), edit.result);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_vpk.bdf", "tavok.vpk"}));
}

// Every way to fail leaves the target byte for byte as it was and no
// temporary file behind.
TEST_F(ApplyPatchTest, FailuresLeaveTheTargetUntouched) {
  struct Case {
    const char* what;
    std::function<void(ApplyPatchTest&)> setup;
    Lines lines;
  };
  const auto patch_bytes = [](Buffer bytes) { return [bytes](ApplyPatchTest& t) { ts::WriteBytes(t.patch, bytes); }; };
  const auto size = static_cast<std::uint32_t>(old_file.size());
  Buffer short_header = PatchBuilder(size).bytes;
  short_header.resize(patch::kHeaderSize - 1);
  PatchBuilder copy_outside(size);
  copy_outside.CopyRange(0, kChunkSize).Trailer().Copy(kChunkSize - 1, 2).End().Trailer();
  PatchBuilder data_outside(size);
  data_outside.CopyRange(0, kBlockSize).Trailer().U8(patch::DataRecord).U16(100).U32(0);
  PatchBuilder copy_cut(size);
  copy_cut.Copy(0, 10).U8(patch::CopyRecord).U16(0);

  const Case cases[] = {
      {"patch missing", [](ApplyPatchTest& t) { ts::fs::remove(t.patch); }, kNotFound},
      {"patch is a folder",
       [](ApplyPatchTest& t) {
         ts::fs::remove(t.patch);
         ts::fs::create_directory(t.patch);
       },
       kNotFound},
      {"empty patch", patch_bytes({}), kDamaged},
      {"patch shorter than its header", patch_bytes(short_header), kDamaged},
      {"magic is not bdf1", patch_bytes(PatchBuilder(size, 0x32666462).bytes), kDamaged},
      {"copy outside the chunk, after a full block", patch_bytes(copy_outside.bytes), kDamaged},
      {"data outside the patch, after a full block", patch_bytes(data_outside.bytes), kDamaged},
      {"copy operands cut off", patch_bytes(copy_cut.bytes), kDamaged},
      {"target missing", [](ApplyPatchTest& t) { ts::fs::remove(t.target); }, kCannotOpen},
      {"target is a folder",
       [](ApplyPatchTest& t) {
         ts::fs::remove(t.target);
         ts::fs::create_directory(t.target);
       },
       kCannotOpen},
      {"target is a named pipe",
       [](ApplyPatchTest& t) {
         ts::fs::remove(t.target);
         ::mkfifo(t.target.c_str(), 0644);
       },
       kCannotOpen},
      {"target one byte longer than the patch expects", patch_bytes(PatchBuilder(size - 1).bytes), kWrongVersion},
      {"temporary name taken by a folder",
       [](ApplyPatchTest& t) {
         ts::fs::create_directory(t.temp);
         ts::WriteBytes(t.temp + "/keep", {1});
       },
       kCannotWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setup(*this);
    const Buffer before = ts::ReadBytes(target);
    const auto names = dir.Names();
    const Outcome run = Apply(patch, target);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(ts::ReadBytes(target), before);
    EXPECT_EQ(dir.Names(), names);
    // Back to the common starting point for the next case.
    ts::fs::remove_all(patch);
    ts::fs::remove_all(target);
    ts::fs::remove_all(temp);
  }
}

// Sizes are compared whole: a target of 4 GiB and more never passes for
// the 32-bit size its low bits spell.
TEST_F(ApplyPatchTest, TargetOf4GiBAndMoreIsNotTheVersionMeant) {
  const std::uint64_t size = (std::uint64_t{1} << 32) + 100;
  ts::WriteBytes(patch, PatchBuilder(100).bytes);
  ASSERT_EQ(::truncate(target.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk used
  const Outcome run = Apply(patch, target);
  EXPECT_EQ(run.lines, kWrongVersion);
  EXPECT_EQ(ts::fs::file_size(target), size);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_vpk.bdf", "tavok.vpk"}));
}

// A ".pth" file left by an earlier run gives way; a link there is replaced,
// never followed.
TEST_F(ApplyPatchTest, StaleTemporaryFileIsReplaced) {
  const std::string elsewhere = dir / "elsewhere";
  ts::fs::create_directory(elsewhere);
  const std::string victim = elsewhere + "/victim";
  const Buffer victim_bytes = ts::Pattern(3 * kChunkSize, 9);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"plain, longer than the new file", [&] { ts::WriteBytes(temp, ts::Pattern(3 * kChunkSize, 4)); }},
      {"read-only",
       [&] {
         ts::WriteBytes(temp, {1, 2, 3});
         ::chmod(temp.c_str(), 0444);
       }},
      {"symbolic link to another file",
       [&] {
         ts::WriteBytes(victim, victim_bytes);
         ts::fs::create_symlink(victim, temp);
       }},
      {"dangling symbolic link", [&] { ts::fs::create_symlink(elsewhere + "/none", temp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ts::fs::remove(victim);
    c.make();
    const Outcome run = Apply(patch, target);
    EXPECT_EQ(run.lines, kSuccess);
    EXPECT_EQ(ts::ReadBytes(target), edit.result);
    EXPECT_FALSE(ts::fs::exists(ts::fs::symlink_status(temp)));
    EXPECT_EQ(ts::ModeOf(target), NormalMode());
    if (ts::fs::exists(victim)) {
      EXPECT_EQ(ts::ReadBytes(victim), victim_bytes);
    }
    EXPECT_FALSE(ts::fs::exists(elsewhere + "/none"));
  }
}

// ------------------------------------------------------------ version record

const Lines kAlreadyPatched = LinesOf(apply::ApplyStatus::AlreadyPatched);

// The player's case: a new version of the old one's size (100 bytes put in
// near the start, 100 taken out further on), so the size alone cannot tell
// them apart.
struct SameSizeUpdate {
  Buffer old_file = ts::Pattern(2 * kChunkSize + 300, 21);
  Buffer new_file;
  Buffer patch;
  SameSizeUpdate() {
    new_file = old_file;
    const Buffer inserted = ts::RandomBytes(100, 5);
    new_file.insert(new_file.begin() + 1000, inserted.begin(), inserted.end());
    new_file.erase(new_file.begin() + 600000, new_file.begin() + 600100);
    patch = ts::MakePatch(old_file, new_file);
  }
};

Buffer WithoutRecord(Buffer patch) {
  std::fill(patch.begin() + 8, patch.begin() + patch::kHeaderSize, 0);
  return patch;
}

// What the patcher does with each target, decided before anything takes the
// target's name; a failure leaves the folder as it was.
TEST(VersionRecord, TheTargetDecidesTheVerdict) {
  const SameSizeUpdate u;
  const auto record = patch::ReadVersionRecord(u.patch);
  ASSERT_TRUE(record.has_value());
  Buffer other_same_size = u.old_file;
  other_same_size[2 * kChunkSize + 10] ^= 0xFF;  // past the last block's copies: only the hash sees it
  Buffer altered_data = u.patch;
  const auto inserted_at = std::search(altered_data.begin() + patch::kHeaderSize, altered_data.end(),
                                       u.new_file.begin() + 1000, u.new_file.begin() + 1100);
  ASSERT_NE(inserted_at, altered_data.end());
  inserted_at[50] ^= 1;
  Buffer wrong_check = u.patch;
  wrong_check[70] ^= 1;
  patch::VersionRecord smaller = *record;
  smaller.new_size -= 1;

  struct Case {
    const char* what;
    Buffer patch;
    Buffer target;
    Lines lines;
    bool succeeded;
    Buffer after;  // the target afterwards
  };
  const Case cases[] = {
      {.what = "old version",
       .patch = u.patch,
       .target = u.old_file,
       .lines = kSuccess,
       .succeeded = true,
       .after = u.new_file},
      {.what = "new version already",
       .patch = u.patch,
       .target = u.new_file,
       .lines = kAlreadyPatched,
       .succeeded = true,
       .after = u.new_file},
      {.what = "another file of the old size",
       .patch = u.patch,
       .target = other_same_size,
       .lines = kWrongVersion,
       .succeeded = false,
       .after = other_same_size},
      {.what = "another size",
       .patch = u.patch,
       .target = ts::Pattern(5000, 3),
       .lines = kWrongVersion,
       .succeeded = false,
       .after = ts::Pattern(5000, 3)},
      {.what = "a new version cut short",
       .patch = u.patch,
       .target = Buffer(u.new_file.begin(), u.new_file.end() - 1),
       .lines = kWrongVersion,
       .succeeded = false,
       .after = Buffer(u.new_file.begin(), u.new_file.end() - 1)},
      {.what = "patch data altered",
       .patch = altered_data,
       .target = u.old_file,
       .lines = kDamaged,
       .succeeded = false,
       .after = u.old_file},
      {.what = "record says NEW is a byte shorter",
       .patch = WithRecord(u.patch, smaller),
       .target = u.old_file,
       .lines = kDamaged,
       .succeeded = false,
       .after = u.old_file},
      // Without a valid record the size is the only test, as for any maker's
      // patch: the new version is patched again.
      {.what = "no record, new version",
       .patch = WithoutRecord(u.patch),
       .target = u.new_file,
       .lines = kSuccess,
       .succeeded = true,
       .after = {}},
      {.what = "record failing its check, another file",
       .patch = wrong_check,
       .target = other_same_size,
       .lines = kSuccess,
       .succeeded = true,
       .after = {}},
      {.what = "no record, old version",
       .patch = WithoutRecord(u.patch),
       .target = u.old_file,
       .lines = kSuccess,
       .succeeded = true,
       .after = u.new_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::TempFolder dir;
    ts::WriteBytes(dir / "p.bdf", c.patch);
    ts::WriteBytes(dir / "tavok.vpk", c.target);
    const Outcome run = Apply(dir / "p.bdf", dir / "tavok.vpk");
    EXPECT_EQ(run.succeeded, c.succeeded);
    EXPECT_EQ(run.lines, c.lines);
    if (!c.after.empty()) {
      EXPECT_EQ(ts::ReadBytes(dir / "tavok.vpk"), c.after);
    }
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"p.bdf", "tavok.vpk"}));
  }
}

// A game file kept on another disk behind a link is patched there, the link
// stays; a link that leads nowhere is a target that cannot be opened.
TEST_F(ApplyPatchTest, TargetBehindALinkIsPatchedWhereItLeads) {
  const std::string disk = dir / "disk2";
  ts::fs::create_directory(disk);
  ts::fs::rename(target, disk + "/tavok.vpk");
  ts::fs::create_symlink("disk2/tavok.vpk", target);

  EXPECT_EQ(Apply(patch, target).lines, kSuccess);
  EXPECT_TRUE(ts::fs::is_symlink(target));
  EXPECT_EQ(ts::fs::read_symlink(target), "disk2/tavok.vpk");
  EXPECT_EQ(ts::ReadBytes(disk + "/tavok.vpk"), edit.result);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_vpk.bdf", "tavok.vpk", "disk2", "disk2/tavok.vpk"}));

  // The glossary is a copy, and is put where its link leads as well.
  ts::WriteBytes(dir / "dic.new", {1, 2, 3});
  ASSERT_TRUE(platform::CopyFileReplacing(dir / "dic.new", target).Copied());
  EXPECT_TRUE(ts::fs::is_symlink(target));
  EXPECT_EQ(ts::ReadBytes(disk + "/tavok.vpk"), (Buffer{1, 2, 3}));

  ts::fs::remove(disk + "/tavok.vpk");
  EXPECT_EQ(Apply(patch, target).lines, kCannotOpen);
  EXPECT_TRUE(ts::fs::is_symlink(target));
}

// Names are found as Windows finds them: the file meant keeps the name it
// has on disk, and no second file appears beside it.
TEST(ApplyPatchNames, FoundIgnoringLetterCase) {
  struct Case {
    const char* folder_on_disk;
    const char* target_on_disk;
    const char* patch_on_disk;
    const char* folder_asked;
    const char* target_asked;
    const char* patch_asked;
  };
  const Case cases[] = {
      {"Games", "Tavok.vpk", "TAVOK_VPK.BDF", "games", "tavok.vpk", "tavok_vpk.bdf"},
      {"タヴォク", "TAVOK.SCB", "Tavok_Scb.bdf", "タヴォク", "tavok.scb", "TAVOK_SCB.BDF"},
      {"ИГРА", "ÉTÉ.ＶＰＫ", "Σ.bdf", "игра", "été.ｖｐｋ", "σ.BDF"},
  };
  const Buffer old_file = ts::Pattern(kChunkSize + 77, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target_on_disk);
    ts::TempFolder dir;
    const std::string folder = dir / c.folder_on_disk;
    ts::fs::create_directory(folder);
    PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
    p.Copy(70, 7).Data({0xEE}).End().Trailer();
    ts::WriteBytes(folder + "/" + c.patch_on_disk, p.bytes);
    ts::WriteBytes(folder + "/" + c.target_on_disk, old_file);
    // A stale temporary file under yet another spelling is the one reused.
    ts::WriteBytes(folder + "/" + c.target_on_disk + ".PTH", {9, 9});
    const std::string asked = dir / c.folder_asked;

    const Outcome run = Apply(asked + "/" + c.patch_asked, asked + "/" + c.target_asked);
    EXPECT_EQ(run.lines, kSuccess);
    const Buffer want = {old_file[70], old_file[71], old_file[72], old_file[73],
                         old_file[74], old_file[75], old_file[76], 0xEE};
    EXPECT_EQ(ts::ReadBytes(folder + "/" + c.target_on_disk), want);
    const std::string f = c.folder_on_disk;
    EXPECT_EQ(dir.Names(), (std::set<std::string>{f, f + "/" + c.patch_on_disk, f + "/" + c.target_on_disk}));
  }
}

TEST(ApplyPatchNames, ExactSpellingWinsOverAnother) {
  ts::TempFolder dir;
  const Buffer old_file = {1, 2, 3};
  const Buffer other = {4, 5, 6};
  ts::WriteBytes(dir / "tavok.scb", old_file);
  ts::WriteBytes(dir / "TAVOK.SCB", other);
  PatchBuilder p(3);
  p.Copy(1, 2).End();
  ts::WriteBytes(dir / "p.bdf", p.bytes);
  EXPECT_EQ(Apply(dir / "p.bdf", dir / "tavok.scb").lines, kSuccess);
  EXPECT_EQ(ts::ReadBytes(dir / "tavok.scb"), (Buffer{2, 3}));
  EXPECT_EQ(ts::ReadBytes(dir / "TAVOK.SCB"), other);
}

// System calls that fail under ApplyPatchFile, injected in a forked child: each
// failure is reported, the target stays as it was and the temporary file goes.
TEST_F(ApplyPatchTest, SystemFailuresLeaveTheTargetUntouched) {
  struct Case {
    const char* what;
    std::function<bool()> inject;
    Lines lines;
  };
  const auto faults = [](std::vector<ts::SyscallFault> f) { return [f] { return ts::InstallSyscallFaults(f); }; };
  const auto patch_size = static_cast<std::uint32_t>(edit.patch.size());
  const Case cases[] = {
      {"short write: file size limit",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{64 * 1024, 64 * 1024};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       kTooLarge},
      {"short write: the last gathered write ends one byte early",
       [size = edit.result.size()] {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{size - 1, size - 1};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       kTooLarge},
      {"flush to disk fails", faults({{__NR_fsync, -1, 0, ts::FailWith(EIO)}}), kCannotWrite},
      {"rename fails", faults(ts::Each(ts::RenameCalls(), ts::FailWith(EACCES))), kCannotReplace},
      {"target read fails",
       faults({{__NR_read, 2, kChunkSize, ts::FailWith(EIO)}, {__NR_pread64, 2, kChunkSize, ts::FailWith(EIO)}}),
       kCannotRead},
      {"patch read fails", faults({{__NR_read, 2, patch_size, ts::FailWith(EIO)}}), kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog& log) {
      if (!c.inject()) return 3;
      return ApplyInChild(patch, target, log) ? 11 : 10;
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.exit_code, 10);
    EXPECT_EQ(child.lines, c.lines);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
    EXPECT_EQ(dir.Names(), names);
  }
}

// The target is read on a second thread; where none can be started (a
// process limit), the same work is done on the caller's.
TEST_F(ApplyPatchTest, PatchesWithoutASecondThread) {
  const std::vector<ts::SyscallFault> no_threads = {
      {__NR_clone, -1, 0, ts::FailWith(EAGAIN)},
#ifdef __NR_clone3
      {__NR_clone3, -1, 0, ts::FailWith(ENOSYS)},
#endif
  };
  const Buffer patches[] = {edit.patch, ts::MakePatch(old_file, edit.result)};
  for (const Buffer& bytes : patches) {
    SetUp();
    ts::WriteBytes(patch, bytes);
    const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog& log) {
      if (!ts::InstallSyscallFaults(no_threads)) return 3;
      return ApplyInChild(patch, target, log) ? 10 : 11;
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.exit_code, 10);
    EXPECT_EQ(child.lines, kSuccess);
    EXPECT_EQ(ts::ReadBytes(target), edit.result);
  }
}

// Killed at any step, the target's name holds the old or the new version
// whole, and the next run finishes the job.
TEST_F(ApplyPatchTest, KilledMidwayLeavesOldOrNewVersion) {
  struct Case {
    const char* what;
    std::vector<ts::SyscallFault> faults;
    bool new_version;
  };
  std::vector<ts::SyscallFault> after_rename = {{__NR_openat, 2, O_RDONLY | O_DIRECTORY | O_CLOEXEC, ts::kKillProcess}};
#ifdef __NR_open
  after_rename.push_back({__NR_open, 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC, ts::kKillProcess});
#endif
  const Case cases[] = {
      {.what = "at the first write", .faults = {{__NR_write, -1, 0, ts::kKillProcess}}, .new_version = false},
      {.what = "at the flush", .faults = {{__NR_fsync, -1, 0, ts::kKillProcess}}, .new_version = false},
      {.what = "at the rename", .faults = ts::Each(ts::RenameCalls(), ts::kKillProcess), .new_version = false},
      {.what = "after the rename, flushing the folder", .faults = after_rename, .new_version = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog& log) {
      if (!ts::InstallSyscallFaults(c.faults)) return 3;
      (void)ApplyInChild(patch, target, log);  // killed before it returns
      return 0;
    });
    EXPECT_FALSE(child.exited) << "exit code " << child.exit_code;
    EXPECT_EQ(child.signal, SIGSYS);
    EXPECT_EQ(ts::ReadBytes(target), c.new_version ? edit.result : old_file);

    const Outcome next = Apply(patch, target);
    EXPECT_EQ(next.lines, c.new_version ? kWrongVersion : kSuccess);
    EXPECT_EQ(ts::ReadBytes(target), edit.result);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_vpk.bdf", "tavok.vpk"}));
  }
}

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// The target is streamed through two chunks (one being decoded, one read
// ahead): memory grows by the patch and 2 MiB, not by the target's size.
TEST(ApplyPatchMemory, BoundedByThePatchWhateverTheTargetSize) {
  ts::TempFolder dir;
  const std::size_t blocks = 40;
  const Buffer old_file = ts::Pattern(blocks * kChunkSize, 5);
  PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
  for (std::size_t k = 0; k < blocks; ++k) p.CopyRange(0, kBlockSize).Trailer();
  ts::WriteBytes(dir / "p.bdf", p.bytes);
  ts::WriteBytes(dir / "t", old_file);

  const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog& log) {
    const long before = StatusKiB("VmRSS:");
    // Restarts the peak count here, so only ApplyPatchFile's growth is seen.
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) return 3;
    if (!ApplyInChild(dir / "p.bdf", dir / "t", log)) return 4;
    log.AddLine(std::to_string(StatusKiB("VmHWM:") - before));
    return 0;
  });
  if (child.exit_code == 3) GTEST_SKIP() << "no peak reset on this system";
  ASSERT_EQ(child.exit_code, 0);
  ASSERT_EQ(child.lines.size(), 3u);
  const long growth_kib = std::stol(child.lines[2]);
  EXPECT_LT(growth_kib, static_cast<long>(p.bytes.size() / 1024 + 2 * 1024 + 4096));
  EXPECT_EQ(ts::ReadBytes(dir / "t"), old_file);
}

}  // namespace
