#!/usr/bin/env bash
# The everyday check while working: the Release build in build/ and its
# tests, without the slow ones (killed runs, files of 4 GiB), the sanitizer
# build, the fuzzers or Windows. scripts/test.sh runs everything, as CI does.
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE slow
