// tavok-patcher.exe: the one-window update program on Windows. It reads no
// command line and always ends with exit code 0.
#include <windows.h>

#include <exception>

#include "patcher/patch_main.h"
#include "platform/services.h"
#include "platform/win32/handles.h"
#include "platform/win32/library_search.h"
#include "platform/win32/text.h"
#include "ui/win32/win32_form.h"

namespace {

constexpr int kIconId = 1;  // in tavok-patcher.rc

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything can load a library (COM, the shell, themes, the window).
  platform::win32::SearchSystemFolderOnly(platform::win32::ProgramKind::kWindow);
  // For the task bar's progress, and for whatever opens update.txt.
  const platform::win32::ComApartment com;
  try {
    const auto icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR | LR_SHARED));
    ui::win32::Win32Form window(icon);
    platform::SystemServices services;
    patcher::TForm1 form1(window, services);
    window.Run();
  } catch (const std::exception& e) {
    // An error nothing else caught, shown as the system shows errors.
    MessageBoxW(nullptr, platform::win32::Widen(e.what()).c_str(),
                platform::win32::Widen(words::kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
  }
  return 0;
}
