// PatchMain: the patcher's one window, TForm1, with the start-up checks, the
// update run and the log. Written against the toolkit-neutral ui::Form, so
// the same class runs in every window toolkit and in tests.
#pragma once

#include <string>

#include "game/update.h"
#include "platform/services.h"
#include "ui/form.h"
#include "words/player_lines.h"

namespace patcher {

// How a step went: 0 for success, -1 for failure; the update run tests for
// a negative value.
using PatchResult = int;

class TForm1 {
 public:
  // Lays out the controls on `window` and wires the handlers to them.
  // `window` and `services` must outlive this object.
  TForm1(ui::Form& window, platform::Services& services);

 private:
  ui::Form& window_;
  platform::Services& services_;
  bool folder_dialog_due_ = false;

 public:
  ui::ListBox& ListBox1;          // the message log, one line per item
  ui::Button& UpdateButton;       // 修正開始
  ui::Button& ExitButton;         // 終了
  ui::ProgressBar& ProgressBar1;  // how far the file being patched or copied is; hidden between files
  std::string InstallDir;         // the game's folder; gets its trailing delimiter when the run starts
  std::string ExeDir;             // the patcher's own folder, with trailing delimiter

  // Appends a line to the log, shows it and lets waiting events run. The
  // line goes to standard error too, so a run can be followed in a terminal.
  void AddLine(const std::string& text);

  // Before the window first shows: greeting, running-game probe, install and
  // own folder; enables UpdateButton when an update run can begin.
  void FormShow();
  // The update run: confirmation, then a step per row of game::kUpdateFiles
  // (the four game files, in order) and the release notes.
  void UpdateButtonClick();
  void ExitButtonClick();

  // Applies one patch file, with the wait for another program to let go of
  // a file, and logs how it went: its reason lines, then each file still
  // held. A target that is the new version already is a success.
  [[nodiscard]] PatchResult ApplyPatch(const std::string& patch_path, const std::string& target_path);
  // Deletes the plain files that match `path` (read-only ones included).
  // True when nothing matched or every match was deleted.
  bool ForceDeleteFile(const std::string& path);

 private:
  // FormShow's designed part: greeting, probe, folders, UpdateButton. False
  // when the game is running.
  bool StartUpChecks();
  // The probe, the install record, the folders and UpdateButton, for the
  // start and again for a folder the player picked. False when the game is
  // running.
  bool CheckGameAndFolders();
  // Once the window shows, under Wine where no prefix holds the game: the
  // folder dialog, until the player picks a folder that leads to the game
  // or cancels.
  void OfferFolderDialog();
  // The step of a row that copies its supplied file over the game file,
  // with the wait for another program to let go of it; logs each file
  // still held.
  [[nodiscard]] PatchResult ReplaceByCopy(const std::string& source_path, const std::string& target_path);
  void AddLines(const words::Lines& lines);
};

}  // namespace patcher
