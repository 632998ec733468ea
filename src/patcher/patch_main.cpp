#include "patcher/patch_main.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "patcher/wait_report.h"
#include "platform/files.h"

namespace patcher {

namespace {

constexpr int kClientWidth = 378;
constexpr int kClientHeight = 271;

// The folder part of `path`, up to and including its last delimiter.
std::string DirectoryPart(const std::string& path) {
  const auto last = path.find_last_of(platform::kPathDelimiter);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// The download's own folder unpacked beside the patch files and started
// from inside that folder (a terminal there, a file manager starting the
// program file itself): the files lie in the folder that holds the
// program's folder. Empty where it has no such file.
std::string InFolderAboveProgram(const std::string& name, const std::string& exe_dir) {
  if (exe_dir.size() < 2) return {};
  const std::string above = DirectoryPart(exe_dir.substr(0, exe_dir.size() - 1));
  if (above.empty() || !platform::IsPlainFile(above + name)) return {};
  return above + name;
}

// The patch files, the glossary and the release notes are looked for in the
// current folder, where the player normally starts the patcher. Started from
// elsewhere (a desktop launcher, a terminal in another folder), it finds
// them beside its own program, or in the folder above it, instead of
// stopping half-way.
std::string SuppliedFile(const std::string& name, const std::string& exe_dir) {
  if (exe_dir.empty() || platform::IsPlainFile(name)) return name;
  const std::string beside = exe_dir + name;
  if (platform::IsPlainFile(beside)) return beside;
  const std::string above = InFolderAboveProgram(name, exe_dir);
  return above.empty() ? name : above;
}

// The voice patch the other way round: beside the program as designed, else
// in the current folder, where the player put the patch files when the
// program lies in a folder of its own, else in the folder above the program.
std::string BesideProgram(const std::string& name, const std::string& exe_dir) {
  const std::string beside = exe_dir + name;
  if (platform::IsPlainFile(beside)) return beside;
  if (platform::IsPlainFile(name)) return name;
  const std::string above = InFolderAboveProgram(name, exe_dir);
  return above.empty() ? beside : above;
}

// A row's supplied file, where the row says it is looked for first.
std::string SuppliedFile(const game::UpdateFile& file, const std::string& exe_dir) {
  const std::string name(file.supplied_file);
  return file.looked_for == game::LookedFor::BesideProgram ? BesideProgram(name, exe_dir) : SuppliedFile(name, exe_dir);
}

// The folder dialog belongs to the Linux window: Windows has no prefixes,
// and its window stays as it always was.
#ifdef _WIN32
constexpr bool kOffersFolderDialog = false;
#else
constexpr bool kOffersFolderDialog = true;
#endif

// Under Wine, no prefix's record led to the game: the player may know where
// it is.
bool GameNotFound(const std::optional<platform::InstallRecord::Origin>& origin) {
  return kOffersFolderDialog && origin && !origin->holds_game;
}

// The free strip between the two buttons, a few pixels clear of each.
constexpr ui::Rect kProgressBarPlace{79, 0, 221, 25};

// One file's step as the window shows it: the bar follows the file from
// empty to full and is hidden when the step ends, however it ends. Waiting
// events run at most every 50 ms: often enough that the window repaints and
// never looks hung, seldom enough that the 1 MiB block loop keeps its pace.
class StepProgress {
 public:
  StepProgress(ui::Form& window, ui::ProgressBar& bar) : window_(window), bar_(bar), last_(Clock::now()) {
    bar_.SetProgress(0, 0);
  }
  ~StepProgress() { bar_.Hide(); }
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;

  // Called once per block or so; a clock read is all it costs in between.
  patch::Progress Callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      const Clock::time_point now = Clock::now();
      // The end is always shown, so a bar never stops short of full.
      if (now - last_ < kEventInterval && done < total) return;
      last_ = now;
      bar_.SetProgress(done, total);
      window_.ProcessMessages();
    };
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kEventInterval{50};

  ui::Form& window_;
  ui::ProgressBar& bar_;
  Clock::time_point last_;
};

// The window as the player sees it; the list box comes first in tab order.
ui::ListBox& LayOut(ui::Form& window) {
  window.SetStyle({
      .caption = words::kApplicationTitle,
      .application_title = words::kApplicationTitle,
      .yes_caption = words::kYesButtonCaption,
      .no_caption = words::kNoButtonCaption,
      .client_width = kClientWidth,
      .client_height = kClientHeight,
      .font = {{"ＭＳ Ｐゴシック", "IPAPGothic", "Noto Sans CJK JP"}, 12},
      .dialog_frame = true,
      .stay_on_top = true,
      .centred = true,
  });
  return window.AddListBox({0, 24, kClientWidth, 247}, 12);
}

}  // namespace

// Neither button is a default button and no caption has an accelerator, so
// Enter and Esc mean nothing in this window.
TForm1::TForm1(ui::Form& window, platform::Services& services)
    : window_(window),
      services_(services),
      ListBox1(LayOut(window)),
      UpdateButton(window.AddButton({0, 0, 75, 25}, words::kUpdateButtonCaption, [this] { UpdateButtonClick(); })),
      ExitButton(window.AddButton({304, 0, 75, 25}, words::kExitButtonCaption, [this] { ExitButtonClick(); })),
      ProgressBar1(window.AddProgressBar(kProgressBarPlace)) {
  UpdateButton.SetEnabled(false);
  window_.SetOnShow([this] { FormShow(); });
  window_.SetOnShown([this] { OfferFolderDialog(); });
}

void TForm1::AddLine(const std::string& text) {
  // A step logs only once its work is over, so its bar gives way to the line.
  ProgressBar1.Hide();
  ListBox1.Add(text);
  ListBox1.SelectLast();
  window_.BringToFront();
  // A copy for whoever watches standard error. When it cannot be written (a
  // closed pipe, a full disk) the run goes on without it.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::clearerr(stderr);
  window_.ProcessMessages();
}

void TForm1::AddLines(const words::Lines& lines) {
  for (const std::string& line : lines) AddLine(line);
}

void TForm1::FormShow() {
  const bool checked = StartUpChecks();
  // After the designed lines, whatever their outcome: under Wine, the prefix
  // the record came from, which a player started from a file manager sees
  // nowhere else.
  const std::optional<platform::InstallRecord::Origin> origin = services_.RecordOrigin();
  AddLines(words::PrefixLines(origin));
  folder_dialog_due_ = checked && GameNotFound(origin);
}

void TForm1::OfferFolderDialog() {
  // Once the window shows the lines that say the game was not found; a
  // folder without the game is told and the dialog comes again.
  while (folder_dialog_due_ && !window_.Closed()) {
    folder_dialog_due_ = false;
    const std::optional<std::string> folder = window_.ChooseFolder(words::kChooseFolderCaption);
    if (!folder) return;
    services_.TakePickedFolder(*folder);
    const bool checked = CheckGameAndFolders();
    const std::optional<platform::InstallRecord::Origin> origin = services_.RecordOrigin();
    AddLines(words::PrefixLines(origin));
    folder_dialog_due_ = checked && GameNotFound(origin);
  }
}

bool TForm1::StartUpChecks() {
  window_.BringToFront();
  AddLines(words::GreetingLines());
  return CheckGameAndFolders();
}

bool TForm1::CheckGameAndFolders() {
  // From scratch, as a picked folder checks again.
  UpdateButton.SetEnabled(false);
  InstallDir.clear();
  ExeDir.clear();

  if (services_.IsGameRunning()) {
    AddLines(words::GameRunningLines());
    return false;
  }

  const platform::InstallRecord record = services_.ReadInstallRecord();
  if (record.kind == platform::InstallRecord::Kind::Error) {
    // Both folders stay empty and no further line is logged.
    window_.ShowError(words::InstallRecordError(record));
    return true;
  }
  InstallDir = record.kind == platform::InstallRecord::Kind::Value ? record.text : std::string();
  ExeDir = DirectoryPart(services_.OwnProgramPath());

  if (InstallDir.empty()) {
    AddLines(words::NotInstalledLines());
    return true;
  }
  UpdateButton.SetEnabled(true);
  return true;
}

void TForm1::UpdateButtonClick() {
  UpdateButton.SetEnabled(false);
  if (!window_.AskYesNo(words::kConfirmUpdate, window_.Caption())) {
    window_.Close();
    return;
  }
  ExitButton.SetEnabled(false);

  if (InstallDir.empty() || InstallDir.back() != platform::kPathDelimiter) {
    InstallDir += platform::kPathDelimiter;
  }

  // The steps in the order of the rows. The game files that a failed step
  // left as they were: a voice archive that is not installed is no failure,
  // as a player without one has nothing left to do.
  std::vector<std::string> still_old;
  PatchResult last = 0;
  for (const game::UpdateFile& file : game::kUpdateFiles) {
    const std::string target = InstallDir + std::string(file.game_file);
    if (file.skipped_when_missing && !platform::IsPlainFile(target)) {
      // In place of the step, the lines that say how to install the file.
      AddLines(words::NotInstalledLines(file));
      last = 0;
      continue;
    }
    AddLine(words::StepHeading(file));
    const std::string source = SuppliedFile(file, ExeDir);
    last = file.supply == game::Supply::Patch ? ApplyPatch(source, target) : ReplaceByCopy(source, target);
    if (last < 0) {
      AddLines(words::StepFailedLines());
      // A failed scenario step leaves the glossary and the executable alone.
      if (file.if_failed == game::IfFailed::SkipRest) break;
      still_old.emplace_back(file.game_file);
    }
  }
  // The last step's success is the run's, and it is told as a success only
  // when no step failed: a player told so would play a half-updated game.
  if (last >= 0) {
    AddLines(still_old.empty() ? words::UpdateFinishedLines() : words::UpdateUnfinishedLines(still_old));
  }

  // Release notes that are in neither place cannot be opened by any program;
  // the box would blame the .txt association, so only standard error hears it.
  const std::string notes = SuppliedFile(std::string(game::kReleaseNotes), ExeDir);
  if (!platform::IsPlainFile(notes)) {
    std::fprintf(stderr, "tavok-patcher: %s: no such file\n", notes.c_str());
  } else if (!services_.OpenDocument(notes)) {
    window_.ShowMessage(words::kNoTextViewer);
  }
  ExitButton.SetEnabled(true);
}

void TForm1::ExitButtonClick() { window_.Close(); }

PatchResult TForm1::ApplyPatch(const std::string& patch_path, const std::string& target_path) {
  StepProgress step(window_, ProgressBar1);
  WaitReport waiting([this](const std::string& line) { AddLine(line); }, step.Callback());
  const apply::ApplyOutcome outcome =
      apply::ApplyPatchFile(patch_path, target_path, {.progress = waiting.Progress(), .wait = waiting.Hooks()});
  AddLines(words::OutcomeLines(outcome));
  waiting.LogStillHeld();
  return outcome.Succeeded() ? 0 : -1;
}

PatchResult TForm1::ReplaceByCopy(const std::string& source_path, const std::string& target_path) {
  StepProgress step(window_, ProgressBar1);
  WaitReport waiting([this](const std::string& line) { AddLine(line); }, step.Callback());
  const platform::CopyOutcome copied =
      platform::CopyFileReplacing(source_path, target_path, {.progress = waiting.Progress(), .wait = waiting.Hooks()});
  // Why, then the files still held, as a patch step tells them.
  AddLines(words::CopyOutcomeLines(copied));
  waiting.LogStillHeld();
  return copied.Copied() ? 0 : -1;
}

bool TForm1::ForceDeleteFile(const std::string& path) { return platform::ForceDeleteFile(path); }

}  // namespace patcher
