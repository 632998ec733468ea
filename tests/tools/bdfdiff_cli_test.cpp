// The bdfdiff command: exit status, messages, and that a failed run writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "patch/bdf1.h"
#include "patch/decode.h"
#include "support/memory_patch.h"
#include "support/file_contents.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Buffer = std::vector<std::uint8_t>;

namespace ts = testing_support;
using ts::ReadBytes;
using ts::ToolRun;
using ts::WriteBytes;

// Puts each test in a fresh folder holding `old`, `new` and an empty `folder`, and runs the tool
// from inside it, so the arguments are bare names. The two inputs stay in memory as well. A test
// can therefore decode a patch against the old bytes, compare the result with the new ones, and
// see that a refused run left both files as they were.
class BdfdiffCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ts::ToolPath("bdfdiff");
    // A fatal failure in SetUp keeps the test body from running, so no test starts a program with
    // an empty name.
    ASSERT_FALSE(tool_.empty()) << "TAVOK_BIN is not set";
    old_bytes_ = ts::RandomBytes(1500000, 1);
    new_bytes_ = old_bytes_;
    // Appends 200000 bytes of 0x33 to the 1500000 random ones, so the new file is longer than the
    // old.
    new_bytes_.resize(1700000, 0x33);
    // XOR with a value other than zero changes the byte whatever it was, so the shared part is
    // sure to differ in one place.
    new_bytes_[1234] ^= 0x55;
    WriteBytes(dir_ / "old", old_bytes_);
    WriteBytes(dir_ / "new", new_bytes_);
    fs::create_directory(dir_ / "folder");
  }

  // Runs bdfdiff in the temporary folder with `args`.
  ToolRun Run(const std::vector<std::string>& args) { return ts::RunTool(tool_, args, dir_); }

  // Lists files, folders and links of the top level alike. A directory iterator promises no order,
  // hence the sort; it goes by character code, which puts capitals before small letters.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string tool_;
  ts::TempFolder folder_;
  // Refers to the path inside `folder_`, so `folder_` has to stay declared above it.
  const fs::path& dir_ = folder_.path();
  Buffer old_bytes_, new_bytes_;
};

// The decoded new file, and one write per record.
struct CountingOutput final : patch::BlockOutput {
  // Counts calls, not bytes: the total is later compared with the number of records the tool
  // reports.
  std::size_t Write(patch::Bytes bytes) override {
    ++records;
    data.insert(data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  Buffer data;
  std::size_t records = 0;
};

TEST_F(BdfdiffCommand, MakesAPatchThatRebuildsNew) {
  WriteBytes(dir_ / "patch", Buffer(10, 'z'));  // an earlier patch is replaced
  const ToolRun o = Run({"old", "new", "patch"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const Buffer patch = ReadBytes(dir_ / "patch");
  // The 200000 appended bytes could be stored whole, leaving 1000 bytes for everything else. A
  // patch that failed to reuse the 1500000 old bytes would be far larger.
  EXPECT_LT(patch.size(), 200000u + 1000u);
  ts::MemoryChunkSource source(old_bytes_);
  CountingOutput out;
  // On the heap, so the decoder's buffer takes no room on the stack.
  auto chunk = std::make_unique<std::array<std::uint8_t, patch::kChunkSize>>();
  ASSERT_EQ(ts::DecodeBody(patch, source, out, *chunk), patch::DecodeStatus::Ok);
  // Compared inside EXPECT_TRUE, so a mismatch reports the expression and not the contents.
  EXPECT_TRUE(out.data == new_bytes_);
  // What it made, in one line on standard error.
  const std::string made = "bdfdiff: made 'patch' (" + std::to_string(patch.size()) + " bytes, " +
                           std::to_string(out.records) + " records) turning 'old' (1500000 bytes) into 'new' " +
                           "(1700000 bytes) in ";
  // rfind with position 0 tries a match at the very start alone, which makes it a "starts with"
  // test.
  EXPECT_EQ(o.err.rfind(made, 0), 0u) << o.err;
  // substr throws when its start lies past the end; with the smaller of the two sizes a short
  // message gives an empty rest, which the pattern refuses. The match covers the whole rest, such
  // as "0.12 s" and a newline, so no second line can follow.
  EXPECT_TRUE(std::regex_match(o.err.substr(std::min(made.size(), o.err.size())), std::regex("[0-9]+\\.[0-9]{2} s\n")))
      << o.err;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"folder", "new", "old", "patch"}));
  EXPECT_EQ(fs::status(dir_ / "patch").permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// Names are found as the patcher and bdfpatch find them: an existing patch
// is replaced under the name it has.
TEST_F(BdfdiffCommand, FindsNamesIgnoringLetterCase) {
  fs::rename(dir_ / "old", dir_ / "Old.bin");
  fs::rename(dir_ / "new", dir_ / "NEW.bin");
  WriteBytes(dir_ / "P.BDF", Buffer(10, 'z'));
  const ToolRun o = Run({"-q", "old.bin", "new.BIN", "p.bdf"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // A second file `p.bdf` beside `P.BDF` would show up here.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"NEW.bin", "Old.bin", "P.BDF", "folder"}));
  ts::MemoryChunkSource source(old_bytes_);
  CountingOutput out;
  auto chunk = std::make_unique<std::array<std::uint8_t, patch::kChunkSize>>();
  ASSERT_EQ(ts::DecodeBody(ReadBytes(dir_ / "P.BDF"), source, out, *chunk), patch::DecodeStatus::Ok);
  EXPECT_TRUE(out.data == new_bytes_);
}

// Status 2 stands for a wrong command line, status 1 for files that cannot be used. All cases
// share one folder, so each run has to leave it as it found it for the next.
TEST_F(BdfdiffCommand, MisuseFailsAndWritesNothing) {
  // A hard link and a symbolic link give one file a second name that comparing the names would not
  // reveal.
  fs::create_hard_link(dir_ / "new", dir_ / "new-link");
  fs::create_symlink("old", dir_ / "old-link");
  // Most cases name this existing file as the patch, so a run that opened it for writing too early
  // would show in its contents.
  WriteBytes(dir_ / "kept", Buffer(10, 'k'));
  // Should the tool wait on the pipe, the alarm set by StartTool ends it after a minute and the
  // exit code is -1, not 1.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // part of the first stderr line
  };
  // The thread counts 0 and 1025 lie just outside the accepted range. `--threads` as the last
  // argument has no value, which is reported as the empty value ''.
  const Case cases[] = {
      {{}, 2, "missing arguments"},
      {{"old", "new"}, 2, "missing arguments"},
      {{"old", "new", "kept", "more"}, 2, "too many arguments"},
      {{"-x", "old", "new", "kept"}, 2, "unknown option '-x'"},
      {{"old", "--", "new"}, 2, "missing arguments"},
      {{"old", "new", ""}, 2, "empty file name"},
      {{"old", "new", "old"}, 2, "same file as OLD"},
      {{"old", "new", "new"}, 2, "same file as NEW"},
      {{"old", "new", "new-link"}, 2, "same file as NEW"},
      {{"old", "new", "old-link"}, 2, "same file as OLD"},
      {{"missing", "new", "kept"}, 1, "'missing': No such file"},
      {{"old", "missing", "kept"}, 1, "'missing': No such file"},
      {{"folder", "new", "kept"}, 1, "'folder' is a folder"},
      {{"old", "folder", "kept"}, 1, "'folder' is a folder"},
      {{"old", "new", "folder"}, 1, "'folder' is a folder"},
      // Nobody writes to the pipe: opening it must not wait for a writer.
      {{"pipe", "new", "kept"}, 1, "'pipe' is not a plain file"},
      {{"old", "pipe", "kept"}, 1, "'pipe' is not a plain file"},
      {{"/dev/null", "new", "kept"}, 1, "'/dev/null' is not a plain file"},
      {{"old", "new", "no-such-folder/patch"}, 1, "No such file or directory"},
      {{"--threads", "0", "old", "new", "kept"}, 2, "--threads takes a number of threads from 1 to 1024, not '0'"},
      {{"--threads=x", "old", "new", "kept"}, 2, "not 'x'"},
      {{"--threads=1025", "old", "new", "kept"}, 2, "not '1025'"},
      {{"old", "new", "kept", "--threads"}, 2, "not ''"},
  };
  // Taken after the links, the pipe and `kept` are made, so they count as part of the untouched
  // folder.
  const auto before = Listing();
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    // The quotes make an empty argument visible in the trace.
    SCOPED_TRACE("bdfdiff" + line);
    const ToolRun o = Run(c.args);
    EXPECT_EQ(o.exit_code, c.status);
    ASSERT_FALSE(o.err.empty());
    const std::string first = o.err.substr(0, o.err.find('\n'));
    EXPECT_EQ(first.rfind("bdfdiff: ", 0), 0u) << first;
    EXPECT_NE(first.find(c.says), std::string::npos) << first;
    // Only a wrong command line brings up the usage text; a file error is a single line.
    if (c.status == 2) {
      EXPECT_NE(o.err.find("usage: bdfdiff [options] [--] OLD NEW PATCH"), std::string::npos);
    } else {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(Listing(), before);
    // The listing compares names alone, so the contents are checked separately.
    EXPECT_EQ(ReadBytes(dir_ / "kept"), Buffer(10, 'k'));
    EXPECT_EQ(ReadBytes(dir_ / "old"), old_bytes_);
    EXPECT_EQ(ReadBytes(dir_ / "new"), new_bytes_);
  }
}

}  // namespace

namespace {

// -q makes a successful run silent; --help and --version answer on standard
// output wherever they stand before "--"; after it every argument is a file.
TEST_F(BdfdiffCommand, QuietHelpVersionAndTheEndOfOptions) {
  const ToolRun quiet = Run({"-q", "old", "new", "patch"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Buffer made = ReadBytes(dir_ / "patch");
  // Removed so that a patch written by one of the help runs below would be noticed, above all by
  // the one that also names all three files.
  fs::remove(dir_ / "patch");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "x"}, {"old", "new", "patch", "-h"}, {"--version"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun o = Run(args);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, "");
    const std::string& text = o.out;
    // The case that begins with `old` ends in -h, so it too expects the usage text.
    EXPECT_EQ(text.rfind(args.front() == "--version" ? "bdfdiff " : "usage: bdfdiff [options] [--] OLD NEW PATCH\n", 0),
              0u)
        << text;
    EXPECT_FALSE(fs::exists(dir_ / "patch"));
  }

  // The same patch on any number of threads.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--threads", "1", "old", "new", "patch"}, {"--threads=3", "-q", "old", "new", "patch"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun o = Run(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_TRUE(ReadBytes(dir_ / "patch") == made);
  }

  // Files named like options, after "--".
  fs::rename(dir_ / "old", dir_ / "--help");
  fs::rename(dir_ / "new", dir_ / "-q");
  // OLD is `--help`, NEW is `-q` and PATCH is `--version`. Were `-q` still read as an option, the
  // line checked below would not be printed.
  const ToolRun o = Run({"--", "--help", "-q", "--version"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err.rfind("bdfdiff: made '--version'", 0), 0u) << o.err;
  // The same bytes as before the renaming: the patch depends on the contents of its inputs, not on
  // their names.
  EXPECT_TRUE(ReadBytes(dir_ / "--version") == made);
}

}  // namespace
