// The Win32 backend of ui::Form: the patcher's window on Windows, built from
// the system's own controls. Texts are UTF-8 here and UTF-16 at the API.
// Places and sizes are given at 96 dots per inch and scaled to the DPI of
// the monitor the window is on, again whenever that changes.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "ui/form.h"

namespace ui::win32 {

class Win32Form : public Form {
 public:
  // `icon` is the window's icon (the program's resource); it may be null.
  explicit Win32Form(HICON icon = nullptr);
  ~Win32Form() override;

  ListBox& AddListBox(const Rect& rect, int item_height) override;
  Button& AddButton(const Rect& rect, const std::string& caption, Handler on_click) override;
  ProgressBar& AddProgressBar(const Rect& rect) override;
  void BringToFront() override;
  void ProcessMessages() override;
  bool Closed() const override { return window_ == nullptr; }
  std::string Caption() const override;
  // Not offered: on Windows the game's record is the system registry's own,
  // so there is no prefix to pick.
  std::optional<std::string> ChooseFolder(const std::string& /*caption*/) override { return std::nullopt; }

  // Show, then the message loop until the window is closed.
  void Run();
  // The top-level window, for tests; null once closed.
  HWND Window() const { return window_; }
  // The dots per inch the window is laid out for.
  UINT Dpi() const { return dpi_; }

 protected:
  void ApplyStyle() override;
  void Reveal() override;
  bool RunBox(BoxKind kind, const std::string& text, const std::string& caption) override;
  void CloseNow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Feeds one message to the window; false for WM_QUIT.
  bool Dispatch(MSG& message);
  void Centre();
  int Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }
  // Sizes the window, the font and every control for `dpi_`.
  void LayOut();
  void MakeFont();
  // The task-bar button's progress; null where the system has none.
  ITaskbarList3* Taskbar();

  class Win32ListBox;
  class Win32Button;
  class Win32ProgressBar;
  struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
  };
  // A control and its place at 96 DPI.
  struct Placed {
    HWND control;
    Rect rect;
    int item_height;  // list boxes only
  };

  HWND window_ = nullptr;
  UINT dpi_ = 96;
  std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
  std::vector<Placed> placed_;
  std::vector<std::unique_ptr<Win32ListBox>> list_boxes_;
  std::vector<std::unique_ptr<Win32Button>> buttons_;
  std::vector<std::unique_ptr<Win32ProgressBar>> progress_bars_;
  platform::win32::ComPtr<ITaskbarList3> taskbar_;
  bool taskbar_tried_ = false;
  bool quit_seen_ = false;
};

}  // namespace ui::win32
