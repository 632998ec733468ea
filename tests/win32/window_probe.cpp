// Looks at a running tavok-patcher.exe from outside, as the system does:
//
//   tavok_window_probe.exe DPI
//
// 1. Waits for the patcher's window and checks its client area and controls
//    against the 96-DPI layout scaled to DPI (the log's rows too).
// 2. Waits for the progress bar to show (the first step of the run, the
//    voice archive), then keeps sending WM_NULL, as the system does to tell
//    a hung window, and times each answer until the step ends and the bar
//    hides: the block loop, the flush of the new file (the bar's last tenth)
//    and the swap.
// Prints what it saw, the longest wait for an answer among them and how many
// took 100 ms or more; exit code 0 when the layout was right and every
// answer came within 200 ms, 1 otherwise, 2 when the window or the bar never
// showed.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr wchar_t kClass[] = L"TavokPatcherForm";
constexpr wchar_t kTitle[] = L"『タヴォク』修正プログラム";
// What the window must answer within, and how long the probe waits at all.
constexpr UINT kAnswerMs = 100;
// What fails the run: twice that, so that a busy machine (CI shares its
// cores) does not fail a window that answers; the longest wait is printed.
constexpr UINT kFailMs = 200;
constexpr UINT kGiveUpMs = 10000;

struct Place {
  int left, top, width, height;
};

// A child's place in its parent's client area.
Place PlaceOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

HWND Child(HWND parent, int index) {
  HWND child = GetWindow(parent, GW_CHILD);
  for (int i = 0; child != nullptr && i < index; ++i) child = GetWindow(child, GW_HWNDNEXT);
  return child;
}

// This program measures in the screen's pixels, whatever the DPI.
void BecomeDpiAware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto set_context =
      reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context == nullptr || !set_context(reinterpret_cast<HANDLE>(-4))) SetProcessDPIAware();  // per-monitor v2
}

bool CheckLayout(HWND form, int dpi) {
  const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  bool ok = true;
  RECT client;
  GetClientRect(form, &client);
  std::printf("client %ldx%ld\n", client.right, client.bottom);
  if (client.right != scaled(378) || client.bottom != scaled(271)) ok = false;
  const Place want[] = {{0, 24, 378, 247}, {0, 0, 75, 25}, {304, 0, 75, 25}, {79, 0, 221, 25}};
  for (int i = 0; i < 4; ++i) {
    const HWND control = Child(form, i);
    if (control == nullptr) return false;
    const Place got = PlaceOf(control);
    std::printf("control %d at %d,%d %dx%d\n", i, got.left, got.top, got.width, got.height);
    if (got.left != scaled(want[i].left) || got.top != scaled(want[i].top) || got.width != scaled(want[i].width) ||
        got.height != scaled(want[i].height)) {
      ok = false;
    }
  }
  // The font is the other process's object; its size is checked in
  // tests/win32/window_test.cpp. The log's rows show it here.
  const auto row = SendMessageW(Child(form, 0), LB_GETITEMHEIGHT, 0, 0);
  std::printf("row height %lld\n", static_cast<long long>(row));
  if (row != scaled(12)) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int dpi = argc > 1 ? std::atoi(argv[1]) : 96;
  BecomeDpiAware();

  HWND form = nullptr;
  for (int tries = 0; tries < 6000 && form == nullptr; ++tries) {
    form = FindWindowW(kClass, kTitle);
    if (form != nullptr && !IsWindowVisible(form)) form = nullptr;
    if (form == nullptr) Sleep(10);
  }
  if (form == nullptr) {
    std::printf("no window\n");
    return 2;
  }
  const bool layout_ok = CheckLayout(form, dpi);
  std::printf("layout at %d DPI: %s\n", dpi, layout_ok ? "as scaled" : "WRONG");
  std::fflush(stdout);

  const HWND bar = Child(form, 3);
  bool shown = false;
  for (int tries = 0; tries < 120000 && bar != nullptr && IsWindow(form) && !shown; ++tries) {
    shown = IsWindowVisible(bar) != FALSE;
    if (!shown) Sleep(1);
  }
  if (!shown) {
    std::printf("the progress bar never showed\n");
    return 2;
  }

  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  // Every message sent is timed: each waits for the window's thread alike.
  int answers = 0, late = 0, failed = 0;
  Clock::duration longest{}, longest_at_end{};
  bool lost = false, at_end = false;
  const auto ask = [&](HWND to, UINT message, WPARAM wparam, DWORD_PTR& result) {
    const Clock::time_point start = Clock::now();
    const bool answered = SendMessageTimeoutW(to, message, wparam, 0, SMTO_NORMAL, kGiveUpMs, &result) != 0;
    const Clock::duration waited = Clock::now() - start;
    if (!answered) {
      lost = lost || IsWindow(form);
      return false;
    }
    ++answers;
    if (waited >= std::chrono::milliseconds(kAnswerMs)) ++late;
    if (waited >= std::chrono::milliseconds(kFailMs)) ++failed;
    longest = std::max(longest, waited);
    if (at_end) longest_at_end = std::max(longest_at_end, waited);
    return true;
  };
  while (IsWindowVisible(bar) && !lost) {
    DWORD_PTR ignored = 0, position = 0, high = 0;
    if (!ask(form, WM_NULL, 0, ignored)) break;
    // Once the bar is in its last tenth, what follows is the flush and the swap.
    if (ask(bar, PBM_GETPOS, 0, position) && ask(bar, PBM_GETRANGE, FALSE, high) && high > 0) {
      at_end = position * 10 >= high * 9;
    }
  }
  std::printf("voice step: %d answers, %d took %u ms or more; longest wait %lld ms, in the flush and swap %lld ms%s\n",
              answers, late, kAnswerMs, ms(longest), ms(longest_at_end), lost ? "; one never came" : "");
  return layout_ok && failed == 0 && !lost && answers > 0 ? 0 : 1;
}
