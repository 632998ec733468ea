#!/usr/bin/env bash
# Tests the Linux download as a player without Qt meets it: unpacks
# dist/tavok-patcher-linux-x86_64.tar.gz into an empty folder, hides the
# system's Qt, its plugins and every other library the package bundles from
# the loader (in a private mount namespace, where each of them is covered by
# an empty file), checks with ldd that every library the program and its
# plugins load from the package resolves inside it, and runs the program
# there on Xvfb until its window shows. Every other library must be one of
# those the package leaves to the system (scripts/lib/system_libraries.sh).
# Skips that part, saying so, where mount namespaces are refused (as in some
# containers). Then, with the bundled Qt as the program finds it:
# - the window on the system's fonts and with fontconfig limited to one
#   Latin font, whose screenshots must agree (the bundled Japanese font),
#   and once more without the bundled font, whose must not (boxes);
# - tavok-patcher.sh with a system library that cannot be loaded: the
#   dialog tool (a stand-in zenity) shows the loader's error and the log;
# - under weston's headless Wayland compositor: the window with
#   QT_QPA_PLATFORM=wayland and with no X display, and X11 still chosen
#   where DISPLAY is set (skipped, saying so, where weston cannot start).
# Then follows the README's player steps: a demo installation, the download
# unpacked into the folder with the patch files, the patcher started from
# there in a terminal, from inside its own folder, and through
# tavok-patcher.sh from another folder, as a file manager does, each run
# patching all four files.
#
#   scripts/test-package.sh [TARBALL]
#
# With TAVOK_SCREENSHOTS=FOLDER the window's screenshots are kept there.
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/system_libraries.sh
. scripts/lib/xvfb.sh
. scripts/lib/player_lines.sh

# In the namespace: DIR (holding the unpacked tavok-patcher/) and DISPLAY.
inside() {
  local dir=$1 display=$2 pkg=$1/tavok-patcher
  local qt_libs=/usr/lib/x86_64-linux-gnu
  local name file bundled
  for file in "$qt_libs"/libQt6* "$qt_libs"/qt6/plugins/*/*.so; do
    [ -e "$file" ] && mount --bind /dev/null "$file"
  done
  for bundled in "$pkg"/lib/*; do
    [ -e "$bundled" ] || continue  # an empty lib/ leaves the pattern itself
    name=${bundled##*/}
    for file in "$qt_libs/$name" "/usr/lib/$name" "/lib64/$name"; do
      [ -e "$file" ] && [ -s "$file" ] && mount --bind /dev/null "$file"
    done
  done
  if [ -s "$qt_libs/libQt6Core.so.6" ]; then
    echo "package test: the system's Qt is still visible" >&2
    return 1
  fi

  echo "  ldd: every bundled library from the package"
  local object out path bad=0
  for object in "$pkg/tavok-patcher" "$pkg"/plugins/*/*.so "$pkg"/lib/*; do
    out=$(ldd "$object" 2>&1) || { echo "  ldd failed on $object: $out" >&2; bad=1; continue; }
    if grep -q 'not found' <<<"$out"; then
      echo "  $object: $(grep 'not found' <<<"$out" | tr -s '\t ' ' ')" >&2
      bad=1
    fi
    while read -r name path; do
      if [ -e "$pkg/lib/$name" ]; then
        [ "$(realpath "$path")" = "$(realpath "$pkg/lib/$name")" ] && continue
        echo "  $object: $name resolves to $path, not inside the package" >&2
        bad=1
      elif ! system_library "$name"; then
        echo "  $object: $name comes from the system, which may lack it" >&2
        bad=1
      fi
    done < <(awk '$2 == "=>" { print $1, $3 }' <<<"$out")
  done
  [ "$(realpath "$(ldd "$pkg/tavok-patcher" | awk '$1 == "libQt6Widgets.so.6" { print $3 }')")" = \
    "$(realpath "$pkg/lib/libQt6Widgets.so.6")" ] || { echo "  no Qt from the package" >&2; bad=1; }
  [ $bad -eq 0 ] || return 1

  echo "  bdfdiff and bdfpatch"
  head -c 300000 /dev/urandom >"$dir/old"
  { head -c 1000 "$dir/old"; echo changed; tail -c +2000 "$dir/old"; } >"$dir/new"
  "$pkg/bdfdiff" "$dir/old" "$dir/new" "$dir/patch.bdf" >/dev/null
  cp "$dir/old" "$dir/target"
  "$pkg/bdfpatch" "$dir/patch.bdf" "$dir/target" >/dev/null
  cmp -s "$dir/target" "$dir/new" || { echo "  bdfpatch did not make the new file" >&2; return 1; }

  echo "  the program: an unknown argument, then its window on Xvfb"
  local status=0
  (cd "$pkg" && ./tavok-patcher --no-such-option 2>/dev/null) || status=$?
  [ $status -eq 2 ] || { echo "  an unknown argument ended with status $status, not 2" >&2; return 1; }
  game_prefix "$dir/prefix" || return 1
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"
  (
    cd "$pkg" &&
      exec env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_DEBUG_PLUGINS=1 \
        XDG_RUNTIME_DIR="$dir/runtime" ./tavok-patcher --prefix "$dir/prefix" 2>"$dir/stderr"
  ) &
  local program=$!
  # xdotool needs libraries hidden here, so the window is looked for from
  # outside; the answer comes back as a file.
  : >"$dir/started"
  while [ ! -e "$dir/seen" ] && [ ! -e "$dir/not-seen" ]; do sleep 0.1; done
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  if [ -e "$dir/not-seen" ]; then
    echo "  the window did not show; the program said:" >&2
    tail -n 30 "$dir/stderr" >&2
    return 1
  fi
  grep -qF "Wine prefix $dir/prefix (from --prefix" "$dir/stderr" ||
    { echo "  the chosen prefix was not named on standard error" >&2; return 1; }
  grep -q "$pkg/plugins/platforms/libqxcb.so" "$dir/stderr" ||
    { echo "  the X11 platform plugin did not come from the package" >&2; return 1; }
  echo "  window shown, prefix named, X11 plugin from the package"
}

# game_prefix DIR: a Wine prefix in DIR whose record names a folder holding
# the game, so the window opens on the prefix it was given (a prefix without
# the game brings up the folder dialog over it instead).
game_prefix() {
  local game=$1/drive_c/Games/タヴォク
  mkdir -p "$1/dosdevices" "$game" || return 1
  ln -sfn ../drive_c "$1/dosdevices/c:" || return 1
  printf '%s\n' 'WINE REGISTRY Version 2' '' '[Software\\Brax\\Tavok8362] 1700000000' \
    '"InstPath"="C:\\Games\\\x30bf\x30f4\x30a9\x30af\\"' >"$1/user.reg" || return 1
  : >"$game/tavok.exe" && : >"$game/tavok.scb"
}

if [ "${1:-}" = --inside ]; then
  inside "$2" "$3"
  exit
fi

. scripts/lib/packages.sh
ensure_packages "${DESKTOP_PACKAGES[@]}" "${PACKAGE_TEST_PACKAGES[@]}"
tarball=${1:-dist/tavok-patcher-linux-x86_64.tar.gz}
[ -f "$tarball" ] || { echo "package test: $tarball is missing; run scripts/package.sh" >&2; exit 1; }

# root gets a mount namespace of its own; anyone else needs a user
# namespace to hold it.
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --mount)
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavok-package-test.XXXXXX")
xvfb_pid=""
weston_pid=""
cleanup() {
  stop_xvfb
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
tar -C "$dir" -xzf "$tarball"

if ! "${namespace[@]}" true 2>/dev/null; then
  echo "== package test without Qt skipped: this system refuses mount namespaces (${namespace[*]} failed)"
else
  start_xvfb "$dir" 1024x768x24 || { echo "package test: Xvfb did not start" >&2; exit 1; }

  echo "== package test: $tarball unpacked, the system's Qt hidden"
  display=$xvfb_display
  "${namespace[@]}" bash "$(pwd)/scripts/test-package.sh" --inside "$dir" "$display" &
  inner=$!
  # Once the program is started inside, look for its window (for a minute at
  # most: a busy machine is slow, a missing window is a failure either way).
  while [ ! -e "$dir/started" ] && kill -0 "$inner" 2>/dev/null; do sleep 0.1; done
  if [ -e "$dir/started" ]; then
    if DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "^${line_title}\$" >/dev/null 2>&1; then
      : >"$dir/seen"
    else
      : >"$dir/not-seen"
    fi
  fi
  wait "$inner"
  stop_xvfb
fi

pkg=$dir/tavok-patcher
game_prefix "$dir/prefix" || exit 1
mkdir -p "$dir/runtime"
chmod 700 "$dir/runtime"
# The launcher's log goes here, not into the home of whoever runs the test.
export XDG_STATE_HOME=$dir/state

# run_until_shown NAME SCREEN ENV...: runs the unpacked program with the
# environment ENV (on top of this one) until its start-up lines are out,
# its standard error in $dir/NAME.stderr. With an X display as SCREEN ("" for
# none) it also waits for the window there and leaves its screenshot in
# $dir/NAME.png, taken once two screenshots in a row agree (the window has
# painted). Fails when the window does not show within a minute.
run_until_shown() {
  local name=$1 display=$2
  shift 2
  (cd "$dir" && exec env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$dir/runtime" \
    QT_DEBUG_PLUGINS=1 "$@" "$pkg/tavok-patcher" --prefix "$dir/prefix" 2>"$dir/$name.stderr") &
  local program=$! tries=600 window=""
  until grep -qF "Wine prefix $dir/prefix" "$dir/$name.stderr" 2>/dev/null; do
    tries=$((tries - 1))
    if [ $tries -eq 0 ] || ! kill -0 "$program" 2>/dev/null; then
      echo "  $name: the window did not show; the program said:" >&2
      grep -v '^qt.core\|^ \|^[{}]\|^$' "$dir/$name.stderr" | tail -n 20 >&2
      kill "$program" 2>/dev/null
      wait "$program" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  local status=0
  if [ -n "$display" ]; then
    window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "^${line_title}\$" | head -n1) &&
      [ -n "$window" ] || status=1
    if [ $status -eq 0 ]; then
      DISPLAY=$display import -window "$window" "$dir/$name.png" || status=1
      tries=50
      while [ $status -eq 0 ]; do
        DISPLAY=$display import -window "$window" "$dir/$name.next.png" || status=1
        [ "$(compare -metric AE "$dir/$name.png" "$dir/$name.next.png" null: 2>&1)" = 0 ] && break
        mv "$dir/$name.next.png" "$dir/$name.png"
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { echo "  $name: the window never stopped changing" >&2; status=1; }
        sleep 0.1
      done
    fi
  fi
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  [ $status -eq 0 ] || echo "  $name: no screenshot of the window" >&2
  return $status
}

# differing_pixels A B: how many pixels of the two screenshots differ.
differing_pixels() {
  compare -metric AE "$1" "$2" null: 2>&1 || true
}

echo "== package test: the window without a Japanese font on the system"
start_xvfb "$dir" 1024x768x24 || { echo "package test: Xvfb did not start" >&2; exit 1; }
# The system's configuration (hinting, antialiasing) with its fonts replaced
# by one folder of Latin fonts.
latin=$(dirname "$(dpkg-query -L fonts-dejavu-core | grep '/DejaVuSans\.ttf$')")
cat >"$dir/latin-fonts.conf" <<XML
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <reset-dirs/>
  <dir>$latin</dir>
  <cachedir>$dir/fontconfig-cache</cachedir>
</fontconfig>
XML
run_until_shown system-fonts "$xvfb_display" DISPLAY="$xvfb_display" || exit 1
latin_only=(DISPLAY="$xvfb_display" FONTCONFIG_FILE="$dir/latin-fonts.conf")
run_until_shown latin-font "$xvfb_display" "${latin_only[@]}" || exit 1
# The same without the bundled font: the window that players without a
# Japanese font saw, which the comparison must tell apart.
mv "$pkg/fonts" "$dir/fonts-aside"
run_until_shown latin-font-none-bundled "$xvfb_display" "${latin_only[@]}" || exit 1
mv "$dir/fonts-aside" "$pkg/fonts"
stop_xvfb
if [ -n "${TAVOK_SCREENSHOTS:-}" ]; then
  mkdir -p "$TAVOK_SCREENSHOTS"
  cp "$dir/latin-font.png" "$TAVOK_SCREENSHOTS/linux-no-japanese-font.png"
  cp "$dir/latin-font-none-bundled.png" "$TAVOK_SCREENSHOTS/linux-no-japanese-font-none-bundled.png"
  cp "$dir/system-fonts.png" "$TAVOK_SCREENSHOTS/linux-system-fonts.png"
fi
same=$(differing_pixels "$dir/system-fonts.png" "$dir/latin-font.png")
boxes=$(differing_pixels "$dir/system-fonts.png" "$dir/latin-font-none-bundled.png")
echo "  pixels that differ from the window on the system's fonts: $same with the bundled font, $boxes without"
# The system's Japanese font is the same IPA P Gothic (the build installs
# fonts-ipafont-gothic), so the two should agree to the pixel; a handful may
# differ where a system renders otherwise. Boxes instead of letters change
# thousands.
if ! [ "$same" -le 200 ] || ! [ "$boxes" -ge 2000 ]; then
  echo "package test: without a Japanese font on the system the window does not read as with one" >&2
  exit 1
fi

echo "== package test: tavok-patcher.sh with a system library that cannot be loaded"
# The loader takes the empty libEGL.so.1 first and gives up, as on a desktop
# that lacks it; the stand-in zenity records what it was asked to show. The
# folder's name, which the loader's error repeats, is shaped to run a
# command or pass an option wherever the launcher let the text loose.
unloadable="$dir/lib \$(touch injected) --title=injected \`touch injected\`"
mkdir -p "$unloadable" "$dir/dialog"
: >"$unloadable/libEGL.so.1"
cat >"$dir/dialog/zenity" <<SH
#!/bin/sh
{ echo "\$#"; for arg; do printf '%s\n' "\$arg"; done; } >'$dir/zenity.args'
SH
chmod +x "$dir/dialog/zenity"
status=0
(cd "$dir" && exec env LD_LIBRARY_PATH="$unloadable" PATH="$dir/dialog:$PATH" \
  "$pkg/tavok-patcher.sh" 2>/dev/null) || status=$?
log=$XDG_STATE_HOME/tavok-patcher/tavok-patcher.log
[ $status -ne 0 ] || { echo "package test: the failed start ended with status 0" >&2; exit 1; }
grep -qF "$unloadable/libEGL.so.1" "$log" || { echo "package test: the loader's error is not in $log" >&2; exit 1; }
{
  [ "$(head -n1 "$dir/zenity.args")" = 4 ] &&
    grep -qx -- --error "$dir/zenity.args" &&
    grep -qF "error while loading shared libraries: $unloadable/libEGL.so.1" "$dir/zenity.args" &&
    grep -qF "Log: $log" "$dir/zenity.args"
} || {
  echo "package test: zenity was not asked to show the error and the log alone; it got:" >&2
  cat "$dir/zenity.args" >&2 2>/dev/null
  exit 1
}
if [ -n "$(find "$dir" -maxdepth 2 -name injected)" ]; then
  echo "package test: text from the log ran as a command" >&2
  exit 1
fi
echo "  exit status $status, the error in the log and in zenity's box"

echo "== package test: under Wayland (weston, headless)"
wayland_runtime=$dir/wayland-runtime
mkdir -p "$wayland_runtime"
chmod 700 "$wayland_runtime"
XDG_RUNTIME_DIR=$wayland_runtime weston --backend=headless-backend.so --socket=tavok-test --idle-time=0 \
  >"$dir/weston.log" 2>&1 &
weston_pid=$!
tries=300
while [ ! -S "$wayland_runtime/tavok-test" ] && kill -0 "$weston_pid" 2>/dev/null && [ $tries -gt 0 ]; do
  tries=$((tries - 1))
  sleep 0.1
done
if [ ! -S "$wayland_runtime/tavok-test" ]; then
  echo "== package test under Wayland skipped: weston did not start; its log:"
  tail -n 5 "$dir/weston.log"
else
  wayland=(XDG_RUNTIME_DIR="$wayland_runtime" WAYLAND_DISPLAY=tavok-test)
  start_xvfb "$dir" 1024x768x24 || { echo "package test: Xvfb did not start" >&2; exit 1; }
  for run in named no-x-display x-display; do
    # The player's QT_QPA_PLATFORM wins over an X display; without one,
    # Wayland serves; with one, X11 stays the choice (the window shows there).
    case $run in
      named) screen="" env_args=(QT_QPA_PLATFORM=wayland DISPLAY="$xvfb_display") plugin=libqwayland-generic ;;
      no-x-display) screen="" env_args=() plugin=libqwayland-generic ;;
      x-display) screen=$xvfb_display env_args=(DISPLAY="$xvfb_display") plugin=libqxcb ;;
    esac
    run_until_shown "wayland-$run" "$screen" "${wayland[@]}" "${env_args[@]}" || exit 1
    grep -q "$pkg/plugins/platforms/$plugin.so\" loaded library" "$dir/wayland-$run.stderr" || {
      echo "package test: $plugin.so from the package was not the platform ($run)" >&2
      exit 1
    }
    echo "  $run: window shown on $plugin"
  done
  stop_xvfb
  kill "$weston_pid" 2>/dev/null
  wait "$weston_pid" 2>/dev/null
  weston_pid=""
fi

# The README's steps followed literally: the download unpacked into the
# folder with the patch files, the patcher started from there in a terminal,
# from inside its own folder (a terminal there, or a file manager starting
# the program file), and by a double-click on tavok-patcher.sh, which a file
# manager starts from a folder of its own.
. scripts/lib/demo_installation.sh
for way in terminal own-folder double-click; do
  demo=$dir/demo-$way
  case $way in
    terminal) play_args=(program=./tavok-patcher/tavok-patcher) ;;
    own-folder) play_args=(program=./tavok-patcher from="$demo/patcher/tavok-patcher") ;;
    double-click) play_args=(program="$demo/patcher/tavok-patcher/tavok-patcher.sh" from="$demo/elsewhere") ;;
  esac
  echo "== package test: the download unpacked beside the patch files, started by ${play_args[0]#program=}"
  make_demo_installation "$demo" "$dir/tavok-patcher" 1 >/dev/null
  rm "$demo/patcher/tavok-patcher"
  tar -C "$demo/patcher" -xzf "$tarball"
  mkdir -p "$demo/elsewhere"
  play_patcher_headless "$demo" "${play_args[@]}" || { echo "package test: the patcher did not finish" >&2; exit 1; }
  check_demo_installation "$demo" || { echo "package test: not every game file was patched" >&2; exit 1; }
  case $way in
    own-folder) notes=$demo/patcher/update.txt ;;
    *) notes=update.txt ;;
  esac
  [ "$(cat "$demo/opened.txt")" = "$notes" ] || { echo "package test: $notes was not opened" >&2; exit 1; }
done
grep -qF "$line_finished" "$XDG_STATE_HOME/tavok-patcher/tavok-patcher.log" ||
  { echo "package test: tavok-patcher.sh kept no log of the run" >&2; exit 1; }
echo "== package test passed"
