#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each fuzz/*_fuzzer.cpp for the given
# number of seconds (default 60), starting from its seeds in
# fuzz/corpus/<name>/ (and its dictionary fuzz/<name>.dict when there is
# one). Fails on any finding; the input that caused it is
# kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [seconds]
. "$(dirname "$0")/lib/strict.sh"
cd "$(dirname "$0")/.."
seconds=${1:-60}

. scripts/lib/packages.sh
ensure_packages cmake make libgtest-dev libxxhash-dev libyaml-dev nlohmann-json3-dev
ensure_clang_runtimes

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzzers

mkdir -p build-fuzz/findings
shopt -s nullglob
fuzzers=(build-fuzz/fuzz/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz: no fuzzers were built" >&2
  exit 1
fi
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  seeds=fuzz/corpus/$name
  # New inputs go to a scratch corpus, so the committed seeds stay as they are.
  work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name.XXXXXX")
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="build-fuzz/findings/$name-")
  # A fuzz/<name>.dict lists tokens of the input's syntax.
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  echo "== $name: ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" "${args[@]}" "$work" $( [ -d "$seeds" ] && echo "$seeds" ) || status=$?
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    echo "fuzz: $name found a fault (exit $status); see build-fuzz/findings/" >&2
    exit 1
  fi
done
echo "== fuzzers found nothing"
