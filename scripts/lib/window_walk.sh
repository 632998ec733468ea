# The patcher's window played with xdotool, as a player would, for the
# scripts and end-to-end tests: its windows found by their title, its
# buttons clicked at the centres of their places in the layout
# (window_buttons.txt), its boxes answered with their default buttons, and
# the start and the end every walk makes. Source this file; DISPLAY names
# the display. A scale is how many times larger than at 96 DPI the window
# is drawn (Qt's scale factor, or the DPI over 96 on Windows).

. "$(dirname "${BASH_SOURCE[0]}")/player_lines.sh"
walk_buttons_table="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window_buttons.txt"

# Waits up to $2 tenths of a second for the command $1 to succeed.
walk_wait_for() {
  local tries=$2
  while ! eval "$1"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The visible windows titled $1 (by default the patcher's), one id a line.
walk_windows() {
  xdotool search --onlyvisible --name "^${1:-$line_title}\$" 2>/dev/null
}

# The patcher's windows other than its main window $1: its boxes.
walk_boxes() {
  walk_windows | grep -vx "$1" || true
}

# "X Y": the centre of the button $1 (update or exit) in its window, at
# scale $2 (default 1).
walk_button_centre() {
  awk -v name="$1" -v scale="${2:-1}" \
    '$1 == name { printf "%d %d\n", ($2 + $4 / 2) * scale, ($3 + $5 / 2) * scale }' "$walk_buttons_table"
}

# Clicks the button $2 (update or exit) of the window $1, drawn at scale $3.
walk_click() {
  # shellcheck disable=SC2046  # "X Y", two words
  xdotool mousemove --window "$1" $(walk_button_centre "$2" "${3:-1}") click 1
}

# Answers the box $1 with its default button (Yes, when it asks): it has the
# keyboard focus.
walk_answer() {
  xdotool mousemove --window "$1" 10 10 key Return
}

# The start of an update run in the main window $1 (at scale $2): 修正開始,
# then Yes in the box that asks, waited out (it may stay on screen a moment
# after the answer, and it is not the box that may come at the end). The
# command $3, when given, tells that the program has ended, which ends each
# wait early; the bounds only end the wait for a program that hangs.
walk_start_update() {
  local main=$1 scale=${2:-1} ended=${3:-false}
  walk_box=""
  walk_click "$main" update "$scale" || return 1
  walk_wait_for 'walk_box=$(walk_boxes "$main" | head -n1); [ -n "$walk_box" ] || '"$ended" 1200 || true
  [ -n "$walk_box" ] || { echo "no Yes/No box" >&2; return 1; }
  walk_answer "$walk_box"
  walk_wait_for '! walk_windows | grep -x "$walk_box" >/dev/null || '"$ended" 1200 || true
  ! walk_windows | grep -x "$walk_box" >/dev/null || { echo "the Yes/No box stays" >&2; return 1; }
}

# The end of a walk: 終了 in the main window $1 (at scale $2), pressed until
# the program $3 (a process id) has ended; a box that the run showed at its
# end is answered first, as 終了 does nothing while it is up.
walk_exit() {
  local main=$1 scale=${2:-1} pid=$3 box
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || return 0
    box=$(walk_boxes "$main" | head -n1)
    if [ -n "$box" ]; then
      walk_answer "$box" 2>/dev/null || true
    else
      walk_click "$main" exit "$scale" 2>/dev/null || true
    fi
    sleep 0.2
  done
  echo "the patcher did not end" >&2
  return 1
}
