// The checks made before a new version is written, on real drives: ext4
// and XFS images, NTFS through ntfs-3g and FAT32 where they can be mounted
// here, read-only and too small ones among them.
#include "platform/write_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/mount_table.h"
#include "support/loop_mount.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using platform::WriteCheck;

// This is 2^32 - 1 = 4,294,967,295 bytes, one less than 4 GiB: the most a 32-bit size can hold.
// The suffix keeps it 64 bits wide, so adding one gives 4 GiB and does not wrap to zero.
constexpr std::uint64_t kFatLargest = 0xFFFFFFFFull;

TEST(MountTable, TheDeviceLineNamesTheType) {
  // The lines have the layout of Linux's mountinfo. The third field is the device as major:minor,
  // and the type is the first field after the lone "-", however many optional fields stand before
  // it.
  const std::string table =
      "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      // Optional fields before the "-"; a mount point with an escaped space.
      "50 32 7:0 / /media/Windows\\040C rw,relatime shared:1 master:2 - fuseblk /dev/loop0 rw,user_id=0\n"
      "51 32 259:3 / /home rw - ext4 /dev/nvme0n1p3 rw\n"
      "52 32 0:55 / /mnt/sub rw - fuse.lowntfs-3g /dev/sdb1 rw\n"
      "53 32 7:1 / /mnt/cut rw";  // cut short: no type
  const struct {
    unsigned major, minor;
    std::string type;
  } cases[] = {
      {0, 24, "proc"}, {7, 0, "fuseblk"}, {259, 3, "ext4"}, {0, 55, "fuse.lowntfs-3g"}, {7, 1, ""}, {8, 1, ""},
  };
  // The last two cases both expect an empty type, for different reasons: 7:1 has a line that ends
  // before its "-", and 8:1 has no line at all.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::posix::MountTypeIn(table, c.major, c.minor), c.type) << c.major << ":" << c.minor;
  }
}

TEST(MountTable, NtfsDrivesByTheirTypes) {
  for (const char* type : {"ntfs3", "ntfs", "fuseblk", "fuseblk.ntfs-3g", "fuse.lowntfs-3g"}) {
    EXPECT_TRUE(platform::posix::IsNtfsMountType(type)) << type;
  }
  // Plain "fuse" and "fuse.sshfs" show that running through FUSE is not enough to count as NTFS.
  // The empty string is what MountTypeIn gives for a device it cannot find.
  for (const char* type : {"ext4", "vfat", "exfat", "fuse.sshfs", "fuse", "", "btrfs"}) {
    EXPECT_FALSE(platform::posix::IsNtfsMountType(type)) << type;
  }
}

TEST(LargestFileOn, OnlyFatSetsALimitAGameFileReaches) {
  const struct {
    const char* file_system;
    std::optional<std::uint64_t> largest;
  } cases[] = {
      // Linux's names, then Windows'.
      {"vfat", kFatLargest},  {"msdos", kFatLargest},  {"FAT32", kFatLargest},  {"FAT", kFatLargest},
      {"fat16", kFatLargest}, {"exfat", std::nullopt}, {"exFAT", std::nullopt}, {"NTFS", std::nullopt},
      {"ext4", std::nullopt}, {"xfs", std::nullopt},   {"", std::nullopt},
  };
  // Both spellings of exFAT contain "fat", so a search for that part of the name would wrongly
  // limit them. An unknown, empty name sets no limit.
  for (const auto& c : cases) EXPECT_EQ(platform::LargestFileOn(c.file_system), c.largest) << c.file_system;
}

// A drive of each kind with one file on it, or the reason it cannot be had.
struct Drive {
  // The tests choose the expected results by this text ("FAT32", "ntfs-3g"), so a renamed drive
  // needs its comparisons changed too.
  std::string name;
  std::unique_ptr<ts::LoopMount> mount;
  std::string file() const { return mount->path() + "/tavok.vpk"; }
};

Drive MountedWithAFile(const std::string& name, const ts::LoopFileSystem& fs) {
  Drive drive{name, std::make_unique<ts::LoopMount>(fs)};
  // The file has to be there: the checks pass for a missing one, so without it a refusal could
  // never be seen.
  if (drive.mount->mounted()) ts::WriteBytes(drive.file(), {1, 2, 3});
  return drive;
}

TEST(CheckFileSize, FatAloneRefusesAFileOf4GiB) {
  Drive drives[] = {MountedWithAFile("ext4", ts::Ext4()), MountedWithAFile("xfs", ts::Xfs()),
                    MountedWithAFile("ntfs-3g", ts::Ntfs()), MountedWithAFile("FAT32", ts::Fat32())};
  // A drive that cannot be mounted is reported and passed over. The test as a whole is skipped
  // only when this count stays at zero.
  int mounted = 0;
  for (const Drive& drive : drives) {
    if (!drive.mount->mounted()) {
      std::cout << "not run: " << drive.name << " (" << drive.mount->why() << ")\n";
      continue;
    }
    ++mounted;
    SCOPED_TRACE(drive.name);
    const bool fat = drive.name == "FAT32";
    // The size is only a number handed to the check; the file keeps its three bytes. FAT's limit
    // is inclusive, so exactly 4,294,967,295 passes everywhere.
    EXPECT_TRUE(platform::CheckFileSize(drive.file(), kFatLargest).Passed());
    const WriteCheck four_gib = platform::CheckFileSize(drive.file(), kFatLargest + 1);
    EXPECT_EQ(four_gib.Passed(), !fat);
    EXPECT_EQ(four_gib.system_error, fat ? EFBIG : 0);
    EXPECT_EQ(four_gib.largest_file, fat ? kFatLargest : 0);
  }
  if (mounted == 0) GTEST_SKIP() << "no drive image can be mounted here: " << drives[0].mount->why();
}

TEST(CheckWritable, AReadOnlyDriveIsToldAndNtfsNamed) {
  Drive drives[] = {MountedWithAFile("ext4", ts::Ext4()), MountedWithAFile("ntfs-3g", ts::Ntfs())};
  int mounted = 0;
  for (Drive& drive : drives) {
    if (!drive.mount->mounted()) {
      std::cout << "not run: " << drive.name << " (" << drive.mount->why() << ")\n";
      continue;
    }
    ++mounted;
    SCOPED_TRACE(drive.name);
    const bool ntfs = drive.name == "ntfs-3g";
    // The same file must pass before the remount, so that the failure after it can only come from
    // the drive being read-only.
    EXPECT_TRUE(platform::CheckWritable(drive.file()).Passed());
    ASSERT_TRUE(drive.mount->RemountReadOnly());
    const WriteCheck read_only = platform::CheckWritable(drive.file());
    EXPECT_EQ(read_only.system_error, EROFS);
    // Both drives give the same error, so this flag alone tells the NTFS one apart.
    EXPECT_EQ(read_only.ntfs, ntfs);
  }
  if (mounted == 0) GTEST_SKIP() << "no drive image can be mounted here: " << drives[0].mount->why();
}

TEST(CheckFreeSpace, ASmallDriveTellsWhatIsFree) {
  ts::LoopMount small(ts::Ext4("16M"));
  if (!small.mounted()) GTEST_SKIP() << "no small drive: " << small.why();
  const std::string file = small.path() + "/tavok.vpk";
  ts::WriteBytes(file, {1, 2, 3});
  EXPECT_TRUE(platform::CheckFreeSpace(file, 1024 * 1024).Passed());
  // 64 MiB cannot fit on an image of 16 MiB, whatever the file system takes for itself.
  const WriteCheck full = platform::CheckFreeSpace(file, 64 * 1024 * 1024);
  EXPECT_EQ(full.system_error, ENOSPC);
  // The bounds follow from the setup: 1 MiB has just passed the check, and no more than the whole
  // 16 MiB image can be free.
  EXPECT_GT(full.free_bytes, 1024u * 1024);
  EXPECT_LT(full.free_bytes, 16u * 1024 * 1024);
}

// A check that cannot be made passes: the write tells then.
TEST(WriteChecks, AMissingFilePasses) {
  ts::TempFolder dir;
  const std::string none = dir / "none";
  EXPECT_TRUE(platform::CheckWritable(none).Passed());
  // With the largest possible number, a pass cannot come from the size being small enough, only
  // from the file being missing.
  EXPECT_TRUE(platform::CheckFileSize(none, UINT64_MAX).Passed());
  EXPECT_TRUE(platform::CheckFreeSpace(none, UINT64_MAX).Passed());
}

}  // namespace
