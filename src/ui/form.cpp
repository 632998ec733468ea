/*
 * Runs a form's handlers and decides when it may close. RunHandler counts nested handlers in
 * handler_depth_; while one runs, Close and CloseRequested only set close_pending_, and the
 * outermost RunHandler carries out the close.
 */
#include "ui/form.h"

#include <exception>

namespace ui {

void Form::SetStyle(const FormStyle& style) {
  style_ = style;
  ApplyStyle();
}

void Form::Show() {
  if (shown_ || Closed()) return;
  // Set before the handler runs, so a Show called from inside it returns at once.
  shown_ = true;
  RunHandler(on_show_);
  if (Closed()) return;
  Reveal();
  RunHandler(on_shown_);
}

void Form::Close() {
  if (HandlerRunning()) {
    close_pending_ = true;
    return;
  }
  CloseNow();
}

bool Form::CloseRequested() {
  if (HandlerRunning()) {
    close_pending_ = true;
    return false;
  }
  return true;
}

void Form::RunHandler(const Handler& handler) {
  if (!handler) return;
  {
    struct Depth {
      int& depth;
      explicit Depth(int& d) : depth(d) { ++depth; }
      ~Depth() { --depth; }
    } depth(handler_depth_);
    try {
      handler();
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
  }
  if (!HandlerRunning() && close_pending_) {
    close_pending_ = false;
    CloseNow();
  }
}

}  // namespace ui
