// Which of Qt's window systems the program asks for.
#pragma once

#include <string>

namespace patcher {

// The platform list for Qt's -platform option: empty where the player named
// one in QT_QPA_PLATFORM (`qt_qpa_platform`), which stays theirs; else X11
// first wherever an X display is named (`display`, XWayland included, as the
// program has always run), Wayland first where none is; each with the other
// to fall back on, so neither a desktop without XWayland nor one without
// Wayland ends the program before its window.
std::string WindowSystemChoice(const char* qt_qpa_platform, const char* display);

}  // namespace patcher
