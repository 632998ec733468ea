// tavok-patcher: the one-window update program. Its one option names the
// Wine prefix that holds the game, for players whose launcher keeps it
// where the search does not look.
#include <signal.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "patcher/program/bundled_fonts.h"
#include "patcher/program/patcher_app.h"
#include "patcher/program/window_system.h"

namespace {

constexpr char kUsage[] = "usage: tavok-patcher [--prefix WINE_PREFIX_FOLDER]\n";

}  // namespace

int main(int argc, char** argv) {
  std::string prefix;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--prefix" && i + 1 < argc && argv[i + 1][0] != '\0') {
      prefix = argv[++i];
    } else if (arg.starts_with("--prefix=") && arg.size() > 9) {
      prefix = arg.substr(9);
    } else {
      std::fprintf(stderr, "tavok-patcher: unknown argument \"%s\"\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (!prefix.empty()) {
    // Named once, as an absolute path, so the folder the program starts
    // from makes no difference later.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(prefix, ec);
    if (!ec) prefix = absolute.lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  }

  // Every log line is copied to standard error for whoever watches. A reader
  // that went away (`tavok-patcher 2>&1 | head`) must not end the run half
  // way: the failed write is simply lost.
  signal(SIGPIPE, SIG_IGN);
  // Only the program name and the window system go to Qt, so no argument
  // changes what it does. The choice is an argument rather than the
  // environment so that programs started later (the text viewer) make their
  // own.
  std::string window_system = patcher::WindowSystemChoice(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"));
  char platform_option[] = "-platform";
  int qt_argc = window_system.empty() ? 1 : 3;
  char* qt_argv[] = {argv[0], platform_option, window_system.data(), nullptr};
  QApplication app(qt_argc, qt_argv);
  patcher::SetUpApplication(app);
  // Before any window, so the window can name the family.
  patcher::LoadBundledFonts(patcher::BundledFontFolder());
  return patcher::RunPatcher(prefix);
}
