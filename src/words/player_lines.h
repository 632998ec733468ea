// Every word the player reads from the patcher: the window's caption and
// buttons, the lines of its log and the texts of its boxes. A writer or a
// translator changes them here, in player_lines.cpp, and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "game/update.h"
#include "platform/files.h"
#include "platform/install_record.h"

namespace words {

using Lines = std::vector<std::string>;

// The window: its caption (also the task bar's and the boxes') and buttons.
extern const char kApplicationTitle[];
extern const char kUpdateButtonCaption[];
extern const char kExitButtonCaption[];

// Start-up.
Lines GreetingLines();
Lines GameRunningLines();
Lines NotInstalledLines();
// The error box when the install record cannot be read: the system's own
// words, in English as the registry's errors are everywhere (under Wine
// after the file or "wine reg" it came from).
std::string InstallRecordError(const platform::InstallRecord& record);

// The update run: the Yes/No box, a heading before each file's step, the
// lines after a step that failed, and the end.
extern const char kConfirmUpdate[];
// Its buttons, where the toolkit lets the program name them (Qt): the
// Japanese system's own words. The system's boxes on Windows bring theirs.
extern const char kYesButtonCaption[];
extern const char kNoButtonCaption[];
extern const char kVoiceHeading[];
Lines VoiceNotInstalledLines();
extern const char kScenarioHeading[];
extern const char kGlossaryHeading[];
extern const char kExecutableHeading[];
// The heading of a row's step, and the lines in its place for a game file
// that is skipped when missing (the voice archive).
std::string StepHeading(const game::UpdateFile& file);
Lines NotInstalledLines(const game::UpdateFile& file);
Lines StepFailedLines();
Lines UpdateFinishedLines();
// The end of a run that patched the executable while a voice or glossary
// step failed: the game is half new, and a second run finishes it.
Lines UpdateUnfinishedLines(const std::vector<std::string>& still_old);
// The box when no program opens the release notes.
extern const char kNoTextViewer[];

// How one patch step went: its reason lines, two spaces in.
Lines OutcomeLines(const apply::ApplyOutcome& outcome);
// Why the glossary's copy failed, where the player can mend it (the drive,
// the right to write), as a patch step tells it; none when it was copied.
Lines CopyOutcomeLines(const platform::CopyOutcome& outcome);
// Waiting for another program to let go of a game file: the line when the
// wait begins, and the line for a file still held when it ended.
std::string WaitingLine();
std::string StillHeldLine(const std::string& path);

// Under Wine, after the start-up lines: which prefix was taken, or where
// the search looked and how a player chooses one. None where the record has
// no origin to tell (Windows).
Lines PrefixLines(const std::optional<platform::InstallRecord::Origin>& origin);
// The caption of the folder dialog offered when no prefix holds the game.
extern const char kChooseFolderCaption[];

}  // namespace words
