#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/game_probe.h"
#include "platform/services.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadProc(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::string text;
  std::getline(in, text);
  return text;
}

// Waits until `pred` holds, for a few seconds at most.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A running copy of sleep, ended and reaped when it goes out of scope.
class Sleeper {
 public:
  // Runs `program` with `first_argument` as its argv[0], as user `uid`
  // when given.
  Sleeper(const fs::path& program, const std::string& first_argument, uid_t uid = static_cast<uid_t>(-1)) {
    std::string arg0 = first_argument, seconds = "60";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    if (uid == static_cast<uid_t>(-1)) {
      if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    } else {
      pid_ = fork();
      if (pid_ == 0) {
        if (setgid(uid) == 0 && setuid(uid) == 0) execv(program.c_str(), argv);
        _exit(127);
      }
    }
    const std::string comm = program.filename().string().substr(0, 15);
    started_ = pid_ > 0 && Eventually([&] { return ReadProc(pid_, "comm") == comm; });
  }
  ~Sleeper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  void Reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// Copies of sleep under chosen names in a temporary folder that any user may
// run from. Names made unique per test program keep parallel tests apart;
// only the tests that must see "tavok.exe" itself use that name.
class GameProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "probe-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    unique_ = "tk" + std::to_string(getpid() % 1000000) + ".exe";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Copy(const std::string& name) {
    const fs::path to = dir_ / name;
    fs::copy_file("/bin/sleep", to);
    return to;
  }

  fs::path dir_;
  std::string unique_;  // at most 12 characters, so whole in the command name
};

TEST(ProgramNameOf, LastPartOfTheFirstArgument) {
  struct Case { const char* argument; const char* name; };
  const Case cases[] = {
      {"C:\\Games\\タヴォク\\tavok.exe", "tavok.exe"},
      {"Z:\\home/player\\Games/TAVOK.EXE", "TAVOK.EXE"},
      {"/usr/bin/tavok.exe", "tavok.exe"},
      {"tavok.exe", "tavok.exe"},
      {"C:\\Games\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ProgramNameOf(c.argument), c.name) << c.argument;
}

TEST_F(GameProbeTest, FindsTheGameByItsCommandName) {
  Sleeper game(Copy("tavok.exe"), "/usr/lib/wine/wine64-preloader");
  ASSERT_TRUE(game.started());
  EXPECT_TRUE(platform::IsGameRunning());
}

TEST_F(GameProbeTest, FindsTheGameByTheWindowsPathInItsFirstArgument) {
  Sleeper game(Copy("wine-sleeper"), "C:\\Games\\タヴォク\\TAVOK.EXE");
  ASSERT_TRUE(game.started());
  EXPECT_TRUE(platform::IsGameRunning());
}

TEST_F(GameProbeTest, NamesMatchInAnyCaseAndOnlyWhole) {
  std::string upper = unique_;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  {
    Sleeper by_command(Copy(upper), "sleep");
    ASSERT_TRUE(by_command.started());
    EXPECT_TRUE(platform::IsProgramRunning(unique_));
    EXPECT_FALSE(platform::IsProgramRunning(unique_.substr(0, unique_.size() - 1)));
    EXPECT_FALSE(platform::IsProgramRunning(unique_ + "x"));
  }
  EXPECT_FALSE(platform::IsProgramRunning(unique_));
  {
    Sleeper by_argument(Copy("sleeper"), "D:\\Old\\" + upper + ".bak");
    ASSERT_TRUE(by_argument.started());
    EXPECT_FALSE(platform::IsProgramRunning(unique_));
  }
}

TEST_F(GameProbeTest, EndedProcessesDoNotCount) {
  Sleeper game(Copy(unique_), "sleep");
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(platform::IsProgramRunning(unique_));
  kill(game.pid(), SIGKILL);
  // Killed but not yet reaped: its /proc entry still carries the name.
  ASSERT_TRUE(Eventually([&] { return ReadProc(game.pid(), "stat").find(") Z") != std::string::npos; }));
  EXPECT_EQ(ReadProc(game.pid(), "comm"), unique_);
  EXPECT_FALSE(platform::IsProgramRunning(unique_));
  game.Reap();
  EXPECT_FALSE(platform::IsProgramRunning(unique_));
}

TEST_F(GameProbeTest, OurOwnProcessDoesNotCount) {
  char saved[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, saved), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, unique_.c_str()), 0);
  EXPECT_FALSE(platform::IsProgramRunning(unique_));
  prctl(PR_SET_NAME, saved);
}

TEST_F(GameProbeTest, OtherUsersProcessesDoNotCount) {
  if (geteuid() != 0) GTEST_SKIP() << "starting another user's process needs root";
  const uid_t nobody = 65534;
  Sleeper other(Copy(unique_), "sleep", nobody);
  ASSERT_TRUE(other.started());
  ASSERT_EQ(fs::status(fs::path("/proc") / std::to_string(other.pid())).type(), fs::file_type::directory);
  EXPECT_FALSE(platform::IsProgramRunning(unique_));
}

TEST(OwnProgramPath, NamesThisProgram) {
  const std::string path = platform::OwnProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(fs::path(path).filename(), "platform_game_probe_test");
  EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
