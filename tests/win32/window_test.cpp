// TForm1 in the real Win32 window: the layout in pixels, the font, the
// message boxes with their owner, caption and buttons, and a close asked for
// while a run is in progress. Boxes are answered from a second thread, as a
// player would click them.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/update.h"
#include "patcher/patch_main.h"
#include "support/patch_builder.h"
#include "ui/win32/win32_form.h"
#include "win32/win32_support.h"
#include "words/player_lines.h"

namespace {

using namespace win32_testing;
using patcher::TForm1;

std::vector<std::string> Concat(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::string kTitle = words::kApplicationTitle;
const std::string kPatched = words::OutcomeLines({apply::ApplyStatus::Patched}).front();
const std::string kNotFound = words::OutcomeLines({apply::ApplyStatus::PatchNotFound}).front();
const std::string kErrorLine = words::StepFailedLines().front();
// The log of a run, up to the scenario step, in a folder without the voice archive.
const std::vector<std::string> kStartWithoutVoice = Concat({words::GreetingLines(), words::VoiceNotInstalledLines()});

class FakeServices : public platform::Services {
 public:
  platform::InstallRecord record{platform::InstallRecord::Kind::Value, "C:\\"};
  std::string program_path = "C:\\patcher\\tavok-patcher.exe";
  bool opener_works = true;

  bool IsGameRunning() override { return false; }
  platform::InstallRecord ReadInstallRecord() override { return record; }
  std::string OwnProgramPath() override { return program_path; }
  bool OpenDocument(const std::string&) override { return opener_works; }
};

std::string WindowText(HWND window) {
  wchar_t text[512];
  const int n = GetWindowTextW(window, text, 512);
  return Narrow(std::wstring(text, static_cast<std::size_t>(n > 0 ? n : 0)));
}

std::string ClassOf(HWND window) {
  wchar_t name[64];
  const int n = GetClassNameW(window, name, 64);
  return Narrow(std::wstring(name, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// Left, top, width and height of a control in its parent's client area.
ui::Rect PlaceOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

POINT CentreOf(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Centres one pixel apart count as the same: halves round either way.
void ExpectCentredOver(const RECT& inner, const RECT& outer) {
  const POINT a = CentreOf(inner), b = CentreOf(outer);
  EXPECT_LE(std::abs(a.x - b.x), 1) << a.x << " vs " << b.x;
  EXPECT_LE(std::abs(a.y - b.y), 1) << a.y << " vs " << b.y;
}

RECT WorkArea() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// What a message box showed, and what the player pressed.
struct Box {
  RECT place{};        // on the screen
  RECT owner_place{};  // while the box was up
  std::string caption;
  std::string text;
  HWND owner = nullptr;
  bool owner_visible = false;
  std::vector<int> buttons;  // IDOK, IDYES, ... that it has
  int default_button = 0;
  bool has_icon = false;
};

// Answers the next message boxes of this process from another thread, one
// answer per box in turn: waits for each, notes what it shows, runs
// `meanwhile` (given the box's index) and presses the answer.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::vector<int> answers, std::function<void(std::size_t)> meanwhile = {})
      : thread_([this, answers, meanwhile] {
          for (std::size_t i = 0; i < answers.size(); ++i) {
            box_ = nullptr;
            // Up to two minutes: only a box that never comes takes that
            // long, however busy the machine.
            for (int tries = 0; tries < kTries && !box_; ++tries) {
              EnumWindows(&BoxAnswerer::FindBox, reinterpret_cast<LPARAM>(this));
              if (!box_) Sleep(10);
            }
            if (!box_) return;
            const HWND box = box_;
            seen.push_back(Describe(box));
            if (meanwhile) meanwhile(i);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(answers[i], BN_CLICKED), 0);
            for (int tries = 0; tries < kTries && IsWindow(box); ++tries) Sleep(10);
          }
        }) {}
  ~BoxAnswerer() { Wait(); }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Box> seen;

 private:
  static Box Describe(HWND box) {
    Box seen;
    GetWindowRect(box, &seen.place);
    seen.caption = WindowText(box);
    seen.text = WindowText(GetDlgItem(box, 0xFFFF));  // the text's static control
    seen.owner = GetWindow(box, GW_OWNER);
    seen.owner_visible = seen.owner != nullptr && IsWindowVisible(seen.owner);
    if (seen.owner != nullptr) GetWindowRect(seen.owner, &seen.owner_place);
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
      if (GetDlgItem(box, id) != nullptr) seen.buttons.push_back(id);
    }
    for (int id : seen.buttons) {
      if ((GetWindowLongPtrW(GetDlgItem(box, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        seen.default_button = id;
      }
    }
    EnumChildWindows(box, &BoxAnswerer::FindIcon, reinterpret_cast<LPARAM>(&seen));
    return seen;
  }
  // A visible picture control showing an icon.
  static BOOL CALLBACK FindIcon(HWND child, LPARAM seen) {
    if (ClassOf(child) == "Static" && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0) {
      reinterpret_cast<Box*>(seen)->has_icon = true;
    }
    return TRUE;
  }
  static BOOL CALLBACK FindBox(HWND window, LPARAM self) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && ClassOf(window) == "#32770" && IsWindowVisible(window)) {
      reinterpret_cast<BoxAnswerer*>(self)->box_ = window;
      return FALSE;
    }
    return TRUE;
  }

  static constexpr int kTries = 12000;  // of 10 ms each
  std::atomic<HWND> box_{nullptr};
  std::thread thread_;
};

// The lines of a list box, read from any thread.
std::vector<std::string> Lines(HWND list) {
  std::vector<std::string> lines;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[512];
    const auto n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    lines.push_back(Narrow(std::wstring(text, static_cast<std::size_t>(n > 0 ? n : 0))));
  }
  return lines;
}

class WindowTest : public ::testing::Test {
 public:
  void Start() {
    form1 = std::make_unique<TForm1>(window, services);
    window.Show();
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (int i = 0; i < form1->ListBox1.Count(); ++i) lines.push_back(form1->ListBox1.Item(i));
    return lines;
  }
  // Presses a button as the player would, with the boxes it brings answered
  // in turn; returns what the boxes showed.
  std::vector<Box> Click(HWND button, std::vector<int> answers, std::function<void(std::size_t)> meanwhile = {}) {
    BoxAnswerer answerer(std::move(answers), std::move(meanwhile));
    SendMessageW(button, BM_CLICK, 0, 0);  // returns when the handler has
    answerer.Wait();
    return answerer.seen;
  }
  HWND Child(int index) {
    HWND child = GetWindow(window.Window(), GW_CHILD);
    for (int i = 0; child != nullptr && i < index; ++i) child = GetWindow(child, GW_HWNDNEXT);
    return child;
  }

  FakeServices services;
  ui::win32::Win32Form window;
  std::unique_ptr<TForm1> form1;
};

TEST_F(WindowTest, LayoutFontAndStartUpLog) {
  Start();
  const HWND form = window.Window();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(WindowText(form), kTitle);

  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right - client.left, 378);
  EXPECT_EQ(client.bottom - client.top, 271);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form, GWL_STYLE));
  const auto extended = static_cast<DWORD>(GetWindowLongPtrW(form, GWL_EXSTYLE));
  EXPECT_TRUE(extended & WS_EX_TOPMOST);
  EXPECT_TRUE(extended & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(style & WS_SYSMENU);  // the close box
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

  // Children in tab order: the log, 修正開始, 終了; then the progress bar,
  // hidden and no tab stop.
  const HWND bar = Child(3);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(ClassOf(bar), "msctls_progress32");
  EXPECT_EQ(PlaceOf(bar), (ui::Rect{79, 0, 221, 25}));
  EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & (WS_VISIBLE | WS_TABSTOP));
  struct Control {
    std::string class_name;
    std::string text;
    ui::Rect place;
  };
  const Control want[] = {
      {"ListBox", "", {0, 24, 378, 247}},
      {"Button", words::kUpdateButtonCaption, {0, 0, 75, 25}},
      {"Button", words::kExitButtonCaption, {304, 0, 75, 25}},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].text);
    const HWND control = Child(i);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(ClassOf(control), want[i].class_name);
    if (i > 0) {
      EXPECT_EQ(WindowText(control), want[i].text);
      EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);  // never a default button
    }
    EXPECT_EQ(PlaceOf(control), want[i].place);
    EXPECT_TRUE(GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP);
    // Every control uses the window's font: 12 pixels, Shift-JIS character set.
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(handle, nullptr);
    GetObjectW(handle, sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(Narrow(font.lfFaceName), "ＭＳ Ｐゴシック");
  }
  EXPECT_EQ(SendMessageW(Child(0), LB_GETITEMHEIGHT, 0, 0), 12);

  EXPECT_EQ(Log(), words::GreetingLines());
  EXPECT_EQ(SendMessageW(Child(0), LB_GETCURSEL, 0, 0), 1);  // the newest line is selected
  EXPECT_TRUE(form1->UpdateButton.Enabled());
  EXPECT_TRUE(form1->ExitButton.Enabled());
  EXPECT_EQ(form1->ExeDir, "C:\\patcher\\");

  // 終了 closes the window at once.
  SendMessageW(Child(2), BM_CLICK, 0, 0);
  EXPECT_TRUE(window.Closed());
}

// The registry error box comes before the window shows, owned by it.
TEST_F(WindowTest, RegistryErrorIsShownBeforeTheWindow) {
  services.record = {platform::InstallRecord::Kind::Error, {}, platform::InstallRecord::Problem::WrongType};
  BoxAnswerer answerer({IDOK});
  Start();
  answerer.Wait();
  ASSERT_EQ(answerer.seen.size(), 1u);
  const Box& box = answerer.seen[0];
  EXPECT_EQ(box.caption, kTitle);
  EXPECT_EQ(box.text, "Invalid data type for 'InstPath'");
  EXPECT_EQ(box.owner, window.Window());
  EXPECT_FALSE(box.owner_visible);
  ExpectCentredOver(box.place, WorkArea());  // the window is not there yet
  EXPECT_EQ(box.buttons, (std::vector<int>{IDOK}));
  EXPECT_TRUE(box.has_icon);
  EXPECT_TRUE(IsWindowVisible(window.Window()));
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_FALSE(form1->UpdateButton.Enabled());
}

TEST_F(WindowTest, AnsweringNoClosesTheWindow) {
  Start();
  const std::vector<Box> boxes = Click(Child(1), {IDNO});
  ASSERT_EQ(boxes.size(), 1u);
  const Box& box = boxes[0];
  EXPECT_EQ(box.caption, kTitle);
  EXPECT_EQ(box.text, words::kConfirmUpdate);
  EXPECT_NE(box.owner, nullptr);
  EXPECT_TRUE(box.owner_visible);
  ExpectCentredOver(box.place, box.owner_place);
  EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(box.default_button, IDYES);
  EXPECT_FALSE(box.has_icon);
  EXPECT_TRUE(window.Closed());
}

// A run in an empty install folder: the steps fail and the log says so, and
// the box about the missing .txt program comes after the last line. The
// close box pressed while that box is up closes the window only once the
// run has ended.
TEST_F(WindowTest, RunEndsWithTheOkBoxAndACloseWaitsForIt) {
  TempFolder install, patcher;
  services.record.text = install.FolderText();
  // Release notes that exist, which no program opens.
  WriteBytes(patcher / std::string(game::kReleaseNotes), Buffer{'n', 'e', 'w'});
  services.program_path = patcher.FolderText() + "tavok-patcher.exe";
  services.opener_works = false;
  Start();
  const HWND form = window.Window();
  const HWND list = Child(0);
  const HWND exit_button = Child(2);
  std::vector<std::string> log_at_box;
  bool open_after_close = false, exit_enabled_at_box = true;
  const std::vector<Box> boxes = Click(Child(1), {IDYES, IDOK}, [&](std::size_t box) {
    if (box != 1) return;
    log_at_box = Lines(list);
    exit_enabled_at_box = IsWindowEnabled(exit_button) != FALSE;
    SendMessageW(form, WM_CLOSE, 0, 0);
    open_after_close = IsWindow(form);
  });
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, kTitle);
  EXPECT_EQ(boxes[1].text, words::kNoTextViewer);
  EXPECT_EQ(boxes[1].buttons, (std::vector<int>{IDOK}));
  EXPECT_FALSE(boxes[1].has_icon);
  EXPECT_EQ(log_at_box, Concat({
                            kStartWithoutVoice,
                            {words::kScenarioHeading, kNotFound, kErrorLine, ""},
                        }));
  EXPECT_FALSE(exit_enabled_at_box);  // 終了 is enabled only after the box
  EXPECT_TRUE(open_after_close);
  EXPECT_TRUE(window.Closed());
}

// The glossary held by another program for the whole run: the log says
// that the patcher waits, then names the file, and the run goes on to end
// unfinished, naming the glossary as still old.
TEST_F(WindowTest, AHeldGlossaryIsNamedInTheLog) {
  TempFolder install, patcher;
  services.record.text = install.FolderText();
  services.program_path = patcher / "tavok-patcher.exe";
  services.opener_works = false;
  // The scenario and the executable: one patch each, from the old version
  // to a short new one.
  for (const game::UpdateFile* row : {&game::kScenario, &game::kExecutable}) {
    const Buffer old_file = Pattern(3000, static_cast<std::uint8_t>(row->game_file.back()));
    WriteBytes(install / std::string(row->game_file), old_file);
    testing_support::PatchBuilder p(static_cast<std::uint32_t>(old_file.size()));
    p.Copy(0, 100).Data({1, 2, 3}).End().Trailer();
    WriteBytes(patcher / std::string(row->supplied_file), p.bytes);
  }
  const std::string glossary(game::kGlossary.game_file);
  const Buffer old_text = Pattern(300, 3);
  WriteBytes(install / glossary, old_text);
  WriteBytes(patcher / std::string(game::kGlossary.supplied_file), Pattern(420, 4));
  // Release notes that exist, which no program opens: the run ends with that box.
  WriteBytes(patcher / std::string(game::kReleaseNotes), Buffer{'n', 'e', 'w'});
  Start();
  const FileHolder holder(install / glossary, "r", 0);
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(Click(Child(1), {IDYES, IDOK}).size(), 2u);
  EXPECT_EQ(Log(),
            Concat({
                kStartWithoutVoice,
                {words::kScenarioHeading, kPatched, "", words::kGlossaryHeading, words::WaitingLine()},
                words::CopyOutcomeLines({.status = platform::CopyOutcome::Status::CannotReplace}),
                {words::StillHeldLine(install / glossary), kErrorLine, "", words::kExecutableHeading, kPatched, ""},
                words::UpdateUnfinishedLines({glossary}),
            }));
  EXPECT_EQ(ReadBytes(install / glossary), old_text);
  EXPECT_FALSE(Exists(install / (glossary + ".pth")));
}

// The window moved to a monitor of another DPI: the client area, every
// control, the font and the log's rows grow with it, and shrink back.
TEST_F(WindowTest, LayoutFollowsTheDpi) {
  Start();
  const HWND form = window.Window();
  struct Scale {
    UINT dpi;
    SIZE client;
    ui::Rect log, update, exit, bar;
    int font_height, item_height;
  };
  const Scale scales[] = {
      {144, {567, 407}, {0, 36, 567, 371}, {0, 0, 113, 38}, {456, 0, 113, 38}, {119, 0, 332, 38}, -18, 18},
      {192, {756, 542}, {0, 48, 756, 494}, {0, 0, 150, 50}, {608, 0, 150, 50}, {158, 0, 442, 50}, -24, 24},
      {96, {378, 271}, {0, 24, 378, 247}, {0, 0, 75, 25}, {304, 0, 75, 25}, {79, 0, 221, 25}, -12, 12},
  };
  for (const Scale& want : scales) {
    SCOPED_TRACE(want.dpi);
    RECT suggested;
    GetWindowRect(form, &suggested);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(want.dpi, want.dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window.Dpi(), want.dpi);
    RECT client;
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, want.client.cx);
    EXPECT_EQ(client.bottom, want.client.cy);
    RECT outer;
    GetWindowRect(form, &outer);
    EXPECT_EQ(outer.left, suggested.left);
    EXPECT_EQ(outer.top, suggested.top);
    const ui::Rect places[] = {want.log, want.update, want.exit, want.bar};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PlaceOf(Child(i)), places[i]) << "child " << i;
    for (int i = 0; i < 3; ++i) {
      LOGFONTW font{};
      GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Child(i), WM_GETFONT, 0, 0)), sizeof font, &font);
      EXPECT_EQ(font.lfHeight, want.font_height) << "child " << i;
    }
    EXPECT_EQ(SendMessageW(Child(0), LB_GETITEMHEIGHT, 0, 0), want.item_height);
  }
}

// The bar shows done of total in 1/10000 steps, and hides; a system without
// a task-bar progress (Wine) makes no difference.
TEST_F(WindowTest, ProgressBarShowsAndHides) {
  Start();
  const HWND bar = Child(3);
  struct Step {
    std::uint64_t done, total;
    int position;
  };
  const Step steps[] = {{0, 0, 0}, {1, 4, 2500}, {3ull << 32, 4ull << 32, 7500}, {9, 9, 10000}};
  for (const Step& step : steps) {
    form1->ProgressBar1.SetProgress(step.done, step.total);
    EXPECT_TRUE(form1->ProgressBar1.Visible());
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), step.position);
  }
  form1->ProgressBar1.Hide();
  EXPECT_FALSE(form1->ProgressBar1.Visible());
  EXPECT_FALSE(IsWindowVisible(bar));
}

}  // namespace
