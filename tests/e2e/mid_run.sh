#!/usr/bin/env bash
# The patcher in the middle of the voice step, on its own Xvfb display.
#
#   mid_run.sh DIR
#     DIR holds a demo installation (make_demo_installation). Starts the
#     patcher, answers 修正開始 and Yes, then holds the process stopped and
#     lets it run in slices of a millisecond of its own CPU time, so that
#     the voice step lasts as long as the checks need, however fast or busy
#     the machine is:
#       1. a screenshot with the progress bar partly filled (DIR/mid-run.png);
#       2. a small window mapped over the log and unmapped again while the
#          patcher is stopped; once it runs again the log area is drawn as
#          before, while the bar still stands part-way (DIR/repainted.png).
#     Then lets the run finish and closes the program.
set -uo pipefail

dir=$1
status=0 patcher_pid="" cover_pid="" cpu_ns=0
# walk_* (window_walk.sh), the line_* it reads, and start_xvfb/stop_xvfb.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/demo_installation.sh"

mkdir -p "$dir/bin" "$dir/runtime" || exit 1
chmod 700 "$dir/runtime"
cat >"$dir/bin/xdg-open" <<SH || exit 1
#!/bin/sh
printf '%s\n' "\$*" >>'$dir/opened.txt'
SH
chmod +x "$dir/bin/xdg-open"

finish() {
  [ -z "$cover_pid" ] || kill "$cover_pid" 2>/dev/null
  if [ -n "$patcher_pid" ] && kill -0 "$patcher_pid" 2>/dev/null; then
    kill -CONT "$patcher_pid" 2>/dev/null
    kill "$patcher_pid" 2>/dev/null
    wait "$patcher_pid" 2>/dev/null
  fi
  stop_xvfb
}
trap finish EXIT

start_xvfb "$dir" 1024x768x24 || exit 1
export DISPLAY=$xvfb_display

(cd "$dir/patcher" && exec env WINEPREFIX="$dir/prefix" PATH="$dir/bin:$PATH" XDG_RUNTIME_DIR="$dir/runtime" \
  QT_LOGGING_RULES='*=false' ./tavok-patcher 2>"$dir/log.txt") &
patcher_pid=$!

main=$(timeout 20 xdotool search --sync --onlyvisible --name "^${line_title}\$" | head -n1)
[ -n "$main" ] || { echo "no window" >&2; exit 1; }
walk_click "$main" update
walk_wait_for '[ "$(walk_boxes "$main" | head -n1)" ]' 100 || { echo "no Yes/No box" >&2; exit 1; }
# Not waited out, as walk_start_update would: the patcher is stopped at once.
walk_answer "$(walk_boxes "$main" | head -n1)"
# From here on the patcher runs only in slices. The pointer goes out of the
# way, so that no row of the log is drawn as hovered.
kill -STOP "$patcher_pid"
xdotool mousemove 1020 760

# The CPU time, in nanoseconds, that all of the patcher's threads have had:
# the window's thread applies the patch while a second one reads the old
# version ahead, and either may be the one that runs while the other waits.
# Left in cpu_ns, so that no subshell is started for it.
cpu_time() {
  local ran _ task
  cpu_ns=0
  for task in /proc/"$patcher_pid"/task/*/schedstat; do
    read -r ran _ <"$task" 2>/dev/null && cpu_ns=$((cpu_ns + ran))
  done
}

# One slice: the patcher runs until its threads have had 1 ms more of the
# CPU between them. Wall time would not do: on a busy machine a short sleep
# can last long enough for the whole voice step. The wait uses only
# builtins, so that nothing it starts delays the stop. Half a second ends a
# slice in which the patcher waits rather than runs.
slice() {
  local start deadline=$((${EPOCHREALTIME/./} + 500000))
  [ -d "/proc/$patcher_pid/task" ] || return 0
  cpu_time
  start=$cpu_ns
  kill -CONT "$patcher_pid"
  while cpu_time && [ $((cpu_ns - start)) -lt 1000000 ] && [ "${EPOCHREALTIME/./}" -lt "$deadline" ]; do
    :
  done
  kill -STOP "$patcher_pid" 2>/dev/null
}

# The window's client area as an image; "$1" names the file.
shoot() { import -window "$main" "$1" 2>/dev/null; }
# The colour of one pixel of an image.
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
# Partly filled: the bar's two ends differ (filled on the left, the groove
# on the right); hidden or empty or full, they are alike.
partly_filled() {
  local left right
  left=$(pixel "$1" 83 12) right=$(pixel "$1" 295 12)
  [ -n "$left" ] && [ -n "$right" ] && [ "$left" != "$right" ]
}
# Pixels that differ between two images in the log's area (below the
# bar, whose last row is the log's first).
log_difference() {
  compare -metric AE -extract 378x245+0+26 "$1" "$2" null: 2>&1 | cut -d' ' -f1
}

found=0
for _ in $(seq 400); do
  slice
  shoot "$dir/shot.png" || continue
  if partly_filled "$dir/shot.png"; then
    found=1
    break
  fi
  grep -qF "$line_patched" "$dir/log.txt" && break
done
if [ $found -ne 1 ]; then
  echo "the bar was never seen partly filled during the voice step" >&2
  exit 1
fi
cp "$dir/shot.png" "$dir/mid-run.png"
grep -qF "$line_voice_heading" "$dir/log.txt" || { echo "not in the voice step" >&2; exit 1; }

# Covered and uncovered while the patcher is stopped: only the patcher can
# draw its log again.
read -r x y < <(xdotool getwindowgeometry --shell "$main" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}')
xmessage -geometry "260x160+$((x + 40))+$((y + 60))" -bg black -fg white "covering the log" &
cover_pid=$!
walk_wait_for '[ "$(xdotool search --onlyvisible --name "^xmessage\$" 2>/dev/null)" ]' 100 ||
  { echo "the covering window did not show" >&2; exit 1; }
sleep 0.2
shoot "$dir/covered.png"
covered=$(log_difference "$dir/mid-run.png" "$dir/covered.png")
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null
cover_pid=""
walk_wait_for '[ -z "$(xdotool search --onlyvisible --name "^xmessage\$" 2>/dev/null)" ]' 100
if ! [ "${covered:-0}" -gt 1000 ] 2>/dev/null; then
  echo "the covering window did not cover the log ($covered pixels)" >&2
  exit 1
fi

repainted=0
for _ in $(seq 200); do
  slice
  shoot "$dir/shot.png" || continue
  if [ "$(log_difference "$dir/mid-run.png" "$dir/shot.png")" = 0 ]; then
    repainted=1
    break
  fi
done
if [ $repainted -ne 1 ]; then
  echo "the log was not drawn again; the patcher's log by then:" >&2
  tail -n 5 "$dir/log.txt" >&2
  exit 1
fi
cp "$dir/shot.png" "$dir/repainted.png"
if ! partly_filled "$dir/repainted.png" || grep -qF "$line_patched" "$dir/log.txt"; then
  echo "the voice step had ended before the log was drawn again" >&2
  status=1
fi

# The rest of the run at full speed, then 終了.
kill -CONT "$patcher_pid"
walk_wait_for '[ -s "$dir/opened.txt" ]' 600 || { echo "the run did not end" >&2; exit 1; }
walk_exit "$main" 1 "$patcher_pid" || exit 1
wait "$patcher_pid" || status=1
patcher_pid=""
exit $status
