// tavok-patcher: the one-window update program. It reads no command line.
#include <QApplication>

#include "main/program/patcher_app.h"

int main(int, char** argv) {
  // Only the program name goes to Qt, so no argument changes what it does.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  SetUpApplication(app);
  return RunPatcher();
}
