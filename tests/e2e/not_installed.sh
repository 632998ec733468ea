#!/usr/bin/env bash
# The patcher where no Wine prefix holds the game, on its own Xvfb display.
#
#   not_installed.sh DIR BIN [PICK]
#     Starts BIN/tavok-patcher with DIR/home as the home folder (a default
#     prefix without the game's record) and no $WINEPREFIX, waits for its
#     window, which shows the start-up lines before it appears, and for the
#     folder dialog over it. Cancels the dialog, or picks the folder PICK in
#     it (typed in, as a player may) and waits for the window to say so,
#     then presses 終了. Standard error, the copy of the log, goes to
#     DIR/log.txt.
set -uo pipefail

dir=$1 bin=$2 pick=${3:-}
status=0 patcher_pid=""
# walk_* (window_walk.sh), the line_* it reads, start_xvfb/stop_xvfb, end_patcher.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/demo_installation.sh"
dialog_windows() { walk_windows "$line_choose_folder"; }

mkdir -p "$dir/home/.wine/drive_c" "$dir/runtime" || exit 1
chmod 700 "$dir/runtime"
printf 'WINE REGISTRY Version 2\n\n[Software\\\\Wine] 1\n"Version"="win10"\n' >"$dir/home/.wine/user.reg"

start_xvfb "$dir" 1024x768x24 || exit 1
export DISPLAY=$xvfb_display
(cd "$dir" && exec env -u WINEPREFIX HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" QT_LOGGING_RULES='*=false' \
  "$bin/tavok-patcher" 2>"$dir/log.txt") &
patcher_pid=$!

ended() { ! kill -0 "$patcher_pid" 2>/dev/null; }
main=""
walk_wait_for 'main=$(walk_windows | head -n1); [ -n "$main" ] || ended' 1200 || true
dialog=""
[ -z "$main" ] || walk_wait_for 'dialog=$(dialog_windows | head -n1); [ -n "$dialog" ] || ended' 1200 || true
if [ -z "$main" ]; then
  echo "no window: the patcher ended or hangs" >&2
  status=1
elif [ -z "$dialog" ]; then
  echo "no folder dialog over the window" >&2
  status=1
else
  # The dialog has the keyboard focus, in its line for the folder's name.
  if [ -n "$pick" ]; then
    xdotool mousemove --window "$dialog" 10 10 type --delay 20 "$pick"
    xdotool key Return
  else
    xdotool mousemove --window "$dialog" 10 10 key Escape
  fi
  walk_wait_for '[ -z "$(dialog_windows)" ] || ended' 600 || { echo "the folder dialog stays" >&2; status=1; }
  # The lines that the folder brought, before the program is ended.
  [ -z "$pick" ] || walk_wait_for 'grep -q "選んだフォルダ" "$dir/log.txt" || ended' 600 ||
    { echo "the window did not take the folder" >&2; status=1; }
  # The program ends once 終了 is pressed.
  walk_exit "$main" 1 "$patcher_pid" || { echo "終了 did not end the program" >&2; status=1; }
fi
end_patcher "$patcher_pid" || status=1
stop_xvfb
exit $status
