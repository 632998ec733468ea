// The Qt 6 Widgets backend of ui::Form: the patcher's window on Linux.
// Needs a QApplication to exist first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/form.h"

class QWidget;

namespace ui::qt {

class QtForm : public Form {
 public:
  QtForm();
  ~QtForm() override;

  void SetStyle(const FormStyle& style) override;
  ListBox& AddListBox(const Rect& rect, int item_height) override;
  Button& AddButton(const Rect& rect, const std::string& caption, Handler on_click) override;
  ProgressBar& AddProgressBar(const Rect& rect) override;
  void BringToFront() override;
  void ProcessMessages() override;
  std::string Caption() const override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;

  // Runs the show handler, then centres and shows the window (once).
  void Show();
  // Show, then the event loop until the window closes; the loop's exit code.
  int Run();
  bool Closed() const { return closed_; }
  // The top-level window, for tests and screenshots.
  QWidget& Widget();

 protected:
  void CloseNow() override;

 private:
  void Centre();

  class Window;
  class QtListBox;
  class QtButton;
  class QtProgressBar;

  std::unique_ptr<Window> window_;
  std::vector<std::unique_ptr<ListBox>> list_boxes_;
  std::vector<std::unique_ptr<Button>> buttons_;
  std::vector<std::unique_ptr<ProgressBar>> progress_bars_;
  QWidget* last_in_tab_order_ = nullptr;
  FormStyle style_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace ui::qt
