#include "ui/win32/win32_form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "platform/win32/text.h"

// Older headers lack the per-monitor DPI message.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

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

// The DPI functions came with Windows 10; on older systems the window takes
// the system's DPI and keeps it.
template <typename Function>
Function User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr && window != nullptr) {
    const UINT dpi = get_dpi_for_window(window);
    if (dpi != 0) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 96;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer rectangle for a client rectangle, with the frame at `dpi`.
void AdjustForDpi(RECT& rect, DWORD style, DWORD extended, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = User32Function<AdjustFn>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, extended, dpi)) {
    AdjustWindowRectEx(&rect, style, FALSE, extended);
  }
}

// The work area of the monitor that holds most of `window`.
RECT WorkAreaOf(HWND window) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) area = info.rcWork;
  return area;
}

// A message box comes up where the system likes, which is not over the
// window; a hook on this thread moves it there (over the screen while the
// window is not shown yet) as it is first activated, before it is seen.
thread_local HWND box_owner = nullptr;
thread_local HWND box_centred = nullptr;

void CentreBox(HWND box) {
  RECT over;
  const RECT area = WorkAreaOf(box_owner != nullptr ? box_owner : box);
  if (box_owner == nullptr || !IsWindowVisible(box_owner) || !GetWindowRect(box_owner, &over)) over = area;
  RECT r;
  if (!GetWindowRect(box, &r)) return;
  const int width = r.right - r.left, height = r.bottom - r.top;
  int left = over.left + (over.right - over.left - width) / 2;
  int top = over.top + (over.bottom - over.top - height) / 2;
  // Kept on the screen when the window sits at its edge.
  left = std::max<int>(area.left, std::min<int>(left, area.right - width));
  top = std::max<int>(area.top, std::min<int>(top, area.bottom - height));
  SetWindowPos(box, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK BoxHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    const auto window = reinterpret_cast<HWND>(wparam);
    wchar_t name[16];
    if (window != box_centred && GetClassNameW(window, name, 16) > 0 && std::wcscmp(name, L"#32770") == 0) {
      box_centred = window;
      CentreBox(window);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

class BoxCentring {
 public:
  explicit BoxCentring(HWND owner) : hook_(SetWindowsHookExW(WH_CBT, &BoxHook, nullptr, GetCurrentThreadId())) {
    box_owner = owner;
    box_centred = nullptr;
  }
  ~BoxCentring() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    box_owner = nullptr;
  }
  BoxCentring(const BoxCentring&) = delete;
  BoxCentring& operator=(const BoxCentring&) = delete;

 private:
  HHOOK hook_;
};

}  // namespace

// Counts in steps of 1/10000, as the control's range is an int; the task
// bar's button shows the same, in bytes.
class Win32Form::Win32ProgressBar : public ProgressBar {
 public:
  static constexpr int kSteps = 10000;
  Win32ProgressBar(Win32Form& form, HWND bar) : form_(form), bar_(bar) {}
  void SetProgress(std::uint64_t done, std::uint64_t total) override {
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(ProgressSteps(done, total, kSteps)), 0);
    if (!Visible()) ShowWindow(bar_, SW_SHOWNA);
    if (ITaskbarList3* taskbar = form_.Taskbar()) {
      taskbar->SetProgressState(form_.window_, TBPF_NORMAL);
      taskbar->SetProgressValue(form_.window_, total == 0 ? 0 : done, total == 0 ? 1 : total);
    }
  }
  void Hide() override {
    ShowWindow(bar_, SW_HIDE);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
    if (ITaskbarList3* taskbar = form_.Taskbar()) taskbar->SetProgressState(form_.window_, TBPF_NOPROGRESS);
  }
  bool Visible() const override { return (GetWindowLongPtrW(bar_, GWL_STYLE) & WS_VISIBLE) != 0; }

 private:
  Win32Form& form_;
  HWND bar_;
};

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
    const LRESULT got =
        SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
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
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (!RegisterFormClass()) return;
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", kPlainStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(), nullptr);
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Form::WindowProc));
  dpi_ = DpiOf(window_);
  if (icon != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
}

Win32Form::~Win32Form() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void Win32Form::ApplyStyle() {
  const FormStyle& style = Style();
  if (window_ == nullptr) return;
  SetWindowTextW(window_, Widen(style.caption).c_str());
  const DWORD window_style = style.dialog_frame ? kDialogStyle : kPlainStyle;
  const DWORD extended =
      WS_EX_CONTROLPARENT | (style.dialog_frame ? WS_EX_DLGMODALFRAME : 0) | (style.stay_on_top ? WS_EX_TOPMOST : 0);
  SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(window_style));
  SetWindowLongPtrW(window_, GWL_EXSTYLE, static_cast<LONG_PTR>(extended));
  SetWindowPos(window_, style.stay_on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  MakeFont();
  LayOut();
}

void Win32Form::MakeFont() {
  const Font& font = Style().font;
  if (font.families.empty() || font.pixel_size <= 0) return;
  // A negative height asks for the character height. The texts are
  // Japanese, so a system without the named face gets a Japanese one.
  font_.reset(CreateFontW(-Scaled(font.pixel_size), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          Widen(font.families.front()).c_str()));
}

void Win32Form::LayOut() {
  if (window_ == nullptr) return;
  const auto window_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  const int width = Scaled(Style().client_width), height = Scaled(Style().client_height);
  RECT outer{0, 0, width, height};
  AdjustForDpi(outer, window_style, extended, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame as drawn may differ from the one foretold for this DPI (a
  // window whose DPI the system does not track): measured, and made up.
  RECT client;
  if (GetClientRect(window_, &client) && (client.right != width || client.bottom != height)) {
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                 outer.bottom - outer.top + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (const Placed& p : placed_) {
    if (p.control == nullptr) continue;
    SetWindowPos(p.control, nullptr, Scaled(p.rect.left), Scaled(p.rect.top), Scaled(p.rect.width),
                 Scaled(p.rect.height), SWP_NOZORDER | SWP_NOACTIVATE);
    if (font_) SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    // Set after the font, which would otherwise decide the height.
    if (p.item_height > 0) SendMessageW(p.control, LB_SETITEMHEIGHT, 0, MAKELPARAM(Scaled(p.item_height), 0));
  }
}

ListBox& Win32Form::AddListBox(const Rect& rect, int item_height) {
  const int id = kFirstControlId + static_cast<int>(placed_.size());
  const HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT,
                                    Scaled(rect.left), Scaled(rect.top), Scaled(rect.width), Scaled(rect.height),
                                    window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (list != nullptr) {
    if (font_) SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    // Set after the font, which would otherwise decide the height.
    SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(Scaled(item_height), 0));
  }
  placed_.push_back({list, rect, item_height});
  list_boxes_.push_back(std::make_unique<Win32ListBox>(list));
  return *list_boxes_.back();
}

Button& Win32Form::AddButton(const Rect& rect, const std::string& caption, Handler on_click) {
  const int id = kFirstControlId + static_cast<int>(placed_.size());
  // A plain push button: never the default, so Enter does not press it.
  const HWND button = CreateWindowExW(0, L"BUTTON", WithoutAccelerators(caption).c_str(),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, Scaled(rect.left),
                                      Scaled(rect.top), Scaled(rect.width), Scaled(rect.height), window_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (button != nullptr && font_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  placed_.push_back({button, rect, 0});
  buttons_.push_back(std::make_unique<Win32Button>(button, id, std::move(on_click)));
  return *buttons_.back();
}

ProgressBar& Win32Form::AddProgressBar(const Rect& rect) {
  const int id = kFirstControlId + static_cast<int>(placed_.size());
  // Hidden until there is progress to show; no tab stop.
  const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, Scaled(rect.left), Scaled(rect.top),
                                   Scaled(rect.width), Scaled(rect.height), window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (bar != nullptr) SendMessageW(bar, PBM_SETRANGE32, 0, Win32ProgressBar::kSteps);
  placed_.push_back({bar, rect, 0});
  progress_bars_.push_back(std::make_unique<Win32ProgressBar>(*this, bar));
  return *progress_bars_.back();
}

ITaskbarList3* Win32Form::Taskbar() {
  // Asked for once: a system without it (Windows 7's older siblings, Wine,
  // no shell) just shows no progress on the button.
  if (!taskbar_tried_ && window_ != nullptr) {
    taskbar_tried_ = true;
    ITaskbarList3* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&taskbar))) &&
        taskbar != nullptr) {
      taskbar_.reset(taskbar);
      if (FAILED(taskbar->HrInit())) taskbar_.reset();
    }
  }
  return taskbar_.get();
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
  if (window_ == nullptr) return Style().caption;
  const int length = GetWindowTextLengthW(window_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window_, text.data(), length + 1)));
  return Narrow(text);
}

bool Win32Form::RunBox(BoxKind kind, const std::string& text, const std::string& caption) {
  UINT flags = MB_OK;
  if (kind == BoxKind::YesNo) flags = MB_YESNO;  // no icon; Yes is the default
  if (kind == BoxKind::Error) flags |= MB_ICONERROR;
  const BoxCentring centring(window_);
  // Only No declines.
  return MessageBoxW(window_, Widen(text).c_str(), Widen(caption).c_str(), flags) != IDNO;
}

void Win32Form::Reveal() {
  Centre();
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  // Fetched now, while nobody waits on the window: the first step would
  // otherwise pay for loading it.
  Taskbar();
}

void Win32Form::Run() {
  Show();
  MSG message;
  while (window_ != nullptr && !quit_seen_ && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
}

void Win32Form::Centre() {
  if (!Style().centred) return;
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
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI, or the user changed its scale:
      // the window keeps its place and is drawn anew at the new size.
      dpi_ = LOWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      auto old_font = std::move(font_);
      MakeFont();
      if (suggested != nullptr) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      LayOut();  // the controls take the new font before the old one goes
      old_font.reset();
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_CLOSE:
      // A close during a handler waits until the handler has returned.
      if (CloseRequested()) CloseNow();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ui::win32
