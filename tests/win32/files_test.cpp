// The Win32 file layer on real files: the swap, file attributes, the
// delete filter, and names in Japanese.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/win32/file_path.h"
#include "platform/write_checks.h"
#include "support/name_cases.h"
#include "support/patch_builder.h"
#include "support/window_step.h"
#include "win32/small_update.h"
#include "win32/win32_support.h"
#include "words/player_lines.h"

namespace {

using namespace win32_testing;

// The attributes that matter here (the system may add "archive" of its own).
constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

using apply::ApplyStatus;
using platform::ForceDeleteFile;
using testing_support::WindowStep;
using Lines = std::vector<std::string>;

// Taken from the program's own table of lines, so the tests check which outcome is told and do not
// repeat its wording.
const Lines kPatchedLines = words::OutcomeLines({ApplyStatus::Patched});
const Lines kCannotReplace = words::OutcomeLines({ApplyStatus::CannotReplace});
const Lines kCannotWrite = words::OutcomeLines({ApplyStatus::CannotWrite});

// A target in a folder named with characters whose Shift-JIS second byte is
// 0x5C, and the patch that makes its new version.
class PatchFixture : public SmallUpdateTest {
 public:
  // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests can rely on the
  // folder being there.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The target lies in this folder, so it is made before the update is written.
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    WriteUpdate(patch, target);
  }

  // In Shift-JIS these two characters are 95 5C and 83 5C, and 5C is the backslash: code that
  // handled the path as bytes of that code page could split the name in the middle.
  const std::string folder = dir / "表ソ";
  const std::string patch = dir / "tavok_scb.bdf";
  const std::string target = folder + "\\タヴォク.scb";
};

// The swap clears a read-only mark and gives the new version normal
// attributes; a hidden or system target is left as it was, reported with the
// replace line, and no temporary file stays.
TEST_F(PatchFixture, TargetAttributesDecideTheSwap) {
  // `replaced` picks the set of expectations below: new version and success, or old version and
  // failure.
  struct Case {
    const char* what;
    DWORD attributes;
    bool replaced;
  };
  const Case cases[] = {
      {.what = "normal", .attributes = FILE_ATTRIBUTE_NORMAL, .replaced = true},
      {.what = "read-only", .attributes = FILE_ATTRIBUTE_READONLY, .replaced = true},
      {.what = "read-only and archive",
       .attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
       .replaced = true},
      {.what = "hidden", .attributes = FILE_ATTRIBUTE_HIDDEN, .replaced = false},
      {.what = "system", .attributes = FILE_ATTRIBUTE_SYSTEM, .replaced = false},
      {.what = "hidden, system and read-only",
       .attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
       .replaced = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left the file hidden, system or read-only, and Windows refuses to
    // overwrite such a file in the usual way. The old version is then written again, because a
    // swap may have put the new one there.
    SetAttributes(target, FILE_ATTRIBUTE_NORMAL);
    WriteBytes(target, old_file);
    SetAttributes(target, c.attributes);
    WindowStep step;
    const patcher::PatchResult result = step.ApplyPatch(patch, target);
    if (c.replaced) {
      // ApplyPatch gives 0 for success and -1 for failure; the lines in the window tell the
      // reason.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(step.Lines(), kPatchedLines);
      EXPECT_EQ(ReadBytes(target), new_file);
      // The mask leaves out the archive mark, which the system may set by itself.
      EXPECT_EQ(Attributes(target) & kMarks, 0u);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(step.Lines(), kCannotReplace);
      EXPECT_EQ(ReadBytes(target), old_file);
      // A refused swap must give back the marks as they were; in the last case that is all three,
      // read-only included.
      EXPECT_EQ(Attributes(target) & kMarks, c.attributes & kMarks);
    }
    // The new version is built under the target's name with ".pth" added, so this name must be
    // gone after success and failure alike.
    EXPECT_FALSE(Exists(target + ".pth"));
  }
}

// A stale temporary file from an earlier run: a plain one, read-only or
// not, is overwritten; a hidden or system one is someone else's and stays,
// and then the patch cannot be written.
TEST_F(PatchFixture, StaleTemporaryFile) {
  struct Case {
    const char* what;
    DWORD attributes;
    bool patched;
  };
  const Case cases[] = {
      {.what = "plain", .attributes = FILE_ATTRIBUTE_NORMAL, .patched = true},
      {.what = "read-only", .attributes = FILE_ATTRIBUTE_READONLY, .patched = true},
      {.what = "hidden", .attributes = FILE_ATTRIBUTE_HIDDEN, .patched = false},
      {.what = "system", .attributes = FILE_ATTRIBUTE_SYSTEM, .patched = false},
  };
  // Kept for comparison: where the stale file has to stay, it must still hold exactly these bytes
  // afterwards.
  const Buffer stale = Pattern(9999, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(target, old_file);
    // A file left hidden or read-only by the case before would refuse the write that follows. The
    // case's own marks go on after the bytes are in place.
    SetAttributes(target + ".pth", FILE_ATTRIBUTE_NORMAL);
    WriteBytes(target + ".pth", stale);
    SetAttributes(target + ".pth", c.attributes);
    if (c.patched) {
      WindowStep step;
      EXPECT_EQ(step.ApplyPatch(patch, target), 0);
      EXPECT_EQ(step.Lines(), kPatchedLines);
      EXPECT_EQ(ReadBytes(target), new_file);
      EXPECT_FALSE(Exists(target + ".pth"));
    } else {
      // What the file layer found, and then the window's lines for it.
      EXPECT_EQ(apply::ApplyPatchFile(patch, target).status, ApplyStatus::CannotCreate);
      // This is a second attempt on the same files, so it also shows that the refused one above
      // left them fit to be refused again in the same way.
      WindowStep step;
      EXPECT_EQ(step.ApplyPatch(patch, target), -1);
      EXPECT_EQ(step.Lines(), kCannotWrite);
      EXPECT_EQ(ReadBytes(target), old_file);
      EXPECT_EQ(ReadBytes(target + ".pth"), stale);
      EXPECT_EQ(Attributes(target + ".pth") & kMarks, c.attributes & kMarks);
    }
  }
}

// A target held open by another program past the wait for it cannot be
// swapped: the old version stays whole under its name and the failure is
// reported, naming the file (lock_wait_test.cpp has the waits).
TEST_F(PatchFixture, TargetInUseStaysWhole) {
  // Sharing only reading lets the patcher read the old version, but Windows then refuses others to
  // write, rename or delete the file, so the swap is the step that fails. CreateFileW reports
  // failure as INVALID_HANDLE_VALUE and not as null, hence FromCreateFile before the handle is
  // tested.
  const UniqueHandle holder(platform::win32::FromCreateFile(CreateFileW(
      Widen(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  ASSERT_TRUE(holder);
  // The file layer names the file through its hook...
  std::vector<std::string> still_held;
  // Only still_held is given; it collects the paths so that the test sees both the name and how
  // often it was told.
  const platform::WaitHooks hooks{
      .meanwhile = {}, .held = {}, .still_held = [&](const std::string& path) { still_held.push_back(path); }};
  EXPECT_EQ(apply::ApplyPatchFile(patch, target, {.wait = hooks}).status, ApplyStatus::CannotReplace);
  EXPECT_EQ(still_held, std::vector<std::string>{target});
  // ...and the window tells it after the reason.
  WindowStep step;
  EXPECT_EQ(step.ApplyPatch(patch, target), -1);
  // The order counts: first that the program is waiting, then the reason for the failure, last the
  // file that is still held.
  EXPECT_EQ(step.Lines(), (Lines{words::WaitingLine(), kCannotReplace.front(), words::StillHeldLine(target)}));
  EXPECT_EQ(ReadBytes(target), old_file);
  EXPECT_FALSE(Exists(target + ".pth"));
}

// The checks before writing ask the volume of a file deep in a folder named
// in Japanese: an ordinary drive takes a new version, and no drive has room
// for an exabyte, which is told with what is free.
TEST_F(PatchFixture, WriteChecksAskTheFilesVolume) {
  EXPECT_TRUE(platform::CheckWritable(target).Passed());
  // 2^32 bytes is one more than the largest file FAT32 can hold, so the test accepts either
  // answer, depending on the drive that holds the temporary folder.
  const platform::WriteCheck four_gib = platform::CheckFileSize(target, std::uint64_t{1} << 32);
  EXPECT_TRUE(four_gib.Passed() || four_gib.system_error == ERROR_FILE_TOO_LARGE);
  EXPECT_TRUE(platform::CheckFreeSpace(target, 5000).Passed());
  // 2^60 bytes, an exabyte.
  const platform::WriteCheck exabyte = platform::CheckFreeSpace(target, std::uint64_t{1} << 60);
  EXPECT_EQ(exabyte.system_error, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_GT(exabyte.free_bytes, 0u);
  // The code that CheckFreeSpace reports must be one that IsDiskFull recognises.
  EXPECT_TRUE(platform::IsDiskFull(exabyte.system_error));
}

TEST(ForceDeleteFile, AttributeFilterAndLiteralNames) {
  TempFolder dir;
  struct Entry {
    const char* name;
    DWORD attributes;
    bool folder;
  };
  // `entries` are put in the folder, `path` is what the call is asked to delete, and `left` is
  // what must remain.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string path;  // below the folder
    // True in these cases even where nothing is deleted: a file skipped for its marks or a name
    // not found is no failure. The next test has the false result.
    bool result;
    std::set<std::string> left;
  };
  // In the wildcard rows, "*.vpk" and "tavok.vp?" would both match tavok.vpk if the path were used
  // as a search pattern; the file must stay, because no file has that literal name.
  const Case cases[] = {
      {.what = "plain file",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_NORMAL, .folder = false}},
       .path = "tavok.vpk",
       .result = true,
       .left = {}},
      {.what = "read-only file",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_READONLY, .folder = false}},
       .path = "tavok.vpk",
       .result = true,
       .left = {}},
      {.what = "other letter case",
       .entries = {{.name = "Tavok.VPK", .attributes = FILE_ATTRIBUTE_ARCHIVE, .folder = false}},
       .path = "TAVOK.vpk",
       .result = true,
       .left = {}},
      {.what = "hidden file is skipped",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_HIDDEN, .folder = false}},
       .path = "tavok.vpk",
       .result = true,
       .left = {"tavok.vpk"}},
      {.what = "system file is skipped",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_SYSTEM, .folder = false}},
       .path = "tavok.vpk",
       .result = true,
       .left = {"tavok.vpk"}},
      {.what = "folder is skipped",
       .entries = {{.name = "tavok.vpk", .attributes = 0, .folder = true}},
       .path = "tavok.vpk",
       .result = true,
       .left = {"tavok.vpk"}},
      {.what = "nothing matches",
       .entries = {{.name = "tavok.scb", .attributes = FILE_ATTRIBUTE_NORMAL, .folder = false}},
       .path = "tavok.vpk",
       .result = true,
       .left = {"tavok.scb"}},
      {.what = "wildcards are plain characters",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_NORMAL, .folder = false},
                   {.name = "tavok.scb", .attributes = FILE_ATTRIBUTE_NORMAL, .folder = false}},
       .path = "*.vpk",
       .result = true,
       .left = {"tavok.vpk", "tavok.scb"}},
      {.what = "question mark too",
       .entries = {{.name = "tavok.vpk", .attributes = FILE_ATTRIBUTE_NORMAL, .folder = false}},
       .path = "tavok.vp?",
       .result = true,
       .left = {"tavok.vpk"}},
      {.what = "Japanese name",
       .entries = {{.name = "用語辞典.txt", .attributes = FILE_ATTRIBUTE_READONLY, .folder = false}},
       .path = "用語辞典.txt",
       .result = true,
       .left = {}},
      {.what = "missing folder", .entries = {}, .path = "none\\tavok.vpk", .result = true, .left = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Entry& e : c.entries) {
      // `attributes` is not used for a folder.
      if (e.folder) {
        CreateDirectoryW(Widen(dir / e.name).c_str(), nullptr);
      } else {
        WriteBytes(dir / e.name, {1, 2, 3});
        SetAttributes(dir / e.name, e.attributes);
      }
    }
    EXPECT_EQ(ForceDeleteFile(dir / c.path), c.result);
    EXPECT_EQ(dir.Names(), c.left);
    // The cases share one folder, so what is left goes before the next. Marks are cleared first,
    // since a read-only file cannot be deleted; then both deletions are tried, and the one that
    // does not suit the entry fails without harm.
    for (const std::string& name : dir.Names()) {
      SetAttributes(dir / name, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(Widen(dir / name).c_str());
      RemoveDirectoryW(Widen(dir / name).c_str());
    }
  }
}

// A match that cannot be deleted makes the result false and keeps its
// read-only mark.
TEST(ForceDeleteFile, FailedDeletionIsReportedAndKeepsTheFile) {
  TempFolder dir;
  const std::string file = dir / "tavok.exe";
  WriteBytes(file, {1});
  // Windows does not delete a read-only file, so the mark has to come off for the deletion. When
  // that fails, the mark must be found in place again.
  SetAttributes(file, FILE_ATTRIBUTE_READONLY);
  {
    // Open without delete sharing, so the deletion fails for as long as this handle lives, to the
    // end of the block.
    const UniqueHandle holder(platform::win32::FromCreateFile(CreateFileW(
        Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(ForceDeleteFile(file));
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(Attributes(file) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // The same call succeeds once the handle is closed, so the open handle was the reason for the
  // failure.
  EXPECT_TRUE(ForceDeleteFile(file));
  EXPECT_FALSE(Exists(file));
}

TEST(CopyFileReplacing, ReplacesPlainAndReadOnlyTargetsOnly) {
  TempFolder dir;
  const std::string source = dir / "tavokdic.new";
  const std::string target = dir / "用語辞典.txt";
  const Buffer old_text = Pattern(300, 3), new_text = Pattern(420, 4);
  WriteBytes(source, new_text);
  struct Case {
    const char* what;
    // 0 means that there is no target at all. That cannot be mistaken for a plain file, as
    // FILE_ATTRIBUTE_NORMAL is not 0.
    DWORD attributes;
    bool copied;
  };
  const Case cases[] = {
      {.what = "absent", .attributes = 0, .copied = true},
      {.what = "plain", .attributes = FILE_ATTRIBUTE_NORMAL, .copied = true},
      {.what = "read-only", .attributes = FILE_ATTRIBUTE_READONLY, .copied = true},
      {.what = "hidden", .attributes = FILE_ATTRIBUTE_HIDDEN, .copied = false},
      {.what = "system", .attributes = FILE_ATTRIBUTE_SYSTEM, .copied = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case without a target. The mark is cleared first so that a read-only file can be
    // deleted; in the first case there is no file, and both calls fail with no effect.
    SetAttributes(target, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(Widen(target).c_str());
    if (c.attributes != 0) {
      WriteBytes(target, old_text);
      SetAttributes(target, c.attributes);
    }
    EXPECT_EQ(platform::CopyFileReplacing(source, target).Copied(), c.copied);
    // A refused copy must leave the old text whole, not cut short or half written.
    EXPECT_EQ(ReadBytes(target), c.copied ? new_text : old_text);
    if (c.copied) {
      EXPECT_EQ(Attributes(target) & FILE_ATTRIBUTE_READONLY, 0u);
    }
    // Exactly these two names: no temporary file stays beside them, whether the copy was made or
    // refused.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavokdic.new", "用語辞典.txt"}));
  }
  // A missing source changes nothing.
  EXPECT_EQ(platform::CopyFileReplacing(dir / "none.new", target).status,
            platform::CopyOutcome::Status::SourceNotOpened);
  // The target from the last case is still listed, so the failed copy did not delete it, and no
  // file was made under the missing source's name.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavokdic.new", "用語辞典.txt"}));
}

TEST(OpenPlainFileForReading, OnlyFilesOnADisk) {
  TempFolder dir;
  WriteBytes(dir / "ファイル", {1, 2});
  CreateDirectoryW(Widen(dir / "folder").c_str(), nullptr);
  platform::File file = platform::OpenPlainFileForReading(dir / "ファイル");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), std::optional<std::uint64_t>(2));
  // NUL and CON are devices that Windows opens by name from any folder, so a successful open is
  // not enough to tell a file on a disk.
  for (const std::string& other : {dir / "folder", dir / "none", std::string("NUL"), std::string("CON")}) {
    EXPECT_FALSE(platform::OpenPlainFileForReading(other).IsOpen()) << other;
  }
  EXPECT_TRUE(platform::IsPlainFile(dir / "ファイル"));
  SetAttributes(dir / "ファイル", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(platform::IsPlainFile(dir / "ファイル"));  // a hidden file is still found
  EXPECT_FALSE(platform::IsPlainFile(dir / "folder"));
  EXPECT_FALSE(platform::IsPlainFile(dir / "none"));
}

TEST(NamesEqualIgnoringCase, AsTheFileSystemCompares) {
  for (const auto& c : testing_support::kNameCases) {
    // The two names are printed because a failure would otherwise show just true against false.
    EXPECT_EQ(platform::NamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace

namespace {

using platform::win32::FilePath;

TEST(FilePath, LongPathsTakeTheLongForm) {
  // 9 + 150 + 1 + 150 + 10 = 320 characters, over the 260 of MAX_PATH, while both folder names
  // stay under the 255 allowed for one name.
  const std::string deep = "C:\\Games\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\tavok.vpk";
  struct Case {
    const char* what;
    std::string path;
    std::wstring want;
  };
  const Case cases[] = {
      {"short", "C:\\Games\\タヴォク\\tavok.vpk", L"C:\\Games\\タヴォク\\tavok.vpk"},
      {"device", "NUL", L"NUL"},
      {"long", deep, L"\\\\?\\" + Widen(deep)},
      {"long with / and ..", "C:/Games/x/../" + deep.substr(9), L"\\\\?\\" + Widen(deep)},
      {"long on a share", "\\\\server\\share\\" + deep.substr(3),
       L"\\\\?\\UNC\\server\\share\\" + Widen(deep.substr(3))},
      {"long form already", "\\\\?\\" + deep, L"\\\\?\\" + Widen(deep)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.path), c.want) << c.what;
  }
}

// An install folder over 300 characters deep: patching, copying and
// deleting work there. (Wine does not hold paths to 260 characters as
// Windows does, so here this shows that nothing of ours cuts one short.)
TEST(FilePath, AGameFolderDeeperThanTheOldLimit) {
  TempFolder dir;
  // Names are added straight to this text, so it has to end in a backslash.
  std::string folder = dir.FolderText();
  // CreateDirectoryW makes one level at a time. Each adds 60 letters and a backslash, so five
  // levels come to 305 characters, whatever the length of the temporary folder's own path.
  for (char part : {'a', 'b', 'c', 'd', 'e'}) {
    folder += std::string(60, part) + "\\";
    ASSERT_TRUE(CreateDirectoryW(FilePath(folder).c_str(), nullptr)) << folder;
  }
  folder += "タヴォク\\";
  ASSERT_TRUE(CreateDirectoryW(FilePath(folder).c_str(), nullptr));
  // Guards the point of the test: a shorter path would pass without using the long form.
  ASSERT_GT(folder.size(), 300u);

  const Buffer old_file = Pattern(5000, 2);
  WriteBytes(dir / "tavok_vpk.bdf", SmallPatch(old_file));
  const std::string target = folder + "tavok.vpk";
  {
    // Opened with no sharing, so the block has to close this handle before the patch is applied,
    // or the target would count as in use.
    const UniqueHandle file(platform::win32::FromCreateFile(CreateFileW(
        FilePath(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    DWORD written = 0;
    ASSERT_TRUE(file && WriteFile(file.get(), old_file.data(), static_cast<DWORD>(old_file.size()), &written, nullptr));
  }
  EXPECT_TRUE(platform::IsPlainFile(target));
  WindowStep step;
  EXPECT_EQ(step.ApplyPatch(dir / "tavok_vpk.bdf", target), 0);
  EXPECT_EQ(step.Lines(), kPatchedLines);
  platform::File patched = platform::OpenPlainFileForReading(target);
  // The size of the new version, which shows that the target was really swapped under its long
  // name.
  EXPECT_EQ(patched.Size(), std::optional<std::uint64_t>(53));
  patched.Close();

  WriteBytes(dir / "tavokdic.new", {1, 2, 3});
  EXPECT_TRUE(platform::CopyFileReplacing(dir / "tavokdic.new", folder + "TavokDic.txt").Copied());
  EXPECT_TRUE(platform::IsPlainFile(folder + "TavokDic.txt"));
  EXPECT_TRUE(ForceDeleteFile(folder + "TavokDic.txt"));
  // Needed beside the result above, because ForceDeleteFile also gives true when it finds nothing
  // to delete.
  EXPECT_FALSE(platform::IsPlainFile(folder + "TavokDic.txt"));
  EXPECT_FALSE(platform::IsPlainFile(target + ".pth"));
}

}  // namespace
