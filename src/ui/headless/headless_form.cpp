#include "ui/headless/headless_form.h"

namespace ui::headless {

ListBox& HeadlessForm::AddListBox(const Rect& rect, int item_height) {
  list_boxes_.push_back(std::make_unique<HeadlessListBox>(rect, item_height));
  tab_order_.push_back(rect);
  return *list_boxes_.back();
}

Button& HeadlessForm::AddButton(const Rect& rect, const std::string& caption, Handler on_click) {
  buttons_.push_back(std::make_unique<HeadlessButton>(rect, caption, std::move(on_click)));
  tab_order_.push_back(rect);
  return *buttons_.back();
}

void HeadlessForm::BringToFront() {
  if (visible_) ++raised_;
}

void HeadlessForm::ProcessMessages() {
  if (on_process_messages) on_process_messages();
}

bool HeadlessForm::AskYesNo(const std::string& text, const std::string& caption) {
  Record(Box::Kind::YesNo, text, caption);
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

void HeadlessForm::ShowMessage(const std::string& text) {
  Record(Box::Kind::Message, text, style_.application_title);
}

void HeadlessForm::ShowError(const std::string& text) {
  Record(Box::Kind::Error, text, style_.application_title);
}

void HeadlessForm::Show() {
  if (shown_ || closed_) return;
  shown_ = true;
  RunOnShow();
  if (!closed_) visible_ = true;
}

bool HeadlessForm::Click(Button& button) {
  if (!visible_ || closed_ || !button.Enabled()) return false;
  for (const auto& b : buttons_) {
    if (b.get() == &button) {
      RunHandler(b->OnClick());
      return true;
    }
  }
  return false;
}

void HeadlessForm::PressCloseBox() {
  if (closed_) return;
  if (CloseRequested()) CloseNow();
}

void HeadlessForm::CloseNow() {
  closed_ = true;
  visible_ = false;
}

void HeadlessForm::Record(Box::Kind kind, const std::string& text, const std::string& caption) {
  Box box{kind, text, caption, {}, {}};
  if (!list_boxes_.empty()) box.log = list_boxes_.front()->Items();
  for (const auto& b : buttons_) box.buttons_enabled.push_back(b->Enabled());
  box.form_visible = visible_;
  boxes_.push_back(std::move(box));
}

}  // namespace ui::headless
