/*
 * Exercises the platform layer's file calls on real files in temporary folders: opening and
 * reading, finding names whatever their letter case, copying over a target and deleting. A
 * replacement runs in a fixed order: Begin opens a temporary file, the bytes go to its Output,
 * Finish completes it and Install gives it the final name. Tests that change files mostly compare
 * the folder's whole list of names as well as file contents, so a leftover temporary file or a
 * second spelling of a name shows up as a failure. System call failures and size limits are set up
 * in a child process, which reports back by exit code and log lines while the parent inspects the
 * disk.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/write_checks.h"
#include "support/child_process.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"

namespace {

namespace ts = testing_support;
using ts::Buffer;
using CopyStatus = platform::CopyOutcome::Status;

// The umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
// 022 the result is 0666 & ~022 = 0644. The mask belongs to the whole process, so a file created
// by another thread between the two calls would get the wrong mode.
mode_t NormalMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

TEST(File, ReadsToTheEndAndWritesWhole) {
  ts::TempFolder dir;
  // 300017 bytes against the 100000-byte buffer below: three full reads, then one of 17.
  const Buffer bytes = ts::Pattern(3 * 100000 + 17, 1);
  {
    // The block ends the replacement's life before the file is opened again, so what is read back
    // is what remains after its destructor has run.
    platform::Replacement r = platform::Replacement::Begin(dir / "f.pth", dir / "f");
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Output().Write(bytes), bytes.size());
    EXPECT_EQ(r.Output().Size(), bytes.size());
    ASSERT_TRUE(r.Finish());
    ASSERT_TRUE(r.Install());
  }
  platform::File file = platform::OpenPlainFileForReading(dir / "f");
  ASSERT_TRUE(file.IsOpen());
  Buffer part(100000);
  Buffer all;
  for (;;) {
    const auto n = file.Read(part);
    ASSERT_TRUE(n.has_value());
    all.insert(all.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(*n));
    // A read shorter than the buffer means the end of the file. Had the length been an exact
    // multiple of 100000, one more read returning 0 would end the loop.
    if (*n < part.size()) break;
  }
  EXPECT_EQ(all, bytes);
  // Reading at the end yields a zero count, which differs from the empty optional that stands for
  // a failed read.
  EXPECT_EQ(file.Read(part), std::optional<std::size_t>(0));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
}

// Only plain files open; a named pipe must not hang the open.
TEST(OpenPlainFileForReading, OnlyPlainFiles) {
  ts::TempFolder dir;
  ts::WriteBytes(dir / "file", {1});
  ts::fs::create_directory(dir / "folder");
  ::mkfifo((dir / "pipe").c_str(), 0644);
  ts::fs::create_symlink(dir / "file", dir / "link");
  ts::fs::create_symlink(dir / "none", dir / "dangling");
  struct Case {
    std::string path;
    bool opens;
  };
  // A link is judged by what it leads to: one to a plain file opens, one to nothing does not.
  // /dev/null exists and is readable but is a device, so it is refused too.
  const Case cases[] = {
      {dir / "file", true},  {dir / "link", true},      {dir / "folder", false}, {dir / "pipe", false},
      {dir / "none", false}, {dir / "dangling", false}, {"/dev/null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::OpenPlainFileForReading(c.path).IsOpen(), c.opens) << c.path;
  }
}

TEST(IsPlainFile, FindsFilesIgnoringLetterCase) {
  ts::TempFolder dir;
  ts::fs::create_directory(dir / "Game");
  ts::WriteBytes(dir / "Game/Tavok.vpk", {1});
  ts::fs::create_directory(dir / "Game/Folder");
  ::mkfifo((dir / "Game/pipe").c_str(), 0644);
  // A relative link target is resolved from the link's own folder, so this one means
  // Game/Tavok.vpk. A path starting with "Game/" would dangle.
  ts::fs::create_symlink("Tavok.vpk", dir / "Game/link");
  ts::fs::create_symlink("none", dir / "Game/dangling");
  struct Case {
    const char* name;
    bool plain;
  };
  // Letter case is ignored in folder parts as well as in the last part. "Game/tavok.vpk.pth" must
  // fail although an existing name is its beginning: the whole name has to match.
  const Case cases[] = {
      {"Game/Tavok.vpk", true}, {"game/TAVOK.VPK", true},      {"GAME/link", true},
      {"Game/Folder", false},   {"game/folder", false},        {"Game/pipe", false},
      {"Game/dangling", false}, {"Game/tavok.vpk.pth", false}, {"None/Tavok.vpk", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsPlainFile(dir / c.name), c.plain) << c.name;
  }
}

// Every call that takes a name finds it as IsPlainFile does, so that every
// program and tool agrees on which file a name means.
TEST(FileNames, EveryCallFindsThemIgnoringLetterCase) {
  ts::TempFolder dir;
  ts::fs::create_directories(dir / "Game/Voice");
  const Buffer bytes = {1, 2, 3};
  ts::WriteBytes(dir / "Game/Tavok.vpk", bytes);
  ts::fs::create_symlink("Tavok.vpk", dir / "Game/Link");
  const std::string file = dir / "Game/Tavok.vpk";
  const std::string other_case = dir / "game/TAVOK.VPK";
  struct Case {
    const char* what;
    std::function<bool()> holds;
  };
  // The lambdas capture by reference and run in the loop further down, on one shared tree. None of
  // them may alter it, because the replacement after the loop relies on the same files; the
  // deletion therefore asks for a name that does not exist.
  const Case cases[] = {
      {"IsFolder", [&] { return platform::IsFolder(dir / "GAME/voice") && !platform::IsFolder(dir / "game/none"); }},
      {"SameExistingFile",
       [&] {
         return platform::SameExistingFile(other_case, file) && platform::SameExistingFile(file, dir / "game/link") &&
                !platform::SameExistingFile(other_case, dir / "game/none");
       }},
      {"OpenPlainFileForReading",
       [&] {
         platform::File opened = platform::OpenPlainFileForReading(other_case);
         // One byte more than the file holds, so a file longer than expected would give a
         // different count instead of a matching one.
         Buffer read(bytes.size() + 1);
         return opened.Read(read) == bytes.size();
       }},
      // The name as it is on disk, behind a link or not.
      {"FollowLinks",
       [&] { return platform::FollowLinks(other_case) == file && platform::FollowLinks(dir / "GAME/LINK") == file; }},
      {"CheckWritable", [&] { return platform::CheckWritable(other_case).Passed(); }},
      {"ForceDeleteFile keeps other names", [&] { return platform::ForceDeleteFile(dir / "game/voice/none"); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds()) << c.what;

  // The new version and a stale temporary file are the ones already there,
  // whatever letter case the caller gives.
  ts::WriteBytes(dir / "Game/TAVOK.vpk.PTH", {9});
  {
    platform::Replacement r = platform::Replacement::Begin(other_case + ".pth", other_case);
    ASSERT_TRUE(r.IsOpen());
    // The caller's spelling was "game/TAVOK.VPK.pth"; the path reported is that of the stale file
    // found on disk, which is reused instead of a second one being created beside it.
    EXPECT_EQ(r.TempPath(), dir / "Game/TAVOK.vpk.PTH");
    EXPECT_EQ(r.Output().Write(Buffer{4}), 1u);
    ASSERT_TRUE(r.Finish());
    ASSERT_TRUE(r.Install());
  }
  // One byte is left of the earlier three, and the stale file's 9 is gone: the temporary file was
  // emptied before writing and replaced the target as a whole.
  EXPECT_EQ(ts::ReadBytes(file), Buffer{4});
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"Game", "Game/Voice", "Game/Tavok.vpk", "Game/Link"}));
}

// The members are initialised in the order they are declared, and the later ones build on the
// earlier: dir must stay before from and game, and game before to. SetUp creates the source and
// the folder but not the target, so a test that needs an old file writes it itself.
class CopyFileReplacingTest : public ::testing::Test {
 public:
  void SetUp() override {
    ts::fs::create_directory(game);
    ts::WriteBytes(from, source);
  }
  ts::TempFolder dir;
  const std::string from = dir / "tavokdic.new";
  const std::string game = dir / "Game";
  const std::string to = game + "/TavokDic.txt";
  // Longer than one copy buffer, so the copy takes several reads and writes.
  const Buffer source = ts::Pattern(0x100000 * 2 + 333, 7);
};

TEST_F(CopyFileReplacingTest, ReplacesWhateverIsThere) {
  const std::string victim = dir / "victim";
  const Buffer victim_bytes = {4, 4, 4};
  struct Case {
    const char* what;
    std::function<void()> make;
    mode_t mode;  // of the copy: the old file's, writable by its owner
  };
  const Case cases[] = {
      {"nothing yet", [] {}, NormalMode()},
      {"a longer file", [&] { ts::WriteBytes(to, ts::Pattern(0x100000 * 3, 1)); }, NormalMode()},
      {"a read-only file",
       [&] {
         // The mode 0444 gains the owner's write bit, 0200, which makes the expected 0644.
         ts::WriteBytes(to, {1});
         ::chmod(to.c_str(), 0444);
       },
       0644},
      {"a file only its owner and group may read",
       [&] {
         // Expecting 0640 here shows that the old file's mode is carried over; falling back to the
         // default could open the file to other users.
         ts::WriteBytes(to, {1});
         ::chmod(to.c_str(), 0640);
       },
       0640},
      {"a stale temporary file that links elsewhere",
       [&] {
         ts::WriteBytes(to, {1});
         // If the copy wrote through this link, the bytes would land in victim, outside the game
         // folder. The check of victim's contents below catches that.
         ts::fs::create_symlink(victim, to + ".pth");
       },
       NormalMode()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilding the folder keeps one case's target, mode or link from reaching the next. It has
    // to come before make(), which writes into it.
    ts::fs::remove_all(game);
    ts::fs::create_directory(game);
    ts::WriteBytes(victim, victim_bytes);
    c.make();
    EXPECT_TRUE(platform::CopyFileReplacing(from, to).Copied());
    EXPECT_EQ(ts::ReadBytes(to), source);
    EXPECT_EQ(ts::ModeOf(to), c.mode);
    EXPECT_EQ(ts::ReadBytes(victim), victim_bytes);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavokdic.new", "victim", "Game", "Game/TavokDic.txt"}));
  }
}

// Both names are found ignoring letter case; the copy keeps the name the
// file already has.
TEST_F(CopyFileReplacingTest, NamesIgnoreLetterCase) {
  ts::WriteBytes(to, {1});
  EXPECT_TRUE(platform::CopyFileReplacing(dir / "TAVOKDIC.NEW", dir / "game/tavokdic.txt").Copied());
  EXPECT_EQ(ts::ReadBytes(to), source);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavokdic.new", "Game", "Game/TavokDic.txt"}));
}

TEST_F(CopyFileReplacingTest, FailuresLeaveTheTargetUntouched) {
  const Buffer old_bytes = {9, 8, 7};
  ts::WriteBytes(to, old_bytes);
  ts::fs::create_directory(dir / "folder");
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    CopyStatus status;
    int system_error;
  };
  const Case cases[] = {
      {"source missing", dir / "none", to, CopyStatus::SourceNotOpened, ENOENT},
      {"source is a folder", dir / "folder", to, CopyStatus::SourceNotOpened, EISDIR},
      {"target's folder missing", from, dir / "none/TavokDic.txt", CopyStatus::CannotCreate, ENOENT},
      {"target is a folder", from, dir / "folder", CopyStatus::CannotReplace, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the copy, so a temporary file left behind by a failure makes the later
    // comparison differ.
    const auto names = dir.Names();
    const platform::CopyOutcome outcome = platform::CopyFileReplacing(c.from, c.to);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.system_error, c.system_error);
    EXPECT_EQ(dir.Names(), names);
    // This is the fixture's target, not c.to, so the old file is checked even in cases that aim at
    // another path.
    EXPECT_EQ(ts::ReadBytes(to), old_bytes);
  }
}

TEST_F(CopyFileReplacingTest, SystemFailuresLeaveTheTargetUntouched) {
  const Buffer old_bytes = {9, 8, 7};
  ts::WriteBytes(to, old_bytes);
  struct Case {
    const char* what;
    // Runs in the child just before the copy. False means the failure could not be set up, which
    // the child reports as exit code 3, apart from the copy statuses that start at 10.
    std::function<bool()> inject;
    CopyStatus status;
    int system_error;
  };
  const Case cases[] = {
      {"short write: file size limit",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         // The limit is 1048581 bytes and the source 2097485, so the copy runs out partway: a
         // write crossing the limit is cut short, and the next fails with EFBIG. By default
         // SIGXFSZ would end the process first, hence the signal is ignored above.
         const rlimit limit{0x100000 + 5, 0x100000 + 5};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       CopyStatus::CannotWrite, EFBIG},
      {"flush fails",
       [] {
         return ts::InstallSyscallFaults({{__NR_fsync, -1, 0, ts::FailWith(EIO)}});
       },
       CopyStatus::CannotWrite, EIO},
      {"rename fails", [] { return ts::InstallSyscallFaults(ts::Each(ts::RenameCalls(), ts::FailWith(EACCES))); },
       CopyStatus::CannotReplace, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dir.Names();
    // The limit and the faults apply to the child and end with it, so the parent can still read
    // and compare files normally. The status travels in the exit code and the error number as a
    // log line.
    const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog& log) {
      if (!c.inject()) return 3;
      const platform::CopyOutcome outcome = platform::CopyFileReplacing(from, to);
      log.AddLine(std::to_string(outcome.system_error));
      return 10 + static_cast<int>(outcome.status);
    });
    EXPECT_EQ(child.exit_code, 10 + static_cast<int>(c.status));
    EXPECT_EQ(child.lines, std::vector<std::string>{std::to_string(c.system_error)});
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ts::ReadBytes(to), old_bytes);
  }
}

// A copy that need not outlive a crash takes its name without a flush: one
// that would fail changes nothing.
TEST_F(CopyFileReplacingTest, AnUnflushedCopyWaitsForNoFlush) {
  ts::WriteBytes(to, {9, 8, 7});
  const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog&) {
    if (!ts::InstallSyscallFaults({{__NR_fsync, -1, 0, ts::FailWith(EIO)}})) return 3;
    // Exit code 11 means copied, 10 not copied and 3 that the fault was not installed. The same
    // fsync fault makes a default copy end in CannotWrite, so success here depends on the flushed
    // option.
    return platform::CopyFileReplacing(from, to, {.flushed = false}).Copied() ? 11 : 10;
  });
  EXPECT_EQ(child.exit_code, 11);
  EXPECT_EQ(ts::ReadBytes(to), source);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"tavokdic.new", "Game", "Game/TavokDic.txt"}));
}

// The temporary file goes with its owner unless it took the final name, and
// only a cleanly finished one may take it.
TEST(Replacement, TemporaryFileNeverOutlivesItsOwner) {
  ts::TempFolder dir;
  const Buffer old_bytes = {1, 2};
  ts::WriteBytes(dir / "t", old_bytes);
  {
    platform::Replacement r = platform::Replacement::Begin(dir / "t.pth", dir / "t");
    ASSERT_TRUE(r.IsOpen());
    r.Output().Write(Buffer{5});
    // A refused Install leaves the temporary file where it is, as the next check shows; removing
    // it is left to the destructor at the end of the block.
    EXPECT_FALSE(r.Install()) << "not finished yet";
    EXPECT_TRUE(ts::fs::exists(dir / "t.pth"));
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"t"}));
  EXPECT_EQ(ts::ReadBytes(dir / "t"), old_bytes);

  // Moved, it is removed once, by its new owner.
  {
    platform::Replacement a = platform::Replacement::Begin(dir / "t.pth", dir / "t");
    // Both objects are destroyed at the end of the block, b first and then a. The move must leave
    // a closed and without a claim on the temporary file.
    platform::Replacement b(std::move(a));
    EXPECT_TRUE(b.IsOpen());
    EXPECT_FALSE(a.IsOpen());
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"t"}));
}

// ForceDeleteFile: names, never patterns; plain files only; read-only ones too.
TEST(ForceDeleteFile, DeletesThePlainFilesThatMatch) {
  struct Case {
    const char* asked;  // under "sub/", the folder being "Sub" on disk
    std::set<std::string> deleted;
  };
  const std::set<std::string> all = {"a.txt", "A.TXT",       "b.txt", "*",      "?",     "x*",
                                     "c.txt", "c.txt/inner", "d.txt", "表.txt", "ソ.txt"};
  // As patterns, "x?" would match "x*" and "*.txt" would match several files, yet neither deletes
  // anything. "a.txt" removes two files because both spellings exist side by side and letter case
  // is ignored.
  const Case cases[] = {
      {"a.txt", {"a.txt", "A.TXT"}},
      {"*", {"*"}},
      {"?", {"?"}},
      {"x?", {}},
      {"*.txt", {}},
      {"表.txt", {"表.txt"}},
      {"c.txt", {}},  // a folder
      {"d.txt", {}},  // a link, whose file stays too
      {"none", {}},
      {"", {}},
      {"missing/a.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // The call under test deletes files, so a fresh folder per case gives each the full set to
    // start from.
    ts::TempFolder dir;
    const std::string sub = dir / "Sub";
    ts::fs::create_directory(sub);
    for (const char* name : {"a.txt", "A.TXT", "b.txt", "*", "?", "x*", "表.txt", "ソ.txt"}) {
      ts::WriteBytes(sub + "/" + name, {1});
    }
    ::chmod((sub + "/a.txt").c_str(), 0444);
    ts::fs::create_directory(sub + "/c.txt");
    ts::WriteBytes(sub + "/c.txt/inner", {2});
    ts::fs::create_symlink("b.txt", sub + "/d.txt");

    // The / binds before the +, so the asked name is appended to a finished path and an empty one
    // leaves just the folder with its slash. True is expected even when nothing matches: having
    // nothing to delete is no failure.
    EXPECT_TRUE(platform::ForceDeleteFile(dir / "sub/" + c.asked));
    std::set<std::string> left;
    for (const auto& name : dir.Names()) {
      // Drops "Sub/", so "Sub/a.txt" becomes "a.txt". The bare "Sub" is skipped first, since
      // substr(4) on three characters would throw.
      if (name != "Sub") left.insert(name.substr(4));
    }
    std::set<std::string> want;
    for (const auto& name : all) {
      if (!c.deleted.count(name)) want.insert(name);
    }
    EXPECT_EQ(left, want);
  }
}

TEST(ForceDeleteFile, FalseWhenADeletionFails) {
  ts::TempFolder dir;
  ts::WriteBytes(dir / "tavok.vpk", {1});
  const ts::ChildResult child = ts::RunInChild([&](ts::PipeLog&) {
    // With the unlink calls failing, the file is found but cannot be removed, which must give
    // false (exit code 10), unlike a name that is simply absent.
    if (!ts::InstallSyscallFaults(ts::Each(ts::UnlinkCalls(), ts::FailWith(EACCES)))) return 3;
    return platform::ForceDeleteFile(dir / "TAVOK.VPK") ? 11 : 10;
  });
  EXPECT_EQ(child.exit_code, 10);
  EXPECT_TRUE(ts::fs::exists(dir / "tavok.vpk"));
}

}  // namespace
