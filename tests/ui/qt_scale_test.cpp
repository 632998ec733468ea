// The Qt window on a high-DPI screen (QT_SCALE_FACTOR, set by CTest): Qt
// scales the whole window, so the layout in device pixels, the text and the
// log's rows grow by the factor while the program's own sizes stay those of
// 96 DPI.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <cstdlib>

#include "patcher/patch_main.h"
#include "ui/qt/qt_form.h"

namespace {

using patcher::TForm1;

class ReadyServices : public platform::Services {
 public:
  bool IsGameRunning() override { return false; }
  platform::InstallRecord ReadInstallRecord() override {
    return {platform::InstallRecord::Kind::Value, "/nonexistent/タヴォク"};
  }
  std::string OwnProgramPath() override { return "/nonexistent/patcher/tavok-patcher"; }
  bool OpenDocument(const std::string&) override { return true; }
};

double ScaleFactor() {
  bool ok = false;
  const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok ? factor : 1.0;
}

// How many pixels high the run of `image`'s colour at (x, y) is, in that column.
int RunHeight(const QImage& image, int x, int y) {
  const QRgb colour = image.pixel(x, y);
  int top = y, bottom = y;
  while (top > 0 && image.pixel(x, top - 1) == colour) --top;
  while (bottom + 1 < image.height() && image.pixel(x, bottom + 1) == colour) ++bottom;
  return bottom - top + 1;
}

TEST(QtScale, TheWindowGrowsByTheScreensFactor) {
  const double f = ScaleFactor();
  ui::qt::QtForm window;
  ReadyServices services;
  TForm1 form1(window, services);
  window.Show();
  QWidget& w = window.Widget();
  form1.ProgressBar1.SetProgress(1, 2);

  EXPECT_DOUBLE_EQ(w.devicePixelRatioF(), f);
  EXPECT_EQ(w.size(), QSize(378, 271));  // the program's sizes are those of 96 DPI
  const QImage image = w.grab().toImage();
  EXPECT_EQ(image.size(), QSize(static_cast<int>(std::lround(378 * f)), static_cast<int>(std::lround(271 * f))));

  // The selected row (the newest line) in device pixels: 12 rows of 96 DPI.
  auto* list = w.findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  const QRect row = list->visualItemRect(list->item(list->currentRow()));
  const QPoint centre = list->viewport()->mapTo(&w, row.center());
  const int x = static_cast<int>(std::lround((list->viewport()->mapTo(&w, row.topLeft()).x() + 2) * f));
  EXPECT_NEAR(RunHeight(image, x, static_cast<int>(std::lround(centre.y() * f))), 12 * f, 1.0);

  EXPECT_EQ(w.font().pixelSize(), 12);  // of 96 DPI, like every size

  // The bar keeps its strip between the buttons, half filled.
  auto* bar = w.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(79, 0, 221, 25));
  const int y = static_cast<int>(std::lround(12 * f));
  const QRgb filled = image.pixel(static_cast<int>(std::lround(90 * f)), y);
  const QRgb empty = image.pixel(static_cast<int>(std::lround(290 * f)), y);
  EXPECT_NE(filled, empty);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
