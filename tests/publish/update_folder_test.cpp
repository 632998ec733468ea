// The publisher's update folder made in-process: staged out of sight,
// proved on copies, published whole, and rolled back on each failure (the
// failures brought about from the progress the run reports, at the step
// they name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/update.h"
#include "platform/files.h"
#include "publish/proof.h"
#include "publish/update_folder.h"
#include "support/file_contents.h"
#include "support/game_versions.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Buffer = std::vector<std::uint8_t>;

// Takes the characters without a terminating null, so the result compares equal to a file's exact
// bytes.
Buffer Text(const std::string& s) { return Buffer(s.begin(), s.end()); }

// Every name directly in `folder`.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  // Hidden entries are listed too, which is how the tests see a staging folder. The order of a
  // directory listing is unspecified, hence the sort before names are compared.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Hears the run's steps; `at_begin` runs as each one begins.
class StepWatch final : public publish::Progress {
 public:
  void Begin(const std::string& label, std::uint64_t) override {
    labels.push_back(label);
    // The hook runs inside the call, so whatever it changes on disk is in place before the run
    // goes on with that step. Calling an empty std::function would throw, so a watch without a
    // hook only records.
    if (at_begin) at_begin(label);
  }
  void Update(std::uint64_t) override {}
  void End() override {}

  std::function<void(const std::string& label)> at_begin;
  std::vector<std::string> labels;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder
// and freshly written inputs.
class UpdateFolder : public ::testing::Test {
 protected:
  void SetUp() override { WriteInputs(); }

  // The two installations, the release notes and a download, as at the start.
  void WriteInputs() {
    // This may run again over folders it has already filled, as the failure test does to restore
    // what a fault removed or altered. It does not take away files that a fault added; the caller
    // has to.
    versions_ = ts::TwoGameVersions();
    ts::WriteInstallation(dir_ / "released", versions_, false);
    ts::WriteInstallation(dir_ / "new", versions_, true);
    ts::WriteBytes((dir_ / "notes.txt").string(), Text("release notes\n"));
    fs::create_directories(dir_ / "download/tavok-patcher");
    ts::WriteBytes((dir_ / "download/tavok-patcher/tavok-patcher").string(), Text("#!/bin/sh\n"));
  }

  // The two installations, the notes and the download are the same for each run; only the output
  // folder differs. What lies inside the download folder lands at the top of the update, so
  // "tavok-patcher" appears there and "download" does not.
  publish::UpdateRequest Request(const fs::path& output) const {
    return {.released = (dir_ / "released").string(),
            .fresh = (dir_ / "new").string(),
            .notes = (dir_ / "notes.txt").string(),
            .output = output.string(),
            .downloads = {(dir_ / "download").string()},
            .threads = 2};
  }

  // The hidden folder the run stages in, while it runs.
  static fs::path Staging(const fs::path& output) {
    // The rest of the folder's name is not known beforehand, so it is found by its prefix; rfind
    // with position 0 matches only at the start of the name. The output folder must exist, and the
    // result is an empty path when nothing is being staged.
    for (const auto& e : fs::directory_iterator(output)) {
      if (e.path().filename().string().rfind(".bdfupdate-", 0) == 0) return e.path();
    }
    return {};
  }

  std::vector<ts::GameFileVersions> versions_;
  ts::TempFolder folder_;
  // Has to stay declared below folder_: members are initialized in the order of their declaration,
  // and this one calls into folder_.
  const fs::path& dir_ = folder_.path();
};

TEST_F(UpdateFolder, StagesOutOfSightThenPublishesEveryRow) {
  const fs::path output = dir_ / "update";
  StepWatch watch;
  // While the run works, the output folder holds only its hidden staging folder.
  watch.at_begin = [&](const std::string& label) {
    const std::vector<std::string> names = Names(output);
    // Inside a lambda, ASSERT leaves only the lambda, not the test. That is enough to keep
    // names[0] from being read when the list is empty.
    ASSERT_EQ(names.size(), 1u) << label;
    EXPECT_EQ(names[0].rfind(".bdfupdate-", 0), 0u) << label;
  };
  const publish::UpdateOutcome outcome = publish::MakeUpdateFolder(Request(output), watch);
  ASSERT_FALSE(outcome.failure) << outcome.failure->message;

  std::vector<std::string> expected = {std::string(game::kReleaseNotes), "tavok-patcher"};
  for (const game::UpdateFile& row : game::kUpdateFiles) expected.emplace_back(row.supplied_file);
  std::sort(expected.begin(), expected.end());
  // The comparison is exact, so it also shows that the staging folder is gone once the run has
  // succeeded.
  EXPECT_EQ(Names(output), expected);
  // The glossary is supplied as the whole new file, not as a patch, so its published bytes are the
  // new text itself. It therefore has no report and no steps below.
  EXPECT_EQ(ts::ReadBytes((output / game::kGlossary.supplied_file).string()), Text("new words"));
  EXPECT_EQ(ts::ReadBytes((output / game::kReleaseNotes).string()), Text("release notes\n"));

  // One report per patched row in the update's order; the unchanged program
  // is made but not proved.
  std::vector<std::string> reported, steps;
  for (const publish::FileReport& f : outcome.files) reported.push_back(f.file);
  EXPECT_EQ(reported, (std::vector<std::string>{std::string(game::kVoiceArchive.game_file),
                                                std::string(game::kScenario.game_file),
                                                std::string(game::kExecutable.game_file)}));
  ASSERT_EQ(outcome.files.size(), 3u);
  EXPECT_EQ(outcome.files[0].old_size, 2'500'000u);
  EXPECT_EQ(outcome.files[0].new_size, 2'600'000u);
  EXPECT_EQ(outcome.files[0].patch_size, fs::file_size(output / game::kVoiceArchive.supplied_file));
  EXPECT_FALSE(outcome.files[0].unchanged);
  EXPECT_FALSE(outcome.files[1].unchanged);
  EXPECT_TRUE(outcome.files[2].unchanged);
  // Each file is proved before the next one is made, even with two threads. The failure test picks
  // the moment of its faults by these very labels, so a change of wording here has to be made
  // there too.
  EXPECT_EQ(watch.labels, (std::vector<std::string>{"tavok.vpk: making", "tavok.vpk: proving", "tavok.scb: making",
                                                    "tavok.scb: proving", "tavok.exe: making"}));
}

TEST_F(UpdateFolder, ProofCatchesAPatchOfAnotherFileAndACopyThatIsNotTheNewFile) {
  publish::NoProgress quiet;
  // A patch of the scenario, made and published by a run.
  ASSERT_FALSE(publish::MakeUpdateFolder(Request(dir_ / "update"), quiet).failure);
  const std::string scb_patch = (dir_ / "update" / game::kScenario.supplied_file).string();
  const std::string released_scb = (dir_ / "released" / game::kScenario.game_file).string();
  const std::string released_vpk = (dir_ / "released" / game::kVoiceArchive.game_file).string();
  const std::string new_scb = (dir_ / "new" / game::kScenario.game_file).string();

  fs::copy_file(released_vpk, dir_ / "copy");
  // The patch belongs to the scenario but the copy is of the voice archive, 2,500,000 bytes long,
  // so it must be refused. The comparison with the released file below shows that a refused patch
  // leaves the copy untouched.
  const auto not_applied = publish::ApplyToCopy((dir_ / "copy").string(), scb_patch, "tavok.vpk", 2'500'000, quiet);
  ASSERT_TRUE(not_applied);
  EXPECT_EQ(not_applied->message, "the patch of tavok.vpk did not apply to a copy of the released file");
  EXPECT_EQ(ts::ReadBytes((dir_ / "copy").string()), ts::ReadBytes(released_vpk));

  // copy_file throws when its target already exists, so the first copy has to go before the second
  // is made.
  fs::remove(dir_ / "copy");
  fs::copy_file(released_scb, dir_ / "copy");
  // An empty result means success here. The patch is applied to the copy in place, and the
  // comparisons that follow read that patched copy.
  EXPECT_FALSE(publish::ApplyToCopy((dir_ / "copy").string(), scb_patch, "tavok.scb", 300'000, quiet));
  EXPECT_FALSE(publish::CompareWithNew((dir_ / "copy").string(), new_scb, "tavok.scb"));
  // The copy is now the new scenario, so holding it against the released one must report a
  // difference.
  const auto different = publish::CompareWithNew((dir_ / "copy").string(), released_scb, "tavok.scb");
  ASSERT_TRUE(different);
  EXPECT_EQ(different->message, "the patch of tavok.scb does not give the new file");
  // A new file that cannot be read counts as a failure, never as a match.
  EXPECT_TRUE(publish::CompareWithNew((dir_ / "copy").string(), (dir_ / "missing").string(), "tavok.scb"));
}

TEST_F(UpdateFolder, PublishingMovesAllOrNothing) {
  // Kept in sorted order, because it is compared directly with what Names returns. "c" is a folder
  // with a file in it, so both kinds of entry get moved.
  const std::vector<std::string> staged = {"a.bdf", "b.bdf", "c", "d.txt"};
  const auto stage = [&](const fs::path& staging) {
    fs::create_directories(staging / "c");
    for (const std::string& name : staged) {
      if (name != "c") ts::WriteBytes((staging / name).string(), Text(name));
    }
    ts::WriteBytes((staging / "c/inner").string(), Text("inner"));
  };
  {
    const fs::path output = dir_ / "out", staging = output / ".stage";
    stage(staging);
    ASSERT_FALSE(publish::Publish(staging.string(), output.string()));
    // The list has no ".stage", so a successful publish must also have removed the staging folder.
    EXPECT_EQ(Names(output), staged);
    EXPECT_EQ(ts::ReadBytes((output / "c/inner").string()), Text("inner"));
  }
  // Each entry in turn cannot take its name (a folder of another's stands
  // there): whatever moved before it is gone again, the other's folder stays.
  for (const std::string& blocked : staged) {
    SCOPED_TRACE(blocked);
    const fs::path output = dir_ / ("blocked-" + blocked), staging = output / ".stage";
    stage(staging);
    // The folder is given content on purpose: on POSIX systems a rename may replace an empty
    // folder with another folder, so for "c" an empty one would not block the move.
    fs::create_directories(output / blocked / "theirs");
    const auto failed = publish::Publish(staging.string(), output.string());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message.rfind("cannot move '", 0), 0u) << failed->message;
    std::vector<std::string> left = Names(output);
    // Only the moves have to be undone here. Whether the staging folder is still there after a
    // failure is left open, so it is dropped from the comparison.
    std::erase(left, ".stage");
    EXPECT_EQ(left, std::vector<std::string>{blocked});
    EXPECT_EQ(Names(output / blocked), std::vector<std::string>{"theirs"});
  }
}

TEST_F(UpdateFolder, EachFailureLeavesTheOutputFolderAsItWas) {
  // Looks the staging folder up when the fault strikes, since the folder does not exist until the
  // run has begun.
  const auto in_staging = [](const fs::path& output, const fs::path& name) { return Staging(output) / name; };
  struct Case {
    std::string at_step;  // the step at whose start the fault comes; empty: before the run
    std::function<void(const fs::path& dir, const fs::path& output)> fault;
    // A part of the expected message, searched for anywhere in it, because the rest may hold paths
    // that change from run to run.
    std::string says;
  };
  const Case cases[] = {
      {.at_step = "",
       .fault = [](const fs::path& dir, const fs::path&) { fs::remove(dir / "new" / game::kExecutable.game_file); },
       .says = "tavok.exe' is missing"},
      {.at_step = "tavok.vpk: proving",
       .fault =
           [](const fs::path& dir, const fs::path&) {
             // The new file changes between making and comparing.
             Buffer bytes = ts::ReadBytes((dir / "new" / game::kVoiceArchive.game_file).string());
             // Flips one bit and leaves the size alone, so a proof that compared only sizes would
             // miss it. The patch was made from the bytes before the flip, so it applies well but
             // gives a different file.
             bytes[10] ^= 1;
             ts::WriteBytes((dir / "new" / game::kVoiceArchive.game_file).string(), bytes);
           },
       .says = "the patch of tavok.vpk does not give the new file"},
      {.at_step = "tavok.scb: proving",
       .fault =
           [&](const fs::path&, const fs::path& output) {
             // By the time proving begins the patch already lies in the staging folder, so
             // overwriting it there spoils the very file about to be applied.
             ts::WriteBytes(in_staging(output, game::kScenario.supplied_file).string(), Text("no patch"));
           },
       .says = "the patch of tavok.scb did not apply to a copy of the released file"},
      {.at_step = "tavok.exe: making",
       .fault = [](const fs::path& dir, const fs::path&) { fs::remove(dir / "new" / game::kGlossary.game_file); },
       .says = "cannot open '"},
      {.at_step = "tavok.exe: making",
       .fault =
           [](const fs::path& dir, const fs::path&) {
             // This is the last step the run announces, so a fault at its start reaches the work
             // that comes after the patches. Here the added download would take the name of the
             // release notes.
             ts::WriteBytes((dir / "download" / game::kReleaseNotes).string(), Text("other notes"));
           },
       .says = "has the name of a file already in the update"},
      {.at_step = "tavok.exe: making",
       .fault =
           [](const fs::path&, const fs::path& output) {
             // Someone else's folder takes a name of the update meanwhile.
             fs::create_directories(output / game::kReleaseNotes / "theirs");
           },
       .says = "cannot move '"},
  };
  // Gives each run an output folder of its own: six cases, each without and with an existing
  // folder, use out0 to out11. Nothing left by one run can then be mistaken for the work of
  // another.
  int run = 0;
  for (const Case& c : cases) {
    for (const bool output_exists : {false, true}) {
      SCOPED_TRACE(c.says + (output_exists ? " (an empty output folder)" : " (no output folder)"));
      const fs::path output = dir_ / ("out" + std::to_string(run++));
      if (output_exists) fs::create_directory(output);
      WriteInputs();
      // WriteInputs restores the original inputs but leaves an added download in place, which
      // would make the following cases fail for the wrong reason. Removing a file that is not
      // there is no error.
      fs::remove(dir_ / "download" / game::kReleaseNotes);
      StepWatch watch;
      watch.at_begin = [&](const std::string& label) {
        if (label == c.at_step) c.fault(dir_, output);
      };
      // No step has an empty label, so the hook would never bring about this fault; it is done
      // before the run starts instead.
      if (c.at_step.empty()) c.fault(dir_, output);
      const publish::UpdateOutcome outcome = publish::MakeUpdateFolder(Request(output), watch);
      ASSERT_TRUE(outcome.failure);
      EXPECT_NE(outcome.failure->message.find(c.says), std::string::npos) << outcome.failure->message;
      // Files proved before the failure are not reported either. When the scenario's proof fails,
      // for example, the voice archive has already passed its own, yet the list is empty.
      EXPECT_TRUE(outcome.files.empty());
      // Nothing of the update is left: no staging folder, no file of it;
      // only what another put there stays.
      if (!fs::exists(output)) {
        // The output folder may be missing afterwards only if it was not there before the run; one
        // that already existed must survive the failure.
        EXPECT_FALSE(output_exists);
        continue;
      }
      std::vector<std::string> left = Names(output);
      // In the last case another's folder stands under this name and rightly stays, so the name is
      // left out of the list and looked at separately.
      std::erase(left, std::string(game::kReleaseNotes));
      EXPECT_EQ(left, std::vector<std::string>{});
      if (fs::exists(output / game::kReleaseNotes)) {
        // The update's own release notes are a plain file, so a folder here shows that what
        // remains is the other's and not a leftover of the run.
        EXPECT_TRUE(fs::is_directory(output / game::kReleaseNotes));
      }
    }
  }
}

}  // namespace
