/*
 * Draws the icon with painter calls, gives it and the titles to the Qt application, then builds
 * the window, the services and the form and runs the event loop. SetUpApplication goes before
 * RunPatcher, so the error box has the icon too.
 */
#include "patcher/program/patcher_app.h"

#include <QApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <exception>

#include "patcher/patch_main.h"
#include "platform/services.h"
#include "ui/qt/qt_form.h"

namespace patcher {

QIcon PatcherIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A game disc in a dark blue tile, with a downward arrow: an update.
  QLinearGradient tile(0, 0, 0, 32);
  tile.setColorAt(0, QColor(0x2a, 0x4d, 0x9b));
  tile.setColorAt(1, QColor(0x12, 0x23, 0x52));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  p.setBrush(QColor(0xe8, 0xec, 0xf4));
  p.drawEllipse(QRectF(4, 4, 18, 18));
  p.setBrush(QColor(0x2a, 0x4d, 0x9b));
  p.drawEllipse(QRectF(11, 11, 4, 4));
  p.setBrush(QColor(0xff, 0xc8, 0x2e));
  const QPolygonF arrow({QPointF(20, 14), QPointF(26, 14), QPointF(26, 21), QPointF(30, 21), QPointF(23, 29),
                         QPointF(16, 21), QPointF(20, 21)});
  p.drawPolygon(arrow);
  // Painting must end before addPixmap copies the pixmap, which may not be copied while a painter
  // is active on it.
  p.end();
  QIcon icon;
  icon.addPixmap(pixmap);
  return icon;
}

void SetUpApplication(QApplication& app) {
  app.setApplicationName(QStringLiteral("tavok-patcher"));
  app.setApplicationDisplayName(QString::fromUtf8(words::kApplicationTitle));
  app.setWindowIcon(PatcherIcon());
}

int RunPatcher(const std::string& wine_prefix) {
  try {
    // Destroyed in reverse order, the form before the services and window it was given; after an
    // exception all three are gone before the box opens.
    ui::qt::QtForm window;
    platform::SystemServices services(wine_prefix);
    TForm1 form1(window, services);
    window.Run();
  } catch (const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(words::kApplicationTitle), QString::fromUtf8(e.what()),
                    QMessageBox::Ok);
    // Keeps Qt from reading markup into an error text that holds characters such as "<".
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  return 0;
}

}  // namespace patcher
