#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 into build-win/ (preset
# "windows", the build that is shipped) and runs the tests there under Wine,
# in a Wine prefix of its own that is removed after; packs the Windows
# download (scripts/package.sh windows) and unpacks it, then runs the
# programs from it end to end on Xvfb at 96 DPI (a 1 GiB voice archive) and
# 144 DPI (an install folder over 300 characters deep), whose screenshots
# land in build-win/e2e/window.png and window-150.png.
. "$(dirname "$0")/lib/strict.sh"
# Every Wine program of the run (the prefix's set-up, the tests, the end-to-end
# runs) starts with the address space laid out the same each time: with the
# layout left to chance, about one start in five thousand ends at once with
# exit code 1 and no output (cmake/mingw-w64-x86_64.cmake says why). The
# layout is inherited, so the script runs itself once more under setarch.
if (( (0x$(</proc/self/personality) & 0x0040000) == 0 )); then
  if setarch --addr-no-randomize true 2>/dev/null; then
    exec setarch --addr-no-randomize "$0" "$@"
  fi
  echo "warning: setarch --addr-no-randomize is refused here: Wine may now and then end a program at once" >&2
fi
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/windows_e2e.sh
ensure_packages "${WINDOWS_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}" fonts-ipafont-gothic

echo "== Windows build (mingw-w64)"
# GoogleTest is built from its source without our warnings as errors.
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"

echo "== Wine prefix"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavok-windows.XXXXXX")
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
# No .NET or HTML engine is needed; without this Wine offers to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  stop_wineserver
  rm -rf "$scratch"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
# The null graphics driver lets windows be made without a display; it is
# read when the server starts, so the server is left to end after setting it.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
# One server for the whole run: without it each test waits for the server
# to shut down. Wine's own services start with the first program and keep
# its output open, so they are started here rather than under CTest.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "== Windows tests (Wine)"
ctest --test-dir build-win --output-on-failure -j"$(nproc)"

# The end-to-end runs use the programs as players download them.
scripts/package.sh windows
downloads=$scratch/downloads
mkdir -p "$downloads"
python3 -m zipfile -e dist/tavok-patcher-windows.zip "$downloads"
echo "  the end-to-end runs use the programs unpacked from dist/tavok-patcher-windows.zip"

echo "== tavok-patcher.exe end to end (Wine, Xvfb)"
# The persistent server of the tests, and whatever they left running, end
# here: the runs below need a server that reads the X11 driver afresh.
stop_wineserver
mkdir -p "$scratch/e2e" build-win/e2e
# A 1 GiB voice archive: the window must answer through its flush and swap.
windows_e2e "$scratch/e2e" "$downloads" 96 build-win/tests/tavok_window_probe.exe 1024
sed 's/^/  probe: /' "$scratch/e2e/probe.log"
cp "$scratch/e2e/window.png" build-win/e2e/window.png
echo "  screenshot: build-win/e2e/window.png"

echo "== tavok-patcher.exe end to end on a 150 % screen (LogPixels 144), installed 300 characters deep"
# Notepad, opened by the first run, may still hold the server, or both may
# have ended already.
stop_wineserver
mkdir -p "$scratch/e2e-150"
# Wine does not hold paths to 260 characters as Windows does; the run shows
# that nothing of ours cuts or refuses a long one.
deep="Program Files"
for part in a b c d e; do deep+=/$(printf "$part%.0s" {1..60}); done
deep+=/タヴォク
windows_e2e "$scratch/e2e-150" "$downloads" 144 build-win/tests/tavok_window_probe.exe 192 "$deep"
sed 's/^/  probe: /' "$scratch/e2e-150/probe.log"
cp "$scratch/e2e-150/window.png" build-win/e2e/window-150.png
echo "  screenshot: build-win/e2e/window-150.png"

echo "== all Windows tests passed"
