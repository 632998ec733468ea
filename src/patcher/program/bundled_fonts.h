// The fonts the Linux download carries, so that the window reads the same on
// a desktop that has no Japanese font at all.
#pragma once

#include <QString>
#include <QStringList>

namespace patcher {

// The folder beside the program that holds the download's fonts.
QString BundledFontFolder();

// Adds every font file (.ttf, .otf, .ttc) in `folder` to the application's
// fonts, before any window is built, and returns the families they bring. A
// missing folder adds nothing and says nothing (a build run in place has
// none); a file that cannot be loaded is named on standard error. Either
// way the system's fonts stay in use.
QStringList LoadBundledFonts(const QString& folder);

}  // namespace patcher
