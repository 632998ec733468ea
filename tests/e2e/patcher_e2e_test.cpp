// The real program, end to end: a demo installation (Wine-style prefix,
// old game files, patches made by bdfdiff), the patcher on its own Xvfb
// display, and xdotool playing the player: 修正開始, Yes, 終了; and the
// window in the middle of the voice step (tests/e2e/mid_run.sh).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

class PatcherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(Env("TAVOK_BIN")) / "tavok-patcher")) {
      GTEST_SKIP() << "the program is built only with TAVOK_WITH_QT";
    }
    if (std::system("{ command -v Xvfb && command -v xdotool && command -v import && command -v python3; }"
                    " >/dev/null") != 0) {
      GTEST_SKIP() << "needs Xvfb, xdotool, ImageMagick and python3 (scripts/test.sh installs them)";
    }
    std::string tmpl = (fs::temp_directory_path() / "tavok-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs `commands` in bash with the demo installation functions loaded.
  int Demo(const std::string& commands) {
    const std::string script =
        ". " + Quote(Env("TAVOK_SOURCE") + "/scripts/lib/demo_installation.sh") + " && " + commands;
    // In the sanitizer build, leaks inside system libraries are not ours.
    const std::string lsan = "LSAN_OPTIONS=" + Quote("suppressions=" + Env("TAVOK_SOURCE") +
                                                     "/tests/e2e/lsan_suppressions.txt:print_suppressions=0");
    const int status = std::system(
        (lsan + " bash -c " + Quote(script) + " >" + Quote((dir_ / "demo.out").string()) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every game file holds its new version, and no temporary file is left.
  void ExpectUpdated() {
    const fs::path game = dir_ / "prefix/drive_c/Games/タヴォク";
    for (const char* name : {"tavok.vpk", "tavok.scb", "tavok.exe", "TavokDic.txt"}) {
      EXPECT_TRUE(ReadText(game / name) == ReadText(dir_ / "versions/new" / name)) << name << " is not the new version";
    }
    for (const auto& entry : fs::directory_iterator(game)) {
      EXPECT_NE(entry.path().extension(), ".pth") << entry.path();
    }
  }

  fs::path dir_;
};

TEST_F(PatcherEndToEnd, UpdatesADemoInstallation) {
  const std::string dir = Quote(dir_.string());
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 16"), 0)
      << ReadText(dir_ / "demo.out");
  ASSERT_EQ(Demo("play_patcher_headless " + dir), 0) << ReadText(dir_ / "demo.out");

  // Standard error holds the log and, once, the prefix the program chose.
  const std::vector<std::string> want = {
      "『タヴォク』のバージョンアップを開始します。",
      "【修正開始】ボタンを押してください。",
      "tavok-patcher: Wine prefix " + (dir_ / "prefix").string() + " (from WINEPREFIX)",
      "Wine プレフィックス: " + (dir_ / "prefix").string() + "（$WINEPREFIX で指定）",
      "音声ファイルを修正します。しばらく時間がかかります。",
      "  無事修正されました。",
      "",
      "シナリオファイルを修正します。",
      "  無事修正されました。",
      "",
      "用語辞典ファイルを修正します。",
      "実行ファイルを修正します。",
      "  無事修正されました。",
      "",
      "",
      "修正作業が無事終了しました。",
      "",
      "このプログラムを終了して、ゲームをお楽しみください。",
  };
  EXPECT_EQ(SplitLines(ReadText(dir_ / "log.txt")), want);
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), "update.txt\n");

  ExpectUpdated();

  // The screenshot is a PNG of the window's client area.
  const std::string png = ReadText(dir_ / "window.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(BigEndian32(png, 16), 378u);
  EXPECT_EQ(BigEndian32(png, 20), 271u);
}

// Where no prefix holds the game, the window says where the search looked
// and how to choose a prefix, after the designed lines.
TEST_F(PatcherEndToEnd, TellsWhereItLookedWhenNoPrefixHoldsTheGame) {
  ASSERT_EQ(Demo("bash " + Quote(Env("TAVOK_SOURCE") + "/tests/e2e/not_installed.sh") + " " + Quote(dir_.string()) +
                 " " + Quote(Env("TAVOK_BIN"))),
            0)
      << ReadText(dir_ / "demo.out");
  const std::vector<std::string> want = {
      "『タヴォク』のバージョンアップを開始します。",
      "【修正開始】ボタンを押してください。",
      "tavok-patcher: Wine prefix " + (dir_ / "home/.wine").string() + " (no prefix holds the game's record)",
      "『タヴォク』はインストールされていません。",
      "",
      "ゲームのある Wine プレフィックスは見つかりませんでした。",
      "探した場所: ~/.wine、~/Games、Lutris、Heroic、Bottles、Steam、PlayOnLinux",
      "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。",
  };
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
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 192"), 0)
      << ReadText(dir_ / "demo.out");
  EXPECT_EQ(Demo("bash " + Quote(Env("TAVOK_SOURCE") + "/tests/e2e/mid_run.sh") + " " + dir), 0)
      << ReadText(dir_ / "demo.out");
  for (const char* shot : {"mid-run.png", "repainted.png"}) {
    EXPECT_EQ(PngSize(dir_ / shot), (std::pair<std::uint32_t, std::uint32_t>{378, 271})) << shot;
  }
  EXPECT_EQ(Demo("check_demo_installation " + dir), 0) << ReadText(dir_ / "demo.out");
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
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + Quote(Env("TAVOK_BIN")) + " 1"), 0)
      << ReadText(dir_ / "demo.out");
  ASSERT_EQ(Demo("play_patcher_headless " + dir + " closed-stderr"), 0) << ReadText(dir_ / "demo.out");
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), "update.txt\n");
  ExpectUpdated();
}

}  // namespace
