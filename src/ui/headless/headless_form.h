// A form without a screen, for tests: it records what it shows and answers
// its Yes/No box from a script, so a test can play the player.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/form.h"

namespace ui::headless {

class HeadlessListBox : public ListBox {
 public:
  HeadlessListBox(const Rect& rect, int item_height) : rect_(rect), item_height_(item_height) {}
  void Add(const std::string& text) override { items_.push_back(text); }
  void SelectLast() override { selected_ = static_cast<int>(items_.size()) - 1; }
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Item(int index) const override { return items_.at(static_cast<std::size_t>(index)); }

  const std::vector<std::string>& Items() const { return items_; }
  int Selected() const { return selected_; }  // -1: none
  const Rect& Bounds() const { return rect_; }
  int ItemHeight() const { return item_height_; }

 private:
  Rect rect_;
  int item_height_;
  std::vector<std::string> items_;
  int selected_ = -1;
};

class HeadlessButton : public Button {
 public:
  HeadlessButton(const Rect& rect, std::string caption, Handler on_click)
      : rect_(rect), caption_(std::move(caption)), on_click_(std::move(on_click)) {}
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }

  const Rect& Bounds() const { return rect_; }
  const std::string& CaptionText() const { return caption_; }
  const Handler& OnClick() const { return on_click_; }

 private:
  Rect rect_;
  std::string caption_;
  Handler on_click_;
  bool enabled_ = true;
};

struct ProgressValue {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ProgressValue&, const ProgressValue&) = default;
};

class HeadlessProgressBar : public ProgressBar {
 public:
  explicit HeadlessProgressBar(const Rect& rect) : rect_(rect) {}
  void SetProgress(std::uint64_t done, std::uint64_t total) override;
  void Hide() override { visible_ = false; }
  bool Visible() const override { return visible_; }

  const Rect& Bounds() const { return rect_; }
  // Every time the bar was shown, the values it showed, in order.
  const std::vector<std::vector<ProgressValue>>& Showings() const { return showings_; }

 private:
  Rect rect_;
  bool visible_ = false;
  std::vector<std::vector<ProgressValue>> showings_;
};

// A moment at which the form let waiting events run: by the steady clock,
// and by the CPU time this thread had used, which a busy machine cannot
// stretch.
struct EventRun {
  std::chrono::steady_clock::time_point at;
  std::chrono::nanoseconds cpu;
  bool bar_visible = false;  // a progress bar was shown then
};

// One message box as it came up, with the state of the form behind it.
struct Box {
  BoxKind kind;
  std::string text;
  std::string caption;
  std::vector<std::string> log;       // the log's lines at that moment
  std::vector<bool> buttons_enabled;  // each button, in the order added
  bool form_visible = false;
};

// One folder dialog as it came up.
struct FolderDialog {
  std::string caption;
  std::vector<std::string> log;  // the log's lines at that moment
  bool form_visible = false;
};

class HeadlessForm : public Form {
 public:
  // Form
  ListBox& AddListBox(const Rect& rect, int item_height) override;
  Button& AddButton(const Rect& rect, const std::string& caption, Handler on_click) override;
  ProgressBar& AddProgressBar(const Rect& rect) override;
  void BringToFront() override;
  void ProcessMessages() override;
  bool Closed() const override { return closed_; }
  std::string Caption() const override { return Style().caption; }
  std::optional<std::string> ChooseFolder(const std::string& caption) override;

  // Playing the player.
  // Clicks `button` as a mouse would: nothing happens (false) when it is
  // disabled or the form is hidden or closed.
  bool Click(Button& button);
  // The title bar's close box.
  void PressCloseBox();
  // Answers for the coming Yes/No boxes, in order; an unscripted box gets No.
  void AnswerYesNo(bool yes) { answers_.push_back(yes); }
  // Answers for the coming folder dialogs, in order: the folder picked, or
  // nothing to cancel; an unscripted dialog is cancelled.
  void AnswerFolder(std::optional<std::string> folder) { folder_answers_.push_back(std::move(folder)); }
  // Called each time the form lets waiting events run: input that arrives
  // in the middle of a handler.
  Handler on_process_messages;

  // What the player saw.
  bool Visible() const { return visible_; }
  int TimesRaised() const { return raised_; }
  const std::vector<Box>& Boxes() const { return boxes_; }
  const std::vector<FolderDialog>& FolderDialogs() const { return folder_dialogs_; }
  const HeadlessListBox& List() const { return *list_boxes_.at(0); }
  const std::vector<std::unique_ptr<HeadlessButton>>& Buttons() const { return buttons_; }
  const HeadlessProgressBar& Bar() const { return *progress_bars_.at(0); }
  const std::vector<EventRun>& EventRuns() const { return event_runs_; }
  // Every control's bounds, in tab order (progress bars are no tab stops).
  const std::vector<Rect>& TabOrder() const { return tab_order_; }

 protected:
  void ApplyStyle() override {}
  void Reveal() override { visible_ = true; }
  bool RunBox(BoxKind kind, const std::string& text, const std::string& caption) override;
  void CloseNow() override;

 private:
  std::vector<std::unique_ptr<HeadlessListBox>> list_boxes_;
  std::vector<std::unique_ptr<HeadlessButton>> buttons_;
  std::vector<std::unique_ptr<HeadlessProgressBar>> progress_bars_;
  std::vector<Rect> tab_order_;
  std::vector<EventRun> event_runs_;
  std::deque<bool> answers_;
  std::vector<Box> boxes_;
  std::deque<std::optional<std::string>> folder_answers_;
  std::vector<FolderDialog> folder_dialogs_;
  bool visible_ = false;
  bool closed_ = false;
  int raised_ = 0;
};

}  // namespace ui::headless
