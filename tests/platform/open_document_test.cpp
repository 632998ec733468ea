#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/open_document.h"
#include "platform/services.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A verdict window no opener of these tests comes near, however busy the
// machine: each verdict comes from the opener's exit, so what it wrote is
// complete when OpenDocument returns.
constexpr milliseconds kPatient{120000};

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// $PATH holds only a temporary folder, where each test puts the xdg-open it
// needs, or none.
class OpenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    fs::create_directory(dir_ / "bin");
    setenv("PATH", (dir_ / "bin").c_str(), 1);
  }

  void FakeOpener(const std::string& body, fs::perms mode = fs::perms::owner_all) {
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir_ / "bin" / "xdg-open", mode);
  }

  // True when no child of ours is left, running or ended.
  static bool NoChildren() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  testing_support::TempFolder folder_;
  fs::path dir_;
};

TEST_F(OpenDocumentTest, OpenerVerdict) {
  struct Case {
    const char* what;
    const char* body;
    bool opened;
  };
  const Case cases[] = {
      {"exits 0", "exit 0", true},
      {"exits 1", "exit 1", false},
      {"reports a failed action", "exit 4", false},
      {"killed", "kill -9 $$", false},
  };
  for (const auto& c : cases) {
    FakeOpener(c.body);
    const auto start = Clock::now();
    EXPECT_EQ(platform::posix::OpenDocument("update.txt", kPatient), c.opened) << c.what;
    EXPECT_LT(Clock::now() - start, kPatient) << c.what << ": the verdict came when the opener ended";
    EXPECT_TRUE(NoChildren()) << c.what;
  }
}

TEST_F(OpenDocumentTest, NoUsableOpener) {
  EXPECT_FALSE(platform::SystemServices().OpenDocument("update.txt")) << "none on PATH";
  FakeOpener("exit 0", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(platform::SystemServices().OpenDocument("update.txt")) << "not executable";
  FakeOpener("exit 0");
  EXPECT_FALSE(platform::SystemServices().OpenDocument("")) << "no document";
  EXPECT_TRUE(NoChildren());
}

TEST_F(OpenDocumentTest, DocumentIsOneArgumentNeverAnOption) {
  const fs::path args = dir_ / "args";
  FakeOpener("printf '%s\\n' \"$#\" \"$@\" > '" + args.string() + "'");
  struct Case {
    std::string path;
    std::string seen;
  };
  const Case cases[] = {
      {"update.txt", "1\nupdate.txt\n"},
      {"-h", "1\n./-h\n"},
      {"--manual update.txt", "1\n./--manual update.txt\n"},
      {"release notes; rm -rf x.txt", "1\nrelease notes; rm -rf x.txt\n"},
      {"docs/-notes.txt", "1\ndocs/-notes.txt\n"},
      {"リリース.txt", "1\nリリース.txt\n"},
  };
  for (const auto& c : cases) {
    fs::remove(args);
    EXPECT_TRUE(platform::posix::OpenDocument(c.path, kPatient)) << c.path;
    EXPECT_EQ(ReadFile(args), c.seen) << c.path;
  }
}

// The document is found as Windows finds it, whatever its letter case on disk.
TEST_F(OpenDocumentTest, DocumentFoundIgnoringCase) {
  const fs::path args = dir_ / "args";
  FakeOpener("printf '%s\\n' \"$@\" > '" + args.string() + "'");
  std::ofstream(dir_ / "Update.TXT") << "notes";
  EXPECT_TRUE(platform::posix::OpenDocument((dir_ / "update.txt").string(), kPatient));
  EXPECT_EQ(ReadFile(args), (dir_ / "Update.TXT").string() + "\n");
}

// Signals the patcher blocks or ignores are not handed on to the viewer.
TEST_F(OpenDocumentTest, ViewerStartsWithCleanSignals) {
  const fs::path seen = dir_ / "signals";
  FakeOpener("while read k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done < /proc/$$/status > '" +
             seen.string() + "'");
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved_mask), 0);
  const auto saved_pipe = signal(SIGPIPE, SIG_IGN);

  EXPECT_TRUE(platform::posix::OpenDocument("update.txt", kPatient));

  signal(SIGPIPE, saved_pipe);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  EXPECT_EQ(ReadFile(seen), "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
}

// xdg-open that turns into the viewer runs on; after a short wait that
// counts as opened, and it is left to run without becoming our zombie.
TEST_F(OpenDocumentTest, LongRunningViewerIsLeftRunning) {
  const fs::path pid_file = dir_ / "viewer.pid";
  // The number is written whole by one rename, so a reader sees all or none.
  FakeOpener("echo $$ > '" + pid_file.string() + ".new' && /bin/mv '" + pid_file.string() + ".new' '" +
             pid_file.string() + "'\nexec /bin/sleep 600");
  // Orphans come back to us, so the test can end the viewer and reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // The program's own window: it is waited out in full, as the viewer never ends.
  const auto start = Clock::now();
  EXPECT_TRUE(platform::SystemServices().OpenDocument("update.txt"));
  EXPECT_GE(Clock::now() - start, milliseconds(2000));

  // On a busy machine the shell may not have come this far yet. (The bound
  // only ends the wait for a shell that never gets there.)
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (!fs::exists(pid_file) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  const pid_t viewer = std::atoi(ReadFile(pid_file).c_str());
  ASSERT_GT(viewer, 0);
  EXPECT_EQ(kill(viewer, 0), 0) << "the viewer still runs";
  // The process in between has ended and been reaped: the viewer is an
  // orphan, and nothing of ours waits to be reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0);
  EXPECT_NE(getsid(viewer), getsid(0)) << "the viewer has a session of its own";

  kill(viewer, SIGKILL);
  waitpid(viewer, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
