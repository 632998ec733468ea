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

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "platform/files.h"
#include "support/patch_builder.h"
#include "support/window_step.h"
#include "win32/small_update.h"
#include "win32/win32_support.h"
#include "words/player_lines.h"

namespace {

using namespace win32_testing;

using testing_support::WindowStep;
using Lines = std::vector<std::string>;

const std::string kWaiting = words::WaitingLine();
const Lines kPatchedLines = words::OutcomeLines({apply::ApplyStatus::Patched});
const Lines kCannotReplace = words::OutcomeLines({apply::ApplyStatus::CannotReplace});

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
    WindowStep step;
    EXPECT_EQ(step.ApplyPatch(patch, target), 0);
    const Lines& log = step.Lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), kPatchedLines);
    // At most once: Windows may need no wait at all for delete sharing.
    EXPECT_LE(log.size(), 3u);
    if (log.size() == 3) {
      EXPECT_EQ(log[0], kWaiting);
      // The window was given its turn all through the wait: its events,
      // which run at most every 50 ms, ran again and again while the bar
      // showed (a quarter of a second's worth at least).
      const auto& runs = step.Window().EventRuns();
      const auto with_bar = std::count_if(runs.begin(), runs.end(), [](const auto& run) { return run.bar_visible; });
      EXPECT_GE(with_bar, 5);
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
  const Case cases[] = {{.what = "for a moment", .ms = 1500, .installed = true},
                        {.what = "past the swap's wait", .ms = 14000, .installed = false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(target, old_file);
    std::vector<std::string> held, still_held;
    const platform::WaitHooks hooks{
        .meanwhile = {},
        .held = [&](const std::string& path) { held.push_back(path); },
        .still_held = [&](const std::string& path) { still_held.push_back(path); },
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
  WindowStep step;
  EXPECT_EQ(step.ApplyPatch(patch, target), -1);
  EXPECT_EQ(step.Lines(), (Lines{kWaiting, kCannotReplace.front(), words::StillHeldLine(target)}));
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
  const Case cases[] = {{.what = "held for a moment", .ms = 1500, .copied = true},
                        {.what = "held for the whole run", .ms = 0, .copied = false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(glossary, old_text);
    FileHolder holder(glossary, "r", c.ms);
    ASSERT_TRUE(holder.holding());
    std::vector<std::string> held, still_held;
    int meanwhile = 0;
    const platform::WaitHooks hooks{
        .meanwhile = [&] { ++meanwhile; },
        .held = [&](const std::string& path) { held.push_back(path); },
        .still_held = [&](const std::string& path) { still_held.push_back(path); },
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
