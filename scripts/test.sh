#!/usr/bin/env bash
# Builds everything and runs all tests: the Release build (the one a
# publisher ships), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a minute of each fuzzer, the Windows build
# under Wine with its download, then the Linux download. Warnings are errors
# here (the presets in CMakePresets.json; never by default). Each stage says
# how long it took.
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"
ensure_clang_runtimes

jobs=$(nproc)
stage_start=""
stage() {
  [ -z "$stage_start" ] || echo "   ($((SECONDS - stage_start)) s)"
  stage_start=$SECONDS
  echo "== $1"
}

stage "Release build"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
stage "tests"
ctest --test-dir build --output-on-failure -j"$jobs"

stage "sanitizer build (address, undefined)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
stage "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow

stage "fuzzers (a minute each)"
scripts/fuzz.sh 60

stage "Windows build (mingw-w64), its tests, its download and two end-to-end runs under Wine"
scripts/test-windows.sh

stage "the Linux download, on a system without Qt"
scripts/package.sh linux
scripts/test-package.sh

stage "all tests passed in $SECONDS s"
