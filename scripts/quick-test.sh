#!/usr/bin/env bash
# The everyday check while working: the Release build in build/ and its
# tests, without the slow ones (killed runs, files of 4 GiB), the sanitizer
# build, the fuzzers or Windows. scripts/test.sh runs everything, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE slow
