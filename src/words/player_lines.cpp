#include "words/player_lines.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "game/game.h"
#include "platform/files.h"

namespace words {

// ------------------------------------------------------------ the window

const char kApplicationTitle[] = "『タヴォク』修正プログラム";
// Constants at namespace scope are internal to their file by default. The extern declarations in
// the header give these external linkage, so a new one needs its declaration there too.
const char kUpdateButtonCaption[] = "修正開始";
const char kExitButtonCaption[] = "終了";

// ------------------------------------------------------------ start-up

Lines GreetingLines() {
  return {"『タヴォク』のバージョンアップを開始します。", "【修正開始】ボタンを押してください。"};
}

Lines GameRunningLines() { return {"『タヴォク』が起動中です。", "ゲームを終了してから、再度実行してください。", ""}; }

Lines NotInstalledLines() { return {"『タヴォク』はインストールされていません。", ""}; }

std::string InstallRecordError(const platform::InstallRecord& record) {
  using Problem = platform::InstallRecord::Problem;
  std::string text;
  switch (record.problem) {
    case Problem::WrongType: text = "Invalid data type for '" + std::string(game::kInstallValue) + "'"; break;
    case Problem::Malformed:
      text = "Malformed data for registry value '" + std::string(game::kInstallValue) + "'";
      break;
    case Problem::NotRegistryFile: text = "Not a Wine registry file (version 2)"; break;
    case Problem::TooLarge: text = "too large for a registry file"; break;
    case Problem::SystemError:
    case Problem::None: text = platform::ErrorText(record.system_error); break;
  }
  return record.source.empty() ? text : record.source + ": " + text;
}

// ------------------------------------------------------------ the update run

const char kConfirmUpdate[] = "『タヴォク』の修正を行います。";
// The "&" marks the shortcut letter, so Alt+Y presses this button and Alt+N the next.
const char kYesButtonCaption[] = "はい(&Y)";
const char kNoButtonCaption[] = "いいえ(&N)";
const char kVoiceHeading[] = "音声ファイルを修正します。しばらく時間がかかります。";

Lines VoiceNotInstalledLines() {
  return {"音声ファイルがインストールされていません。", "音声の修正を行うには、フルインストールするか、",
          "ディスク１内の'Tavok.vpk'をインストール先にコピー", "してから、修正を行ってください。", ""};
}

const char kScenarioHeading[] = "シナリオファイルを修正します。";
const char kGlossaryHeading[] = "用語辞典ファイルを修正します。";
const char kExecutableHeading[] = "実行ファイルを修正します。";

namespace {

// Each row of the update with its words. A new game file adds its row here.
struct StepWords {
  std::string_view game_file;
  const char* heading;
  Lines (*not_installed)();
};

const StepWords kStepWords[] = {
    {game::kVoiceArchive.game_file, kVoiceHeading, VoiceNotInstalledLines},
    {game::kScenario.game_file, kScenarioHeading, nullptr},
    {game::kGlossary.game_file, kGlossaryHeading, nullptr},
    {game::kExecutable.game_file, kExecutableHeading, nullptr},
};

const StepWords* WordsOf(const game::UpdateFile& file) {
  for (const StepWords& words : kStepWords) {
    if (words.game_file == file.game_file) return &words;
  }
  return nullptr;
}

}  // namespace

std::string StepHeading(const game::UpdateFile& file) {
  const StepWords* words = WordsOf(file);
  return words ? words->heading : std::string();
}

Lines NotInstalledLines(const game::UpdateFile& file) {
  const StepWords* words = WordsOf(file);
  return words && words->not_installed ? words->not_installed() : Lines{};
}

Lines StepFailedLines() { return {"  修正中にエラーが発生しました。", ""}; }

Lines UpdateFinishedLines() {
  return {"", "修正作業が無事終了しました。", "", "このプログラムを終了して、ゲームをお楽しみください。"};
}

Lines UpdateUnfinishedLines(const std::vector<std::string>& still_old) {
  Lines lines = {"", "修正作業は完了していません。"};
  for (const std::string& name : still_old) lines.push_back("「" + name + "」は修正前のままです。");
  lines.insert(lines.end(), {"", "原因を取り除いてから、もう一度このプログラムを", "実行すると、修正が完了します。"});
  return lines;
}

const char kNoTextViewer[] = "拡張子(.txt) にアプリケーションが関連づけされていない\n可能性があります。\n";

// ------------------------------------------------------------ one patch step

namespace {

constexpr char kPatchNotFound[] = "  修正ファイルが見つかりません";
constexpr char kPatchDamaged[] = "  修正ファイルが破損しています";
constexpr char kTargetNotOpened[] = "  修正対象のファイルが開けません";
constexpr char kTargetUnreadable[] = "  修正対象のファイルが読み込めません";
constexpr char kWrongVersion1[] = "  修正対象のファイルが、すでに修正されているか、";
constexpr char kWrongVersion2[] = "  正しくインストールされたファイルではありません。";
constexpr char kAlreadyPatched[] = "  このファイルはすでに修正されています。";
constexpr char kCannotWrite[] = "  修正後のファイルを書き込めません";
constexpr char kNoPermission[] = "  インストール先に書き込む権限がありません。";
constexpr char kDiskFull[] = "  ディスクの空き容量が足りません。";
constexpr char kReadOnlyDrive[] = "  インストール先のドライブは読み込み専用です。";
// Linux mounts an NTFS drive read-only when Windows was hibernated rather
// than shut down, as its fast start-up does.
constexpr char kFastStartup1[] = "  Windows の高速スタートアップ（休止状態）のためかもしれません。";
constexpr char kFastStartup2[] = "  Windows を完全にシャットダウンすると、書き込めるようになります。";
constexpr char kTooLarge[] = "  修正後のファイルが大きすぎて、このドライブには置けません。";
#ifdef _WIN32
constexpr char kRunAsAdministrator[] = "  管理者として実行してください。";
#endif
constexpr char kCannotReplace[] = "  修正後のファイルに置き換えられません";
constexpr char kOutOfMemory[] = "  メモリが足りません。";
constexpr char kPatched[] = "  無事修正されました。";

constexpr std::uint64_t kMegabyte = 1024 * 1024;

std::string SpaceNeededLine(std::uint64_t bytes) {
  // Rounded up: freeing the figure shown is always enough.
  return "  修正には " + std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB の空き容量が必要です。";
}

std::string LargestFileLine(std::uint64_t bytes) {
  return "  このドライブに置けるファイルは " + std::to_string(bytes / kMegabyte) + " MB までです。";
}

// Why the drive could not take the new version (of a patched file or a
// copied one: both outcomes carry the same details), where it is something
// the player can mend.
template <typename Outcome>
Lines WriteFailureLines(const Outcome& outcome) {
  const int error = outcome.system_error;
  Lines lines = {kCannotWrite};
  if (platform::IsReadOnlyFileSystem(error)) {
    lines.push_back(kReadOnlyDrive);
    if (outcome.ntfs_drive) lines.insert(lines.end(), {kFastStartup1, kFastStartup2});
  } else if (platform::IsFileTooLarge(error)) {
    lines.push_back(kTooLarge);
    if (outcome.largest_file != 0) lines.push_back(LargestFileLine(outcome.largest_file));
  } else if (platform::IsDiskFull(error)) {
    lines.push_back(kDiskFull);
    if (outcome.space_needed != 0) lines.push_back(SpaceNeededLine(outcome.space_needed));
  }
  return lines;
}

// No new version could be made beside the file; on Windows, a player
// without the right to write there is told how to get it.
template <typename Outcome>
Lines CreateFailureLines(const Outcome& outcome) {
  if (platform::IsPermissionDenied(outcome.system_error)) {
#ifdef _WIN32
    return {kCannotWrite, kNoPermission, kRunAsAdministrator};
#else
    return {kCannotWrite, kNoPermission};
#endif
  }
  return WriteFailureLines(outcome);
}

// The file's own name, which is what the player knows it by.
std::string NameOf(const std::string& path) {
  // Either separator counts: "C:\Game\tavok.vpk" and "/game/tavok.vpk" both give "tavok.vpk".
  // Searching bytes is sound in UTF-8, where neither character occurs inside a longer sequence.
  const auto delimiter = path.find_last_of("\\/");
  return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

}  // namespace

Lines OutcomeLines(const apply::ApplyOutcome& outcome) {
  using apply::ApplyStatus;
  switch (outcome.status) {
    case ApplyStatus::Patched: return {kPatched, ""};
    case ApplyStatus::AlreadyPatched:
      // A paragraph of its own, as the success lines are.
      return {kAlreadyPatched, ""};
    case ApplyStatus::PatchNotFound: return {kPatchNotFound};
    case ApplyStatus::PatchDamaged: return {kPatchDamaged};
    case ApplyStatus::TargetNotOpened: return {kTargetNotOpened};
    case ApplyStatus::WrongVersion: return {kWrongVersion1, kWrongVersion2};
    case ApplyStatus::TargetUnreadable: return {kTargetUnreadable};
    case ApplyStatus::CannotCreate: return CreateFailureLines(outcome);
    case ApplyStatus::NoRoom:
    case ApplyStatus::CannotWrite: return WriteFailureLines(outcome);
    case ApplyStatus::CannotReplace: return {kCannotReplace};
    case ApplyStatus::OutOfMemory: return {kOutOfMemory};
  }
  return {};
}

Lines CopyOutcomeLines(const platform::CopyOutcome& outcome) {
  using Status = platform::CopyOutcome::Status;
  switch (outcome.status) {
    // A supplied file that cannot be read is told by the step's error line alone.
    case Status::Copied:
    case Status::SourceNotOpened:
    case Status::SourceUnreadable: return {};
    case Status::CannotCreate: return CreateFailureLines(outcome);
    case Status::NoRoom:
    case Status::CannotWrite: return WriteFailureLines(outcome);
    case Status::CannotReplace: return {kCannotReplace};
    case Status::OutOfMemory: return {kOutOfMemory};
  }
  return {};
}

std::string WaitingLine() { return "  ほかのプログラムがファイルを使い終わるのを待っています。"; }

std::string StillHeldLine(const std::string& path) {
  return "  「" + NameOf(path) + "」をほかのプログラムが使用中です。";
}

// ------------------------------------------------------------ the Wine prefix (Linux)

const char kChooseFolderCaption[] = "『タヴォク』のフォルダか、その Wine プレフィックスを選んでください";

namespace {

constexpr char kChooseOne[] = "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。";

std::string Places(const platform::InstallRecord::Origin& origin) {
  using HomeSearch = platform::InstallRecord::Origin::HomeSearch;
  std::string line = "探した場所: ";
  for (std::size_t i = 0; i < origin.places.size(); ++i) line += (i ? "、" : "") + origin.places[i];
  switch (origin.home_search) {
    case HomeSearch::NotRun: break;
    case HomeSearch::Whole: line += "、ホームフォルダ"; break;
    case HomeSearch::CutShort: line += "、ホームフォルダの一部"; break;
  }
  return line;
}

}  // namespace

Lines PrefixLines(const std::optional<platform::InstallRecord::Origin>& origin) {
  using How = platform::InstallRecord::Origin::How;
  if (!origin) return {};
  switch (origin->how) {
    case How::Named:
    case How::Environment: {
      const std::string by = origin->how == How::Named ? "--prefix" : "$WINEPREFIX";
      if (origin->holds_game) return {"Wine プレフィックス: " + origin->prefix + "（" + by + " で指定）"};
      return {by + " で指定された " + origin->prefix + " にゲームは見つかりません。", kChooseOne};
    }
    case How::Searched:
      if (origin->holds_game) return {"Wine プレフィックス: " + origin->prefix};
      return {"Wine プレフィックス: " + origin->prefix + "（記録からゲームが見つかりません）", Places(*origin),
              kChooseOne};
    case How::Picked:
      if (!origin->holds_game) return {"選んだフォルダ " + origin->picked + " にゲームは見つかりません。"};
      if (origin->prefix.empty()) return {"ゲームのフォルダ: " + origin->picked + "（Wine プレフィックスの外）"};
      return {"Wine プレフィックス: " + origin->prefix + "（選んだフォルダから）"};
    case How::NotFound: break;
  }
  return {"ゲームのある Wine プレフィックスは見つかりませんでした。", Places(*origin), kChooseOne};
}

}  // namespace words
