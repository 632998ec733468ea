// The publisher's command and the player's program together: bdfupdate makes
// the update folder from a demo installation's two versions and the unpacked
// program, and the real patcher window, started from that folder on its own
// Xvfb display, brings the installation to the new version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

class BdfupdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(Env("TAVOK_BIN")) / "tavok-patcher")) {
      GTEST_SKIP() << "the program is built only with TAVOK_WITH_QT";
    }
    if (std::system("{ command -v Xvfb && command -v xdotool && command -v import && command -v python3; }"
                    " >/dev/null") != 0) {
      GTEST_SKIP() << "needs Xvfb, xdotool, ImageMagick and python3 (scripts/test.sh installs them)";
    }
    std::string tmpl = (fs::temp_directory_path() / "tavok-update-e2e-XXXXXX").string();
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
    const std::string lsan = "LSAN_OPTIONS=" + Quote("suppressions=" + Env("TAVOK_SOURCE") +
                                                     "/tests/e2e/lsan_suppressions.txt:print_suppressions=0");
    const int status = std::system(
        (lsan + " bash -c " + Quote(script) + " >>" + Quote((dir_ / "demo.out").string()) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(BdfupdateEndToEnd, ThePatcherAppliesTheFolderItMade) {
  const std::string dir = Quote(dir_.string());
  const std::string bin = Quote(Env("TAVOK_BIN"));
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + bin + " 16"), 0) << ReadText(dir_ / "demo.out");
  // The publisher's side: the two versions, the release notes and the
  // unpacked program; the folder the demo made by hand goes.
  ASSERT_EQ(
      Demo("rm -rf " + dir + "/patcher && mkdir " + dir + "/download && cp " + bin + "/tavok-patcher " + dir +
           "/download/ && printf 'notes\\n' >" + dir + "/notes.txt && " + bin + "/bdfupdate " + dir + "/versions/old " +
           dir + "/versions/new " + dir + "/notes.txt " + dir + "/patcher " + dir + "/download"),
      0)
      << ReadText(dir_ / "demo.out");
  ASSERT_EQ(Demo("play_patcher_headless " + dir), 0) << ReadText(dir_ / "demo.out");

  const std::string log = ReadText(dir_ / "log.txt");
  EXPECT_NE(log.find("修正作業が無事終了しました。"), std::string::npos) << log;
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), "update.txt\n");
  const fs::path game = dir_ / "prefix/drive_c/Games/タヴォク";
  for (const char* name : {"tavok.vpk", "tavok.scb", "tavok.exe", "TavokDic.txt"}) {
    EXPECT_TRUE(ReadText(game / name) == ReadText(dir_ / "versions/new" / name)) << name << " is not the new version";
  }
}

}  // namespace
