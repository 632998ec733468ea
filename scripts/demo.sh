#!/usr/bin/env bash
# Builds the patcher, makes a demo installation of the game in
# build/demo/installation and runs the patcher on it. With a display the
# window is yours to play; without one it runs on Xvfb and xdotool plays it
# (修正開始, Yes, 終了). Either way the log is printed and each game file is
# checked against its new version. The installation stays (the next demo
# replaces it); the log and screenshots (window.png, and window-150.png as on
# a 150 % screen) land in build/demo/.
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"

out=build/demo
mkdir -p "$out"
first=""
[ -x build/bin/tavok-patcher ] || first=" (the first one takes a few minutes)"
echo "== build in build/$first; its messages go to $out/build.log"
status=0
{
  cmake --preset release &&
    cmake --build --preset release -j"$(nproc)"
} >"$out/build.log" 2>&1 &
build_pid=$!
# A line every ten seconds, so a long build is seen to move.
seconds=0
while kill -0 "$build_pid" 2>/dev/null; do
  sleep 1
  seconds=$((seconds + 1))
  if [ $((seconds % 10)) -eq 0 ]; then
    progress=$(grep -o '^\[ *[0-9]*%\]' "$out/build.log" | tail -n1 | tr -d '[ ]' || true)
    echo "  building: ${progress:-configuring} after ${seconds}s"
  fi
done
wait "$build_pid" || status=$?
if [ $status -ne 0 ]; then
  echo "the build failed; the end of $out/build.log:" >&2
  tail -n 30 "$out/build.log" >&2
  exit 1
fi
echo "  built: build/bin/tavok-patcher, build/bin/bdfupdate"

. scripts/lib/demo_installation.sh
rel=$out/installation
rm -rf "$rel"
mkdir -p "$rel"
dir=$(cd "$rel" && pwd)

echo "== demo installation in $rel (game files of 64 MiB and more, and the update folder made by bdfupdate)"
make_demo_installation "$dir" build/bin 64
echo "  Wine prefix:  $rel/prefix (InstPath C:\\Games\\タヴォク\\)"
echo "  game folder:  $rel/prefix/drive_c/Games/タヴォク"
ls -l "$dir/prefix/drive_c/Games/タヴォク" | tail -n +2 | sed 's/^/    /'
echo "  patcher:      $rel/patcher"
ls -l "$dir/patcher" | tail -n +2 | sed 's/^/    /'

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "== the patcher on $DISPLAY: press 修正開始, answer はい, then 終了"
  (cd "$dir/patcher" && WINEPREFIX="$dir/prefix" ./tavok-patcher 2>"$dir/log.txt") || true
else
  echo "== the patcher on Xvfb, played by xdotool"
  play_patcher_headless "$dir"
  cp "$dir/window.png" "$out/window.png"
  echo "  update.txt handed to xdg-open (a stand-in, as there is no desktop): $(cat "$dir/opened.txt")"
  echo "  screenshot: $out/window.png"
  # Once more on a fresh installation as on a 150 % screen.
  dir150="$dir/at-150"
  mkdir -p "$dir150"
  make_demo_installation "$dir150" build/bin 16
  play_patcher_headless "$dir150" 1.5
  check_demo_installation "$dir150" >/dev/null
  cp "$dir150/window.png" "$out/window-150.png"
  echo "  screenshot at 150 %: $out/window-150.png"
fi
cp "$dir/log.txt" "$out/log.txt"

echo "== log (also in $out/log.txt)"
sed 's/^/  | /' "$dir/log.txt"
echo "== game files"
check_demo_installation "$dir"
echo "== demo passed"
echo "  The demo installation stays in $rel (the game in prefix/drive_c/Games/タヴォク,"
echo "  the patcher in patcher/); the next demo replaces it, or remove it with: rm -rf $rel"
