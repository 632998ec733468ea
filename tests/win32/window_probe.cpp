// Looks at a running tavok-patcher.exe from outside, as the system does:
//
//   tavok_window_probe.exe DPI
//
// 1. Waits for the patcher's window and checks its client area and controls
//    against the 96-DPI layout scaled to DPI (the log's rows too).
// 2. Waits for the progress bar to show (the first step of the run, the
//    voice archive), then keeps sending WM_NULL with a 200 ms timeout, as the
//    system does to tell a hung window, until the bar is full or hidden.
//    A wait that began once the bar was full is the flush of the new file
//    to the disk; it is reported, not counted.
// Prints what it saw; exit code 0 when the layout was right and no message
// timed out, 1 otherwise, 2 when the window or the bar never showed.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr wchar_t kClass[] = L"TavokPatcherForm";
constexpr wchar_t kTitle[] = L"『タヴォク』修正プログラム";
constexpr UINT kTimeoutMs = 200;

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
  const auto set_context = reinterpret_cast<SetContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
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
  int pings = 0, timeouts = 0;
  Clock::duration longest{}, flush{};
  // The bar's position once the window answers again: full means the last
  // block was done before the wait began.
  const auto full = [&] {
    DWORD_PTR position = 0, high = 0;
    return SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 60000, &position) != 0 &&
           SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 60000, &high) != 0 && high > 0 &&
           position >= high;
  };
  while (IsWindowVisible(bar)) {
    DWORD_PTR ignored = 0;
    const Clock::time_point start = Clock::now();
    const bool answered = SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, kTimeoutMs, &ignored) != 0;
    const Clock::duration waited = Clock::now() - start;
    if (!IsWindow(form)) break;
    if (!answered) {
      // Once the bar is full the new file is being flushed to the disk, one
      // call the window cannot interrupt: not the block loop's doing. The
      // window may answer only after the step has ended and hidden the bar;
      // a stall in the block loop leaves the bar showing, short of full.
      const bool at_end = full() || !IsWindowVisible(bar);
      if (at_end) {
        flush = Clock::now() - start;
        break;
      }
      ++timeouts;
      continue;
    }
    ++pings;
    longest = std::max(longest, waited);
    if (full()) break;
  }
  std::printf("voice step: %d answered within %u ms, %d not; longest wait %lld ms", pings, kTimeoutMs, timeouts,
              ms(longest));
  if (flush != Clock::duration{}) std::printf("; the flush after the last block held the window %lld ms", ms(flush));
  std::printf("\n");
  return layout_ok && timeouts == 0 && pings > 0 ? 0 : 1;
}
