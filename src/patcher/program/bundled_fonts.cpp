/*
 * Registers the font files beside the executable with Qt; the application object must exist first,
 * since Qt supplies the folder's path from it.
 */
#include "patcher/program/bundled_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

#include <cstdio>

namespace patcher {

QString BundledFontFolder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"); }

QStringList LoadBundledFonts(const QString& folder) {
  QStringList families;
  const QDir dir(folder);
  // The name filters ignore letter case, so FONT.TTF matches too; sorting by name keeps the load
  // order the same on every run.
  const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc")},
                                          QDir::Files | QDir::Readable, QDir::Name);
  for (const QString& file : files) {
    const QString path = dir.filePath(file);
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      std::fprintf(stderr, "tavok-patcher: %s: not a font that can be loaded; the system's fonts are used\n",
                   qUtf8Printable(path));
      continue;
    }
    // One .ttc can add several families, and two files of one family list its name twice.
    families << QFontDatabase::applicationFontFamilies(id);
  }
  return families;
}

}  // namespace patcher
