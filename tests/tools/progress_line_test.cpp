// The progress line: its words, and that the tools draw it on a terminal
// only, and not at all with -q.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "support/file_contents.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

TEST(ProgressText, TellsPercentSpeedAndTimeLeft) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    std::string want;
  };
  const Case cases[] = {
      {0, 100'000'000, 0.0, "making    0%"},
      {50'000'000, 100'000'000, 0.01, "making   50%"},  // too soon to tell a speed
      {50'000'000, 100'000'000, 1.0, "making   50%  50.0 MB/s  0:01 left"},
      {1'000'000, 100'000'000, 2.0, "making    1%  0.5 MB/s  3:18 left"},
      {100'000'000, 100'000'000, 4.0, "making  100%  25.0 MB/s"},
      {0, 0, 1.0, "making  100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::ProgressText("making", c.done, c.total, c.seconds), c.want);
  }
}

// What `program` writes to a terminal, with the exit status in `status`.
std::string RunOnTerminal(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                          int& status) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::alarm(60);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string out;
  if (pid < 0) return out;
  char buffer[4096];
  // The read fails (EIO) once the program has ended and its side is closed.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(terminal);
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(ProgressLine, DrawnOnATerminalAndClearedBeforeTheLastLine) {
  const std::string bdfdiff = ts::ToolPath("bdfdiff"), bdfpatch = ts::ToolPath("bdfpatch");
  ASSERT_FALSE(bdfdiff.empty()) << "TAVOK_BIN is not set";
  ts::TempFolder folder;
  const fs::path& dir = folder.path();
  std::vector<std::uint8_t> old_bytes = ts::RandomBytes(3'000'000, 1), new_bytes = old_bytes;
  new_bytes[2'500'000] ^= 1;
  ts::WriteBytes(dir / "old", old_bytes);
  ts::WriteBytes(dir / "new", new_bytes);

  int status = -1;
  std::string out = RunOnTerminal(bdfdiff, {"old", "new", "patch"}, dir, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out.rfind("\rbdfdiff: making", 0), 0u) << out;
  EXPECT_NE(out.find("100%"), std::string::npos) << out;
  // Cleared: the last line starts at the margin, with nothing after it.
  const std::size_t made = out.find("bdfdiff: made 'patch'");
  ASSERT_NE(made, std::string::npos) << out;
  EXPECT_EQ(out[made - 1], '\r') << out;
  EXPECT_EQ(out.find('%', made), std::string::npos) << out;

  EXPECT_EQ(RunOnTerminal(bdfdiff, {"-q", "old", "new", "patch2"}, dir, status), "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  out = RunOnTerminal(bdfpatch, {"patch", "old"}, dir, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out.rfind("\rbdfpatch: applying", 0), 0u) << out;
  EXPECT_EQ(ts::ReadBytes(dir / "old"), new_bytes);
}

}  // namespace
