/*
 * Checks how Windows install paths become native paths inside a Wine prefix, and how the install
 * record is read from that prefix's user.reg. The fixture builds a small prefix on disk before
 * each test. One test passes the prefix straight to the path mapping, while the record tests
 * select it through WINEPREFIX or HOME and rewrite user.reg before reading. Environment changes
 * are process-wide and outlast a test, so a test that depends on these variables has to set them
 * itself first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/game.h"
#include "platform/wine/drive_mapping.h"
#include "platform/services.h"
#include "support/other_case.h"
#include "support/user_reg_text.h"
#include "support/default_prefix.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using testing_support::RecordLine;

// A Wine prefix in a temporary folder: drive C: linked as Wine links it,
// holding an installed game in mixed-case folders.
class WinePrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. With an empty root, the paths below
    // would be relative to the working directory.
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path();
    prefix_ = (root_ / "prefix").string();
    fs::create_directories(root_ / "prefix" / "dosdevices");
    fs::create_directories(root_ / "prefix" / "drive_c" / "Games" / "タヴォク");
    // The target is relative to dosdevices, so the link still resolves after the whole prefix is
    // renamed, which a later test does.
    fs::create_directory_symlink("../drive_c", root_ / "prefix" / "dosdevices" / "c:");
    std::ofstream(root_ / "prefix" / "drive_c" / "Games" / "タヴォク" / "Tavok.vpk") << "vpk";
    game_ = prefix_ + "/dosdevices/c:/Games/タヴォク";
  }

  void WriteUserReg(const std::string& our_lines) {
    // Opening the stream truncates the old file, and the temporary closes at the end of the
    // statement, so the text is on disk before a reader opens it.
    std::ofstream(fs::path(prefix_) / "user.reg") << testing_support::UserRegWithRecord(our_lines);
  }

  testing_support::TempFolder folder_;
  fs::path root_;
  std::string prefix_;
  std::string game_;  // where the game's folder is reached through drive C:
};

TEST_F(WinePrefixTest, DrivePathsGoThroughTheDriveLink) {
  struct Case {
    const char* windows;
    std::string native;
  };
  const Case cases[] = {
      {"C:\\Games\\タヴォク\\", game_ + "/"},
      {"c:/games/タヴォク", game_},
      {"C:\\GAMES\\タヴォク\\TAVOK.VPK", game_ + "/Tavok.vpk"},
      {"C:\\Games\\\\タヴォク\\.\\", game_ + "/"},
      {"C:\\Other\\..\\games\\タヴォク", game_},
      // Windows never climbs above a drive's root.
      {"C:\\..\\..\\..\\Games\\タヴォク", game_},
      {"C:\\", prefix_ + "/dosdevices/c:/"},
      {"C:", prefix_ + "/dosdevices/c:"},
      // Missing parts stay as given: the steps of the update run report them.
      {"C:\\Games\\Gone\\", prefix_ + "/dosdevices/c:/Games/Gone/"},
      {"D:\\Tavok\\", prefix_ + "/dosdevices/d:/Tavok/"},
      // Native and other forms are taken as they are.
      {"/opt/タヴォク/", "/opt/タヴォク/"},
      {"Games\\Tavok", "Games\\Tavok"},
      {"\\\\server\\share\\Tavok", "\\\\server\\share\\Tavok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::wine::MapWindowsPath(c.windows, prefix_), c.native) << c.windows;
  }
  // The table compares only strings; this follows the link to the real file, whose name on disk is
  // Tavok.vpk.
  EXPECT_TRUE(fs::is_regular_file(platform::wine::MapWindowsPath("C:\\games\\タヴォク\\tavok.VPK", prefix_)));
}

TEST_F(WinePrefixTest, PrefixFromTheEnvironment) {
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  EXPECT_EQ(testing_support::DefaultWinePrefix(), prefix_);
  // An empty WINEPREFIX has to act like an unset one: both fall back to .wine under HOME.
  setenv("WINEPREFIX", "", 1);
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(testing_support::DefaultWinePrefix(), root_.string() + "/.wine");
  unsetenv("WINEPREFIX");
  EXPECT_EQ(testing_support::DefaultWinePrefix(), root_.string() + "/.wine");
}

TEST_F(WinePrefixTest, InstallRecordIsTheMappedFolder) {
  using Kind = platform::InstallRecord::Kind;
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  // The raw string keeps the registry's own escapes: doubled backslashes stand for one, and the
  // four \x codes spell タヴォク. The value is thus C:\GAMES\タヴォク\, which maps to game_ plus a slash.
  WriteUserReg(RecordLine(R"("C:\\GAMES\\\x30bf\x30f4\x30a9\x30af\\")"));
  platform::InstallRecord record = platform::SystemServices().ReadInstallRecord();
  EXPECT_EQ(record.kind, Kind::Value);
  EXPECT_EQ(record.text, game_ + "/");
  EXPECT_TRUE(fs::is_regular_file(record.text + "Tavok.vpk"));

  // The value's name in another case.
  WriteUserReg(std::string("\"")
                   .append(testing_support::InLowerCase(game::kInstallValue))
                   .append(R"("=str(2):"/srv/タヴォク")"));
  // An str(2) value is accepted like a plain string, and its native path comes back unchanged,
  // though the test never creates that folder.
  record = platform::SystemServices().ReadInstallRecord();
  EXPECT_EQ(record.kind, Kind::Value);
  EXPECT_EQ(record.text, "/srv/タヴォク");

  // Found through $HOME/.wine when WINEPREFIX is unset.
  fs::rename(prefix_, root_ / ".wine");
  // The user.reg written above moved along with the folder, so the same text is expected. From
  // here on prefix_ names a path that no longer exists.
  unsetenv("WINEPREFIX");
  setenv("HOME", root_.c_str(), 1);
  record = platform::SystemServices().ReadInstallRecord();
  EXPECT_EQ(record.kind, Kind::Value);
  EXPECT_EQ(record.text, "/srv/タヴォク");
}

TEST_F(WinePrefixTest, NotInstalledOrUnreadable) {
  using Kind = platform::InstallRecord::Kind;
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  using Problem = platform::InstallRecord::Problem;
  struct Case {
    const char* what;
    std::string our_lines;
    Kind kind;
    // The default lets the NoValue rows leave this out while still checking that no problem is
    // reported.
    Problem problem = Problem::None;
  };
  // Empty data counts as no value, whereas data of the wrong type or a string without its closing
  // quote is an error.
  const Case cases[] = {
      {"empty value", RecordLine(R"("")"), Kind::NoValue},
      {"empty binary value", RecordLine("hex:"), Kind::NoValue},
      {"no value", R"("Version"="1.0")", Kind::NoValue},
      {"dword value", RecordLine("dword:00000000"), Kind::Error, Problem::WrongType},
      {"damaged value", RecordLine(R"("C:\\Games)"), Kind::Error, Problem::Malformed},
  };
  for (const auto& c : cases) {
    WriteUserReg(c.our_lines);
    const platform::InstallRecord record = platform::SystemServices().ReadInstallRecord();
    EXPECT_EQ(record.kind, c.kind) << c.what << ": " << record.text;
    EXPECT_EQ(record.problem, c.problem) << c.what;
    // An error must name the file it came from; a missing value must leave the text empty.
    if (c.kind == Kind::Error) {
      EXPECT_EQ(record.source, prefix_ + "/user.reg") << c.what;
    } else {
      EXPECT_EQ(record.text, "") << c.what;
    }
  }

  // The file has to go first, because a folder of the same name cannot be created while it exists.
  fs::remove(fs::path(prefix_) / "user.reg");
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue) << "no user.reg";
  fs::create_directory(fs::path(prefix_) / "user.reg");
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue) << "user.reg a folder";
  setenv("WINEPREFIX", (root_ / "none").c_str(), 1);
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue) << "no prefix";
}

}  // namespace
