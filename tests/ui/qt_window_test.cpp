// The Qt window as the player gets it, on Qt's offscreen platform: layout,
// frame, font, boxes, and the close box during a handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "patcher/patch_main.h"
#include "patcher/program/patcher_app.h"
#include "support/temp_folder.h"
#include "ui/qt/qt_form.h"
#include "words/player_lines.h"

namespace {

using patcher::TForm1;

// Decoded from UTF-8 by hand because the captions hold Japanese. A QString needs no application
// object, so it can be built before main creates one.
const QString kTitle = QString::fromUtf8(words::kApplicationTitle);

// Stands in for a machine that is ready to update: no game runs and the install record holds a
// value, so start-up ends with the update button enabled. Tests that want another start-up change
// the public fields.
class ReadyServices : public platform::Services {
 public:
  // Runs inside IsGameRunning, which lets a test look at the window in the middle of the start-up
  // checks. It may stay empty: the call below is guarded, since calling an empty std::function
  // throws.
  std::function<void()> on_probe;
  // To have an effect on the start-up, this is replaced before TForm1 is built.
  platform::InstallRecord record{platform::InstallRecord::Kind::Value, "/nonexistent/タヴォク"};
  bool IsGameRunning() override {
    if (on_probe) on_probe();
    return false;
  }
  platform::InstallRecord ReadInstallRecord() override { return record; }
  std::string OwnProgramPath() override { return "/nonexistent/patcher/tavok-patcher"; }
  bool OpenDocument(const std::string&) override { return true; }
};

QListWidget* List(QWidget& w) { return w.findChild<QListWidget*>(); }

// Compares with the text as the button stores it, so a doubled ampersand counts as two characters.
// Gives null when no button has that text.
QPushButton* ButtonNamed(QWidget& w, const char* text) {
  for (auto* b : w.findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

// The widget that Tab moves the focus to from `from`.
QWidget* NextTabStop(QWidget* from) {
  // Qt's focus chain is a ring, so the walk ends when it comes back to `from`. It also holds
  // widgets that Tab passes over, such as the hidden progress bar, hence the three conditions.
  for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) return w;
  }
  // With no other tab stop, Tab stays where it is.
  return from;
}

// Runs `inspect` on the modal box once it is up, then presses `answer`. The
// box may come after events have run a few times (a log line lets them run),
// so this looks again until it is there.
void WhenBoxAppears(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton answer,
                    int tries_left = 1000) {
  // The code that opens the box blocks in the box's own event loop, and this timer fires there; so
  // the call has to come before the click or Show that brings the box up. The first look comes
  // after 0 ms, each later one after 10 ms, which gives up after 1000 more looks, about 10
  // seconds. `mutable` lets `inspect` be moved on to the next try.
  QTimer::singleShot(tries_left == 1000 ? 0 : 10, [inspect = std::move(inspect), answer, tries_left]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && tries_left > 0) {
      WhenBoxAppears(std::move(inspect), answer, tries_left - 1);
      return;
    }
    // A failed ASSERT leaves this lambda only, not the test that armed it. That is why the tests
    // also check something that `inspect` sets.
    ASSERT_NE(box, nullptr);
    inspect(*box);
    // The click ends the box's event loop and lets the blocked caller go on. `answer` must be a
    // button the box has, as button() gives null for one it lacks.
    box->button(answer)->click();
  });
}

TEST(QtWindow, LayoutFrameAndFont) {
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  QWidget& w = window.Widget();

  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), kTitle);
  EXPECT_EQ(w.size(), QSize(378, 271));
  // Equal minimum and maximum sizes are what keep the player from resizing the window.
  EXPECT_EQ(w.minimumSize(), QSize(378, 271));
  EXPECT_EQ(w.maximumSize(), QSize(378, 271));
  const Qt::WindowFlags flags = w.windowFlags();
  // The mask strips the hint bits and leaves the window's type, which must be a plain window and
  // not a dialog or a tool window.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Without this hint Qt may add its default title bar buttons, so the two missing hints below
  // would say little.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(w.frameGeometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(w.frameGeometry().center().y() - area.center().y()), 1);

  const QFont font = w.font();
  // The order matters: Qt takes the first family it finds, and the later ones serve systems
  // without it.
  EXPECT_EQ(font.families(), (QStringList{QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic", "Noto Sans CJK JP"}));
  EXPECT_EQ(font.pixelSize(), 12);

  QListWidget* list = List(w);
  QPushButton* update = ButtonNamed(w, words::kUpdateButtonCaption);
  QPushButton* exit = ButtonNamed(w, words::kExitButtonCaption);
  ASSERT_TRUE(list && update && exit);
  // The list reaches the bottom of the window: 24 + 247 = 271. It starts at 24, so it shares one
  // pixel row with the buttons, which are 25 high.
  EXPECT_EQ(list->geometry(), QRect(0, 24, 378, 247));
  EXPECT_EQ(update->geometry(), QRect(0, 0, 75, 25));
  EXPECT_EQ(exit->geometry(), QRect(304, 0, 75, 25));
  for (QWidget* c : {static_cast<QWidget*>(list), static_cast<QWidget*>(update), static_cast<QWidget*>(exit)}) {
    EXPECT_EQ(c->font(), font);
  }
  // As high as the font's 12 pixels, so the rows have no extra space between them.
  EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 12);

  // The progress bar in the strip between the buttons: hidden until a file
  // is worked on, never a tab stop.
  auto* bar = w.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // Leaves 4 pixels on both sides: the update button ends at 75 and the bar starts at 79; the bar
  // ends at 79 + 221 = 300 and the exit button starts at 304.
  EXPECT_EQ(bar->geometry(), QRect(79, 0, 221, 25));
  // isHidden asks whether the bar itself was hidden; isVisible would also be false because of a
  // hidden parent.
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);

  // Tab order list, 修正開始, 終了; no default button, no accelerator.
  EXPECT_EQ(NextTabStop(list), update);
  EXPECT_EQ(NextTabStop(update), exit);
  EXPECT_EQ(NextTabStop(exit), list);
  for (QPushButton* b : {update, exit}) {
    EXPECT_FALSE(b->autoDefault());
    EXPECT_FALSE(b->isDefault());
    // In a button's text a single '&' marks the next letter as its accelerator key.
    EXPECT_FALSE(b->text().contains('&'));
    EXPECT_TRUE(b->shortcut().isEmpty());
  }
  EXPECT_TRUE(update->isEnabled());  // the ready outcome
  EXPECT_TRUE(exit->isEnabled());
}

TEST(QtWindow, FirstShownWithTheStartUpLinesAlreadyInTheLog) {
  ui::qt::QtForm window;
  ReadyServices services;
  // Both start with values the test does not accept, so it fails if the probe is never called.
  bool visible_during_checks = true;
  int lines_during_checks = -1;
  // Set before the form is built, so the probe is in place whether the constructor or Show runs
  // the checks.
  services.on_probe = [&] {
    visible_during_checks = window.Widget().isVisible();
    lines_during_checks = List(window.Widget())->count();
  };
  TForm1 form1(window, services);
  window.Show();
  EXPECT_FALSE(visible_during_checks);
  EXPECT_EQ(lines_during_checks, 2);
  EXPECT_TRUE(window.Widget().isVisible());
  // Rows count from 0, so row 1 is the second of the two lines seen by the probe, still the newest
  // after Show.
  EXPECT_EQ(List(window.Widget())->currentRow(), 1);
}

TEST(QtWindow, TheNewestLineIsSelectedAndInView) {
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  // Far more than fit: 247 pixels hold about 20 rows of 12, so the last row is in view only if the
  // list has scrolled. With the two start-up lines there are 102 rows, the last being row 101 with
  // the text of i = 99.
  for (int i = 0; i < 100; ++i) form1.AddLine("行 " + std::to_string(i));
  QListWidget* list = List(window.Widget());
  ASSERT_EQ(list->count(), 102);
  EXPECT_EQ(list->currentRow(), 101);
  // Qt keeps the current row and the selection apart, so both are checked.
  EXPECT_TRUE(list->currentItem()->isSelected());
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(101))));
  EXPECT_EQ(list->item(101)->text(), QString::fromUtf8("行 99"));
}

TEST(QtWindow, YesNoBoxAndAnsweringNoCloses) {
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  bool inspected = false;
  WhenBoxAppears(
      [&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.text(), QString::fromUtf8(words::kConfirmUpdate));
        EXPECT_EQ(box.windowTitle(), kTitle);
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
        EXPECT_TRUE(box.isModal());
        // While the question is open the button is disabled, so the update cannot be started a
        // second time from under the box.
        EXPECT_FALSE(ButtonNamed(window.Widget(), words::kUpdateButtonCaption)->isEnabled());
      },
      QMessageBox::No);
  ButtonNamed(window.Widget(), words::kUpdateButtonCaption)->click();
  // click() returns after the box is answered. Without this flag, expectations inside the lambda
  // that never ran would go unnoticed.
  EXPECT_TRUE(inspected);
  EXPECT_TRUE(window.Closed());
  EXPECT_FALSE(window.Widget().isVisible());
}

// Under Wine where no prefix holds the game, once the window shows.
class NotFoundServices : public ReadyServices {
 public:
  // `record` belongs to the base class, so it is assigned in the body; a derived class cannot name
  // it in its initialiser list.
  NotFoundServices() { record = {platform::InstallRecord::Kind::NoValue, ""}; }
  std::vector<std::string> picked;
  // The answer follows `picked`: not found until a folder has been taken, then the last folder
  // taken, as one that holds the game.
  std::optional<platform::InstallRecord::Origin> RecordOrigin() override {
    using How = platform::InstallRecord::Origin::How;
    if (!picked.empty()) return {{.how = How::Picked, .prefix = picked.back(), .holds_game = true}};
    return {{.how = How::NotFound, .prefix = "/h/.wine", .places = {"~/.wine*"}}};
  }
  void TakePickedFolder(const std::string& folder) override { picked.push_back(folder); }
};

// Runs `answer` on the folder dialog once it is up, looking again until it
// is there.
void WhenFolderDialogAppears(std::function<void(QFileDialog&)> answer, int tries_left = 1000) {
  // Works as WhenBoxAppears does and has to be armed before Show. Another kind of modal widget
  // casts to null and counts as not there yet.
  QTimer::singleShot(tries_left == 1000 ? 0 : 10, [answer = std::move(answer), tries_left]() mutable {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr && tries_left > 0) {
      WhenFolderDialogAppears(std::move(answer), tries_left - 1);
      return;
    }
    ASSERT_NE(dialog, nullptr);
    answer(*dialog);
  });
}

TEST(QtWindow, TheFolderDialogComesOverTheShownWindow) {
  testing_support::TempFolder temp;
  const std::filesystem::path game = temp.path() / "タヴォク";
  std::filesystem::create_directory(game);
  // Each pass builds a fresh window and services, so the folder picked in the first cannot reach
  // the second, where the dialog is dismissed.
  for (const bool pick : {true, false}) {
    ui::qt::QtForm window;
    NotFoundServices services;
    TForm1 form1(window, services);
    bool answered = false;
    WhenFolderDialogAppears([&](QFileDialog& dialog) {
      answered = true;
      EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(words::kChooseFolderCaption));
      EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
      EXPECT_TRUE(window.Widget().isVisible());
      EXPECT_EQ(List(window.Widget())->count(), 7);  // the start-up lines, all of them
      if (pick) {
        dialog.setDirectory(QString::fromStdString(game.string()));
        // QFileDialog declares accept() protected, while it is public in QDialog. The call through
        // the base is virtual and still runs the file dialog's own version.
        static_cast<QDialog&>(dialog).accept();  // as its Choose button does
      } else {
        dialog.reject();
      }
    });
    window.Show();
    EXPECT_TRUE(answered);
    // Picking hands over that one folder, once; dismissing the dialog hands over nothing.
    EXPECT_EQ(services.picked, pick ? std::vector<std::string>{game.string()} : std::vector<std::string>{});
  }
}

// Centres one pixel apart count as the same: halves round either way.
void ExpectCentredOver(const QRect& inner, const QRect& outer) {
  // QRect::center() rounds to whole pixels. A box 101 wide centred over a window 378 wide belongs
  // at x = 138.5: placed at 138 its centre is 188, at 139 it is 189, and the window's is 188. Both
  // places pass.
  EXPECT_LE(std::abs(inner.center().x() - outer.center().x()), 1) << inner.center().x() << " vs " << outer.center().x();
  EXPECT_LE(std::abs(inner.center().y() - outer.center().y()), 1) << inner.center().y() << " vs " << outer.center().y();
}

TEST(QtWindow, BoxesAreCentredOverTheWindow) {
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  QRect box_place, window_place;
  WhenBoxAppears(
      [&](QMessageBox& box) {
        // Measured while the box is up, for it has closed by the time click() returns. An empty
        // rectangle afterwards means this never ran.
        box_place = box.frameGeometry();
        window_place = window.Widget().frameGeometry();
      },
      QMessageBox::No);
  ButtonNamed(window.Widget(), words::kUpdateButtonCaption)->click();
  ASSERT_FALSE(box_place.isEmpty());
  ExpectCentredOver(box_place, window_place);
}

// The registry error comes before the window shows: over the screen, not
// at its corner.
TEST(QtWindow, ABoxBeforeTheWindowShowsIsCentredOnTheScreen) {
  ui::qt::QtForm window;
  ReadyServices services;
  services.record = {platform::InstallRecord::Kind::Error, {}, platform::InstallRecord::Problem::WrongType};
  TForm1 form1(window, services);
  QRect box_place;
  // Starts as true, so a box that never came cannot pass for one that came before the window.
  bool window_visible = true;
  WhenBoxAppears(
      [&](QMessageBox& box) {
        box_place = box.frameGeometry();
        window_visible = window.Widget().isVisible();
        EXPECT_EQ(box.text(), "Invalid data type for 'InstPath'");
      },
      QMessageBox::Ok);
  // The box opens inside Show, ahead of the window, and Show goes on once OK is pressed.
  window.Show();
  EXPECT_FALSE(window_visible);
  ASSERT_FALSE(box_place.isEmpty());
  ExpectCentredOver(box_place, QGuiApplication::primaryScreen()->availableGeometry());
}

TEST(QtWindow, ProgressBarShowsHowFarAndHides) {
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  auto* bar = window.Widget().findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  struct Step {
    std::uint64_t done, total;
    double fraction;
  };
  // A total of 0 must read as an empty bar and not divide by zero. The third step has counts over
  // 32 bits, such as 3 * 2^32 = 12884901888, while QProgressBar holds plain ints, so the counts
  // have to be scaled down to its range.
  const Step steps[] = {{0, 0, 0.0}, {1, 4, 0.25}, {3ull << 32, 4ull << 32, 0.75}, {9, 9, 1.0}};
  for (const Step& step : steps) {
    form1.ProgressBar1.SetProgress(step.done, step.total);
    EXPECT_TRUE(bar->isVisible());
    // Worked out from the bar's own range, so the test does not depend on the scale chosen. The
    // range must not be empty, or this would divide by zero.
    EXPECT_DOUBLE_EQ(static_cast<double>(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()),
                     step.fraction);
  }
  // A line in the log ends the step the bar stood for.
  form1.AddLine(words::OutcomeLines({apply::ApplyStatus::Patched}).front());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(form1.ProgressBar1.Visible());
}

// A bare form with one button whose handler `body` runs.
struct OneButtonForm {
  // Uses the Qt form without TForm1, so the tests below see how the form itself treats a handler
  // that closes the window or throws.
  ui::qt::QtForm window;
  QPushButton* button = nullptr;
  explicit OneButtonForm(std::function<void()> body) {
    ui::FormStyle style;
    style.caption = "form";
    style.application_title = "title";
    style.client_width = 100;
    style.client_height = 50;
    window.SetStyle(style);
    // `body` does not run here but on a click, when the constructor has long returned.
    window.AddButton({0, 0, 75, 25}, "A&B", std::move(body));
    window.Show();
    button = window.Widget().findChild<QPushButton*>();
  }
};

TEST(QtWindow, CloseBoxDuringAHandlerClosesAfterItReturns) {
  bool still_open_after_close_box = false;
  // The handler needs the form it belongs to, which does not exist yet when the lambda is written.
  // The pointer is filled in below, before the click that reads it.
  OneButtonForm* form = nullptr;
  OneButtonForm f([&] {
    form->window.Widget().close();  // what the title bar's close box does
    // Gives a close that was merely queued the chance to happen, so a window still visible
    // afterwards shows that it waits for the handler.
    QCoreApplication::processEvents();
    still_open_after_close_box = form->window.Widget().isVisible();
  });
  form = &f;
  EXPECT_EQ(f.button->text(), "A&&B");  // shown as "A&B", no accelerator
  f.button->click();
  EXPECT_TRUE(still_open_after_close_box);
  EXPECT_TRUE(f.window.Closed());
  EXPECT_FALSE(f.window.Widget().isVisible());
}

TEST(QtWindow, UnexpectedErrorIsShownInTheErrorBox) {
  // The "<b>" would vanish if the box took the text for markup, and the Japanese would be garbled
  // if it were not read as UTF-8.
  OneButtonForm f([] { throw std::runtime_error("メモリが不足しています <b>"); });
  bool inspected = false;
  WhenBoxAppears(
      [&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        // The title comes from application_title, not from the window's caption, "form".
        EXPECT_EQ(box.windowTitle(), "title");
        EXPECT_EQ(box.text(), QString::fromUtf8("メモリが不足しています <b>"));
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
      },
      QMessageBox::Ok);
  f.button->click();
  EXPECT_TRUE(inspected);
  EXPECT_FALSE(f.window.Closed());  // the program goes on
}

TEST(QtWindow, ApplicationTitleAndIcon) {
  patcher::SetUpApplication(*qApp);
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), kTitle);
  const QIcon icon = QApplication::windowIcon();
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  const QImage image = icon.pixmap(32, 32).toImage();
  EXPECT_EQ(image.size(), QSize(32, 32));
  // A blank or evenly filled image would have the same colour in the middle and in the corner.
  EXPECT_NE(image.pixelColor(16, 16), image.pixelColor(0, 0));  // something is drawn
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, whose constructor picks the platform. It replaces a
  // value already in the environment, so the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Lives until the tests have run, since widgets cannot exist without it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
