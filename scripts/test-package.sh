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
# containers). Then follows the README's player steps: a demo installation,
# the download unpacked into the folder with the patch files, the patcher
# started from there in a terminal and through tavok-patcher.sh from another
# folder, as a file manager does, each run patching all four files.
#
#   scripts/test-package.sh [TARBALL]
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/system_libraries.sh
. scripts/lib/xvfb.sh
title='『タヴォク』修正プログラム'

# In the namespace: DIR (holding the unpacked tavok-patcher/) and DISPLAY.
inside() {
  local dir=$1 display=$2 pkg=$1/tavok-patcher
  local qt_libs=/usr/lib/x86_64-linux-gnu
  local name file
  for file in "$qt_libs"/libQt6* "$qt_libs"/qt6/plugins/*/*.so; do
    [ -e "$file" ] && mount --bind /dev/null "$file"
  done
  for name in $(ls "$pkg/lib"); do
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
  mkdir -p "$dir/prefix" "$dir/runtime"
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
cleanup() {
  stop_xvfb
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
    if DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "^${title}\$" >/dev/null 2>&1; then
      : >"$dir/seen"
    else
      : >"$dir/not-seen"
    fi
  fi
  wait "$inner"
  stop_xvfb
fi

# The README's steps followed literally: the download unpacked into the
# folder with the patch files, the patcher started from there in a terminal,
# and by a double-click on tavok-patcher.sh, which a file manager starts from
# a folder of its own.
. scripts/lib/demo_installation.sh
for way in terminal double-click; do
  demo=$dir/demo-$way
  case $way in
    terminal) play_args=(program=./tavok-patcher/tavok-patcher) ;;
    double-click) play_args=(program="$demo/patcher/tavok-patcher/tavok-patcher.sh" from="$demo/elsewhere") ;;
  esac
  echo "== package test: the download unpacked beside the patch files, started by ${play_args[0]#program=}"
  make_demo_installation "$demo" "$dir/tavok-patcher" 1 >/dev/null
  rm "$demo/patcher/tavok-patcher"
  tar -C "$demo/patcher" -xzf "$tarball"
  mkdir -p "$demo/elsewhere"
  play_patcher_headless "$demo" "${play_args[@]}" || { echo "package test: the patcher did not finish" >&2; exit 1; }
  check_demo_installation "$demo" || { echo "package test: not every game file was patched" >&2; exit 1; }
  [ "$(cat "$demo/opened.txt")" = update.txt ] || { echo "package test: update.txt was not opened" >&2; exit 1; }
done
echo "== package test passed"
