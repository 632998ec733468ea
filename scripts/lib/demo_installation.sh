# A demo installation of the game and a headless play of the patcher on it,
# shared by scripts/demo.sh and the end-to-end test. Source this file.
#
#   make_demo_installation DIR BIN [VPK_MIB]
#     DIR/prefix/          a Wine-style prefix: user.reg with the install record,
#                          dosdevices/c: -> ../drive_c, and the game in
#                          drive_c/Games/タヴォク/ (old versions)
#     DIR/patcher/         the update folder made by BIN/bdfupdate from the two
#                          versions, DIR/notes.txt and DIR/download/ (the
#                          program from BIN)
#     DIR/versions/new/    what each game file must be after the update
#   play_patcher_headless DIR [SCALE] [closed-stderr] [program=FILE] [from=FOLDER]
#     Runs DIR/patcher/tavok-patcher (or FILE) from DIR/patcher (or FOLDER) on
#     its own Xvfb display and plays the player with xdotool (window_walk.sh):
#     修正開始, Yes, then 終了 once the run is over.
#     SCALE (default 1) is Qt's scale factor, as on a high-DPI screen.
#     Leaves DIR/log.txt (the log as the program wrote it to standard error),
#     DIR/window.png (the window after the run) and DIR/opened.txt (what the
#     program asked xdg-open to show; a stand-in that only records it).
#     With closed-stderr the program's standard error is a pipe whose reading
#     end is already closed, as after `tavok-patcher 2>&1 | head -3`; then
#     log.txt stays empty.
#   check_demo_installation DIR
#     Compares each game file with its new version; prints one line per file.

. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
. "$(dirname "${BASH_SOURCE[0]}")/game.sh"
. "$(dirname "${BASH_SOURCE[0]}")/window_walk.sh"

make_demo_installation() {
  local dir=$1 bin=$2 vpk_mib=${3:-64}
  local lib prefix game patcher versions
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  prefix=$dir/prefix
  game=$prefix/drive_c/Games/タヴォク
  patcher=$dir/patcher
  versions=$dir/versions

  python3 "$lib/demo_data.py" "$versions" "$vpk_mib" || return 1
  mkdir -p "$prefix/dosdevices" "$game" "$dir/download" || return 1
  ln -s ../drive_c "$prefix/dosdevices/c:" || return 1
  # As Wine 8 writes it: the path C:\Games\タヴォク\ with its non-ASCII
  # characters as \x escapes.
  {
    cat <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

REG
    printf '[%s] 1700000000\n#time=1da1e5c3f0a2b00\n"%s"="%s"\n\n' \
      "${game_install_key//\\/\\\\}\\\\$game_install_section" "$game_install_value" \
      'C:\\Games\\\x30bf\x30f4\x30a9\x30af\\'
    cat <<'REG'
[Software\\Wine] 1700000000
#time=1da1e5c3f0a2b00
"Version"="win10"
REG
  } >"$prefix/user.reg" || return 1
  cp "$versions/old/"* "$game/" || return 1
  cp "$bin/tavok-patcher" "$dir/download/" || return 1
  cat >"$dir/notes.txt" <<'TXT' || return 1
『タヴォク』修正プログラム

このプログラムは『タヴォク』を最新の版に更新します。
  ・音声ファイル（tavok.vpk）の修正
  ・シナリオファイル（tavok.scb）の修正
  ・用語辞典（TavokDic.txt）の更新
  ・実行ファイル（tavok.exe）の修正
TXT
  "$bin/bdfupdate" "$versions/old" "$versions/new" "$dir/notes.txt" "$patcher" "$dir/download" || return 1
}

play_patcher_headless() {
  local dir=$1 scale=1 stderr=log arg program=./tavok-patcher from=$1/patcher
  for arg in "${@:2}"; do
    case $arg in
      closed-stderr) stderr=closed-stderr ;;
      program=*) program=${arg#program=} ;;
      from=*) from=${arg#from=} ;;
      *) scale=$arg ;;
    esac
  done
  local status=0 patcher_pid="" main="" box=""

  mkdir -p "$dir/bin" "$dir/runtime" || return 1
  chmod 700 "$dir/runtime"
  # The stand-in opener: there is no desktop to show update.txt on.
  cat >"$dir/bin/xdg-open" <<SH || return 1
#!/bin/sh
printf '%s\n' "\$*" >>'$dir/opened.txt'
SH
  chmod +x "$dir/bin/xdg-open"
  : >"$dir/log.txt"

  start_xvfb "$dir" 1024x768x24 || return 1
  local display=$xvfb_display

  (
    cd "$from" || exit 1
    export DISPLAY="$display" WINEPREFIX="$dir/prefix" PATH="$dir/bin:$PATH" XDG_RUNTIME_DIR="$dir/runtime" \
      QT_LOGGING_RULES='*=false' QT_SCALE_FACTOR="$scale"
    if [ "$stderr" = closed-stderr ]; then
      # The reading end is closed before the program starts, and SIGPIPE has
      # its default action (Python ignores it, and exec would pass that on).
      exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
r, w = os.pipe()
os.close(r)
os.dup2(w, 2)
os.close(w)
os.execv(sys.argv[1], sys.argv[1:])' "$program"
    fi
    exec "$program" 2>"$dir/log.txt"
  ) &
  patcher_pid=$!

  (
    export DISPLAY=$display
    set -e
    # Each wait ends early when the program has ended. The bounds only end
    # the wait for a program that hangs; a slow machine (sanitizers,
    # parallel tests) is far inside them.
    ended() { ! kill -0 "$patcher_pid" 2>/dev/null; }
    walk_wait_for 'main=$(walk_windows | head -n1); [ -n "$main" ] || ended' 1200 || true
    [ -n "$main" ] || { echo "no window: the patcher ended or hangs" >&2; exit 1; }
    walk_start_update "$main" "$scale" ended
    # The run ends with the request to open update.txt; 終了 comes back then.
    walk_wait_for '[ -s "$dir/opened.txt" ] || [ "$(walk_boxes "$main")" ] || ended' 1200 || true
    ! ended || { echo "the patcher ended before the run did" >&2; exit 1; }
    [ -s "$dir/opened.txt" ] || [ "$(walk_boxes "$main")" ] || { echo "the run did not end" >&2; exit 1; }
    sleep 0.5  # for the picture only: the last line drawn
    import -window "$main" "$dir/window.png"
    # A box after the run (no program for .txt) is answered first.
    walk_exit "$main" "$scale" "$patcher_pid"
  ) || status=1

  end_patcher "$patcher_pid" || status=1
  stop_xvfb
  if [ $status -ne 0 ]; then
    # What the program and the X server said, to tell why.
    echo "-- the patcher's standard error:" >&2
    tail -n 20 "$dir/log.txt" >&2
    echo "-- Xvfb:" >&2
    tail -n 20 "$dir/xvfb.log" >&2
  fi
  return $status
}

check_demo_installation() {
  local dir=$1 name bad=0
  for name in "${game_files[@]}"; do
    if cmp -s "$dir/prefix/drive_c/Games/タヴォク/$name" "$dir/versions/new/$name"; then
      echo "  $name: new version"
    else
      echo "  $name: NOT the new version"
      bad=1
    fi
  done
  return $bad
}
