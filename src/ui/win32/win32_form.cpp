#include "ui/win32/win32_form.h"

#include "platform/win32/text.h"

namespace ui::win32 {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

constexpr wchar_t kClassName[] = L"TavokPatcherForm";
// Control IDs start above IDOK and IDCANCEL, which the dialog keys send.
constexpr int kFirstControlId = 100;

constexpr DWORD kPlainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Fixed size, close box only.
constexpr DWORD kDialogStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

bool RegisterFormClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it exists
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// "&" marks an accelerator in a button caption; here it is a plain character.
std::wstring WithoutAccelerators(const std::string& caption) {
  std::wstring text;
  for (wchar_t c : Widen(caption)) {
    text += c;
    if (c == L'&') text += L'&';
  }
  return text;
}

int MessageBoxUtf8(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), flags);
}

}  // namespace

class Win32Form::Win32ListBox : public ListBox {
 public:
  explicit Win32ListBox(HWND list) : list_(list) {}
  void Add(const std::string& text) override {
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
  }
  void SelectLast() override {
    const int count = Count();
    if (count > 0) SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);  // scrolls it into view
  }
  int Count() const override { return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0)); }
  std::string Item(int index) const override {
    const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    if (got == LB_ERR) return {};
    text.resize(static_cast<std::size_t>(got));
    return Narrow(text);
  }

 private:
  HWND list_;
};

class Win32Form::Win32Button : public Button {
 public:
  Win32Button(HWND button, int id, Handler on_click) : button_(button), id_(id), on_click_(std::move(on_click)) {}
  void SetEnabled(bool enabled) override { EnableWindow(button_, enabled ? TRUE : FALSE); }
  bool Enabled() const override { return IsWindowEnabled(button_) != FALSE; }
  int id() const { return id_; }
  const Handler& on_click() const { return on_click_; }

 private:
  HWND button_;
  int id_;
  Handler on_click_;
};

Win32Form::Win32Form(HICON icon) {
  if (!RegisterFormClass()) return;
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", kPlainStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(), nullptr);
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Form::WindowProc));
  if (icon != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
}

Win32Form::~Win32Form() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void Win32Form::SetStyle(const FormStyle& style) {
  style_ = style;
  if (window_ == nullptr) return;
  SetWindowTextW(window_, Widen(style.caption).c_str());
  const DWORD window_style = style.dialog_frame ? kDialogStyle : kPlainStyle;
  const DWORD extended = WS_EX_CONTROLPARENT | (style.dialog_frame ? WS_EX_DLGMODALFRAME : 0) |
                         (style.stay_on_top ? WS_EX_TOPMOST : 0);
  SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(window_style));
  SetWindowLongPtrW(window_, GWL_EXSTYLE, static_cast<LONG_PTR>(extended));
  RECT outer{0, 0, style.client_width, style.client_height};
  AdjustWindowRectEx(&outer, window_style, FALSE, extended);
  SetWindowPos(window_, style.stay_on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, outer.right - outer.left,
               outer.bottom - outer.top, SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  if (style.font.families.empty() || style.font.pixel_size <= 0) return;
  // The controls made after this take the font. A negative height asks for
  // the character height. The texts are Japanese, so a system without the
  // named face gets a Japanese one.
  font_.reset(CreateFontW(-style.font.pixel_size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          Widen(style.font.families.front()).c_str()));
}

ListBox& Win32Form::AddListBox(const Rect& rect, int item_height) {
  const int id = kFirstControlId + static_cast<int>(list_boxes_.size() + buttons_.size());
  const HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT,
                                    rect.left, rect.top, rect.width, rect.height, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (list != nullptr) {
    if (font_) SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    // Set after the font, which would otherwise decide the height.
    SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(item_height, 0));
  }
  list_boxes_.push_back(std::make_unique<Win32ListBox>(list));
  return *list_boxes_.back();
}

Button& Win32Form::AddButton(const Rect& rect, const std::string& caption, Handler on_click) {
  const int id = kFirstControlId + static_cast<int>(list_boxes_.size() + buttons_.size());
  // A plain push button: never the default, so Enter does not press it.
  const HWND button = CreateWindowExW(0, L"BUTTON", WithoutAccelerators(caption).c_str(),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, rect.left, rect.top,
                                      rect.width, rect.height, window_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (button != nullptr && font_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  buttons_.push_back(std::make_unique<Win32Button>(button, id, std::move(on_click)));
  return *buttons_.back();
}

void Win32Form::BringToFront() {
  if (window_ == nullptr || !IsWindowVisible(window_)) return;
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window_);
}

bool Win32Form::Dispatch(MSG& message) {
  if (message.message == WM_QUIT) return false;
  // Tab and the arrow keys move between the controls as in a dialog.
  if (window_ == nullptr || !IsDialogMessageW(window_, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

void Win32Form::ProcessMessages() {
  MSG message;
  while (!quit_seen_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (!Dispatch(message)) quit_seen_ = true;
  }
}

std::string Win32Form::Caption() const {
  if (window_ == nullptr) return style_.caption;
  const int length = GetWindowTextLengthW(window_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window_, text.data(), length + 1)));
  return Narrow(text);
}

bool Win32Form::AskYesNo(const std::string& text, const std::string& caption) {
  // Yes and No only, no icon, Yes the default; only No declines.
  return MessageBoxUtf8(window_, text, caption, MB_YESNO) != IDNO;
}

void Win32Form::ShowMessage(const std::string& text) {
  MessageBoxUtf8(window_, text, style_.application_title, MB_OK);
}

void Win32Form::ShowError(const std::string& text) {
  MessageBoxUtf8(window_, text, style_.application_title, MB_OK | MB_ICONERROR);
}

void Win32Form::Show() {
  if (shown_ || window_ == nullptr) return;
  shown_ = true;
  RunOnShow();
  if (window_ == nullptr) return;
  Centre();
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

void Win32Form::Run() {
  Show();
  MSG message;
  while (window_ != nullptr && !quit_seen_ && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
}

void Win32Form::Centre() {
  if (!style_.centred) return;
  RECT area, outer;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || !GetWindowRect(window_, &outer)) return;
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Form::CloseNow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK Win32Form::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return form->Handle(message, wparam, lparam);
}

LRESULT Win32Form::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND window = window_;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        for (const auto& button : buttons_) {
          if (button->id() == LOWORD(wparam) && button->Enabled()) {
            RunHandler(button->on_click());
            return 0;
          }
        }
      }
      return 0;  // Enter and Esc (IDOK, IDCANCEL) mean nothing here
    case WM_CLOSE:
      // A close during a handler waits until the handler has returned.
      if (CloseRequested()) CloseNow();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ui::win32
