#!/usr/bin/env bash
# Benchmark of making and applying patches, run by hand (not in CI).
#
#   bench/run.sh [runs]     (applies are timed `runs` times, 10 by default;
#                            making a patch 3 times)
#
# Generates three file pairs with a fixed seed in a scratch folder under
# $TMPDIR (about 3 GiB, removed afterwards), makes each patch with bdfdiff and
# with `xdelta3 -e -s`, and times each apply including the flush of the result
# to disk, with the old file in the page cache: bdfpatch, the floor
# `dd conv=fsync` (the same bytes read and written), `xdelta3 -d` + sync and
# `rdiff patch` + sync. Prints one table of patch sizes, median times, ratios
# to the floor and peak memory, then the goals. The row "unchecked" is
# bdfpatch with the patch's version record blanked out (no target or output
# hashing); "gathered" is the decoder with its records gathered into 1 MiB
# writes, for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-10}
make_runs=3
seed=20240611

. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" xdelta3 rdiff hyperfine time

echo "== building bdfdiff (and bdfpatch when present)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(--target bdfdiff)
[ -f tools/bdfpatch/CMakeLists.txt ] && targets+=(--target bdfpatch)
cmake --build build -j2 "${targets[@]}" >/dev/null

scratch=${TMPDIR:-/tmp}
need=$((3 * 1024 * 1024 * 1024))
avail=$(df --output=avail -B1 "$scratch" | tail -1)
if [ "$avail" -lt "$need" ]; then
  echo "bench: $scratch has $((avail >> 20)) MiB free, needs $((need >> 20)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$scratch/tavok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++20 -o "$work/make_pairs" bench/make_pairs.cpp
bdfdiff=$root/build/bin/bdfdiff
g++ -O2 -std=c++20 -Isrc -o "$work/apply_stand_in" bench/apply_stand_in.cpp src/patch/bdf1.cpp \
  src/patch/decode.cpp
if [ -x build/bin/bdfpatch ]; then
  apply_name=bdfpatch
  apply_cmd() { echo "'$root/build/bin/bdfpatch' '$1' '$work/target' >/dev/null"; }
  apply_prep() { echo "cp '$2' '$work/target' && rm -f '$work/target.pth' && sync"; }
  apply_out=$work/target
else
  # Until bdfpatch exists: the same decoder with a file chunk source and an
  # fsync'd file output.
  apply_name=stand-in
  apply_cmd() { echo "'$work/apply_stand_in' '$1' '$2' '$work/out'"; }
  apply_prep() { echo "cat '$2' >/dev/null && rm -f '$work/out' && sync"; }
  apply_out=$work/out
fi

echo "== generating pairs (seed $seed)" >&2
"$work/make_pairs" "$work" "$seed"
cp_old() { case $1 in a|b) echo "$work/a.old" ;; c) echo "$work/c.old" ;; esac; }
cp_new() { case $1 in a) echo "$work/a.new" ;; b) echo "$work/b.new" ;; c) echo "$work/c.new" ;; esac; }

# median_of RUNS NAME PREPARE COMMAND: the median wall time in seconds.
median_of() {
  local csv=$work/hf.csv
  hyperfine --style none --runs "$1" --warmup 1 --prepare "$3" --export-csv "$csv" -n "$2" "$4" >/dev/null
  awk -F, 'NR == 2 { printf "%.3f", $4 }' "$csv"
}

# peak_rss COMMAND: the peak resident size in KiB of one run.
peak_rss() {
  local out=$work/rss
  /usr/bin/time -f %M -o "$out" sh -c "$1" >/dev/null
  cat "$out"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

rows=()
makes=()
goals=()
check() { goals+=("$(printf '%-4s %s' "$([ "$1" = 1 ] && echo ok || echo MISS)" "$2")"); }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }

for p in a b c; do
  old=$(cp_old $p)
  new=$(cp_new $p)
  echo "== pair $p: making patches" >&2
  bdf=$work/$p.bdf xd3=$work/$p.xd3 rd=$work/$p.rdiff
  cat "$old" "$new" >/dev/null
  t_diff=$(median_of $make_runs bdfdiff "rm -f '$bdf'" "'$bdfdiff' '$old' '$new' '$bdf'")
  m_diff=$(peak_rss "'$bdfdiff' '$old' '$new' '$bdf'")
  t_xenc=$(median_of $make_runs xdelta3-e "rm -f '$xd3'" "xdelta3 -e -f -s '$old' '$new' '$xd3'")
  m_xenc=$(peak_rss "xdelta3 -e -f -s '$old' '$new' '$xd3'")
  rdiff signature "$old" "$work/$p.sig"
  rdiff delta "$work/$p.sig" "$new" "$rd"
  s_bdf=$(stat -c %s "$bdf") s_xd3=$(stat -c %s "$xd3") s_rd=$(stat -c %s "$rd")
  makes+=("$(printf '%-4s %10s %9s %10s %10s %9s %10s %7s' $p "$(mib "$s_bdf")" "$t_diff" \
    "$((m_diff / 1024))" "$(mib "$s_xd3")" "$t_xenc" "$((m_xenc / 1024))" "$(ratio "$s_bdf" "$s_xd3")")")

  echo "== pair $p: applying" >&2
  cached="cat '$old' >/dev/null && rm -f '$work/out' && sync"
  t_floor=$(median_of $runs floor "$cached" "dd if='$old' of='$work/out' bs=1M conv=fsync status=none")
  t_bdf=$(median_of $runs "$apply_name" "$(apply_prep "$bdf" "$old")" "$(apply_cmd "$bdf" "$old")")
  eval "$(apply_prep "$bdf" "$old")"
  m_bdf=$(peak_rss "$(apply_cmd "$bdf" "$old")")
  cmp -s "$apply_out" "$new" || { echo "bench: $apply_name gave a wrong file for pair $p" >&2; exit 1; }
  # The same patch without its version record: what the target and output
  # checks cost.
  bdf0=$work/$p.norecord.bdf
  cp "$bdf" "$bdf0"
  head -c 148 /dev/zero | dd of="$bdf0" bs=1 seek=8 conv=notrunc status=none
  t_bdf0=$(median_of $runs unchecked "$(apply_prep "$bdf0" "$old")" "$(apply_cmd "$bdf0" "$old")")
  t_gather=$(median_of $runs gathered "$cached" "'$work/apply_stand_in' --gather '$bdf' '$old' '$work/out'")
  m_gather=$(peak_rss "'$work/apply_stand_in' --gather '$bdf' '$old' '$work/out'")
  cmp -s "$work/out" "$new" || { echo "bench: the gathered decoder gave a wrong file for pair $p" >&2; exit 1; }
  t_xd=$(median_of $runs xdelta3-d "$cached" "xdelta3 -d -f -s '$old' '$xd3' '$work/out' && sync '$work/out'")
  m_xd=$(peak_rss "xdelta3 -d -f -s '$old' '$xd3' '$work/out'")
  cmp -s "$work/out" "$new" || { echo "bench: xdelta3 gave a wrong file for pair $p" >&2; exit 1; }
  t_rd=$(median_of $runs rdiff "$cached" "rdiff -f patch '$old' '$rd' '$work/out' && sync '$work/out'")
  m_rd=$(peak_rss "rdiff -f patch '$old' '$rd' '$work/out'")
  cmp -s "$work/out" "$new" || { echo "bench: rdiff gave a wrong file for pair $p" >&2; exit 1; }

  row() { rows+=("$(printf '%-4s %-9s %10s %9s %7s %9s' $p "$1" "$2" "$3" "$(ratio "$3" "$t_floor")" "$(mib $(($4 * 1024)))")"); }
  rows+=("$(printf '%-4s %-9s %10s %9s %7s %9s' $p floor - "$t_floor" 1.00 -)")
  row "$apply_name" "$(mib "$s_bdf")" "$t_bdf" "$m_bdf"
  rows+=("$(printf '%-4s %-9s %10s %9s %7s %9s' $p unchecked "$(mib "$s_bdf")" "$t_bdf0" "$(ratio "$t_bdf0" "$t_floor")" -)")
  row gathered "$(mib "$s_bdf")" "$t_gather" "$m_gather"
  row xdelta3 "$(mib "$s_xd3")" "$t_xd" "$m_xd"
  row rdiff "$(mib "$s_rd")" "$t_rd" "$m_rd"

  limit=$([ $p = c ] && echo 2.0 || echo 1.3)
  check "$(le "$(ratio "$t_bdf" "$t_floor")" "$limit")" "pair $p: $apply_name within ${limit}x the floor ($(ratio "$t_bdf" "$t_floor")x)"
  check "$(le "$(ratio "$t_bdf" "$t_bdf0")" 1.05)" \
    "pair $p: the version checks cost at most 5% ($apply_name $t_bdf s, unchecked $t_bdf0 s: $(ratio "$t_bdf" "$t_bdf0")x)"
  check "$(le "$t_bdf" "$(awk -v a="$t_xd" -v b="$t_rd" 'BEGIN { print (a < b ? a : b) }')")" \
    "pair $p: $apply_name faster than xdelta3 ($t_xd s) and rdiff ($t_rd s): $t_bdf s"
  check "$(le $((m_bdf * 1024)) $((s_bdf + 8 * 1048576)))" \
    "pair $p: $apply_name peak memory $(mib $((m_bdf * 1024))) MiB <= patch + 8 MiB ($(mib $((s_bdf + 8 * 1048576))) MiB)"
  if [ $p != c ]; then
    check "$(le "$t_diff" "$t_xenc")" "pair $p: bdfdiff no slower than xdelta3 -e ($t_diff s vs $t_xenc s)"
    check "$(le "$s_bdf" "$(awk -v x="$s_xd3" 'BEGIN { print 1.5 * x }')")" \
      "pair $p: bdfdiff patch within 1.5x of xdelta3's ($(ratio "$s_bdf" "$s_xd3")x)"
  fi
  rm -f "$work/out" "$work/target" "$work/$p.sig" "$bdf0"
done

echo
echo "Applying (median of $runs runs, old file in the page cache, result flushed to disk)"
printf '%-4s %-9s %10s %9s %7s %9s\n' pair tool "patch MiB" "time s" "x floor" "RSS MiB"
printf '%s\n' "${rows[@]}"
echo
echo "Making patches (median of $make_runs runs)"
printf '%-4s %10s %9s %10s %10s %9s %10s %7s\n' pair "bdfdiff" "time s" "RSS MiB" "xdelta3" "time s" \
  "RSS MiB" "size x"
printf '%s\n' "${makes[@]}"
echo
echo "Goals"
printf '%s\n' "${goals[@]}"
