// tavok-patcher: the one-window update program. It reads no command line.
#include <signal.h>

#include <QApplication>

#include "main/program/patcher_app.h"

int main(int, char** argv) {
  // Every log line is copied to standard error for whoever watches. A reader
  // that went away (`tavok-patcher 2>&1 | head`) must not end the run half
  // way: the failed write is simply lost.
  signal(SIGPIPE, SIG_IGN);
  // Only the program name goes to Qt, so no argument changes what it does.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  SetUpApplication(app);
  return RunPatcher();
}
