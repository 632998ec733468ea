#!/usr/bin/env bash
# Builds everything and runs all tests: the Release build (the one a
# publisher ships), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a minute of each fuzzer, then the Windows build
# under Wine. Warnings are errors here (never by default).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"
ensure_clang_runtimes

jobs=$(nproc)

echo "== Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build (address, undefined)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVOK_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow

echo "== fuzzers (a minute each)"
scripts/fuzz.sh 60

echo "== Windows build (mingw-w64), its tests and one end-to-end run under Wine"
scripts/test-windows.sh

echo "== downloads, and the Linux one on a system without Qt"
scripts/package.sh
scripts/test-package.sh

echo "== all tests passed"
