// The bdfpatch program as a user runs it: its output, exit status and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/growing_update.h"
#include "support/loop_mount.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace ts = testing_support;
using ts::Buffer;
using ts::PatchBuilder;
using ts::ToolRun;

// Runs bdfpatch with `args`, in the folder `cwd` when one is given.
ToolRun RunBdfpatch(const std::vector<std::string>& args, const std::string& cwd = "") {
  const std::string program = ts::ToolPath("bdfpatch");
  // The ASSERT macros need a function that returns void, so the failure is added by hand. The
  // default result has exit code -1, which matches none of the statuses the tests expect.
  if (program.empty()) {
    ADD_FAILURE() << "TAVOK_BIN is not set; run the tests through ctest";
    return {};
  }
  return ts::RunTool(program, args, cwd);
}

// Gives each test a folder with a small valid patch and the target it was made for. SetUp works
// out the expected result from the old bytes without the tool, so a test can run bdfpatch and
// compare the target with `new_file` after a success or with `old_file` after a refusal.
class BdfpatchTool : public ::testing::Test {
 public:
  void SetUp() override {
    // The patch is made for a target of 5000 bytes; the case with a target of another size depends
    // on this.
    PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
    // Takes 50 old bytes from offset 100, then adds three bytes of its own.
    p.Copy(100, 50).Data({7, 7, 7}).End().Trailer();
    ts::WriteBytes(patch, p.bytes);
    ts::WriteBytes(target, old_file);
    // The same result built by hand: old bytes 100 to 149 and three sevens, 53 bytes in all.
    new_file.assign(old_file.begin() + 100, old_file.begin() + 150);
    new_file.insert(new_file.end(), {7, 7, 7});
  }

  // Declared before `patch` and `target`, whose initial values are built from it; members are
  // initialised in the order of declaration.
  ts::TempFolder dir;
  // A full path as text, so the tool finds the file from whatever folder it runs in.
  const std::string patch = dir / "tavok_scb.bdf";
  const std::string target = dir / "Tavok.scb";
  const Buffer old_file = ts::Pattern(5000, 2);
  // Filled by SetUp; empty until then.
  Buffer new_file;
};

// Both arguments differ in letter case from the files on disk, so success also shows that the
// lookup ignores it.
TEST_F(BdfpatchTool, PrintsThePatchersLinesAndReplacesTheTarget) {
  // Names are found as the patcher finds them.
  const ToolRun run = RunBdfpatch({dir / "TAVOK_SCB.BDF", dir / "tavok.scb"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "  無事修正されました。\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ts::ReadBytes(target), new_file);
  // The target keeps its own spelling, not the one typed, and no temporary file stays beside it.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavok_scb.bdf", "Tavok.scb"}));
}

// --timings adds one line of phases to standard error and changes nothing else.
TEST_F(BdfpatchTool, TimingsGoToStandardErrorBesideTheUsualOutput) {
  const ToolRun run = RunBdfpatch({"--timings", patch, target});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "  無事修正されました。\n\n");
  EXPECT_EQ(ts::ReadBytes(target), new_file);
  EXPECT_EQ(run.err.rfind("bdfpatch: timings read_target=", 0), 0u) << run.err;
  // The times differ from run to run, so only the label of each phase is looked for.
  for (const char* phase : {" decode=", " write=", " flush=", " swap=", " total="}) {
    EXPECT_NE(run.err.find(phase), std::string::npos) << phase;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

// The patcher's own lines on standard output; one English line on standard
// error that says why, naming the file concerned.
TEST_F(BdfpatchTool, FailuresPrintTheReasonAndExitWithOne) {
  // `out` has to match in full, while `err` is just the start of the message. The cases with an
  // empty file name stop after the quotes and leave the reason open.
  struct Case {
    const char* what;
    std::string patch_arg;
    std::string target_arg;
    const char* out;
    std::string err;
  };
  ts::fs::create_directory(dir / "folder");
  // Four bytes that begin like a patch and then end. The file also serves as the target of a wrong
  // size, 4 bytes where the patch expects 5000.
  ts::WriteBytes(dir / "damaged.bdf", {'b', 'd', 'f', '1'});
  ::mkfifo((dir / "pipe").c_str(), 0644);
  // The table keeps bare pointers into this text and the next, so both must live as long as the
  // table does.
  const std::string not_found = "  修正ファイルが見つかりません\n";
  const std::string not_opened = "  修正対象のファイルが開けません\n";
  // The first cases spoil the patch and keep a good target, the later ones the reverse, so each
  // message can come from one argument alone. In the expected texts `/` binds tighter than `+`:
  // the path is built first and then joined to the words around it.
  const Case cases[] = {
      {"patch missing", dir / "none.bdf", target, not_found.c_str(),
       "bdfpatch: cannot open the patch '" + dir / "none.bdf" + "': No such file or directory\n"},
      {"patch is a folder", dir / "folder", target, not_found.c_str(),
       "bdfpatch: cannot open the patch '" + dir / "folder" + "': it is a folder, not a file\n"},
      {"patch is a named pipe", dir / "pipe", target, not_found.c_str(),
       "bdfpatch: cannot open the patch '" + dir / "pipe" + "': it is not a plain file\n"},
      {"patch name empty", "", target, not_found.c_str(), "bdfpatch: cannot open the patch '': "},
      {"patch damaged", dir / "damaged.bdf", target, "  修正ファイルが破損しています\n",
       "bdfpatch: '" + dir / "damaged.bdf" + "' is no bdf1 patch, or it is damaged\n"},
      {"target missing", patch, dir / "none", not_opened.c_str(),
       "bdfpatch: cannot open '" + dir / "none" + "': No such file or directory\n"},
      {"target in a missing folder", patch, dir / "none/Tavok.scb", not_opened.c_str(),
       "bdfpatch: cannot open '" + dir / "none/Tavok.scb" + "': No such file or directory\n"},
      {"target is a folder", patch, dir / "folder", not_opened.c_str(),
       "bdfpatch: cannot open '" + dir / "folder" + "': it is a folder, not a file\n"},
      {"target is a named pipe", patch, dir / "pipe", not_opened.c_str(),
       "bdfpatch: cannot open '" + dir / "pipe" + "': it is not a plain file\n"},
      {"target name empty", patch, "", not_opened.c_str(), "bdfpatch: cannot open '': "},
      {"target of another size", patch, dir / "damaged.bdf",
       "  修正対象のファイルが、すでに修正されているか、\n  正しくインストールされたファイルではありません。\n",
       "bdfpatch: '" + dir / "damaged.bdf" + "' is not the version this patch was made for (is it patched already?)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    const ToolRun run = RunBdfpatch({c.patch_arg, c.target_arg});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // When the first newline is also the last character, there is exactly one line. Empty output
    // would pass as well, since npos equals 0 - 1 in size_t, but the check before this one refuses
    // it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(dir.Names(), names);
    // Checked after each case, also those that fail on the patch before the target matters.
    EXPECT_EQ(ts::ReadBytes(target), old_file);
  }
}

// A drive that cannot take the new version: the patcher's reason lines, and
// the same reason in English with what to do.
TEST(BdfpatchDrives, ARefusingDriveIsToldAsThePatcherTellsIt) {
  // Each case brings its own file system. The expected English message is kept in two parts,
  // because the target's path, known only once the drive is mounted, stands between them.
  const struct {
    const char* what;
    ts::LoopFileSystem fs;
    bool read_only;
    // Passed to Growing to set how much the new version needs. The 24 of the small drive is the 24
    // MB named in its message, more than a 16M file system can hold.
    std::size_t new_blocks;
    const char* out;
    const char* err;  // after "bdfpatch: " and before the target's name
    const char* err_end;
  } cases[] = {
      {"NTFS mounted read-only by ntfs-3g", ts::Ntfs(), true, 3,
       "  修正後のファイルを書き込めません\n  インストール先のドライブは読み込み専用です。\n"
       "  Windows の高速スタートアップ（休止状態）のためかもしれません。\n"
       "  Windows を完全にシャットダウンすると、書き込めるようになります。\n",
       "the drive that holds ",
       " is read-only (an NTFS drive is mounted read-only when Windows was left hibernated, as its Fast Startup"
       " does: shutting Windows down fully makes it writable)\n"},
      {"ext4 too small", ts::Ext4("16M"), false, 24,
       "  修正後のファイルを書き込めません\n  ディスクの空き容量が足りません。\n  修正には 24 MB "
       "の空き容量が必要です。\n",
       "the disk is full: no room for the new version of ", " (it needs 24 MB)\n"},
  };
  const Buffer old_file = ts::Pattern(2 * patch::kChunkSize, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ts::LoopMount drive(c.fs);
    // GTEST_SKIP returns from the whole test, so a drive that cannot be mounted also leaves out
    // the cases after it.
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    const std::string patch = drive.path() + "/tavok_vpk.bdf";
    const std::string target = drive.path() + "/tavok.vpk";
    ts::WriteBytes(patch, ts::Growing(old_file, c.new_blocks).patch);
    ts::WriteBytes(target, old_file);
    // Both files have to be on the drive before it turns read-only, hence a remount here and not a
    // read-only mount from the start.
    if (c.read_only) {
      ASSERT_TRUE(drive.RemountReadOnly());
    }

    const ToolRun run = RunBdfpatch({patch, target});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, std::string("bdfpatch: ") + c.err + "'" + target + "'" + c.err_end);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
    // The new version is written beside the target under this name; a failed run must not leave it
    // to take up room on the drive.
    EXPECT_FALSE(ts::fs::exists(target + ".pth"));
  }
}

// Wrong arguments, including one file named twice: usage status, nothing
// on standard output, nothing written.
TEST_F(BdfpatchTool, UsageErrorsExitWithTwo) {
  // Two further names for the patch, one sharing its data and one pointing to it, for the cases
  // where PATCH and TARGET are one file.
  ts::fs::create_hard_link(patch, dir / "hard.bdf");
  ts::fs::create_symlink(patch, dir / "link.bdf");
  // An exact copy of a good patch, so the refusal can only come from its name.
  ts::fs::copy_file(patch, dir / "Tavok.scb.pth");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* error;  // the first line of standard error
    // Errors in the count of arguments or in an option are followed by the usage text; errors
    // about which files were named are one line.
    bool with_usage;
  };
  // No file is called `TAVOK_SCB.bdf`; that case holds because the lookup ignoring letter case
  // leads to the patch itself.
  const Case cases[] = {
      {"no arguments", {}, "bdfpatch: missing arguments", true},
      {"one argument", {patch}, "bdfpatch: missing arguments", true},
      {"three arguments", {patch, target, target}, "bdfpatch: too many arguments", true},
      {"an unknown option",
       {"-x", patch, target},
       "bdfpatch: unknown option '-x' (a file whose name starts with '-' goes after '--')",
       true},
      {"a file named like an option, before --",
       {"--patch.bdf", target},
       "bdfpatch: unknown option '--patch.bdf' (a file whose name starts with '-' goes after '--')",
       true},
      {"same path", {patch, patch}, "bdfpatch: PATCH and TARGET are the same file", false},
      {"same file in another letter case",
       {patch, dir / "TAVOK_SCB.bdf"},
       "bdfpatch: PATCH and TARGET are the same file",
       false},
      {"same file through a hard link",
       {dir / "hard.bdf", patch},
       "bdfpatch: PATCH and TARGET are the same file",
       false},
      {"same file through a symbolic link",
       {patch, dir / "link.bdf"},
       "bdfpatch: PATCH and TARGET are the same file",
       false},
      {"patch is the target's temporary file",
       {dir / "Tavok.scb.pth", target},
       "bdfpatch: PATCH is the temporary file of TARGET (TARGET.pth)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    // The fixture keeps no copy of the patch's bytes, so they are read before the run for the
    // comparison after it.
    const Buffer patch_bytes = ts::ReadBytes(patch);
    const ToolRun run = RunBdfpatch(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(first, c.error);
    if (c.with_usage) {
      // The + 1 steps over the newline, so the usage text has to begin right on the second line.
      EXPECT_EQ(run.err.substr(first.size() + 1).rfind("usage: bdfpatch [options] [--] PATCH TARGET\n", 0), 0u)
          << run.err;
    } else {
      EXPECT_EQ(run.err, first + "\n");
    }
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ts::ReadBytes(patch), patch_bytes);
    EXPECT_EQ(ts::ReadBytes(target), old_file);
  }
}

}  // namespace

namespace {

// --help and --version answer on standard output and end the run, wherever
// they stand before "--"; after it, every argument is a file name.
TEST_F(BdfpatchTool, HelpVersionAndTheEndOfOptions) {
  // `out_starts` is a beginning only, which leaves the version number and the rest of the help
  // text free to change.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* out_starts;
  };
  // `--help` with one file would otherwise be a missing argument, and `--help` after both files
  // would otherwise patch the target.
  const Case cases[] = {
      {"--help", {"--help"}, "usage: bdfpatch [options] [--] PATCH TARGET\n"},
      {"-h", {"-h"}, "usage: bdfpatch [options] [--] PATCH TARGET\n"},
      {"--help with a file name", {"--help", "x"}, "usage: bdfpatch [options] [--] PATCH TARGET\n"},
      {"--help after the files", {patch, target, "--help"}, "usage: bdfpatch [options] [--] PATCH TARGET\n"},
      {"--version", {"--version"}, "bdfpatch "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunBdfpatch(c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ts::ReadBytes(target), old_file) << "nothing patched";
  }
  const ToolRun version = RunBdfpatch({"--version"});
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << "one line: " << version.out;

  // A patch literally named --help and a target named -h, given after "--".
  ts::fs::rename(patch, dir / "--help");
  // From here on `patch` and `target` name files that no longer exist.
  ts::fs::rename(target, dir / "-h");
  // Run inside the folder so that the names can be given bare. A full path starts with "/" and
  // could not be taken for an option, so it would prove nothing about "--".
  const ToolRun run = RunBdfpatch({"--", "--help", "-h"}, dir.path().string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "  無事修正されました。\n\n");
  EXPECT_EQ(ts::ReadBytes(dir / "-h"), new_file);
}

}  // namespace
