#!/usr/bin/env bash
# Makes the downloads in dist/ from the Release builds that the tests run
# (presets "release" in build/ and "windows" in build-win/; after
# scripts/test.sh nothing is built again, only packed):
#   tavok-patcher-windows.zip        tavok-patcher.exe, bdfpatch.exe, bdfdiff.exe,
#                                    bdfupdate.exe
#                                    (static, from the mingw-w64 build) and
#                                    PUBLISHERS.txt
#   tavok-patcher-linux-x86_64.tar.gz
#                                    tavok-patcher/ with the program, bdfpatch,
#                                    bdfdiff, the Qt libraries and platform
#                                    plugins (X11 and Wayland) the program
#                                    loads (and the libraries they need that
#                                    a desktop may lack), the Japanese font
#                                    of its window with its licence in
#                                    fonts/, qt.conf, PUBLISHERS.txt and
#                                    tavok-patcher.sh (starts the program
#                                    from a file manager); every
#                                    run path is relative ($ORIGIN), so the
#                                    folder runs wherever it is unpacked
# The programs are stripped of their symbols, nothing else. The Windows
# end-to-end runs (scripts/test-windows.sh) use the zip's programs, and
# scripts/test-package.sh tests the Linux download.
#
#   scripts/package.sh [windows|linux]     (both when not given)
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/system_libraries.sh

which=${1:-both}
case $which in
  windows | linux | both) ;;
  *) echo "usage: scripts/package.sh [windows|linux]" >&2; exit 2 ;;
esac
packing() { [ "$which" = both ] || [ "$which" = "$1" ]; }

jobs=$(nproc)
dist=dist
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavok-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$dist"

if packing windows; then
  ensure_packages "${WINDOWS_PACKAGES[@]}" python3
  echo "== Windows build (up to date after the tests)"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$jobs" --target tavok-patcher bdfpatch bdfdiff bdfupdate >/dev/null

  echo "== $dist/tavok-patcher-windows.zip"
  win=$stage/windows
  mkdir -p "$win"
  for program in tavok-patcher bdfpatch bdfdiff bdfupdate; do
    x86_64-w64-mingw32-strip -o "$win/$program.exe" "build-win/bin/$program.exe"
  done
  cp scripts/lib/publishers.txt "$win/PUBLISHERS.txt"
  rm -f "$dist/tavok-patcher-windows.zip"
  (cd "$win" && python3 -m zipfile -c "$OLDPWD/$dist/tavok-patcher-windows.zip" \
    tavok-patcher.exe bdfpatch.exe bdfdiff.exe bdfupdate.exe PUBLISHERS.txt)
fi

packing linux || { ls -l "$dist"; exit 0; }

ensure_packages "${BUILD_PACKAGES[@]}" "${DOWNLOAD_PACKAGES[@]}"
echo "== Linux build (up to date after the tests)"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs" --target tavok-patcher bdfpatch bdfdiff bdfupdate >/dev/null

echo "== $dist/tavok-patcher-linux-x86_64.tar.gz"
linux=$stage/linux/tavok-patcher
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
mkdir -p "$linux/lib" "$linux/fonts" "$linux/plugins/platforms" "$linux/plugins/xcbglintegrations" \
  "$linux/plugins/wayland-graphics-integration-client" "$linux/plugins/wayland-shell-integration" \
  "$linux/plugins/wayland-decoration-client"
for program in tavok-patcher bdfpatch bdfdiff bdfupdate; do
  strip -o "$linux/$program" "build/bin/$program"
done
# The X11 platform and its GL helpers; the Wayland one (for a session
# without XWayland, or a player's QT_QPA_PLATFORM=wayland) with its GL
# helper, the shell every Wayland desktop speaks and the title bar drawn
# where the desktop draws none; and the offscreen one for running without a
# display.
cp "$qt_plugins/platforms/libqxcb.so" "$qt_plugins/platforms/libqwayland-generic.so" \
  "$qt_plugins/platforms/libqoffscreen.so" "$linux/plugins/platforms/"
cp "$qt_plugins"/xcbglintegrations/*.so "$linux/plugins/xcbglintegrations/"
cp "$qt_plugins/wayland-graphics-integration-client/libqt-plugin-wayland-egl.so" \
  "$linux/plugins/wayland-graphics-integration-client/"
cp "$qt_plugins/wayland-shell-integration/libxdg-shell.so" "$linux/plugins/wayland-shell-integration/"
cp "$qt_plugins/wayland-decoration-client/libbradient.so" "$linux/plugins/wayland-decoration-client/"

# The window's Japanese font, for desktops that have none, and its licence
# (IPA Font License, in Debian's copyright file) beside it.
ipa_files=$(dpkg-query -L fonts-ipafont-gothic)
cp "$(grep '/ipagp\.ttf$' <<<"$ipa_files")" "$linux/fonts/ipagp.ttf"
cp "$(grep '/doc/fonts-ipafont-gothic/copyright$' <<<"$ipa_files")" "$linux/fonts/IPA_Font_License.txt"

for object in "$linux/tavok-patcher" "$linux"/plugins/*/*.so; do
  ldd "$object" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }'
done | sort -u | while read -r name path; do
  system_library "$name" || cp -L "$path" "$linux/lib/$name"
done
if ldd "$linux/tavok-patcher" | grep -q 'not found'; then
  echo "package: the program needs a library that is not installed here" >&2
  exit 1
fi

# Each object finds its libraries relative to itself.
patchelf --set-rpath '$ORIGIN/lib' "$linux/tavok-patcher"
for library in "$linux"/lib/*; do
  patchelf --set-rpath '$ORIGIN' "$library"
done
for plugin in "$linux"/plugins/*/*.so; do
  patchelf --set-rpath '$ORIGIN/../../lib' "$plugin"
done
# Read from the program's folder; paths in it are relative to it.
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$linux/qt.conf"
cp scripts/lib/publishers.txt "$linux/PUBLISHERS.txt"
# For a double-click in a file manager.
install -m 755 scripts/lib/tavok-patcher.sh "$linux/tavok-patcher.sh"
tar -C "$stage/linux" --owner=0 --group=0 --numeric-owner --sort=name -czf \
  "$dist/tavok-patcher-linux-x86_64.tar.gz" tavok-patcher

ls -l "$dist"
