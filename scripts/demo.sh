#!/usr/bin/env bash
# Builds the patcher, makes a demo installation of the game in a temporary
# folder and runs the patcher on it. With a display the window is yours to
# play; without one it runs on Xvfb and xdotool plays it (修正開始, Yes, 終了).
# Either way the log is printed and each game file is checked against its
# new version. The log and screenshots (window.png, and window-150.png as on
# a 150 % screen) land in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

. scripts/lib/demo_installation.sh
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavok-demo.XXXXXX")
trap 'rm -rf "$dir"' EXIT

echo "== demo installation in $dir"
make_demo_installation "$dir" build/bin 64
echo "  Wine prefix:  $dir/prefix (InstPath C:\\Games\\タヴォク\\)"
echo "  game folder:  $dir/prefix/drive_c/Games/タヴォク"
ls -l "$dir/prefix/drive_c/Games/タヴォク" | tail -n +2 | sed 's/^/    /'
echo "  patcher:      $dir/patcher"
ls -l "$dir/patcher" | tail -n +2 | sed 's/^/    /'

mkdir -p build/demo
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "== the patcher on $DISPLAY: press 修正開始, answer はい, then 終了"
  (cd "$dir/patcher" && WINEPREFIX="$dir/prefix" ./tavok-patcher 2>"$dir/log.txt") || true
else
  echo "== the patcher on Xvfb, played by xdotool"
  play_patcher_headless "$dir"
  cp "$dir/window.png" build/demo/window.png
  echo "  update.txt handed to xdg-open (a stand-in, as there is no desktop): $(cat "$dir/opened.txt")"
  echo "  screenshot: build/demo/window.png"
  # Once more on a fresh installation as on a 150 % screen.
  dir150="$dir/at-150"
  mkdir -p "$dir150"
  make_demo_installation "$dir150" build/bin 16
  play_patcher_headless "$dir150" 1.5
  check_demo_installation "$dir150" >/dev/null
  cp "$dir150/window.png" build/demo/window-150.png
  echo "  screenshot at 150 %: build/demo/window-150.png"
fi
cp "$dir/log.txt" build/demo/log.txt

echo "== log"
sed 's/^/  | /' "$dir/log.txt"
echo "== game files"
check_demo_installation "$dir"
echo "== demo passed"
