/*
 * Plays a window in memory: controls keep their state in plain fields, and each box, folder dialog
 * and event run is recorded with the form's state at that moment. Answers come from queues filled
 * beforehand, while Click and PressCloseBox go through the base class's rules for handlers and
 * closing.
 */
#include "ui/headless/headless_form.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace ui::headless {
namespace {

std::chrono::nanoseconds ThreadCpuTime() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Each FILETIME counts 100 ns ticks in two 32-bit halves. Kernel 20000 plus user 30000 ticks
  // give 5,000,000 ns, which is 5 ms.
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#endif
}

}  // namespace

void HeadlessProgressBar::SetProgress(std::uint64_t done, std::uint64_t total) {
  // A new showing starts only from the hidden state: two values, Hide and one more value give a
  // list of two and a list of one.
  if (!visible_) showings_.emplace_back();
  visible_ = true;
  showings_.back().push_back({done, total});
}

ListBox& HeadlessForm::AddListBox(const Rect& rect, int item_height) {
  // Held by pointer, so the returned reference stays valid when the vector grows.
  list_boxes_.push_back(std::make_unique<HeadlessListBox>(rect, item_height));
  tab_order_.push_back(rect);
  return *list_boxes_.back();
}

Button& HeadlessForm::AddButton(const Rect& rect, const std::string& caption, Handler on_click) {
  buttons_.push_back(std::make_unique<HeadlessButton>(rect, caption, std::move(on_click)));
  tab_order_.push_back(rect);
  return *buttons_.back();
}

ProgressBar& HeadlessForm::AddProgressBar(const Rect& rect) {
  progress_bars_.push_back(std::make_unique<HeadlessProgressBar>(rect));
  return *progress_bars_.back();
}

void HeadlessForm::BringToFront() {
  if (visible_) ++raised_;
}

void HeadlessForm::ProcessMessages() {
  bool bar_visible = false;
  for (const auto& bar : progress_bars_) bar_visible = bar_visible || bar->Visible();
  // Recorded before the callback, so what the callback changes does not show in this entry.
  event_runs_.push_back({std::chrono::steady_clock::now(), ThreadCpuTime(), bar_visible});
  if (on_process_messages) on_process_messages();
}

bool HeadlessForm::RunBox(BoxKind kind, const std::string& text, const std::string& caption) {
  Box box{kind, text, caption, {}, {}};
  if (!list_boxes_.empty()) box.log = list_boxes_.front()->Items();
  for (const auto& b : buttons_) box.buttons_enabled.push_back(b->Enabled());
  box.form_visible = visible_;
  boxes_.push_back(std::move(box));
  // The other kinds have only an OK button and use up no scripted answer.
  if (kind != BoxKind::YesNo) return true;
  // An unscripted box gets No.
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

std::optional<std::string> HeadlessForm::ChooseFolder(const std::string& caption) {
  FolderDialog dialog{caption, {}, visible_};
  if (!list_boxes_.empty()) dialog.log = list_boxes_.front()->Items();
  folder_dialogs_.push_back(std::move(dialog));
  if (folder_answers_.empty()) return std::nullopt;
  std::optional<std::string> folder = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  return folder;
}

bool HeadlessForm::Click(Button& button) {
  if (!visible_ || closed_ || !button.Enabled()) return false;
  // Looks the button up by address; one that belongs to another form gives false and runs nothing.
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
  // While a handler runs this only notes the wish, and RunHandler calls CloseNow once the handler
  // is done.
  if (CloseRequested()) CloseNow();
}

void HeadlessForm::CloseNow() {
  closed_ = true;
  visible_ = false;
}

}  // namespace ui::headless
