// The real program, end to end: a demo installation (Wine-style prefix,
// old game files, the update made by bdfupdate), the patcher on its own Xvfb
// display, and xdotool playing the player: 修正開始, Yes, 終了; and the
// window in the middle of the voice step (tests/e2e/mid_run.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apply/apply_patch.h"
#include "e2e/demo_test.h"
#include "game/update.h"
#include "words/player_lines.h"

namespace {

namespace fs = std::filesystem;
using e2e::Env;
using e2e::Quote;
using e2e::ReadText;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uint32_t BigEndian32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

class PatcherEndToEnd : public e2e::DemoInstallationTest {
 protected:
  // Standard error where no prefix in tests/e2e/not_installed.sh's home
  // holds the game.
  std::vector<std::string> NotFoundLines() const {
    return words::GreetingLines() +
           std::vector<std::string>{"tavok-patcher: Wine prefix " + (dir_ / "home/.wine").string() +
                                    " (no prefix holds the game's record)"} +
           words::NotInstalledLines() +
           std::vector<std::string>{
               "ゲームのある Wine プレフィックスは見つかりませんでした。",
               "探した場所: ~/.wine*、~/Games、Lutris、Heroic、Bottles、Steam、PlayOnLinux、winetricks、ホームフォルダ",
               "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。",
           };
  }
};

TEST_F(PatcherEndToEnd, UpdatesADemoInstallation) {
  const std::string dir = Quote(dir_.string());
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 16"), 0) << DemoOutput();
  ASSERT_EQ(Demo("play_patcher_headless " + dir), 0) << DemoOutput();

  // Standard error holds the log and, once, the prefix the program chose.
  // A step that patched its file: its line and a blank one.
  const std::vector<std::string> patched = words::OutcomeLines({.status = apply::ApplyStatus::Patched});
  const std::vector<std::string> want =
      words::GreetingLines() +
      std::vector<std::string>{
          "tavok-patcher: Wine prefix " + (dir_ / "prefix").string() + " (from WINEPREFIX)",
          "Wine プレフィックス: " + (dir_ / "prefix").string() + "（$WINEPREFIX で指定）",
          words::kVoiceHeading,
      } +
      patched + std::vector<std::string>{words::kScenarioHeading} + patched +
      std::vector<std::string>{words::kGlossaryHeading, words::kExecutableHeading} + patched +
      words::UpdateFinishedLines();
  EXPECT_EQ(SplitLines(ReadText(dir_ / "log.txt")), want);
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), std::string(game::kReleaseNotes) + "\n");

  ExpectUpdated();

  // The screenshot is a PNG of the window's client area.
  const std::string png = ReadText(dir_ / "window.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(BigEndian32(png, 16), 378u);
  EXPECT_EQ(BigEndian32(png, 20), 271u);
}

// Where no prefix holds the game, the window says where the search looked
// and how to choose a prefix, after the designed lines; the folder dialog
// that comes over it is cancelled.
TEST_F(PatcherEndToEnd, TellsWhereItLookedWhenNoPrefixHoldsTheGame) {
  ASSERT_EQ(Demo("bash " + Quote(Env("TAVOK_SOURCE") + "/tests/e2e/not_installed.sh") + " " + Quote(dir_.string()) +
                 " " + Quote(Env("TAVOK_BIN"))),
            0)
      << DemoOutput();
  EXPECT_EQ(SplitLines(ReadText(dir_ / "log.txt")), NotFoundLines());
}

// The prefix picked in the folder dialog, typed in as a player may, takes
// the place of the one the search did not find.
TEST_F(PatcherEndToEnd, TakesThePrefixPickedInTheFolderDialog) {
  const std::string dir = Quote(dir_.string());
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 1"), 0) << DemoOutput();
  const std::string prefix = (dir_ / "prefix").string();
  ASSERT_EQ(Demo("bash " + Quote(Env("TAVOK_SOURCE") + "/tests/e2e/not_installed.sh") + " " + dir + " " +
                 Quote(Env("TAVOK_BIN")) + " " + Quote(prefix)),
            0)
      << DemoOutput();
  std::vector<std::string> want = NotFoundLines();
  want.push_back("tavok-patcher: Wine prefix " + prefix + " (from the folder picked, " + prefix + ")");
  want.push_back("Wine プレフィックス: " + prefix + "（選んだフォルダから）");
  EXPECT_EQ(SplitLines(ReadText(dir_ / "log.txt")), want);
}

// Width and height of a PNG file.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& path) {
  const std::string png = ReadText(path);
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {0, 0};
  return {BigEndian32(png, 16), BigEndian32(png, 20)};
}

TEST_F(PatcherEndToEnd, MidRunTheBarShowsProgressAndTheWindowRepaints) {
  const std::string dir = Quote(dir_.string());
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 192"), 0) << DemoOutput();
  EXPECT_EQ(Demo("bash " + Quote(Env("TAVOK_SOURCE") + "/tests/e2e/mid_run.sh") + " " + dir), 0) << DemoOutput();
  for (const char* shot : {"mid-run.png", "repainted.png"}) {
    EXPECT_EQ(PngSize(dir_ / shot), (std::pair<std::uint32_t, std::uint32_t>{378, 271})) << shot;
  }
  EXPECT_EQ(Demo("check_demo_installation " + dir), 0) << DemoOutput();
  // Kept beside the test's build for a look by eye.
  std::error_code ec;
  fs::copy_file(dir_ / "mid-run.png", fs::path(Env("TAVOK_BIN")) / ".." / "e2e-mid-run.png",
                fs::copy_options::overwrite_existing, ec);
}

}  // namespace

namespace {

// Standard error is only a copy of the log: with nobody reading it (as after
// `tavok-patcher 2>&1 | head -3`) the run still does every step, ends with
// the release notes and the program exits normally when 終了 is pressed.
TEST_F(PatcherEndToEnd, RunsToTheEndWithAClosedStandardError) {
  const std::string dir = Quote(dir_.string());
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 1"), 0) << DemoOutput();
  ASSERT_EQ(Demo("play_patcher_headless " + dir + " closed-stderr"), 0) << DemoOutput();
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), std::string(game::kReleaseNotes) + "\n");
  ExpectUpdated();
}

}  // namespace
