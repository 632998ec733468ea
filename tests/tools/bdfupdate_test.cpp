// The bdfupdate command: the update folder it makes, its table, and that a
// failed run leaves no file of the update behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/update.h"
#include "support/file_contents.h"
#include "support/game_versions.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Buffer = std::vector<std::uint8_t>;
using ts::ReadBytes;
using ts::ToolRun;
using ts::WriteBytes;

// Lays out what a release needs: the game in a released and a new version, release notes, and an
// unpacked download with a program and a library in a subfolder. The tool runs inside that folder
// with bare names, and the tests compare the update it makes with these sources or check that a
// failed run added no file.
class BdfupdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ts::ToolPath("bdfupdate");
    ASSERT_FALSE(tool_.empty()) << "TAVOK_BIN is not set";
    // Both installations come from one pair of versions; the last argument of WriteInstallation
    // picks the side.
    const auto versions = ts::TwoGameVersions();
    ts::WriteInstallation(dir_ / "released", versions, false);
    ts::WriteInstallation(dir_ / "new", versions, true);
    WriteBytes(dir_ / "notes.txt", Text("release notes\n"));
    // An unpacked download: a program and a folder of its libraries.
    fs::create_directories(dir_ / "download/tavok-patcher/lib");
    WriteBytes(dir_ / "download/tavok-patcher/tavok-patcher", Text("#!/bin/sh\n"));
    // Marks the program executable, so that a copy losing its permissions can be told from a
    // faithful one.
    fs::permissions(dir_ / "download/tavok-patcher/tavok-patcher", fs::perms::owner_exec, fs::perm_options::add);
    WriteBytes(dir_ / "download/tavok-patcher/lib/libx.so", Text("lib"));
    fs::create_directory(dir_ / "empty");
  }

  static Buffer Text(const std::string& s) { return Buffer(s.begin(), s.end()); }

  ToolRun Run(const std::vector<std::string>& args) { return ts::RunTool(tool_, args, dir_); }

  // Every file below `folder`, by its path relative to it.
  static std::vector<std::string> Files(const fs::path& folder) {
    // Lists files at any depth but not the folders themselves, so an empty folder does not show.
    // Sorted, since the iterator promises no order.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string tool_;
  ts::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
};

TEST_F(BdfupdateCommand, MakesAndProvesTheUpdateFolder) {
  // The arguments are the released game, the new game, the notes, the output folder and, if
  // wanted, a download. `update` does not exist yet; the tool makes it.
  const ToolRun o = Run({"released", "new", "notes.txt", "update", "download"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // A supplied file per row of the update, the release notes and the download.
  std::vector<std::string> expected = {"tavok-patcher/lib/libx.so", "tavok-patcher/tavok-patcher",
                                       std::string(game::kReleaseNotes)};
  // Every row supplies a file, whether as a patch or in another form.
  for (const game::UpdateFile& row : game::kUpdateFiles) expected.emplace_back(row.supplied_file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(dir_ / "update"), expected);
  EXPECT_EQ(ReadBytes(dir_ / "update" / game::kGlossary.supplied_file), Text("new words"));
  // The notes were given as `notes.txt` and are stored under the fixed name of the update.
  EXPECT_EQ(ReadBytes(dir_ / "update" / game::kReleaseNotes), Text("release notes\n"));
  EXPECT_NE(fs::status(dir_ / "update/tavok-patcher/tavok-patcher").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  // Each patch, applied by bdfpatch to the released file, gives the new one.
  for (const game::UpdateFile& row : game::kUpdateFiles) {
    // Rows supplied in another way have no patch to apply.
    if (row.supply != game::Supply::Patch) continue;
    SCOPED_TRACE(row.game_file);
    // bdfpatch replaces its target, so it gets a copy and the released file stays whole for the
    // later run. copy_file throws when the destination exists, which is why each round ends by
    // removing `target`.
    fs::copy_file(dir_ / "released" / row.game_file, dir_ / "target");
    const ToolRun applied =
        ts::RunTool(ts::ToolPath("bdfpatch"), {"update/" + std::string(row.supplied_file), "target"}, dir_);
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(ReadBytes(dir_ / "target"), ReadBytes(dir_ / "new" / row.game_file));
    fs::remove(dir_ / "target");
  }

  // The table: a header and one row per game file; the program did not change.
  std::vector<std::string> lines;
  // Cuts the output at each newline. For "a\nb\n" it takes "a" from 0 to 1 and "b" from 2 to 3,
  // then finds no newline from 4 on and stops. Text after the last newline would not count as a
  // line.
  for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(o.out.substr(at, end - at));
  }
  // Fatal, because the checks below index rows 1 to 3 directly.
  ASSERT_EQ(lines.size(), 4u) << o.out;
  // Taken from the patch on disk, so the table has to agree with what was really written.
  const std::string patch_size = std::to_string(fs::file_size(dir_ / "update" / game::kVoiceArchive.supplied_file));
  EXPECT_EQ(lines[1].rfind(game::kVoiceArchive.game_file, 0), 0u) << lines[1];
  // The spaces on both sides keep the number from matching inside a longer one.
  EXPECT_NE(lines[1].find(" 2500000 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" 2600000 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" " + patch_size + " "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("patched a copy: the new file"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("patched a copy: the new file"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].rfind(game::kScenario.game_file, 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind(game::kExecutable.game_file, 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("unchanged"), std::string::npos) << lines[3];

  // Quiet: nothing said; an empty output folder is taken.
  fs::create_directory(dir_ / "again");
  // No download this time, and a single thread: the patches must still equal those of the first
  // run byte for byte.
  const ToolRun quiet = Run({"-q", "--threads", "1", "released", "new", "notes.txt", "again"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  for (const game::UpdateFile& row : game::kUpdateFiles) {
    if (row.supply != game::Supply::Patch) continue;
    EXPECT_EQ(ReadBytes(dir_ / "again" / row.supplied_file), ReadBytes(dir_ / "update" / row.supplied_file))
        << row.supplied_file;
  }
}

// Status 2 is a wrong command line and status 1 an input or output that cannot be used. Most cases
// name `out` as the output, a folder that must not exist after any of them.
TEST_F(BdfupdateCommand, FailsInOneLineAndLeavesNothingHalfWritten) {
  fs::create_directory(dir_ / "partial");
  // Every game file but the program.
  for (const game::UpdateFile& row : game::kUpdateFiles) {
    // Leaving out just the executable gives a folder that has the other game files, so the message
    // has to name the one missing file and not refuse the folder as a whole.
    if (row.game_file != game::kExecutable.game_file) {
      fs::copy_file(dir_ / "new" / row.game_file, dir_ / "partial" / row.game_file);
    }
  }
  fs::create_directory(dir_ / "full");
  // One file is enough to make the output folder count as not empty; it must still be there after
  // the refusal.
  WriteBytes(dir_ / "full/kept", Text("kept"));
  // A download holding a file of the update's own: found only once the
  // patches are made and proved.
  fs::create_directory(dir_ / "clashing");
  WriteBytes(dir_ / "clashing" / game::kReleaseNotes, Text("other notes"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"released", "new", "notes.txt"}, 2, "missing arguments"},
      {{"--threads=0", "released", "new", "notes.txt", "out"}, 2, "--threads takes"},
      {{"missing", "new", "notes.txt", "out"}, 1, "'missing' is no folder"},
      {{"released", "empty", "notes.txt", "out"}, 1, "'empty' is not an installation of the game"},
      {{"released", "partial", "notes.txt", "out"}, 1, "'partial/tavok.exe' is missing"},
      {{"released", "new", "missing.txt", "out"}, 1, "the release notes 'missing.txt' are no file"},
      {{"released", "new", "notes.txt", "full"}, 1, "the output folder 'full' is not empty"},
      {{"released", "new", "notes.txt", "notes.txt"}, 1, "'notes.txt' is a file, not a folder"},
      {{"released", "new", "notes.txt", "out", "notes.txt"}, 1, "the download 'notes.txt' is no folder"},
      {{"released", "new", "notes.txt", "out", "clashing"}, 1, "has the name of a file already in the update"},
  };
  // Taken once before the loop, so a file left by one case fails that case and those after it.
  const auto before = Files(dir_);
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("bdfupdate" + line);
    const ToolRun o = Run(c.args);
    EXPECT_EQ(o.exit_code, c.status);
    const std::string first = o.err.substr(0, o.err.find('\n'));
    EXPECT_EQ(first.rfind("bdfupdate: ", 0), 0u) << o.err;
    EXPECT_NE(first.find(c.says), std::string::npos) << o.err;
    // A wrong command line may print more after its first line, so the count is checked for status
    // 1 alone.
    if (c.status == 1) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(o.out, "");
    // Files leaves folders out, so an empty `out` left behind would escape the comparison below.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_EQ(Files(dir_), before);
  }
}

}  // namespace
