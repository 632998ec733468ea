// The update, row by row: each game file it brings to the new version, what
// it is brought there with, where that supplied file is looked for, and what a
// missing file or a failure means for the rest of the run. The window runs
// these rows, bdfupdate makes and proves an update folder from them, and the
// tests and scripts name the files through them.
#pragma once

#include <string_view>

namespace game {

enum class Supply {
  Patch,  // a bdf1 patch that turns the old version into the new one
  Copy,   // the new version itself, copied over the old one
};

enum class LookedFor {
  BesideProgram,  // first beside the patcher's own program file
  CurrentFolder,  // first in the current folder
};

enum class IfFailed {
  GoOn,      // the next row runs all the same
  SkipRest,  // no later row runs
};

struct UpdateFile {
  std::string_view game_file;      // in the install folder
  std::string_view supplied_file;  // the patch, or the copy's source
  Supply supply;
  LookedFor looked_for;
  bool skipped_when_missing;  // a game file that not every installation has
  IfFailed if_failed;
};

// clang-format off
inline constexpr UpdateFile kVoiceArchive{.game_file = "tavok.vpk",    .supplied_file = "tavok_vpk.bdf",
                                          .supply = Supply::Patch,     .looked_for = LookedFor::BesideProgram,
                                          .skipped_when_missing = true,  .if_failed = IfFailed::GoOn};
inline constexpr UpdateFile kScenario{    .game_file = "tavok.scb",    .supplied_file = "tavok_scb.bdf",
                                          .supply = Supply::Patch,     .looked_for = LookedFor::CurrentFolder,
                                          .skipped_when_missing = false, .if_failed = IfFailed::SkipRest};
inline constexpr UpdateFile kGlossary{    .game_file = "TavokDic.txt", .supplied_file = "tavokdic.new",
                                          .supply = Supply::Copy,      .looked_for = LookedFor::CurrentFolder,
                                          .skipped_when_missing = false, .if_failed = IfFailed::GoOn};
inline constexpr UpdateFile kExecutable{  .game_file = "tavok.exe",    .supplied_file = "tavok_exe.bdf",
                                          .supply = Supply::Patch,     .looked_for = LookedFor::CurrentFolder,
                                          .skipped_when_missing = false, .if_failed = IfFailed::GoOn};
// clang-format on

// In the order the update runs them. The last row's success is the run's.
inline constexpr UpdateFile kUpdateFiles[] = {kVoiceArchive, kScenario, kGlossary, kExecutable};

// Opened when the run is over; looked for as a supplied file.
inline constexpr std::string_view kReleaseNotes = "update.txt";

}  // namespace game
