// A toolkit-neutral window: a form with a list box and push buttons, and the
// message boxes the patcher shows. TForm1 is written once against these
// classes; each window toolkit (Qt, Win32, a headless one for tests)
// implements them. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// Pixels at 96 dots per inch, relative to the form's client area.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Font {
  std::vector<std::string> families;  // first choice first; later ones are fallbacks
  int pixel_size = 0;
};

struct FormStyle {
  std::string caption;
  std::string application_title;  // captions the OK and error boxes
  // The Yes/No box's buttons, "&" before the access key, where the toolkit
  // lets them be named; empty: the toolkit's own.
  std::string yes_caption;
  std::string no_caption;
  int client_width = 0;
  int client_height = 0;
  Font font;
  bool dialog_frame = false;  // fixed size, close box only
  bool stay_on_top = false;
  bool centred = false;
};

using Handler = std::function<void()>;

class ListBox {
 public:
  virtual ~ListBox() = default;
  virtual void Add(const std::string& text) = 0;
  // Selects the last item and scrolls it into view.
  virtual void SelectLast() = 0;
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;
};

class Button {
 public:
  virtual ~Button() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

// How far the current piece of work is. Hidden until a value is set; not a
// tab stop.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Shows the bar filled to `done` of `total` (empty while `total` is 0).
  virtual void SetProgress(std::uint64_t done, std::uint64_t total) = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
};

// `done` of `total` in whole steps of `steps`, for bars that count in ints.
inline int ProgressSteps(std::uint64_t done, std::uint64_t total, int steps) {
  if (total == 0) return 0;
  if (done >= total) return steps;
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * steps);
}

// The modal boxes a form shows.
enum class BoxKind {
  YesNo,    // Yes and No only, no icon, Yes the default
  Message,  // one OK button, no icon
  Error,    // one OK button and the platform's error icon
};

// What every backend shares: the style it was given, showing once after the
// show handler, the boxes' captions, and the rules for closing while a
// handler runs. A backend supplies the window and its controls.
class Form {
 public:
  virtual ~Form() = default;
  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Building, before the form is shown. Controls are owned by the form and
  // live as long as it; their tab order is the order in which they are added.
  void SetStyle(const FormStyle& style);
  virtual ListBox& AddListBox(const Rect& rect, int item_height) = 0;
  virtual Button& AddButton(const Rect& rect, const std::string& caption, Handler on_click) = 0;
  virtual ProgressBar& AddProgressBar(const Rect& rect) = 0;
  // Runs once, before the form first becomes visible.
  void SetOnShow(Handler on_show) { on_show_ = std::move(on_show); }
  // Runs once, as soon as the form has first become visible.
  void SetOnShown(Handler on_shown) { on_shown_ = std::move(on_shown); }
  const FormStyle& Style() const { return style_; }

  // Runs the show handler, then shows the form, centred on the screen when
  // the style asks for it, then runs the shown handler. Once only; a form
  // the show handler closed stays hidden.
  void Show();
  // Raises and activates the form; a form not yet shown stays hidden.
  virtual void BringToFront() = 0;
  // Lets waiting window events (repaints, input) run.
  virtual void ProcessMessages() = 0;
  // Closing the form ends the program. Asked for while a handler runs, the
  // form closes once that handler has returned, so a run is never cut short.
  void Close();
  virtual bool Closed() const = 0;
  // The title bar's text, as the window has it.
  virtual std::string Caption() const = 0;

  // Modal boxes, centred over the form (over the screen while the form is
  // not shown yet). AskYesNo is true for Yes. The message and error boxes
  // are captioned with the application title.
  bool AskYesNo(const std::string& text, const std::string& caption) { return RunBox(BoxKind::YesNo, text, caption); }
  void ShowMessage(const std::string& text) { RunBox(BoxKind::Message, text, style_.application_title); }
  void ShowError(const std::string& text) { RunBox(BoxKind::Error, text, style_.application_title); }
  // The desktop's dialog for picking a folder, captioned `caption`; the
  // folder picked as an absolute path, nothing when the player cancelled or
  // the backend offers no such dialog.
  virtual std::optional<std::string> ChooseFolder(const std::string& caption) = 0;

 protected:
  // The window takes on Style(): caption, size, frame, font.
  virtual void ApplyStyle() = 0;
  // Makes the window visible for the first time, centred if Style() says so.
  virtual void Reveal() = 0;
  // Shows a box of `kind` until it is answered; true for Yes (and for OK).
  virtual bool RunBox(BoxKind kind, const std::string& text, const std::string& caption) = 0;
  // Closes the form for good.
  virtual void CloseNow() = 0;

  // Backends run every event handler through this: an exception that escapes
  // the handler is shown in the error box and the program goes on, and a
  // close asked for meanwhile happens after the handler has returned.
  void RunHandler(const Handler& handler);
  // The close box was pressed: true when the form may close now; otherwise
  // the close is remembered and done when the running handler returns.
  bool CloseRequested();
  bool HandlerRunning() const { return handler_depth_ > 0; }

 private:
  FormStyle style_;
  Handler on_show_;
  Handler on_shown_;
  int handler_depth_ = 0;
  bool close_pending_ = false;
  bool shown_ = false;
};

}  // namespace ui
