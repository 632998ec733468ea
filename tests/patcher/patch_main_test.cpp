// TForm1 on the headless form: the start-up checks and the update run, with
// real game files and real patch files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "patch/bdf1.h"
#include "patcher/patch_main.h"
#include "platform/files.h"
#include "support/memory_patch.h"
#include "support/patch_builder.h"
#include "support/temp_folder.h"
#include "support/utf8_paths.h"
#include "ui/headless/headless_form.h"
#include "game/update.h"
#include "words/player_lines.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using apply::ApplyStatus;
using patcher::TForm1;
using ts::PathOf;
using ts::TextOf;
using Buffer = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using ui::BoxKind;
using ui::headless::Box;

constexpr char kDelimiter = platform::kPathDelimiter;

// The game's files and the update's, as its rows name them.
const std::string kVpk(game::kVoiceArchive.game_file), kVpkPatch(game::kVoiceArchive.supplied_file);
const std::string kScb(game::kScenario.game_file), kScbPatch(game::kScenario.supplied_file);
const std::string kGlossary(game::kGlossary.game_file), kGlossarySource(game::kGlossary.supplied_file);
const std::string kExe(game::kExecutable.game_file), kExePatch(game::kExecutable.supplied_file);
const std::string kNotes(game::kReleaseNotes);

// The player's lines, as words has them (PlayerLines.TheDesignedTexts below
// holds them against the designed texts).
std::string FirstLineOf(ApplyStatus status) { return words::OutcomeLines({status}).front(); }
const Lines kGreeting = words::GreetingLines();
const std::string kVoiceHeading = words::kVoiceHeading;
const std::string kScenarioHeading = words::kScenarioHeading;
const std::string kGlossaryHeading = words::kGlossaryHeading;
const std::string kExeHeading = words::kExecutableHeading;
const std::string kPatched = FirstLineOf(ApplyStatus::Patched);
const std::string kError = words::StepFailedLines().front();
const std::string kNotFound = FirstLineOf(ApplyStatus::PatchNotFound);
const std::string kDamaged = FirstLineOf(ApplyStatus::PatchDamaged);
const std::string kCannotOpen = FirstLineOf(ApplyStatus::TargetNotOpened);
const Lines kVoiceAbsent = words::VoiceNotInstalledLines();
const Lines kAlreadyPatched = words::OutcomeLines({ApplyStatus::WrongVersion});
const std::string kAlreadyNew = FirstLineOf(ApplyStatus::AlreadyPatched);
const Lines kSuccess = words::UpdateFinishedLines();
const Lines kNotInstalled = words::NotInstalledLines();
const std::string kEnjoy = kSuccess.back();
// The end of a run that patched the executable while the named files stayed old.
Lines Unfinished(const Lines& still_old) { return words::UpdateUnfinishedLines(still_old); }

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The log of an update run in which every step patches its file.
const Lines kEveryStepPatched =
    Concat({{kVoiceHeading, kPatched, "", kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
            kSuccess});

Buffer Concat8(Buffer a, const Buffer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void WriteFile(const fs::path& path, const Buffer& bytes) { ASSERT_TRUE(ts::WriteBytes(TextOf(path), bytes)) << path; }
Buffer ReadFile(const fs::path& path) { return ts::ReadBytes(TextOf(path)); }

class FakeServices : public platform::Services {
 public:
  bool running = false;
  platform::InstallRecord record;
  std::string program_path;
  bool opener_works = true;
  bool opener_throws = false;
  int record_reads = 0;
  Lines opened;

  bool IsGameRunning() override { return running; }
  platform::InstallRecord ReadInstallRecord() override {
    ++record_reads;
    return record;
  }
  std::string OwnProgramPath() override { return program_path; }
  std::optional<platform::InstallRecord::Origin> RecordOrigin() override { return record.origin; }
  // What the system answers once the player picked a folder: the record
  // with its origin.
  struct Pick {
    platform::InstallRecord record;
    bool running = false;
  };
  std::map<std::string, Pick> picks;
  Lines picked;
  void TakePickedFolder(const std::string& folder) override {
    picked.push_back(folder);
    const Pick& pick = picks.at(folder);
    record = pick.record;
    running = pick.running;
  }
  bool OpenDocument(const std::string& path) override {
    if (opener_throws) throw std::bad_alloc();
    opened.push_back(path);
    return opener_works;
  }
};

// One game file in its old and new version, and the patch between them.
struct GameFile {
  std::string name;    // in the install folder
  std::string source;  // patch or copy source, in the patcher folder
  Buffer old_version;
  Buffer new_version;
};

// Members are public so that table cases can arrange them.
class PatcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    patcher_ = root_ / "patcher";
    fs::create_directories(patcher_);

    // Each row's old version, of a size of its own: the voice archive's
    // shared half is longer than one copy record takes.
    constexpr std::size_t kOldSizes[] = {70000, 5000, 300, 9000};
    static_assert(std::size(kOldSizes) == std::size(game::kUpdateFiles));
    for (std::size_t i = 0; i < std::size(kOldSizes); ++i) {
      const game::UpdateFile& row = game::kUpdateFiles[i];
      const auto seed = static_cast<std::uint8_t>(2 * i + 1);
      files_.push_back(
          {.name = std::string(row.game_file),
           .source = std::string(row.supplied_file),
           .old_version = ts::Pattern(kOldSizes[i], seed),
           .new_version = row.supply == game::Supply::Copy ? ts::Pattern(kOldSizes[i] + 120, seed + 1) : Buffer()});
    }
    for (auto& f : files_) {
      if (!f.new_version.empty()) {
        WriteFile(patcher_ / f.source, f.new_version);
        continue;
      }
      // The new version keeps the old one's first half, so the patch copies.
      const std::size_t shared = std::min<std::size_t>(f.old_version.size() / 2, 0xFFFF);
      f.new_version.assign(f.old_version.begin(), f.old_version.begin() + static_cast<long>(shared));
      const Buffer tail = ts::Pattern(f.old_version.size() / 3, static_cast<std::uint8_t>(f.old_version[0] + 9));
      f.new_version.insert(f.new_version.end(), tail.begin(), tail.end());
      WriteFile(patcher_ / f.source, ts::SizeOnlyPatch(f.old_version, f.new_version, shared));
    }
    WriteFile(patcher_ / kNotes, Buffer{'n', 'e', 'w', '\n'});
    SetInstallFolder("タヴォク");

    saved_cwd_ = fs::current_path();
    fs::current_path(patcher_);
    services_.program_path = TextOf(patcher_ / "tavok-patcher");
  }

  void TearDown() override { fs::current_path(saved_cwd_); }

  // Makes the install folder `name` below the temporary root, holding the old
  // game files, and points the install record at it (as given, no delimiter).
  void SetInstallFolder(const std::string& name) {
    game_ = root_ / PathOf(name);
    fs::create_directories(game_);
    for (const auto& f : files_) WriteFile(game_ / f.name, f.old_version);
    services_.record = {platform::InstallRecord::Kind::Value, TextOf(game_)};
  }

  GameFile& File(const std::string& name) {
    for (auto& f : files_) {
      if (f.name == name) return f;
    }
    throw std::logic_error("no such game file");
  }

  void Start() {
    form1_ = std::make_unique<TForm1>(window_, services_);
    window_.Show();
  }

  // Starts, clicks 修正開始 and answers the Yes/No box.
  void Run(bool answer = true) {
    Start();
    ASSERT_TRUE(window_.Visible());
    ASSERT_TRUE(form1_->UpdateButton.Enabled());
    window_.AnswerYesNo(answer);
    ASSERT_TRUE(window_.Click(form1_->UpdateButton));
  }

  const Lines& Log() const { return window_.List().Items(); }

  // Each game file holds its new version when its name is in `updated` and
  // its old version byte for byte otherwise; no temporary file is left.
  void ExpectGameFiles(const std::set<std::string>& updated) {
    for (const auto& f : files_) {
      if (!fs::is_regular_file(game_ / f.name)) continue;  // a case replaced it on purpose
      const Buffer& want = updated.count(f.name) ? f.new_version : f.old_version;
      EXPECT_TRUE(ReadFile(game_ / f.name) == want) << f.name << (updated.count(f.name) ? " not updated" : " changed");
    }
    for (const auto& entry : fs::directory_iterator(game_)) {
      EXPECT_NE(entry.path().extension(), ".pth") << entry.path();
    }
  }

  ts::TempFolder temp_;
  fs::path root_, patcher_, game_, saved_cwd_;
  std::vector<GameFile> files_;
  FakeServices services_;
  ui::headless::HeadlessForm window_;
  std::unique_ptr<TForm1> form1_;
};

// ---------------------------------------------------------------- start-up

struct StartCase {
  const char* name;
  std::function<void(FakeServices&, const fs::path& game, const fs::path& root)> arrange;
  Lines log_after_greeting;
  bool ready = false;  // 修正開始 enabled
  bool registry_read = false;
  bool error_box = false;
  bool folders_set = false;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class StartUpTest : public PatcherTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, LogButtonsAndFolders) {
  const StartCase& c = GetParam();
  c.arrange(services_, game_, root_);
  Start();

  EXPECT_EQ(Log(), Concat({kGreeting, c.log_after_greeting}));
  EXPECT_EQ(form1_->UpdateButton.Enabled(), c.ready);
  EXPECT_TRUE(form1_->ExitButton.Enabled());
  EXPECT_TRUE(window_.Visible());
  EXPECT_EQ(services_.record_reads, c.registry_read ? 1 : 0);
  if (c.error_box) {
    ASSERT_EQ(window_.Boxes().size(), 1u);
    const Box& box = window_.Boxes()[0];
    EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_EQ(box.text, "Invalid data type for 'InstPath'");
    EXPECT_EQ(box.caption, words::kApplicationTitle);
    EXPECT_FALSE(box.form_visible);  // the window shows only after the box
  } else {
    EXPECT_TRUE(window_.Boxes().empty());
  }
  if (c.folders_set) {
    EXPECT_EQ(form1_->ExeDir, TextOf(patcher_) + kDelimiter);
  } else {
    EXPECT_EQ(form1_->ExeDir, "");
    EXPECT_EQ(form1_->InstallDir, "");
  }
  EXPECT_EQ(form1_->InstallDir, c.ready ? services_.record.text : "");
  // Starting changes no game file.
  ExpectGameFiles({});
}

INSTANTIATE_TEST_SUITE_P(
    TForm1, StartUpTest,
    ::testing::Values(
        StartCase{.name = "GameRunning",
                  .arrange = [](FakeServices& s, auto&, auto&) { s.running = true; },
                  .log_after_greeting = words::GameRunningLines()},
        StartCase{.name = "NoRecord",
                  .arrange =
                      [](FakeServices& s, auto&, auto&) {
                        s.record = {platform::InstallRecord::Kind::NoValue, ""};
                      },
                  .log_after_greeting = kNotInstalled,
                  .registry_read = true,
                  .folders_set = true},
        StartCase{.name = "EmptyValue",
                  .arrange =
                      [](FakeServices& s, auto&, auto&) {
                        s.record = {platform::InstallRecord::Kind::Value, ""};
                      },
                  .log_after_greeting = kNotInstalled,
                  .registry_read = true,
                  .folders_set = true},
        StartCase{
            .name = "RegistryError",
            .arrange =
                [](FakeServices& s, auto&, auto&) {
                  s.record = {platform::InstallRecord::Kind::Error, {}, platform::InstallRecord::Problem::WrongType};
                },
            .log_after_greeting = {},
            .registry_read = true,
            .error_box = true},
        StartCase{.name = "Ready",
                  .arrange = [](FakeServices&, auto&, auto&) {},
                  .log_after_greeting = {},
                  .ready = true,
                  .registry_read = true,
                  .folders_set = true},
        StartCase{
            .name = "ReadyWithTrailingDelimiter",
            .arrange = [](FakeServices& s, const fs::path& game, auto&) { s.record.text = TextOf(game) + kDelimiter; },
            .log_after_greeting = {},
            .ready = true,
            .registry_read = true,
            .folders_set = true},
        // A wrong folder shows up in the run's steps, not here.
        StartCase{
            .name = "ReadyWithDeletedFolder",
            .arrange = [](FakeServices& s, auto&, const fs::path& root) { s.record.text = TextOf(root / "gone"); },
            .log_after_greeting = {},
            .ready = true,
            .registry_read = true,
            .folders_set = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Under Wine the window adds, after the designed lines of every outcome,
// where the record came from; the designed lines stay as they are.
TEST_F(PatcherTest, ThePrefixIsToldAfterTheDesignedLines) {
  using Origin = platform::InstallRecord::Origin;
  using How = Origin::How;
  using Kind = platform::InstallRecord::Kind;
  const std::vector<std::string> places = {"~/.wine", "Lutris"};
  const std::string searched = "探した場所: ~/.wine、Lutris";
  const std::string choose = "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。";
  struct Case {
    const char* what;
    bool running;
    Kind kind;
    Origin origin;
    Lines designed;  // after the greeting
    Lines added;
  };
  const Case cases[] = {
      {"found", false, Kind::Value, {How::Searched, "/h/.wine", true, places}, {}, {"Wine プレフィックス: /h/.wine"}},
      {"none holds the game",
       false,
       Kind::NoValue,
       {How::NotFound, "/h/.wine", false, places},
       kNotInstalled,
       {"ゲームのある Wine プレフィックスは見つかりませんでした。", searched, choose}},
      {"a stale record taken",
       false,
       Kind::Value,
       {How::Searched, "/h/Games/t", false, places},
       {},
       {"Wine プレフィックス: /h/Games/t（記録からゲームが見つかりません）", searched, choose}},
      {"$WINEPREFIX without the game",
       false,
       Kind::NoValue,
       {How::Environment, "/h/other", false, places},
       kNotInstalled,
       {"$WINEPREFIX で指定された /h/other にゲームは見つかりません。", choose}},
      {"--prefix while the game runs",
       true,
       Kind::Value,
       {How::Named, "/h/p", true, places},
       words::GameRunningLines(),
       {"Wine プレフィックス: /h/p（--prefix で指定）"}},
      {"the walk through the home ran out of time",
       false,
       Kind::NoValue,
       {How::NotFound, "/h/.wine", false, places, Origin::HomeSearch::CutShort},
       kNotInstalled,
       {"ゲームのある Wine プレフィックスは見つかりませんでした。", searched + "、ホームフォルダの一部", choose}},
      {"a damaged record, told in its box",
       false,
       Kind::Error,
       {How::Environment, "/h/p", false, places},
       {},
       {"$WINEPREFIX で指定された /h/p にゲームは見つかりません。", choose}},
  };
  for (const Case& c : cases) {
    services_.running = c.running;
    services_.record.kind = c.kind;
    services_.record.origin = c.origin;
    ui::headless::HeadlessForm window;
    TForm1 form1(window, services_);
    window.Show();
    EXPECT_EQ(window.List().Items(), Concat({kGreeting, c.designed, c.added})) << c.what;
    EXPECT_EQ(window.Boxes().size(), c.kind == Kind::Error ? 1u : 0u) << c.what;
  }
}

// Under Wine, where no prefix holds the game, the folder dialog comes once
// the window shows the lines that say so; a picked folder is checked as
// --prefix is, and one without the game brings the dialog back.
TEST_F(PatcherTest, TheFolderDialogWhereNoPrefixHoldsTheGame) {
  using Origin = platform::InstallRecord::Origin;
  using How = Origin::How;
  using Kind = platform::InstallRecord::Kind;
  const std::vector<std::string> places = {"~/.wine*", "winetricks"};
  const Origin not_found{How::NotFound, "/h/.wine", false, places, Origin::HomeSearch::Whole};
  const Lines not_found_lines = {"ゲームのある Wine プレフィックスは見つかりませんでした。",
                                 "探した場所: ~/.wine*、winetricks、ホームフォルダ",
                                 "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。"};
  const std::string game = TextOf(game_);
  const auto picked = [](Kind kind, const std::string& text, const Origin& origin) {
    return FakeServices::Pick{{.kind = kind, .text = text, .origin = origin}};
  };
  const FakeServices::Pick prefix_pick =
      picked(Kind::Value, game, {.how = How::Picked, .prefix = "/h/p", .holds_game = true, .picked = "/h/p"});
  const FakeServices::Pick outside_pick =
      picked(Kind::Value, game, {.how = How::Picked, .holds_game = true, .picked = game});
  const FakeServices::Pick empty_pick = picked(Kind::NoValue, "", {.how = How::Picked, .picked = "/h/x"});
  FakeServices::Pick running_pick = prefix_pick;
  running_pick.running = true;
  struct Case {
    const char* what;
    bool running;
    platform::InstallRecord record;
    std::optional<Origin> origin;
    std::vector<std::optional<std::string>> answers;  // each dialog's, in order
    std::size_t dialogs;
    Lines after_pick;  // the log's lines after the start-up's
    bool ready;
  };
  const Case cases[] = {
      {"cancelled: the lines stay", false, {Kind::NoValue, ""}, not_found, {std::nullopt}, 1, {}, false},
      {"a prefix picked",
       false,
       {Kind::NoValue, ""},
       not_found,
       {"/h/p"},
       1,
       {"Wine プレフィックス: /h/p（選んだフォルダから）"},
       true},
      {"the game's folder outside any prefix",
       false,
       {Kind::NoValue, ""},
       not_found,
       {game},
       1,
       {"ゲームのフォルダ: " + game + "（Wine プレフィックスの外）"},
       true},
      {"a folder without the game, then a prefix",
       false,
       {Kind::NoValue, ""},
       not_found,
       {"/h/x", "/h/p"},
       2,
       Concat({kNotInstalled,
               {"選んだフォルダ /h/x にゲームは見つかりません。", "Wine プレフィックス: /h/p（選んだフォルダから）"}}),
       true},
      {"a folder without the game, then cancelled",
       false,
       {Kind::NoValue, ""},
       not_found,
       {"/h/x"},
       2,
       Concat({kNotInstalled, {"選んだフォルダ /h/x にゲームは見つかりません。"}}),
       false},
      {"the game runs in the prefix picked",
       false,
       {Kind::NoValue, ""},
       not_found,
       {"/h/run"},
       1,
       Concat({words::GameRunningLines(), {"Wine プレフィックス: /h/p（選んだフォルダから）"}}),
       false},
      {"a stale record: offered, and 修正開始 stays as it was",
       false,
       {Kind::Value, "/h/gone"},
       Origin{How::Searched, "/h/.wine", false, places, Origin::HomeSearch::Whole},
       {std::nullopt},
       1,
       {},
       true},
      {"a damaged record: its box, then the dialog",
       false,
       {Kind::Error, {}, platform::InstallRecord::Problem::WrongType},
       Origin{How::Environment, "/h/e", false, places},
       {"/h/p"},
       1,
       {"Wine プレフィックス: /h/p（選んだフォルダから）"},
       true},
      {"found: no dialog",
       false,
       {Kind::Value, game},
       Origin{How::Searched, "/h/.wine", true, places},
       {},
       0,
       {},
       true},
      {"the game runs: no dialog", true, {Kind::NoValue, ""}, not_found, {}, 0, {}, false},
      {"no prefixes (Windows): no dialog", false, {Kind::NoValue, ""}, std::nullopt, {}, 0, {}, false},
  };
  for (const Case& c : cases) {
    const auto arrange = [&] {
      services_.running = c.running;
      services_.record = c.record;
      services_.record.origin = c.origin;
      services_.picks = {{"/h/p", prefix_pick}, {game, outside_pick}, {"/h/x", empty_pick}, {"/h/run", running_pick}};
      services_.picked.clear();
    };
    // The start-up lines, from a start whose dialog (if any) is cancelled.
    arrange();
    ui::headless::HeadlessForm plain;
    TForm1 plain_form1(plain, services_);
    plain.Show();
    const Lines start_up = plain.List().Items();

    arrange();
    ui::headless::HeadlessForm window;
    for (const auto& answer : c.answers) window.AnswerFolder(answer);
    TForm1 form1(window, services_);
    window.Show();
#ifdef _WIN32
    // The Windows window has no folder dialog, whatever it is told.
    EXPECT_TRUE(window.FolderDialogs().empty()) << c.what;
    EXPECT_EQ(window.List().Items(), start_up) << c.what;
    continue;
#endif
    ASSERT_EQ(window.FolderDialogs().size(), c.dialogs) << c.what;
    for (const ui::headless::FolderDialog& dialog : window.FolderDialogs()) {
      EXPECT_EQ(dialog.caption, words::kChooseFolderCaption) << c.what;
      EXPECT_TRUE(dialog.form_visible) << c.what;
    }
    if (c.dialogs > 0) {
      EXPECT_EQ(window.FolderDialogs()[0].log, start_up) << c.what;
    }
    EXPECT_EQ(window.List().Items(), Concat({start_up, c.after_pick})) << c.what;
    EXPECT_EQ(form1.UpdateButton.Enabled(), c.ready) << c.what;
    if (!c.after_pick.empty()) {
      EXPECT_EQ(form1.InstallDir, c.ready ? game : "") << c.what;
    }
  }
  // The not-found start, word for word.
  services_.record = {.kind = Kind::NoValue, .origin = not_found};
  services_.running = false;
  ui::headless::HeadlessForm window;
  TForm1 form1(window, services_);
  window.Show();
  EXPECT_EQ(window.List().Items(), Concat({kGreeting, kNotInstalled, not_found_lines}));
}

// A folder picked in the dialog carries the update run as far as --prefix
// would: every game file in it is patched.
TEST_F(PatcherTest, APickedFolderIsUpdated) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows window has no folder dialog";
#endif
  using How = platform::InstallRecord::Origin::How;
  using Kind = platform::InstallRecord::Kind;
  const std::string game = TextOf(game_);
  services_.record = {.kind = Kind::NoValue,
                      .origin = {{.how = How::NotFound, .prefix = "/h/.wine", .places = {"~/.wine*"}}}};
  services_.picks = {
      {game,
       {{.kind = Kind::Value, .text = game, .origin = {{.how = How::Picked, .holds_game = true, .picked = game}}}}}};
  window_.AnswerFolder(game);
  Run();
  EXPECT_EQ(services_.picked, Lines{game});
  EXPECT_EQ(window_.FolderDialogs().size(), 1u);
  ExpectGameFiles({kVpk, kScb, kGlossary, kExe});
}

TEST_F(PatcherTest, ExeDirEndsAfterTheLastDelimiter) {
  // 表 and ソ end in the byte 0x5C in Shift-JIS; in UTF-8 paths they are
  // plain characters and never taken for a delimiter.
  for (const std::string folder : {"表", "ソ表", "bin"}) {
    ui::headless::HeadlessForm window;
    services_.program_path = TextOf(root_ / PathOf(folder) / "tavok-patcher");
    TForm1 form1(window, services_);
    window.Show();
    EXPECT_EQ(form1.ExeDir, TextOf(root_ / PathOf(folder)) + kDelimiter) << folder;
  }
}

TEST_F(PatcherTest, AddLineSelectsTheNewLineAndEchoesItToStandardError) {
  Start();
  testing::internal::CaptureStderr();
  std::string echoed;
  for (int i = 0; i < 40; ++i) {
    form1_->AddLine("  行 " + std::to_string(i));
    echoed += "  行 " + std::to_string(i) + "\n";
    EXPECT_EQ(window_.List().Selected(), window_.List().Count() - 1);
  }
  form1_->AddLine("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), echoed + "\n");
  EXPECT_EQ(window_.List().Count(), 43);
  EXPECT_EQ(window_.List().Selected(), 42);
  EXPECT_EQ(window_.List().Item(42), "");
  EXPECT_EQ(window_.TimesRaised(), 41);
}

TEST_F(PatcherTest, StartUpLinesAreInTheLogBeforeTheWindowShows) {
  bool seen_hidden_with_lines = false;
  window_.on_process_messages = [&] {
    if (!window_.Visible() && window_.List().Count() == 2) seen_hidden_with_lines = true;
  };
  Start();
  EXPECT_TRUE(seen_hidden_with_lines);
  EXPECT_TRUE(window_.Visible());
  EXPECT_EQ(window_.List().Selected(), 1);
  EXPECT_EQ(window_.TimesRaised(), 0);  // raising never shows a hidden window
}

TEST_F(PatcherTest, ExitButtonClosesAtOnceWhenNoRunIsInProgress) {
  Start();
  EXPECT_TRUE(window_.Click(form1_->ExitButton));
  EXPECT_TRUE(window_.Closed());
  EXPECT_TRUE(window_.Boxes().empty());
  EXPECT_TRUE(services_.opened.empty());
}

TEST_F(PatcherTest, PatchOperationsOfTheWindowLogIntoItsList) {
  Start();
  EXPECT_EQ(form1_->ApplyPatch("missing.bdf", TextOf(game_ / kScb)), -1);
  EXPECT_EQ(Log(), Concat({kGreeting, {kNotFound}}));

  const fs::path read_only = game_ / "old.bin";
  WriteFile(read_only, Buffer{1, 2, 3});
  fs::permissions(read_only, fs::perms::owner_read);
  EXPECT_TRUE(form1_->ForceDeleteFile(TextOf(read_only)));
  EXPECT_FALSE(fs::exists(read_only));
  EXPECT_TRUE(form1_->ForceDeleteFile(TextOf(read_only)));  // nothing left to match
}

// The designed texts, word for word, once: every other test takes the
// player's lines from words.
TEST(PlayerLines, TheDesignedTexts) {
  const struct {
    Lines words;
    Lines designed;
  } cases[] = {
      {{words::kApplicationTitle}, {"『タヴォク』修正プログラム"}},
      {{words::kUpdateButtonCaption, words::kExitButtonCaption}, {"修正開始", "終了"}},
      {words::GreetingLines(),
       {"『タヴォク』のバージョンアップを開始します。", "【修正開始】ボタンを押してください。"}},
      {words::GameRunningLines(), {"『タヴォク』が起動中です。", "ゲームを終了してから、再度実行してください。", ""}},
      {words::NotInstalledLines(), {"『タヴォク』はインストールされていません。", ""}},
      {{words::kConfirmUpdate}, {"『タヴォク』の修正を行います。"}},
      {{words::kVoiceHeading, words::kScenarioHeading, words::kGlossaryHeading, words::kExecutableHeading},
       {"音声ファイルを修正します。しばらく時間がかかります。", "シナリオファイルを修正します。",
        "用語辞典ファイルを修正します。", "実行ファイルを修正します。"}},
      {words::VoiceNotInstalledLines(),
       {"音声ファイルがインストールされていません。", "音声の修正を行うには、フルインストールするか、",
        "ディスク１内の'Tavok.vpk'をインストール先にコピー", "してから、修正を行ってください。", ""}},
      {words::StepFailedLines(), {"  修正中にエラーが発生しました。", ""}},
      {words::UpdateFinishedLines(),
       {"", "修正作業が無事終了しました。", "", "このプログラムを終了して、ゲームをお楽しみください。"}},
      {words::UpdateUnfinishedLines({kVpk, kGlossary}),
       {"", "修正作業は完了していません。", "「tavok.vpk」は修正前のままです。", "「TavokDic.txt」は修正前のままです。",
        "", "原因を取り除いてから、もう一度このプログラムを", "実行すると、修正が完了します。"}},
      {{words::kNoTextViewer}, {"拡張子(.txt) にアプリケーションが関連づけされていない\n可能性があります。\n"}},
      {{words::WaitingLine(), words::StillHeldLine(TextOf(fs::path("game") / PathOf("タヴォク.exe")))},
       {"  ほかのプログラムがファイルを使い終わるのを待っています。",
        "  「タヴォク.exe」をほかのプログラムが使用中です。"}},
      {{words::kChooseFolderCaption}, {"『タヴォク』のフォルダか、その Wine プレフィックスを選んでください"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.words, c.designed);
}

// Each row of the update has its heading, and the row skipped when missing
// its lines in place of the step.
TEST(PlayerLines, EachRowHasItsWords) {
  const struct {
    const game::UpdateFile& file;
    std::string heading;
    Lines not_installed;
  } cases[] = {
      {game::kVoiceArchive, words::kVoiceHeading, words::VoiceNotInstalledLines()},
      {game::kScenario, words::kScenarioHeading, {}},
      {game::kGlossary, words::kGlossaryHeading, {}},
      {game::kExecutable, words::kExecutableHeading, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words::StepHeading(c.file), c.heading) << c.file.game_file;
    EXPECT_EQ(words::NotInstalledLines(c.file), c.not_installed) << c.file.game_file;
  }
  for (const game::UpdateFile& file : game::kUpdateFiles) {
    EXPECT_FALSE(words::StepHeading(file).empty()) << file.game_file;
    EXPECT_EQ(words::NotInstalledLines(file).empty(), !file.skipped_when_missing) << file.game_file;
  }
}

// How each outcome of a patch step reads when no system error colours it.
TEST(OutcomeLines, EachOutcomeHasItsLines) {
  const Lines kCannotWrite = {"  修正後のファイルを書き込めません"};
  const struct {
    ApplyStatus status;
    Lines lines;
  } cases[] = {
      {ApplyStatus::Patched, {"  無事修正されました。", ""}},
      {ApplyStatus::AlreadyPatched, {"  このファイルはすでに修正されています。", ""}},
      {ApplyStatus::PatchNotFound, {"  修正ファイルが見つかりません"}},
      {ApplyStatus::PatchDamaged, {"  修正ファイルが破損しています"}},
      {ApplyStatus::TargetNotOpened, {"  修正対象のファイルが開けません"}},
      {ApplyStatus::WrongVersion,
       {"  修正対象のファイルが、すでに修正されているか、", "  正しくインストールされたファイルではありません。"}},
      {ApplyStatus::TargetUnreadable, {"  修正対象のファイルが読み込めません"}},
      {ApplyStatus::NoRoom, kCannotWrite},
      {ApplyStatus::CannotCreate, kCannotWrite},
      {ApplyStatus::CannotWrite, kCannotWrite},
      {ApplyStatus::CannotReplace, {"  修正後のファイルに置き換えられません"}},
      {ApplyStatus::OutOfMemory, {"  メモリが足りません。"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words::OutcomeLines({c.status}), c.lines) << static_cast<int>(c.status);
  }
}

// The system's codes, on each platform, for what a drive refuses.
#ifdef _WIN32
constexpr int kReadOnly = 19;   // ERROR_WRITE_PROTECT
constexpr int kTooLarge = 223;  // ERROR_FILE_TOO_LARGE
constexpr int kFull = 112;      // ERROR_DISK_FULL
constexpr int kDenied = 5;      // ERROR_ACCESS_DENIED
#else
constexpr int kReadOnly = EROFS;
constexpr int kTooLarge = EFBIG;
constexpr int kFull = ENOSPC;
constexpr int kDenied = EACCES;
#endif

// Why the drive could not take a new version, in the system's codes of
// each platform, with the figures the outcome carries.
TEST(OutcomeLines, AWriteFailureSaysWhatThePlayerCanMend) {
  using apply::ApplyOutcome;
  using apply::ApplyStatus;
  const std::string kCannotWrite = "  修正後のファイルを書き込めません";
  const std::string kReadOnlyLine = "  インストール先のドライブは読み込み専用です。";
  const std::string kTooLargeLine = "  修正後のファイルが大きすぎて、このドライブには置けません。";
  const std::string kFullLine = "  ディスクの空き容量が足りません。";
  const struct {
    const char* what;
    ApplyOutcome outcome;
    Lines lines;
  } cases[] = {
      {"read-only", {.status = ApplyStatus::NoRoom, .system_error = kReadOnly}, {kCannotWrite, kReadOnlyLine}},
      {"read-only NTFS",
       {.status = ApplyStatus::NoRoom, .system_error = kReadOnly, .ntfs_drive = true},
       {kCannotWrite, kReadOnlyLine, "  Windows の高速スタートアップ（休止状態）のためかもしれません。",
        "  Windows を完全にシャットダウンすると、書き込めるようになります。"}},
      {"read-only when created",
       {.status = ApplyStatus::CannotCreate, .system_error = kReadOnly},
       {kCannotWrite, kReadOnlyLine}},
      {"too large for FAT",
       {.status = ApplyStatus::NoRoom, .system_error = kTooLarge, .largest_file = 0xFFFFFFFF},
       {kCannotWrite, kTooLargeLine, "  このドライブに置けるファイルは 4095 MB までです。"}},
      {"too large while written",
       {.status = ApplyStatus::CannotWrite, .system_error = kTooLarge},
       {kCannotWrite, kTooLargeLine}},
      // Rounded up, so that freeing the figure is enough.
      {"too little space",
       {.status = ApplyStatus::NoRoom, .system_error = kFull, .space_needed = 256 * 1024 * 1024 + 1},
       {kCannotWrite, kFullLine, "  修正には 257 MB の空き容量が必要です。"}},
      {"full while written",
       {.status = ApplyStatus::CannotWrite, .system_error = kFull, .space_needed = 1000},
       {kCannotWrite, kFullLine, "  修正には 1 MB の空き容量が必要です。"}},
      {"full, the size not known",
       {.status = ApplyStatus::CannotWrite, .system_error = kFull},
       {kCannotWrite, kFullLine}},
  };
  for (const auto& c : cases) EXPECT_EQ(words::OutcomeLines(c.outcome), c.lines) << c.what;
}

// Why the glossary's copy failed, in the same words as a patch step where
// the player can mend it; a missing or unreadable supplied file is told by
// the step's error line alone.
TEST(CopyOutcomeLines, TheDriveAndTheRightToWriteAreToldAsForAPatch) {
  using apply::ApplyStatus;
  using platform::CopyOutcome;
  using Status = CopyOutcome::Status;
  constexpr std::uint64_t kNeeded = 3 * 1024 * 1024;
  const struct {
    const char* what;
    CopyOutcome copy;
    Lines lines;  // a patch step's for the same cause
  } cases[] = {
      {"copied", {}, {}},
      {"supplied file missing", {.status = Status::SourceNotOpened, .system_error = kDenied}, {}},
      {"supplied file unreadable", {.status = Status::SourceUnreadable}, {}},
      {"read-only NTFS",
       {.status = Status::NoRoom, .system_error = kReadOnly, .ntfs_drive = true},
       words::OutcomeLines({.status = ApplyStatus::NoRoom, .system_error = kReadOnly, .ntfs_drive = true})},
      {"too little space",
       {.status = Status::NoRoom, .system_error = kFull, .space_needed = kNeeded},
       words::OutcomeLines({.status = ApplyStatus::NoRoom, .system_error = kFull, .space_needed = kNeeded})},
      {"no permission",
       {.status = Status::CannotCreate, .system_error = kDenied},
       words::OutcomeLines({.status = ApplyStatus::CannotCreate, .system_error = kDenied})},
      {"write failed",
       {.status = Status::CannotWrite, .system_error = kDenied},
       words::OutcomeLines({.status = ApplyStatus::CannotWrite, .system_error = kDenied})},
      {"cannot replace",
       {.status = Status::CannotReplace},
       words::OutcomeLines({.status = ApplyStatus::CannotReplace})},
      {"no memory", {.status = Status::OutOfMemory}, words::OutcomeLines({.status = ApplyStatus::OutOfMemory})},
  };
  for (const auto& c : cases) EXPECT_EQ(words::CopyOutcomeLines(c.copy), c.lines) << c.what;
}

// The error box's text for a record that cannot be read: what is wrong, after
// where the record is when the platform says.
TEST(InstallRecordError, EachProblemInWords) {
  using Problem = platform::InstallRecord::Problem;
  const struct {
    Problem problem;
    int system_error;
    std::string source;
    std::string text;
  } cases[] = {
      {Problem::WrongType, 0, "", "Invalid data type for 'InstPath'"},
      {Problem::WrongType, 0, "wine reg", "wine reg: Invalid data type for 'InstPath'"},
      {Problem::Malformed, 0, "/p/user.reg", "/p/user.reg: Malformed data for registry value 'InstPath'"},
      {Problem::NotRegistryFile, 0, "/p/user.reg", "/p/user.reg: Not a Wine registry file (version 2)"},
      {Problem::TooLarge, 0, "/p/user.reg", "/p/user.reg: too large for a registry file"},
      {Problem::SystemError, 5, "", platform::ErrorText(5)},
      {Problem::SystemError, 13, "/p/user.reg", "/p/user.reg: " + platform::ErrorText(13)},
  };
  for (const auto& c : cases) {
    const platform::InstallRecord record{platform::InstallRecord::Kind::Error, {}, c.problem, c.system_error, c.source};
    EXPECT_EQ(words::InstallRecordError(record), c.text);
  }
}

// ---------------------------------------------------------------- the run

struct RunCase {
  const char* name;
  std::function<void(PatcherTest&)> arrange;
  Lines log_after_greeting;
  std::set<std::string> updated;
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateRunTest : public PatcherTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UpdateRunTest, LogFilesAndButtons) {
  const RunCase& c = GetParam();
  c.arrange(*this);
  Run();

  EXPECT_EQ(Log(), Concat({kGreeting, c.log_after_greeting}));
  ExpectGameFiles(c.updated);
  EXPECT_FALSE(form1_->UpdateButton.Enabled());
  EXPECT_TRUE(form1_->ExitButton.Enabled());
  EXPECT_FALSE(window_.Closed());
  EXPECT_EQ(services_.opened, Lines{kNotes});
  ASSERT_EQ(window_.Boxes().size(), 1u);  // the confirmation only
  const Box& ask = window_.Boxes()[0];
  EXPECT_EQ(ask.kind, BoxKind::YesNo);
  EXPECT_EQ(ask.text, words::kConfirmUpdate);
  EXPECT_EQ(ask.caption, words::kApplicationTitle);
  EXPECT_EQ(ask.log, kGreeting);
  EXPECT_EQ(ask.buttons_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(window_.List().Selected(), window_.List().Count() - 1);
}

const std::set<std::string> kAll = [] {
  std::set<std::string> all;
  for (const game::UpdateFile& row : game::kUpdateFiles) all.emplace(row.game_file);
  return all;
}();

INSTANTIATE_TEST_SUITE_P(
    TForm1, UpdateRunTest,
    ::testing::Values(
        RunCase{"EveryStepSucceeds",
                [](PatcherTest&) {},
                kEveryStepPatched,
                kAll},
        // The voice patch lies beside the program, the others in the current folder.
        RunCase{"VoicePatchIsTakenFromTheProgramFolder",
                [](PatcherTest& t) {
                  auto& s = t;
                  fs::create_directories(s.root_ / "bin");
                  fs::rename(s.patcher_ / kVpkPatch, s.root_ / "bin" / kVpkPatch);
                  s.services_.program_path = TextOf(s.root_ / "bin" / "tavok-patcher");
                },
                kEveryStepPatched,
                kAll},
        RunCase{"VoiceArchiveNotInstalled",
                [](PatcherTest& t) { fs::remove(t.game_ / kVpk); },
                Concat({kVoiceAbsent,
                        {kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
                        kSuccess}),
                {kScb, kGlossary, kExe}},
        RunCase{"VoiceArchiveIsAFolder",
                [](PatcherTest& t) {
                  auto& s = t;
                  fs::remove(s.game_ / kVpk);
                  fs::create_directory(s.game_ / kVpk);
                },
                Concat({kVoiceAbsent,
                        {kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
                        kSuccess}),
                {kScb, kGlossary, kExe}},
        // A failed voice step does not stop the run, but the run does not
        // end as a success: it names the file still old.
        RunCase{"VoiceArchiveAlreadyPatched",
                [](PatcherTest& t) {
                  auto& s = t;
                  s.File(kVpk).old_version = s.File(kVpk).new_version;
                  WriteFile(s.game_ / kVpk, s.File(kVpk).new_version);
                },
                Concat({{kVoiceHeading}, kAlreadyPatched, {kError, ""},
                        {kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
                        Unfinished({kVpk})}),
                {kScb, kGlossary, kExe}},
        RunCase{"VoicePatchMissing",
                [](PatcherTest& t) { fs::remove(t.patcher_ / kVpkPatch); },
                Concat({{kVoiceHeading, kNotFound, kError, ""},
                        {kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
                        Unfinished({kVpk})}),
                {kScb, kGlossary, kExe}},
        // A failed scenario step skips the glossary and the executable.
        RunCase{"ScenarioPatchMissing",
                [](PatcherTest& t) { fs::remove(t.patcher_ / kScbPatch); },
                {kVoiceHeading, kPatched, "", kScenarioHeading, kNotFound, kError, ""},
                {kVpk}},
        RunCase{"ScenarioNotTheInstalledVersion",
                [](PatcherTest& t) {
                  auto& s = t;
                  s.File(kScb).old_version.push_back(0);
                  WriteFile(s.game_ / kScb, s.File(kScb).old_version);
                },
                Concat({{kVoiceHeading, kPatched, "", kScenarioHeading}, kAlreadyPatched, {kError, ""}}),
                {kVpk}},
        RunCase{"GlossaryCopyFails",
                [](PatcherTest& t) { fs::remove(t.patcher_ / kGlossarySource); },
                Concat({{kVoiceHeading, kPatched, "", kScenarioHeading, kPatched, "", kGlossaryHeading, kError, "",
                         kExeHeading, kPatched, ""},
                        Unfinished({kGlossary})}),
                {kVpk, kScb, kExe}},
        RunCase{"VoiceAndGlossaryFail",
                [](PatcherTest& t) {
                  fs::remove(t.patcher_ / kVpkPatch);
                  fs::remove(t.patcher_ / kGlossarySource);
                },
                Concat({{kVoiceHeading, kNotFound, kError, "", kScenarioHeading, kPatched, "", kGlossaryHeading,
                         kError, "", kExeHeading, kPatched, ""},
                        Unfinished({kVpk, kGlossary})}),
                {kScb, kExe}},
        // A failed executable step ends with its error line alone, whatever
        // came before.
        RunCase{"VoiceAndExecutableFail",
                [](PatcherTest& t) {
                  fs::remove(t.patcher_ / kVpkPatch);
                  fs::remove(t.patcher_ / kExePatch);
                },
                {kVoiceHeading, kNotFound, kError, "", kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading,
                 kNotFound, kError, ""},
                {kScb, kGlossary}},
        RunCase{"ExecutablePatchDamaged",
                [](PatcherTest& t) {
                  WriteFile(t.patcher_ / kExePatch, Buffer(200, 'x'));
                },
                {kVoiceHeading, kPatched, "", kScenarioHeading, kPatched, "", kGlossaryHeading, kExeHeading,
                 kDamaged, kError, ""},
                {kVpk, kScb, kGlossary}},
        RunCase{"InstallFolderGone",
                [](PatcherTest& t) {
                  auto& s = t;
                  s.services_.record.text = TextOf(s.root_ / "gone");
                },
                Concat({kVoiceAbsent, {kScenarioHeading, kCannotOpen, kError, ""}}),
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The glossary's copy says why it failed before the step's error line. (Linux
// only: Windows refuses a folder in the glossary's place in ways of its own.)
INSTANTIATE_TEST_SUITE_P(TForm1Linux, UpdateRunTest,
                         ::testing::Values(RunCase{
                             "GlossaryIsAFolder",
                             [](PatcherTest& t) {
                               fs::remove(t.game_ / kGlossary);
                               fs::create_directory(t.game_ / kGlossary);
                             },
                             Concat({{kVoiceHeading, kPatched, "", kScenarioHeading, kPatched, "", kGlossaryHeading},
                                     words::CopyOutcomeLines({.status = platform::CopyOutcome::Status::CannotReplace}),
                                     {kError, "", kExeHeading, kPatched, ""},
                                     Unfinished({kGlossary})}),
                             {kVpk, kScb, kExe}}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// The run gives the install folder exactly one trailing delimiter, whatever
// character its name ends in.
struct InstallFolderCase {
  const char* folder;
  bool with_delimiter;  // in the install record already
};

class InstallFolderTest : public PatcherTest, public ::testing::WithParamInterface<InstallFolderCase> {};

TEST_P(InstallFolderTest, GetsOneTrailingDelimiter) {
  const InstallFolderCase& c = GetParam();
  SetInstallFolder(c.folder);
  if (c.with_delimiter) services_.record.text += kDelimiter;
  Run();
  EXPECT_EQ(form1_->InstallDir, TextOf(game_) + kDelimiter);
  EXPECT_EQ(Log().back(), kEnjoy);
  ExpectGameFiles(kAll);
}

INSTANTIATE_TEST_SUITE_P(TForm1, InstallFolderTest,
                         ::testing::Values(InstallFolderCase{.folder = "game", .with_delimiter = false},
                                           InstallFolderCase{.folder = "game", .with_delimiter = true},
                                           InstallFolderCase{.folder = "表", .with_delimiter = false},
                                           InstallFolderCase{.folder = "ソ", .with_delimiter = false},
                                           InstallFolderCase{.folder = "表", .with_delimiter = true}));

TEST_F(PatcherTest, AnsweringNoClosesTheWindowAndChangesNothing) {
  Run(false);
  EXPECT_TRUE(window_.Closed());
  EXPECT_EQ(Log(), kGreeting);
  ExpectGameFiles({});
  EXPECT_TRUE(services_.opened.empty());
  ASSERT_EQ(window_.Boxes().size(), 1u);
  EXPECT_EQ(window_.Boxes()[0].kind, BoxKind::YesNo);
  EXPECT_EQ(form1_->InstallDir, TextOf(game_));  // untouched: the run never began
}

TEST_F(PatcherTest, NoTextViewerIsToldInABoxAfterTheLogIsComplete) {
  services_.opener_works = false;
  Run();
  ASSERT_EQ(window_.Boxes().size(), 2u);
  const Box& box = window_.Boxes()[1];
  EXPECT_EQ(box.kind, BoxKind::Message);
  EXPECT_EQ(box.text, words::kNoTextViewer);
  EXPECT_EQ(box.caption, words::kApplicationTitle);
  EXPECT_EQ(box.log, Log());
  EXPECT_EQ(Log().back(), kEnjoy);
  EXPECT_EQ(box.buttons_enabled, (std::vector<bool>{false, false}));  // 終了 comes back after the box
  EXPECT_TRUE(form1_->ExitButton.Enabled());
  ExpectGameFiles(kAll);
}

TEST_F(PatcherTest, TheRunCannotBeStartedTwiceNorLeftThroughTheExitButton) {
  Start();
  window_.AnswerYesNo(true);
  window_.AnswerYesNo(true);
  std::vector<bool> clicks_taken;
  window_.on_process_messages = [&] {
    clicks_taken.push_back(window_.Click(form1_->UpdateButton));
    clicks_taken.push_back(window_.Click(form1_->ExitButton));
  };
  ASSERT_TRUE(window_.Click(form1_->UpdateButton));
  window_.on_process_messages = nullptr;
  EXPECT_FALSE(clicks_taken.empty());
  EXPECT_EQ(std::count(clicks_taken.begin(), clicks_taken.end(), true), 0);
  EXPECT_FALSE(window_.Closed());
  EXPECT_EQ(window_.Boxes().size(), 1u);
  EXPECT_FALSE(window_.Click(form1_->UpdateButton));
  ExpectGameFiles(kAll);
}

TEST_F(PatcherTest, CloseBoxDuringTheRunClosesOnlyAfterTheRunHasEnded) {
  Start();
  window_.AnswerYesNo(true);
  bool closed_mid_run = false;
  window_.on_process_messages = [&] {
    if (Log().back() == kScenarioHeading) window_.PressCloseBox();
    closed_mid_run = closed_mid_run || window_.Closed();
  };
  ASSERT_TRUE(window_.Click(form1_->UpdateButton));
  EXPECT_FALSE(closed_mid_run);
  EXPECT_TRUE(window_.Closed());
  EXPECT_EQ(Log().back(), kEnjoy);
  EXPECT_EQ(services_.opened, Lines{kNotes});
  ExpectGameFiles(kAll);
}

// A run left unfinished for want of one patch is finished by a second
// program start once the patch is back: the files already new are told as
// such, the glossary is copied again and the rest is patched, and only then
// is the update told as a success.
struct SecondRunCase {
  const char* name;
  std::string missing_patch;
  Lines first_log;
  std::set<std::string> first_updated;
  Lines second_log;
  friend void PrintTo(const SecondRunCase& c, std::ostream* os) { *os << c.name; }
};

class SecondRunTest : public PatcherTest, public ::testing::WithParamInterface<SecondRunCase> {};

TEST_P(SecondRunTest, FinishesWhatTheFirstLeft) {
  const SecondRunCase& c = GetParam();
  for (const auto& f : files_) {
    if (f.source.ends_with(".bdf")) {
      WriteFile(patcher_ / f.source, ts::MakePatch(f.old_version, f.new_version));
    }
  }
  const Buffer missing = ReadFile(patcher_ / c.missing_patch);
  fs::remove(patcher_ / c.missing_patch);
  Run();
  EXPECT_EQ(Log(), Concat({kGreeting, c.first_log}));
  ExpectGameFiles(c.first_updated);

  WriteFile(patcher_ / c.missing_patch, missing);
  ui::headless::HeadlessForm second_window;
  TForm1 second(second_window, services_);
  second_window.Show();
  ASSERT_TRUE(second.UpdateButton.Enabled());
  second_window.AnswerYesNo(true);
  ASSERT_TRUE(second_window.Click(second.UpdateButton));
  EXPECT_EQ(second_window.List().Items(), Concat({kGreeting, c.second_log, kSuccess}));
  ExpectGameFiles(kAll);
}

INSTANTIATE_TEST_SUITE_P(TForm1, SecondRunTest,
                         ::testing::Values(SecondRunCase{"ExecutablePatchMissing",
                                                         kExePatch,
                                                         {kVoiceHeading, kPatched, "", kScenarioHeading, kPatched, "",
                                                          kGlossaryHeading, kExeHeading, kNotFound, kError, ""},
                                                         {kVpk, kScb, kGlossary},
                                                         {kVoiceHeading, kAlreadyNew, "", kScenarioHeading, kAlreadyNew,
                                                          "", kGlossaryHeading, kExeHeading, kPatched, ""}},
                                           SecondRunCase{
                                               "VoicePatchMissing",
                                               kVpkPatch,
                                               Concat({{kVoiceHeading, kNotFound, kError, "", kScenarioHeading,
                                                        kPatched, "", kGlossaryHeading, kExeHeading, kPatched, ""},
                                                       Unfinished({kVpk})}),
                                               {kScb, kGlossary, kExe},
                                               {kVoiceHeading, kPatched, "", kScenarioHeading, kAlreadyNew, "",
                                                kGlossaryHeading, kExeHeading, kAlreadyNew, ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started from another folder (a desktop launcher, a terminal elsewhere),
// the patcher finds its files beside its own program.
TEST_F(PatcherTest, StartedFromAnotherFolderFindsItsFilesBesideTheProgram) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::current_path(elsewhere);
  Run();
  EXPECT_EQ(Log(), Concat({kGreeting, kEveryStepPatched}));
  ExpectGameFiles(kAll);
  EXPECT_EQ(services_.opened, Lines{form1_->ExeDir + kNotes});
}

// Where the current folder holds a file, that one is used, as designed.
TEST_F(PatcherTest, TheCurrentFolderWinsOverTheProgramFolder) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  services_.program_path = TextOf(bin / "tavok-patcher");
  WriteFile(bin / kVpkPatch, ReadFile(patcher_ / kVpkPatch));
  WriteFile(bin / kGlossarySource, Buffer{'o', 't', 'h', 'e', 'r'});
  Run();
  ExpectGameFiles(kAll);
  EXPECT_EQ(services_.opened, Lines{kNotes});
}

// The download unpacked beside the patch files: the program lies in a
// folder of its own, started from the folder with the patches. The voice
// patch comes from the current folder too; release notes that are in neither
// place are not handed to the system, so no box blames the .txt association.
struct OwnFolderCase {
  const char* name;
  bool notes;
  Lines opened;
  friend void PrintTo(const OwnFolderCase& c, std::ostream* os) { *os << c.name; }
};

class OwnFolderTest : public PatcherTest, public ::testing::WithParamInterface<OwnFolderCase> {};

TEST_P(OwnFolderTest, FindsThePatchesInTheCurrentFolder) {
  const OwnFolderCase& c = GetParam();
  const fs::path own = root_ / "tavok-patcher";
  fs::create_directories(own);
  services_.program_path = TextOf(own / "tavok-patcher");
  if (!c.notes) fs::remove(patcher_ / kNotes);
  Run();
  EXPECT_EQ(Log(), Concat({kGreeting, kEveryStepPatched}));
  ExpectGameFiles(kAll);
  EXPECT_EQ(services_.opened, c.opened);
  EXPECT_EQ(window_.Boxes().size(), 1u) << "the confirmation only";
}

INSTANTIATE_TEST_SUITE_P(
    TForm1, OwnFolderTest,
    ::testing::Values(OwnFolderCase{.name = "ReleaseNotesInTheCurrentFolder", .notes = true, .opened = {kNotes}},
                      OwnFolderCase{.name = "NoReleaseNotesAnywhere", .notes = false, .opened = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The download's folder unpacked into the folder with the patch files and
// the program started from inside its own folder, or from anywhere else: the
// files are found in the folder above the program's.
struct FolderAboveCase {
  const char* name;
  const char* current;  // below the patch files' folder, or beside it
  friend void PrintTo(const FolderAboveCase& c, std::ostream* os) { *os << c.name; }
};

class FolderAboveTest : public PatcherTest, public ::testing::WithParamInterface<FolderAboveCase> {};

TEST_P(FolderAboveTest, FindsTheFilesAboveTheProgramFolder) {
  const fs::path own = patcher_ / "tavok-patcher";
  fs::create_directories(own);
  services_.program_path = TextOf(own / "tavok-patcher");
  const fs::path current = patcher_ / PathOf(GetParam().current);
  fs::create_directories(current);
  fs::current_path(current);
  Run();
  EXPECT_EQ(Log(), Concat({kGreeting, kEveryStepPatched}));
  ExpectGameFiles(kAll);
  EXPECT_EQ(services_.opened, Lines{TextOf(patcher_ / kNotes)});
}

INSTANTIATE_TEST_SUITE_P(TForm1, FolderAboveTest,
                         ::testing::Values(FolderAboveCase{"FromInsideItsOwnFolder", "tavok-patcher"},
                                           FolderAboveCase{"FromAnotherFolder", "../elsewhere"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Beside the program comes before the folder above it.
TEST_F(PatcherTest, TheProgramFolderWinsOverTheFolderAbove) {
  const fs::path own = patcher_ / "tavok-patcher";
  fs::create_directories(own);
  services_.program_path = TextOf(own / "tavok-patcher");
  const Buffer other{'o', 't', 'h', 'e', 'r'};
  WriteFile(own / kGlossarySource, other);
  fs::current_path(own);
  Run();
  EXPECT_TRUE(ReadFile(game_ / kGlossary) == other);
}

TEST_F(PatcherTest, CloseBoxWithNoRunClosesAtOnce) {
  Start();
  window_.PressCloseBox();
  EXPECT_TRUE(window_.Closed());
}

// An unexpected error inside the run ends it where it stands: the error box,
// 終了 stays disabled, and the close box still ends the program.
TEST_F(PatcherTest, UnexpectedErrorEndsTheRunInTheErrorBox) {
  services_.opener_throws = true;
  Run();
  ASSERT_EQ(window_.Boxes().size(), 2u);
  EXPECT_EQ(window_.Boxes()[1].kind, BoxKind::Error);
  EXPECT_EQ(window_.Boxes()[1].text, std::bad_alloc().what());
  EXPECT_EQ(window_.Boxes()[1].caption, words::kApplicationTitle);
  EXPECT_FALSE(form1_->ExitButton.Enabled());
  EXPECT_FALSE(window_.Closed());
  window_.PressCloseBox();
  EXPECT_TRUE(window_.Closed());
}

// ---------------------------------------------------------------- progress

using ui::headless::ProgressValue;

double Fraction(const ProgressValue& v) {
  return v.total == 0 ? 0.0 : static_cast<double>(v.done) / static_cast<double>(v.total);
}

// Each showing of the bar runs from empty to full without going back.
void ExpectEachFileRisesToFull(const std::vector<std::vector<ProgressValue>>& showings) {
  for (std::size_t i = 0; i < showings.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const auto& values = showings[i];
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(Fraction(values.front()), 0.0);
    for (std::size_t k = 1; k < values.size(); ++k) {
      EXPECT_GE(Fraction(values[k]), Fraction(values[k - 1])) << "value " << k;
      EXPECT_LE(values[k].done, values[k].total);
    }
    EXPECT_GT(values.back().total, 0u);
    EXPECT_EQ(values.back().done, values.back().total);
  }
}

// A 256 MiB voice archive, patched block by block: the window's events run
// often enough all the way through and no more often than needed, and the
// bar follows each of the four files from empty to full.
TEST_F(PatcherTest, ALargeArchiveKeepsTheWindowLiveAndShowsItsProgress) {
  constexpr std::size_t kMiB = 0x100000;
  constexpr std::size_t kBlocks = 256;
  constexpr std::size_t kMarker = 16;  // the bytes of each block the patch changes
  {
    std::ofstream old_file(game_ / kVpk, std::ios::binary | std::ios::trunc);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const Buffer block = ts::Pattern(kMiB, static_cast<std::uint8_t>(b));
      old_file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(old_file.good());
  }
  ts::PatchBuilder patch(static_cast<std::uint32_t>(kBlocks * kMiB));
  for (std::size_t b = 0; b < kBlocks; ++b) {
    // A full block ends where its output does: no BlockEnd, just the trailer.
    patch.Data(Buffer(kMarker, static_cast<std::uint8_t>(b ^ 0xA5))).CopyRange(kMarker, kMiB - kMarker).Trailer();
  }
  WriteFile(patcher_ / kVpkPatch, patch.bytes);
  // The voice archive is checked here, the others by ExpectGameFiles.
  files_.erase(files_.begin());

  // While the bar shows, the log ends in the heading of the file it stands for.
  const std::set<std::string> headings = {kVoiceHeading, kScenarioHeading, kGlossaryHeading, kExeHeading};
  int bar_without_heading = 0;
  window_.on_process_messages = [&] {
    if (window_.Bar().Visible() && headings.count(Log().back()) == 0) ++bar_without_heading;
  };
  Run();

  EXPECT_EQ(Log(), Concat({kGreeting, kEveryStepPatched}));
  ExpectGameFiles(kAll);
  {
    std::ifstream vpk(game_ / kVpk, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<std::size_t>(vpk.tellg()), kBlocks * kMiB);
    for (std::size_t b : {std::size_t{0}, std::size_t{1}, kBlocks / 2, kBlocks - 1}) {
      Buffer head(kMarker + 1);
      vpk.seekg(static_cast<std::streamoff>(b * kMiB));
      vpk.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      EXPECT_EQ(head, Concat8(Buffer(kMarker, static_cast<std::uint8_t>(b ^ 0xA5)),
                              Buffer(1, ts::Pattern(kMarker + 1, static_cast<std::uint8_t>(b))[kMarker])))
          << "block " << b;
    }
  }

  const auto& showings = window_.Bar().Showings();
  ASSERT_EQ(showings.size(), 4u);  // voice, scenario, glossary, executable
  ExpectEachFileRisesToFull(showings);
  // The flush and the swap are the last tenth of a patched file's bar: it
  // fills only once the new version is in place.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    ASSERT_GE(showings[i].size(), 2u);
    EXPECT_LE(Fraction(showings[i][showings[i].size() - 2]), 0.9 + 1e-9) << "file " << i;
  }
  EXPECT_FALSE(window_.Bar().Visible());
  EXPECT_EQ(bar_without_heading, 0);

  // The longest stretch without events, counted in this thread's own CPU
  // time: what a busy machine or a slow disk withholds is not the loop's.
  // Windows counts a thread's time in whole clock ticks (10 ms under Wine,
  // 15.6 ms on Windows), charged to whichever thread the tick finds running,
  // so each of the two readings around a stretch may be a tick off.
#ifdef _WIN32
  constexpr std::chrono::milliseconds kClockTicks{2 * 16};
#else
  constexpr std::chrono::milliseconds kClockTicks{0};
#endif
  const auto& runs = window_.EventRuns();
  ASSERT_GT(runs.size(), 2u);
  std::chrono::nanoseconds longest{0};
  for (std::size_t i = 1; i < runs.size(); ++i) {
    longest = std::max(longest, runs[i].cpu - runs[i - 1].cpu);
  }
  EXPECT_LT(longest, std::chrono::milliseconds(100) + kClockTicks);

  // Events run at most every 50 ms while a file is worked on (each file's
  // last value comes on top).
  std::size_t with_bar = 0;
  std::chrono::steady_clock::time_point first{}, last{};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].bar_visible) continue;
    if (with_bar++ == 0) first = runs[i].at;
    last = runs[i].at;
  }
  const auto spread = std::chrono::duration_cast<std::chrono::milliseconds>(last - first);
  EXPECT_LE(with_bar, static_cast<std::size_t>(spread / std::chrono::milliseconds(50)) + 1 + 4);
}

// A step that fails hides the bar as its reason is logged.
TEST_F(PatcherTest, AFailedStepHidesTheBar) {
  fs::remove(patcher_ / kScbPatch);
  std::vector<bool> bar_at_reason;
  window_.on_process_messages = [&] {
    if (Log().back() == kNotFound) bar_at_reason.push_back(window_.Bar().Visible());
  };
  Run();
  EXPECT_EQ(Log(), Concat({kGreeting, {kVoiceHeading, kPatched, "", kScenarioHeading, kNotFound, kError, ""}}));
  EXPECT_EQ(bar_at_reason, std::vector<bool>{false});
  const auto& showings = window_.Bar().Showings();
  ASSERT_EQ(showings.size(), 2u);
  ExpectEachFileRisesToFull({showings[0]});
  EXPECT_EQ(showings[1], (std::vector<ProgressValue>{{0, 0}}));  // no further than the start
  EXPECT_FALSE(window_.Bar().Visible());
  EXPECT_EQ(window_.Bar().Bounds(), (ui::Rect{79, 0, 221, 25}));
}

}  // namespace
