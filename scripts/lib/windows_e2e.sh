# One end-to-end run of tavok-patcher.exe under Wine on an Xvfb display,
# played with xdotool as a player would. Source this file.
#
#   windows_e2e DIR BIN [DPI [PROBE [VPK_MIB [FOLDER]]]]
#     Needs WINEPREFIX (an initialised prefix) and no wineserver running in
#     it. Makes a demo installation in the prefix (game in C:\Games\FOLDER\,
#     FOLDER タヴォク unless given, "/" between its parts; the install record
#     in the registry), the update folder DIR/patcher with BIN/bdfupdate.exe,
#     runs BIN/tavok-patcher.exe from there and plays it (window_walk.sh):
#     修正開始, Yes, then (once update.txt is open, or the box says no program
#     opens it: OK) 終了.
#     Leaves DIR/window.png (the screen after the run) and checks every game
#     file against its new version (tavok.scb lies in C:\GameData\, behind a
#     symbolic link that must stay), and that nothing else stays beside them. Programs it started (Notepad) end with
#     the wineserver. DPI (default 96) is set as the screen's LogPixels.
#     PROBE (tavok_window_probe.exe), when given, watches the window from
#     outside: its layout at DPI, and that it answers all through the voice
#     step, flush and swap included; its report is DIR/probe.log and its
#     verdict counts. The voice archive is VPK_MIB MiB (default 8, or 192
#     when watched).

. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
. "$(dirname "${BASH_SOURCE[0]}")/game.sh"
. "$(dirname "${BASH_SOURCE[0]}")/window_walk.sh"

e2e_failed() { echo "windows end to end: $1 failed" >&2; }

# Ends the prefix's wineserver and the programs it holds, and waits until it
# is gone. A server with nothing left to serve ends by itself a few seconds
# after its last program, so it may have ended already: then -k finds none
# (and says so with exit status 1), which is just as good.
stop_wineserver() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

windows_e2e() {
  local dir=$1 bin=$2 dpi=${3:-96} probe=${4:-} probe_pid="" vpk_mib=${5:-} folder=${6:-タヴォク}
  local lib game patcher versions status=0 patcher_pid="" scale name
  scale=$(awk -v dpi="$dpi" 'BEGIN { print dpi / 96 }')
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  game="$WINEPREFIX/drive_c/Games/$folder"
  patcher=$dir/patcher
  versions=$dir/versions

  # Watched from outside, the voice step is made long enough to watch.
  [ -n "$vpk_mib" ] || { [ -z "$probe" ] && vpk_mib=8 || vpk_mib=192; }
  python3 "$lib/demo_data.py" "$versions" "$vpk_mib" || { e2e_failed "making the game's versions"; return 1; }
  # The scenario lies on another disk behind a symbolic link, as players
  # short of space do it: it is patched there and the link stays.
  local elsewhere="$WINEPREFIX/drive_c/GameData"
  # A fresh installation, whatever an earlier run in the prefix left.
  { rm -rf "$game" "$elsewhere" "$patcher" "$dir/download" && mkdir -p "$game" "$dir/download" "$elsewhere" &&
    cp "$versions/old/"* "$game/" &&
    mv "$game/tavok.scb" "$elsewhere/" && ln -s "$elsewhere/tavok.scb" "$game/tavok.scb"; } ||
    { e2e_failed "installing the old version in $game"; return 1; }
  cp "$bin/tavok-patcher.exe" "$dir/download/" || { e2e_failed "copying $bin/tavok-patcher.exe"; return 1; }
  # UTF-8 with its byte order mark, which Notepad reads on any code page.
  printf '\357\273\277%s\r\n' "$line_title" >"$dir/notes.txt" || { e2e_failed "writing the release notes"; return 1; }
  wine "$bin/bdfupdate.exe" -q "$(winepath -w "$versions/old")" "$(winepath -w "$versions/new")" \
    "$(winepath -w "$dir/notes.txt")" "$(winepath -w "$patcher")" "$(winepath -w "$dir/download")" ||
    { e2e_failed "bdfupdate.exe making the update folder"; return 1; }

  # The install record; Japanese text in the window and in Wine's own boxes
  # through the IPA fonts; and the X11 driver (the tests ran on the null one).
  python3 - "$dir/setup.reg" "$dpi" "$folder" "$game_install_key\\$game_install_section" "$game_install_value" \
    <<'PY' || { e2e_failed "writing setup.reg"; return 1; }
import sys
install = "C:\\Games\\" + sys.argv[3].replace("/", "\\") + "\\"
link = "ipagp.ttf,IPAPGothic\0\0".encode("utf-16-le")
text = "\r\n".join([
    "Windows Registry Editor Version 5.00", "",
    "[HKEY_CURRENT_USER\\%s]" % sys.argv[4],
    '"%s"="%s"' % (sys.argv[5], install.replace("\\", "\\\\")), "",
    "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]",
    '"ＭＳ Ｐゴシック"="IPAPGothic"', "",
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]",
    '"Tahoma"=hex(7):' + ",".join("%02x" % b for b in link), "",
    "[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]",
    '"Graphics"=-', "",
    "[HKEY_CURRENT_USER\\Control Panel\\Desktop]",
    '"LogPixels"=dword:%08x' % int(sys.argv[2]), "", ""])
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
  wine regedit /S "$(winepath -w "$dir/setup.reg")" || { e2e_failed "regedit importing setup.reg"; return 1; }
  # The X11 driver is read when the server starts, and the registry is
  # saved when it ends: this one must end by itself first.
  wineserver -w

  start_xvfb "$dir" 800x600x24 || { e2e_failed "starting Xvfb"; return 1; }
  local display=$xvfb_display

  (cd "$patcher" && exec env DISPLAY="$display" wine tavok-patcher.exe 2>"$dir/wine.log") &
  patcher_pid=$!

  (
    export DISPLAY=$display
    set -e
    opened() { xdotool search --onlyvisible --name 'update\.txt' 2>/dev/null | head -n1 || true; }
    ended() { ! kill -0 "$patcher_pid" 2>/dev/null; }
    main=$(timeout 60 xdotool search --sync --onlyvisible --name "^${line_title}\$" | head -n1)
    if [ -n "$probe" ]; then
      wine "$probe" "$dpi" </dev/null >"$dir/probe.log" 2>&1 &
      probe_pid=$!
    fi
    sleep 1
    walk_start_update "$main" "$scale" ended
    # The run ends by opening update.txt (Wine's Notepad), or with the box
    # saying that no program opens .txt files.
    for _ in $(seq 600); do [ -n "$(walk_boxes "$main")$(opened)" ] && break; sleep 0.1; done
    [ -n "$(walk_boxes "$main")$(opened)" ] || { echo "the run did not end" >&2; exit 1; }
    sleep 1
    viewer=$(opened)
    [ -z "$viewer" ] || xdotool windowmove "$viewer" 0 460
    sleep 0.5
    import -window root "$dir/window.png"
    [ -z "$(walk_boxes "$main")" ] || walk_answer "$(walk_boxes "$main" | head -n1)" 2>/dev/null
    sleep 1
    if [ -n "$probe_pid" ] && ! wait "$probe_pid"; then
      echo "the window probe failed:" >&2
      cat "$dir/probe.log" >&2
      exit 1
    fi
    walk_exit "$main" "$scale" "$patcher_pid"
  ) || status=1

  end_patcher "$patcher_pid" || status=1
  stop_xvfb

  for name in "${game_files[@]}"; do
    if cmp -s "$game/$name" "$versions/new/$name"; then
      echo "  $name: new version"
    else
      echo "  $name: NOT the new version"
      status=1
    fi
  done
  if [ ! -L "$game/tavok.scb" ]; then
    echo "  tavok.scb: the link was replaced"
    status=1
  fi
  # Nothing of the run stays beside them (no .pth, no second name of an old version).
  local left
  left=$(cd "$game" && ls -A | grep -vxF "$(printf '%s\n' "${game_files[@]}")" || true)
  left+=$(cd "$elsewhere" && ls -A | grep -vx 'tavok\.scb' || true)
  if [ -n "$left" ]; then
    echo "  left beside the game files: $left"
    status=1
  fi
  return $status
}
