#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each fuzz/*_fuzzer.cpp for the given
# number of seconds (default 60), starting from its seeds in
# fuzz/corpus/<name>/ (and its dictionary fuzz/<name>.dict when there is
# one). Then the encode fuzzer, whose patch maker runs on several threads, is
# built with ThreadSanitizer in build-fuzz-tsan and replays its seeds and
# every input the run above kept. Fails on any finding; the input that
# caused it is kept in build-fuzz/findings/ (under ThreadSanitizer, the
# output names the input).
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
  # New inputs go to a corpus of this run's own, so the committed seeds stay
  # as they are.
  found=build-fuzz/new-inputs/$name
  rm -rf "$found" && mkdir -p "$found"
  # The encode fuzzer makes and checks a patch of up to 2 MiB twice per input,
  # which under the sanitizers takes seconds where a release build takes a
  # fraction of one: it has more time before an input counts as hanging.
  timeout=10
  [ "$name" = encode ] && timeout=30
  args=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="build-fuzz/findings/$name-")
  # A fuzz/<name>.dict lists tokens of the input's syntax.
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  echo "== $name: ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" "${args[@]}" "$found" $( [ -d "$seeds" ] && echo "$seeds" ) || status=$?
  if [ $status -ne 0 ]; then
    echo "fuzz: $name found a fault (exit $status); see build-fuzz/findings/" >&2
    exit 1
  fi
done

# ThreadSanitizer cannot steer libFuzzer (its build has no coverage), so it
# replays what the run above found: each file given is run once.
cmake --preset fuzz-tsan >/dev/null
cmake --build --preset fuzz-tsan -j"$(nproc)" --target encode_fuzzer
inputs=(fuzz/corpus/encode/* build-fuzz/new-inputs/encode/*)
echo "== encode under ThreadSanitizer: ${#inputs[@]} inputs"
status=0
TSAN_OPTIONS=halt_on_error=1 build-fuzz-tsan/fuzz/encode_fuzzer -timeout=60 "${inputs[@]}" \
  >build-fuzz/findings/encode-tsan.log 2>&1 || status=$?
if [ $status -ne 0 ]; then
  grep -E "^Running:|ThreadSanitizer|SUMMARY" build-fuzz/findings/encode-tsan.log | tail -n 20 >&2
  echo "fuzz: encode under ThreadSanitizer found a fault (exit $status); see build-fuzz/findings/encode-tsan.log" >&2
  exit 1
fi
echo "== fuzzers found nothing"
