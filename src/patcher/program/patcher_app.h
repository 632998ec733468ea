// The Linux program around TForm1: the Qt application, its title and icon.
#pragma once

#include <string>

class QApplication;
class QIcon;

namespace patcher {

// The program's 32 x 32 icon, drawn here so that no image file ships.
QIcon PatcherIcon();

// Gives the application its title (task bar, box captions) and its icon.
void SetUpApplication(QApplication& app);

// The program entry after the QApplication exists: the window, the event
// loop, and the error box for an error nothing else caught. `wine_prefix`
// is the prefix named on the command line, empty to find it. Returns the
// program's exit code, which is 0 after a normal end and after such an error.
int RunPatcher(const std::string& wine_prefix = {});

}  // namespace patcher
