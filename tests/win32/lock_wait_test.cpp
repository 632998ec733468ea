// Game files that another program holds for a moment, as virus scanners,
// indexers and launchers do on Windows: the patcher waits for them (about
// 10 s per file), the window keeps answering meanwhile, the log says once
// that it waits, and a file held past that is named in a reason line. The
// game file then stays old and no temporary file stays behind.
//
// Where Wine differs from Windows: Wine refuses to replace a file that is
// open even when its holder shares delete access; Windows replaces it at
// once. Both end with the new version, Wine after the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/patch_builder.h"
#include "support/window_step.h"
#include "win32/small_update.h"
#include "win32/win32_support.h"

namespace {

using namespace win32_testing;

constexpr char kWaiting[] = "  ほかのプログラムがファイルを使い終わるのを待っています。";
constexpr char kPatched[] = "  無事修正されました。";
constexpr char kCannotReplace[] = "  修正後のファイルに置き換えられません";

std::string StillHeld(const std::string& name) { return "  「" + name + "」をほかのプログラムが使用中です。"; }

using Lines = testing_support::StepLog;
using testing_support::ApplyPatch;

class HeldFiles : public SmallUpdateTest {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    WriteUpdate(patch, target);
  }

  const std::string patch = dir / "tavok_exe.bdf";
  const std::string target = dir / "タヴォク.exe";
  const std::string temp = target + ".pth";
};

// How another program holds the old file from before the step begins, and
// the step waits it out.
struct Hold {
  const char* what;
  const char* share;  // as tavok_file_holder takes it
};

TEST_F(HeldFiles, AShortHoldIsWaitedOut) {
  const Hold holds[] = {
      {"a scanner reads the old file", "r"},
      {"a program has the old file open sharing nothing", "-"},
      // Windows replaces it at once; Wine waits until it is let go.
      {"the old file is open with delete shared", "rd"},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.what);
    WriteBytes(target, old_file);
    FileHolder holder(target, hold.share, 1500);
    ASSERT_TRUE(holder.holding());
    int calls = 0;
    Lines log;
    EXPECT_EQ(ApplyPatch(patch, target, log, [&](std::uint64_t, std::uint64_t) { ++calls; }).status,
              apply::ApplyStatus::Patched);
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.lines.end() - 2, log.lines.end()), (std::vector<std::string>{kPatched, ""}));
    // At most once: Windows may need no wait at all for delete sharing.
    EXPECT_LE(log.lines.size(), 3u);
    if (log.lines.size() == 3) {
      EXPECT_EQ(log.lines[0], kWaiting);
      // The window was given its turn all through the wait.
      EXPECT_GT(calls, 20);
    }
    EXPECT_EQ(ReadBytes(target), new_file);
    EXPECT_FALSE(Exists(temp));
  }
}

// A scanner looks at every new executable once it is written, just before
// the swap. Held for a moment, it is waited out; held past the swap's wait,
// the swap fails naming the new file, whose removal is then waited for.
TEST_F(HeldFiles, TheNewFileHeldBeforeTheSwap) {
  struct Case {
    const char* what;
    int ms;
    bool installed;
  };
  const Case cases[] = {{"for a moment", 1500, true}, {"past the swap's wait", 14000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(target, old_file);
    std::vector<std::string> held, still_held;
    const platform::WaitHooks hooks{
        {},
        [&](const std::string& path) { held.push_back(path); },
        [&](const std::string& path) { still_held.push_back(path); },
    };
    // Made before the replacement, so it still holds while that is dropped.
    std::unique_ptr<FileHolder> holder;
    {
      platform::Replacement replacement = platform::Replacement::Begin(temp, target, hooks);
      ASSERT_TRUE(replacement.IsOpen());
      ASSERT_EQ(replacement.Output().Write(new_file), new_file.size());
      ASSERT_TRUE(replacement.Finish());
      holder = std::make_unique<FileHolder>(temp, "r", c.ms);
      ASSERT_TRUE(holder->holding());
      EXPECT_EQ(replacement.Install(), c.installed);
      EXPECT_EQ(held, std::vector<std::string>{temp});
      EXPECT_EQ(still_held, c.installed ? std::vector<std::string>{} : std::vector<std::string>{temp});
    }
    EXPECT_EQ(ReadBytes(target), c.installed ? new_file : old_file);
    EXPECT_FALSE(Exists(temp));
  }
}

// Held past the wait: the reason line names the file, the game file stays
// old, and the temporary file goes once the holder lets it.
TEST_F(HeldFiles, TheOldFileHeldForTheWholeRun) {
  FileHolder holder(target, "r", 0);
  ASSERT_TRUE(holder.holding());
  Lines log;
  EXPECT_EQ(ApplyPatch(patch, target, log).status, apply::ApplyStatus::CannotReplace);
  EXPECT_EQ(log.lines, (std::vector<std::string>{kWaiting, kCannotReplace, StillHeld("タヴォク.exe")}));
  EXPECT_EQ(ReadBytes(target), old_file);
  EXPECT_FALSE(Exists(temp));
}

// The glossary is copied over the old one the same way.
TEST_F(HeldFiles, TheGlossaryCopyWaitsToo) {
  const std::string source = dir / "tavokdic.new";
  const std::string glossary = dir / "TavokDic.txt";
  const Buffer old_text = Pattern(300, 3), new_text = Pattern(420, 4);
  WriteBytes(source, new_text);
  struct Case {
    const char* what;
    int ms;
    bool copied;
  };
  const Case cases[] = {{"held for a moment", 1500, true}, {"held for the whole run", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(glossary, old_text);
    FileHolder holder(glossary, "r", c.ms);
    ASSERT_TRUE(holder.holding());
    std::vector<std::string> held, still_held;
    int meanwhile = 0;
    const platform::WaitHooks hooks{
        [&] { ++meanwhile; },
        [&](const std::string& path) { held.push_back(path); },
        [&](const std::string& path) { still_held.push_back(path); },
    };
    EXPECT_EQ(platform::CopyFileReplacing(source, glossary, {.wait = hooks}).Copied(), c.copied);
    EXPECT_EQ(held, std::vector<std::string>{glossary});
    EXPECT_EQ(still_held, c.copied ? std::vector<std::string>{} : std::vector<std::string>{glossary});
    EXPECT_GT(meanwhile, 20);
    EXPECT_EQ(ReadBytes(glossary), c.copied ? new_text : old_text);
    EXPECT_FALSE(Exists(glossary + ".pth"));
  }
}

}  // namespace
