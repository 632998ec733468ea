// Disks that refuse the new version: a full file system, a read-only or too
// small drive, and a folder the player may not write to. The patch must fail
// with its reason lines, the target must stay byte for byte as it was and no
// temporary file may remain. (A file-size limit and a folder in the
// temporary file's place are shown with the other ApplyPatchFile failures.)
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "words/player_lines.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/growing_update.h"
#include "support/loop_mount.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using patch::kBlockSize;
using patch::kChunkSize;
using ts::Buffer;
using ts::PatchBuilder;
using Lines = std::vector<std::string>;

using apply::ApplyStatus;

// The lines the player reads for each way a drive refuses, as the patcher
// words them.
const Lines kDiskFull = words::OutcomeLines({.status = ApplyStatus::CannotWrite, .system_error = ENOSPC});
const Lines kNotAllowed = words::OutcomeLines({.status = ApplyStatus::CannotCreate, .system_error = EACCES});
const Lines kCannotReplace = words::OutcomeLines({.status = ApplyStatus::CannotReplace});
const Lines kReadOnly = words::OutcomeLines({.status = ApplyStatus::NoRoom, .system_error = EROFS});
const Lines kReadOnlyNtfs =
    words::OutcomeLines({.status = ApplyStatus::NoRoom, .system_error = EROFS, .ntfs_drive = true});
const Lines kPatched = words::OutcomeLines({.status = ApplyStatus::Patched});

Lines DiskFullNeeding(std::uint64_t megabytes) {
  return words::OutcomeLines(
      {.status = ApplyStatus::NoRoom, .system_error = ENOSPC, .space_needed = megabytes * 1024 * 1024});
}

// A small tmpfs over a folder, unmounted when it goes.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& where, const std::string& options) : where_(where) {
    if (::mount("tavok-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = errno;
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return std::strerror(error_); }

 private:
  std::string where_;
  bool mounted_ = false;
  int error_ = 0;
};

// An old version of three chunks and a patch to a longer new one.
const Buffer kOldFile = ts::Pattern(3 * kChunkSize, 3);

Buffer GrowingPatch() {
  PatchBuilder p(static_cast<std::uint32_t>(kOldFile.size()));
  p.CopyRange(0, kBlockSize).Trailer();
  p.CopyRange(0, kBlockSize).Trailer();
  p.CopyRange(0, kBlockSize).Trailer();
  for (int i = 0; i < 4; ++i) p.Data(ts::Pattern(25000, static_cast<std::uint8_t>(i)));
  p.End().Trailer();
  return p.bytes;
}

TEST(FullDisk, PatchFailsAndLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    const char* options;
  };
  const Case cases[] = {
      // Target 3 MiB, patch one page: the new version runs out of room
      // after about 2 MiB.
      {"the disk fills while the new version is written", "size=5m,mode=0755"},
      // Room enough, but no inode left after the folder, target and patch.
      {"no file can be created", "size=16m,nr_inodes=3,mode=0755"},
  };
  const Buffer patch_bytes = GrowingPatch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::TempFolder dir;
    const std::string disk = dir / "disk";
    ts::fs::create_directory(disk);
    TmpfsMount mount(disk, c.options);
    if (!mount.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.error()
                   << "); run as root to test a disk that fills up";
    }
    const std::string patch = disk + "/tavok_vpk.bdf";
    const std::string target = disk + "/tavok.vpk";
    ts::WriteBytes(patch, patch_bytes);
    ts::WriteBytes(target, kOldFile);
    ASSERT_EQ(ts::ReadBytes(target), kOldFile) << "the disk is too small for the test's own files";
    const auto names = dir.Names();

    const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, target);
    EXPECT_FALSE(outcome.Succeeded());
    // A full disk is something the player can mend, so it is named.
    EXPECT_EQ(words::OutcomeLines(outcome), kDiskFull);
    EXPECT_EQ(ts::ReadBytes(target), kOldFile);
    EXPECT_EQ(dir.Names(), names);

    // The glossary is replaced by a copy, which must fail as cleanly and
    // name the room it needs, found before writing or when no file can be
    // made.
    EXPECT_EQ(words::CopyOutcomeLines(platform::CopyFileReplacing(target, patch)), DiskFullNeeding(3));
    EXPECT_EQ(ts::ReadBytes(patch), patch_bytes);
    EXPECT_EQ(dir.Names(), names);
  }
}

std::uint64_t FreeBytes(const std::string& path) {
  struct statvfs fs {};
  ::statvfs(path.c_str(), &fs);
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// A read-only drive is told before anything is written; an NTFS one, which
// Linux mounts read-only when Windows was hibernated, says what to do.
TEST(ReadOnlyDrive, NothingIsWrittenAndTheReasonIsTold) {
  const struct {
    const char* what;
    ts::LoopFileSystem fs;
    Lines lines;
  } cases[] = {
      {"ext4 remounted read-only", ts::Ext4(), kReadOnly},
      {"NTFS mounted read-only by ntfs-3g", ts::Ntfs(), kReadOnlyNtfs},
  };
  const Buffer old_file = ts::Pattern(2 * kChunkSize, 5);
  const Buffer patch_bytes = ts::Growing(old_file, 3).patch;
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ts::LoopMount drive(c.fs);
    if (!drive.mounted()) {
      std::cout << "not run: " << c.what << " (" << drive.why() << ")\n";
      continue;
    }
    ++run;
    const std::string patch = drive.path() + "/tavok_vpk.bdf";
    const std::string target = drive.path() + "/tavok.vpk";
    ts::WriteBytes(patch, patch_bytes);
    ts::WriteBytes(target, old_file);
    ASSERT_TRUE(drive.RemountReadOnly());
    const std::set<std::string> names = {"tavok_vpk.bdf", "tavok.vpk"};
    const auto on_drive = [&] {
      std::set<std::string> found;
      for (const auto& entry : ts::fs::directory_iterator(drive.path())) {
        if (entry.path().filename() != "lost+found") found.insert(entry.path().filename());
      }
      return found;
    };

    const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, target);
    EXPECT_EQ(outcome.status, apply::ApplyStatus::NoRoom);
    EXPECT_EQ(words::OutcomeLines(outcome), c.lines);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
    EXPECT_EQ(on_drive(), names);
    const platform::CopyOutcome copy = platform::CopyFileReplacing(patch, target);
    EXPECT_EQ(copy.status, platform::CopyOutcome::Status::NoRoom);
    EXPECT_EQ(words::CopyOutcomeLines(copy), c.lines);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
    EXPECT_EQ(on_drive(), names);
  }
  if (run == 0) GTEST_SKIP() << "no drive image can be mounted here: " << ts::LoopMount(ts::Ext4()).why();
}

// On a drive whose files cannot share blocks the new version needs all its
// size free; too little is told with the figure before anything is written.
TEST(TooSmallDrive, TheSpaceNeededIsToldBeforeWriting) {
  const struct {
    std::size_t new_blocks;
    Lines lines;
  } cases[] = {
      {8, kPatched},
      {24, DiskFullNeeding(24)},
  };
  const Buffer old_file = ts::Pattern(2 * kChunkSize, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_blocks);
    ts::LoopMount drive(ts::Ext4("16M"));
    if (!drive.mounted()) GTEST_SKIP() << "no small drive: " << drive.why();
    const std::string patch = drive.path() + "/tavok_vpk.bdf";
    const std::string target = drive.path() + "/tavok.vpk";
    ts::WriteBytes(patch, ts::Growing(old_file, c.new_blocks).patch);
    ts::WriteBytes(target, old_file);
    const std::uint64_t free_before = FreeBytes(drive.path());

    const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, target);
    EXPECT_EQ(words::OutcomeLines(outcome), c.lines);
    if (outcome.Succeeded()) continue;
    EXPECT_EQ(outcome.status, apply::ApplyStatus::NoRoom);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
    EXPECT_FALSE(ts::fs::exists(target + ".pth"));
    EXPECT_EQ(FreeBytes(drive.path()), free_before);
  }
}

// Where files share blocks the new version needs room for its changed part
// only: a 256 MiB file is patched with 24 MiB free. A change larger than the
// room fails as it is written, and names the most it needs: what it could
// not share.
TEST(SharedExtentsDrive, OnlyTheChangedPartNeedsRoom) {
  constexpr std::uint64_t kOldSize = 256 * kChunkSize;
  const struct {
    const char* what;
    std::size_t new_blocks;
    Lines lines;
  } cases[] = {
      {"one new block", 257, kPatched},
      // The 256 MiB shared before the write failed need no room.
      {"more new blocks than room", 256 + 40, DiskFullNeeding(40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ts::LoopMount drive(ts::Xfs("512M"));
    if (!drive.mounted()) GTEST_SKIP() << "no file system that shares extents: " << drive.why();
    const std::string patch = drive.path() + "/tavok_vpk.bdf";
    const std::string target = drive.path() + "/tavok.vpk";
    const ts::GrowingUpdate update = ts::Growing({}, c.new_blocks, kOldSize);
    ts::WriteBytes(patch, update.patch);
    // Zeros that take their room on the disk without being written.
    ASSERT_TRUE(ts::RunQuietly({"fallocate", "-l", std::to_string(kOldSize), target}));
    const std::uint64_t room = 24 * kBlockSize;
    ASSERT_GT(FreeBytes(drive.path()), room);
    ASSERT_TRUE(
        ts::RunQuietly({"fallocate", "-l", std::to_string(FreeBytes(drive.path()) - room), drive.path() + "/filler"}));
    ASSERT_LE(FreeBytes(drive.path()), room + kBlockSize);

    const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, target);
    EXPECT_EQ(words::OutcomeLines(outcome), c.lines);
    EXPECT_FALSE(ts::fs::exists(target + ".pth"));
    EXPECT_EQ(ts::fs::file_size(target), outcome.Succeeded() ? c.new_blocks * kBlockSize : kOldSize);

    // A copy shares all of its source's blocks but the last part: it fits
    // in the same little room.
    const std::string copy = drive.path() + "/copy";
    EXPECT_EQ(platform::CopyFileReplacing(target, copy).status, platform::CopyOutcome::Status::Copied);
    EXPECT_EQ(ts::fs::file_size(copy), ts::fs::file_size(target));
  }
}

// The folder belongs to someone else: run as root, the patch runs in a child
// that takes the identity of "nobody", since root may write anywhere.
constexpr uid_t kNobody = 65534;

class LockedFolder : public ::testing::Test {
 public:
  void SetUp() override {
    ts::fs::permissions(dir.path(), ts::fs::perms::owner_all | ts::fs::perms::group_read | ts::fs::perms::group_exec |
                                        ts::fs::perms::others_read | ts::fs::perms::others_exec);
    ts::fs::create_directory(game);
    ts::WriteBytes(patch, GrowingPatch());
    ts::WriteBytes(target, kOldFile);
    ::chmod(patch.c_str(), 0644);
    ::chmod(target.c_str(), 0644);
  }

  // ApplyPatchFile in a child, as "nobody" when the test runs as root; its
  // lines go to the parent.
  ts::ChildResult ApplyAsUser() {
    const bool as_root = ::geteuid() == 0;
    return ts::RunInChild([&](ts::PipeLog& log) {
      if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        return 3;
      }
      if (::access(target.c_str(), R_OK) != 0 || ::access(patch.c_str(), R_OK) != 0) return 4;
      const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, target);
      for (const std::string& line : words::OutcomeLines(outcome)) log.AddLine(line);
      return outcome.Succeeded() ? 11 : 10;
    });
  }

  ts::TempFolder dir;
  const std::string game = dir / "game";
  const std::string patch = game + "/tavok_vpk.bdf";
  const std::string target = game + "/tavok.vpk";
  const std::string temp = target + ".pth";
};

TEST_F(LockedFolder, PatchFailsAndLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    std::function<bool(LockedFolder&)> setup;  // false: cannot be set up here
    Lines lines;
  };
  const Case cases[] = {
      {"folder not writable", [](LockedFolder& t) { return ::chmod(t.game.c_str(), 0555) == 0; }, kNotAllowed},
      // An earlier run's temporary file that may not be removed is not
      // written through either.
      {"folder not writable, a stale temporary file in it",
       [](LockedFolder& t) {
         ts::WriteBytes(t.temp, {1, 2, 3});
         return ::chmod(t.temp.c_str(), 0666) == 0 && ::chmod(t.game.c_str(), 0555) == 0;
       },
       kNotAllowed},
      // A shared folder with the sticky bit: the new version can be written,
      // but another user's target may not be replaced.
      {"sticky folder, target owned by another user",
       [](LockedFolder& t) { return ::geteuid() == 0 && ::chmod(t.game.c_str(), 01777) == 0; }, kCannotReplace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.setup(*this)) {
      std::cout << "not run: " << c.what << " (needs a second user: run the test as root)\n";
      continue;
    }
    const auto names = dir.Names();
    const Buffer temp_before = ts::ReadBytes(temp);

    const ts::ChildResult child = ApplyAsUser();
    if (child.exit_code == 3) GTEST_SKIP() << "cannot take the identity of user " << kNobody << " here";
    if (child.exit_code == 4) {
      GTEST_SKIP() << "user " << kNobody << " cannot reach the temporary folder " << dir.path()
                   << "; set TMPDIR to a folder all users may enter";
    }
    EXPECT_EQ(child.exit_code, 10);
    EXPECT_EQ(child.lines, c.lines);
    EXPECT_EQ(ts::ReadBytes(target), kOldFile);
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ts::ReadBytes(temp), temp_before);

    ::chmod(game.c_str(), 0755);
    ts::fs::remove_all(game);
  }
}

}  // namespace
