// The Qt 6 Widgets backend of ui::Form: the patcher's window on Linux.
// Needs a QApplication to exist first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/form.h"

class QWidget;

namespace ui::qt {

class QtForm : public Form {
 public:
  QtForm();
  ~QtForm() override;

  ListBox& AddListBox(const Rect& rect, int item_height) override;
  Button& AddButton(const Rect& rect, const std::string& caption, Handler on_click) override;
  ProgressBar& AddProgressBar(const Rect& rect) override;
  void BringToFront() override;
  void ProcessMessages() override;
  bool Closed() const override { return closed_; }
  std::string Caption() const override;
  // Qt's folder dialog, the desktop's own where it has one, opening on the
  // home folder.
  std::optional<std::string> ChooseFolder(const std::string& caption) override;

  // Show, then the event loop until the window closes; the loop's exit code.
  int Run();
  // The top-level window, for tests and screenshots.
  QWidget& Widget();

 protected:
  void ApplyStyle() override;
  void Reveal() override;
  bool RunBox(BoxKind kind, const std::string& text, const std::string& caption) override;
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
  bool closed_ = false;
};

}  // namespace ui::qt
