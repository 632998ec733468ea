// The bdfpatch program as a user runs it: its output, exit status and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using ts::Buffer;
using ts::PatchBuilder;

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun RunBdfpatch(const std::vector<std::string>& args) {
  const char* bin = std::getenv("TAVOK_BIN");
  if (!bin) {
    ADD_FAILURE() << "TAVOK_BIN is not set; run the tests through ctest";
    return {};
  }
  const std::string program = std::string(bin) + "/bdfpatch";
  ts::TempFolder capture;
  const std::string out = capture / "out";
  const std::string err = capture / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

class BdfpatchTool : public ::testing::Test {
 public:
  void SetUp() override {
    PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
    p.Copy(100, 50).Data({7, 7, 7}).End().Trailer();
    ts::WriteBytes(patch, p.bytes);
    ts::WriteBytes(target, old_file);
    new_file.assign(old_file.begin() + 100, old_file.begin() + 150);
    new_file.insert(new_file.end(), {7, 7, 7});
  }

  ts::TempFolder dir;
  const std::string patch = dir / "tavok_scb.bdf";
  const std::string target = dir / "Tavok.scb";
  const Buffer old_file = ts::Pattern(5000, 2);
  Buffer new_file;
};

TEST_F(BdfpatchTool, PrintsThePatchersLinesAndReplacesTheTarget) {
  // Names are found as the patcher finds them.
  const ToolRun run = RunBdfpatch({dir / "TAVOK_SCB.BDF", dir / "tavok.scb"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "  無事修正されました。\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ts::ReadBytes(target), new_file);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_scb.bdf", "Tavok.scb"}));
}

TEST_F(BdfpatchTool, FailuresPrintTheReasonAndExitWithOne) {
  struct Case {
    const char* what;
    std::string patch_arg;
    std::string target_arg;
    const char* out;
  };
  ts::fs::create_directory(dir / "folder");
  ts::WriteBytes(dir / "damaged.bdf", {'b', 'd', 'f', '1'});
  const Case cases[] = {
      {"patch missing", dir / "none.bdf", target, "  修正ファイルが見つかりません\n"},
      {"patch is a folder", dir / "folder", target, "  修正ファイルが見つかりません\n"},
      {"patch damaged", dir / "damaged.bdf", target, "  修正ファイルが破損しています\n"},
      {"target missing", patch, dir / "none", "  修正対象のファイルが開けません\n"},
      {"target is a folder", patch, dir / "folder", "  修正対象のファイルが開けません\n"},
      {"target of another size", patch, dir / "damaged.bdf",
       "  修正対象のファイルが、すでに修正されているか、\n  正しくインストールされたファイルではありません。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    const ToolRun run = RunBdfpatch({c.patch_arg, c.target_arg});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
  }
}

// Wrong arguments, including one file named twice: usage status, nothing
// on standard output, nothing written.
TEST_F(BdfpatchTool, UsageErrorsExitWithTwo) {
  ts::fs::create_hard_link(patch, dir / "hard.bdf");
  ts::fs::create_symlink(patch, dir / "link.bdf");
  ts::fs::copy_file(patch, dir / "Tavok.scb.pth");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* err_starts_with;
  };
  const Case cases[] = {
      {"no arguments", {}, "usage: bdfpatch PATCH TARGET\n"},
      {"one argument", {patch}, "usage: bdfpatch PATCH TARGET\n"},
      {"three arguments", {patch, target, target}, "usage: bdfpatch PATCH TARGET\n"},
      {"same path", {patch, patch}, "bdfpatch: "},
      {"same file in another letter case", {patch, dir / "TAVOK_SCB.bdf"}, "bdfpatch: "},
      {"same file through a hard link", {dir / "hard.bdf", patch}, "bdfpatch: "},
      {"same file through a symbolic link", {patch, dir / "link.bdf"}, "bdfpatch: "},
      {"patch is the target's temporary file", {dir / "Tavok.scb.pth", target}, "bdfpatch: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    const Buffer patch_bytes = ts::ReadBytes(patch);
    const ToolRun run = RunBdfpatch(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.err_starts_with, 0), 0u) << run.err;
    if (std::string(c.err_starts_with) == "bdfpatch: ") {
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ts::ReadBytes(patch), patch_bytes);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
  }
}

}  // namespace
