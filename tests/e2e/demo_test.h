// What the end-to-end tests share: a scratch folder for a demo installation
// (scripts/lib/demo_installation.sh), the demo's functions run in bash, and
// a skip where the Linux program or the desktop tools are missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "game/update.h"

namespace e2e {

namespace fs = std::filesystem;

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// `text` as one word for bash.
inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DemoInstallationTest : public ::testing::Test {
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

  // Runs `commands` in bash with the demo installation functions loaded;
  // what they print is added to demo.out, for the failure messages.
  int Demo(const std::string& commands) {
    const std::string script =
        ". " + Quote(Env("TAVOK_SOURCE") + "/scripts/lib/demo_installation.sh") + " && " + commands;
    // In the sanitizer build, leaks inside system libraries are not ours.
    const std::string lsan = "LSAN_OPTIONS=" + Quote("suppressions=" + Env("TAVOK_SOURCE") +
                                                     "/tests/e2e/lsan_suppressions.txt:print_suppressions=0");
    const int status = std::system(
        (lsan + " bash -c " + Quote(script) + " >>" + Quote((dir_ / "demo.out").string()) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every game file holds its new version, and no temporary file is left.
  void ExpectUpdated() const {
    const fs::path game = dir_ / "prefix/drive_c/Games/タヴォク";
    for (const game::UpdateFile& row : game::kUpdateFiles) {
      EXPECT_TRUE(ReadText(game / row.game_file) == ReadText(dir_ / "versions/new" / row.game_file))
          << row.game_file << " is not the new version";
    }
    for (const auto& entry : fs::directory_iterator(game)) {
      EXPECT_NE(entry.path().extension(), ".pth") << entry.path();
    }
  }

  // What the demo's commands printed so far.
  std::string DemoOutput() const { return ReadText(dir_ / "demo.out"); }

  fs::path dir_;
};

}  // namespace e2e
