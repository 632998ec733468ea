#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "game/game.h"
#include "support/other_case.h"
#include "platform/posix/exec_strings.h"
#include "platform/posix/processes.h"
#include "platform/wine/game_probe.h"
#include "platform/services.h"
#include "support/program_running.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadProc(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string CommandName(pid_t pid) {
  std::string comm = ReadProc(pid, "comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::string FirstArgument(pid_t pid) { return ReadProc(pid, "cmdline").c_str(); }

// Waits until `pred` holds, for half a minute at most: a busy machine may
// be slow to start a process, and every caller waits for something sure.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A helper process, ended and reaped when it goes out of scope. Its
// standard input is a pipe that stays open while it lives, so a shell
// helper can wait on it.
class Helper {
 public:
  struct Spec {
    fs::path program;
    std::vector<std::string> argv;     // argv[0] is the first argument the probe reads
    std::string comm;                  // the command name it will show when ready
    const char* wineprefix = nullptr;  // its WINEPREFIX; none when null
    uid_t uid = static_cast<uid_t>(-1);
  };

  explicit Helper(const Spec& spec) {
    platform::posix::ExecStrings environment = platform::posix::EnvironmentWithout({"WINEPREFIX"});
    if (spec.wineprefix) environment.Add(std::string("WINEPREFIX=") + spec.wineprefix);
    platform::posix::ExecStrings arguments(spec.argv);
    char* const* argv = arguments.Pointers();
    char* const* envp = environment.Pointers();

    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      if (spec.uid == static_cast<uid_t>(-1) || (setgid(spec.uid) == 0 && setuid(spec.uid) == 0)) {
        execve(spec.program.c_str(), argv, envp);
      }
      _exit(127);
    }
    close(fds[0]);
    stdin_ = fds[1];
    // During exec the new command name shows before the new arguments, so
    // both are waited for.
    started_ = pid_ > 0 &&
               Eventually([&] { return CommandName(pid_) == spec.comm && FirstArgument(pid_) == spec.argv.front(); });
  }
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
    if (stdin_ >= 0) close(stdin_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  void Reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool started_ = false;
};

// Copies of sleep and of the shell under chosen names in a temporary folder
// that any user may run from. Names made unique per test program keep
// parallel tests apart; the tests of "tavok.exe" itself hold a CTest lock.
class GameProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    unique_ = "tk" + std::to_string(getpid() % 1000000) + ".exe";
  }

  fs::path Copy(const fs::path& from, const std::string& name) {
    const fs::path to = dir_ / name;
    if (!fs::exists(to)) fs::copy_file(from, to);
    return to;
  }
  // A copy of sleep named `name`, showing `first_argument`.
  Helper::Spec Sleeper(const std::string& name, const std::string& first_argument) {
    return {Copy("/bin/sleep", name), {first_argument, "60"}, name.substr(0, 15)};
  }

  testing_support::TempFolder folder_;
  fs::path dir_;
  std::string unique_;  // at most 12 characters, so whole in the command name
};

TEST(ProgramNameOf, LastPartOfTheFirstArgument) {
  struct Case {
    const char* argument;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Games\\タヴォク\\tavok.exe", "tavok.exe"},
      {"Z:\\home/player\\Games/TAVOK.EXE", "TAVOK.EXE"},
      {"/usr/bin/tavok.exe", "tavok.exe"},
      {"tavok.exe", "tavok.exe"},
      {"C:\\Games\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::posix::ProgramNameOf(c.argument), c.name) << c.argument;
}

// Wine shows a Windows program with its Windows path as the first argument
// and, once it runs, the .exe's name as the command name; the program
// itself is Wine's loader. The stand-in is a copy of the shell under a
// loader's name that renames itself as Wine does.
TEST_F(GameProbeTest, CountsTheGameOnlyAsAWineProcessOfThisPrefix) {
  const fs::path prefix = dir_ / "prefix", other = dir_ / "other";
  fs::create_directories(prefix);
  fs::create_directories(other);
  const std::string program(game::kProgramFile);
  const std::string windows_path = "C:\\Games\\タヴォク\\" + testing_support::InUpperCase(program);
  const std::string renames = "printf %s " + program + " >/proc/$$/comm && read x";
  const std::string waits = "read x";
  const std::string prefix_slash = prefix.string() + "/";
  struct Case {
    const char* what;
    const char* program;  // the loader's name, or another program's
    const std::string& script;
    const char* wineprefix;
    bool counts;
    bool counts_for_no_prefix;  // a game folder taken outside any prefix
  };
  const Case cases[] = {
      {"by its command name", "wine64-preloader", renames, prefix.c_str(), true, true},
      {"by the Windows path in its first argument", "wine64", waits, prefix_slash.c_str(), true, true},
      {"with no WINEPREFIX of its own", "wine", renames, nullptr, true, true},
      {"the 32-bit loader", "wine-preloader", renames, prefix.c_str(), true, true},
      {"in another prefix", "wine64-preloader", renames, other.c_str(), false, true},
      {"not a Wine process", "tavok-runner", renames, prefix.c_str(), false, false},
  };
  for (const auto& c : cases) {
    const std::string comm = c.script == renames ? program : c.program;
    Helper game({Copy("/bin/sh", c.program), {windows_path, "-c", c.script}, comm, c.wineprefix});
    ASSERT_TRUE(game.started()) << c.what;
    EXPECT_EQ(platform::wine::IsGameRunningIn(prefix.string()), c.counts) << c.what;
    EXPECT_EQ(platform::wine::IsGameRunningIn(""), c.counts_for_no_prefix) << c.what;
  }
  EXPECT_FALSE(platform::wine::IsGameRunningIn(prefix.string())) << "after all have ended";
}

TEST_F(GameProbeTest, NamesMatchInAnyCaseAndOnlyWhole) {
  std::string upper = unique_;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  {
    Helper by_command(Sleeper(upper, "sleep"));
    ASSERT_TRUE(by_command.started());
    EXPECT_TRUE(testing_support::IsProgramRunning(unique_));
    EXPECT_FALSE(testing_support::IsProgramRunning(unique_.substr(0, unique_.size() - 1)));
    EXPECT_FALSE(testing_support::IsProgramRunning(unique_ + "x"));
  }
  EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
  {
    Helper by_argument(Sleeper("sleeper", "C:\\Games\\" + upper));
    ASSERT_TRUE(by_argument.started());
    EXPECT_TRUE(testing_support::IsProgramRunning(unique_));
  }
  {
    Helper by_argument(Sleeper("sleeper", "D:\\Old\\" + upper + ".bak"));
    ASSERT_TRUE(by_argument.started());
    EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
  }
}

TEST_F(GameProbeTest, EndedProcessesDoNotCount) {
  Helper game(Sleeper(unique_, "sleep"));
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(testing_support::IsProgramRunning(unique_));
  kill(game.pid(), SIGKILL);
  // Killed but not yet reaped: its /proc entry still carries the name.
  ASSERT_TRUE(Eventually([&] { return ReadProc(game.pid(), "stat").find(") Z") != std::string::npos; }));
  EXPECT_EQ(CommandName(game.pid()), unique_);
  EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
  game.Reap();
  EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
}

TEST_F(GameProbeTest, OurOwnProcessDoesNotCount) {
  char saved[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, saved), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, unique_.c_str()), 0);
  EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
  prctl(PR_SET_NAME, saved);
}

TEST_F(GameProbeTest, OtherUsersProcessesDoNotCount) {
  if (geteuid() != 0) GTEST_SKIP() << "starting another user's process needs root";
  Helper::Spec spec = Sleeper(unique_, "sleep");
  spec.uid = 65534;  // nobody
  Helper other(spec);
  ASSERT_TRUE(other.started());
  ASSERT_EQ(fs::status(fs::path("/proc") / std::to_string(other.pid())).type(), fs::file_type::directory);
  EXPECT_FALSE(testing_support::IsProgramRunning(unique_));
}

TEST(OwnProgramPath, NamesThisProgram) {
  const std::string path = platform::SystemServices().OwnProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(fs::path(path).filename(), "platform_game_probe_test");
  EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
