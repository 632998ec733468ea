#!/usr/bin/env bash
# Makes the downloads in dist/:
#   tavok-patcher-windows.zip        tavok-patcher.exe, bdfpatch.exe, bdfdiff.exe
#                                    (static, from the mingw-w64 build) and
#                                    PUBLISHERS.txt
#   tavok-patcher-linux-x86_64.tar.gz
#                                    tavok-patcher/ with the program, bdfpatch,
#                                    bdfdiff, the Qt libraries and platform
#                                    plugins the program loads (and the
#                                    libraries they need that a desktop may
#                                    lack), qt.conf, PUBLISHERS.txt and
#                                    tavok-patcher.sh (starts the program
#                                    from a file manager); every
#                                    run path is relative ($ORIGIN), so the
#                                    folder runs wherever it is unpacked
# Builds in build/ and build-win/ as scripts/test.sh does (so after it this
# only packs). scripts/test-package.sh tests the Linux download.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/system_libraries.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" patchelf binutils python3

jobs=$(nproc)
dist=dist
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavok-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

echo "== Linux build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target tavok-patcher bdfpatch bdfdiff >/dev/null

echo "== Windows build"
cmake --no-warn-unused-cli -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j"$jobs" --target tavok-patcher bdfpatch bdfdiff >/dev/null

mkdir -p "$dist"

echo "== $dist/tavok-patcher-windows.zip"
win=$stage/windows
mkdir -p "$win"
for program in tavok-patcher bdfpatch bdfdiff; do
  x86_64-w64-mingw32-strip -o "$win/$program.exe" "build-win/bin/$program.exe"
done
cp scripts/lib/publishers.txt "$win/PUBLISHERS.txt"
rm -f "$dist/tavok-patcher-windows.zip"
(cd "$win" && python3 -m zipfile -c "$OLDPWD/$dist/tavok-patcher-windows.zip" \
  tavok-patcher.exe bdfpatch.exe bdfdiff.exe PUBLISHERS.txt)

echo "== $dist/tavok-patcher-linux-x86_64.tar.gz"
linux=$stage/linux/tavok-patcher
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
mkdir -p "$linux/lib" "$linux/plugins/platforms" "$linux/plugins/xcbglintegrations"
for program in tavok-patcher bdfpatch bdfdiff; do
  strip -o "$linux/$program" "build/bin/$program"
done
# The X11 platform (Wayland desktops run it through XWayland), its GL
# helpers, and the offscreen one for running without a display.
cp "$qt_plugins/platforms/libqxcb.so" "$qt_plugins/platforms/libqoffscreen.so" "$linux/plugins/platforms/"
cp "$qt_plugins"/xcbglintegrations/*.so "$linux/plugins/xcbglintegrations/"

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
