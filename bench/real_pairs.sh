#!/usr/bin/env bash
# Patch sizes and times on consecutive releases of real programs, run by hand
# (not in CI: it fetches packages from the npm registry and takes minutes).
#
#   bench/real_pairs.sh [--big]
#
# bdfdiff runs on one thread, on two and on every core (the wall times, and
# the CPU time of one and two); the patch must be the same at each. With
# BDFDIFF_BEFORE naming another bdfdiff (an earlier build), its patch sizes
# are shown beside and each patch must be no larger than that one's.
#
# Each patch is measured against the smallest patch the format allows, as
# the exact tool bdf1_optimal computes it (a suffix array over each chunk and
# an exact dynamic program over the record costs): for the patch's own block
# ends, and for the plain grid of 1 MiB blocks. BDF1_OPTIMAL names the tool,
# its source (.cpp, built here into build-bench; needs libdivsufsort) or a
# built program; by default the source beside this repository's folder,
# ../shared/tools/bdf1_optimal.cpp. Without it those columns show "-".
#
# Each pair is made with bdfdiff and with the standard tools:
#   same rule   xdelta3 -9 -S none once per 1 MiB block of NEW, with OLD's
#               chunk k as the only source of block k (what a copy/insert
#               encoder reaches under bdf1's rule without moving blocks)
#   -S none     xdelta3 -9 -S none over the whole files (copies and inserted
#               bytes only, no compression: the class of encoding bdf1 is),
#               timed
#   xdelta3 -9  with its own compression, timed
#   zstd        zstd -19 --long=27 --patch-from
# and each patch gzip -9'd too. Prints two tables (sizes, then times against
# the optimum and xdelta3), then the goals.
# --big adds a pair of 4 GiB files (made here, about 8 GiB of disk) to show
# bdfdiff's peak memory.
#
# The speed-ups over one thread are judged on the pairs of 50 MiB or more from
# ROUNDS (default 5) rounds of xdelta3 -9 -S none, one thread, two and
# eight threads run one after another: on a shared machine the speed of a
# core drifts by 10-20 % from one minute to the next, which one run of each
# would read as scaling. Each round gives its own ratios; the goal takes
# their median, and the range is shown beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
big=0
[ "${1:-}" = --big ] && big=1

. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" xdelta3 zstd gzip time libdivsufsort-dev
# npm comes with Debian's nodejs on some releases and as its own package on others.
command -v npm >/dev/null || ensure_packages npm

echo "== building bdfdiff and bdfpatch" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target bdfdiff bdfpatch make_big_pair >/dev/null
bdfdiff=$root/build-bench/bin/bdfdiff
bdfpatch=$root/build-bench/bin/bdfpatch
cores=$(nproc)

optimal=${BDF1_OPTIMAL:-$root/../shared/tools/bdf1_optimal.cpp}
case $optimal in
  *.cpp)
    if [ -f "$optimal" ]; then
      g++ -O2 -std=c++17 "$optimal" -ldivsufsort -o "$root/build-bench/bdf1_optimal"
      optimal=$root/build-bench/bdf1_optimal
    else
      optimal=
    fi
    ;;
  *) [ -x "$optimal" ] || optimal= ;;
esac
[ -n "$optimal" ] || echo "bench: no bdf1_optimal (BDF1_OPTIMAL): the optimum columns are left out" >&2

# Packages are kept between runs; the work folder is not.
cache=${TMPDIR:-/tmp}/tavok-real-pairs
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavok-real.XXXXXX")
trap 'rm -rf "$work"' EXIT

# file_of PACKAGE PATH: PATH inside the npm package PACKAGE (NAME@VERSION), fetched
# once.
file_of() {
  local dir=$cache/$(echo "$1" | tr '/@' '__')
  if [ ! -d "$dir/package" ]; then
    mkdir -p "$dir"
    (cd "$dir" && npm pack --silent "$1" >/dev/null && tar -xzf ./*.tgz && rm -f ./*.tgz)
  fi
  echo "$dir/package/$2"
}

# name | old package | new package | path in both (or OLD-PATH:NEW-PATH) | kind (program, library, text, none)
pairs=(
  "esbuild|@esbuild/linux-x64@0.28.1|@esbuild/linux-x64@0.28.2|bin/esbuild|program"
  "esbuild.exe|@esbuild/win32-x64@0.28.1|@esbuild/win32-x64@0.28.2|esbuild.exe|program"
  "esbuild.wasm|esbuild-wasm@0.28.1|esbuild-wasm@0.28.2|esbuild.wasm|program"
  "biome|@biomejs/cli-linux-x64@2.6.10|@biomejs/cli-linux-x64@2.6.11|biome|program"
  "biome.exe|@biomejs/cli-win32-x64@2.6.10|@biomejs/cli-win32-x64@2.6.11|biome.exe|program"
  "swc|@swc/core-linux-x64-gnu@1.16.21|@swc/core-linux-x64-gnu@1.16.22|swc.linux-x64-gnu.node|program"
  "lightningcss|lightningcss-linux-x64-gnu@1.32.0|lightningcss-linux-x64-gnu@1.33.0|lightningcss.linux-x64-gnu.node|library"
  "libvips|@img/sharp-libvips-linux-x64@1.3.4|@img/sharp-libvips-linux-x64@1.3.5|lib/libvips-cpp.so.8.18.7:lib/libvips-cpp.so.8.18.8|library"
  "typescript|typescript@6.0.2|typescript@6.0.3|lib/typescript.js|text"
)

size() { stat -c %s "$1"; }
gz() { gzip -9c "$1" | wc -c; }
mb() { awk -v b="$1" 'BEGIN { printf "%.3f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# median_range NUMBERS...: "median (lowest-highest)".
median_range() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
rounds=${ROUNDS:-5}
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }

# timed OUT COMMAND...: runs it, leaves "wall-seconds cpu-seconds peak-KiB"
# in OUT. The CPU time is what compares fairly on a machine shared with
# other work.
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out" >"$out.sum" && mv "$out.sum" "$out"
}

# same_rule OLD NEW PATCHES: xdelta3 per 1 MiB block of NEW against OLD's
# chunk k alone; the block patches go one after another into PATCHES.
same_rule() {
  local d=$work/blocks
  rm -rf "$d" && mkdir -p "$d"
  split -b 1M -a 5 -d "$1" "$d/old."
  split -b 1M -a 5 -d "$2" "$d/new."
  : >"$3"
  : >"$d/empty"
  for block in "$d"/new.*; do
    local k=${block##*.} source
    source=$d/old.$k
    [ -f "$source" ] || source=$d/empty
    xdelta3 -9 -S none -e -f -s "$source" "$block" "$d/patch"
    cat "$d/patch" >>"$3"
  done
}

rows=()
time_rows=()
goals=()
check() { goals+=("$(printf '%-4s %s' "$([ "$1" = 1 ] && echo ok || echo MISS)" "$2")"); }

# run_pair NAME KIND OLD NEW
run_pair() {
  local name=$1 kind=$2 old=$3 new=$4
  echo "== $name" >&2
  local bdf=$work/$name.bdf
  cat "$old" "$new" >/dev/null
  timed "$work/t" "$bdfdiff" -q --threads 1 "$old" "$new" "$bdf.one"
  read -r t_one c_one _ <"$work/t"
  timed "$work/t" "$bdfdiff" -q --threads 2 "$old" "$new" "$bdf"
  read -r t_bdf c_bdf m_bdf <"$work/t"
  timed "$work/t" "$bdfdiff" -q --threads "$cores" "$old" "$new" "$bdf.all"
  read -r t_all _ m_all <"$work/t"
  for other in "$bdf.one" "$bdf.all"; do
    cmp -s "$bdf" "$other" || { echo "bench: $name: the patch differs with the number of threads" >&2; exit 1; }
  done
  local s_before=-
  if [ -n "${BDFDIFF_BEFORE:-}" ]; then
    "$BDFDIFF_BEFORE" -q "$old" "$new" "$work/$name.before"
    s_before=$(size "$work/$name.before")
  fi
  # The patch must apply through bdfpatch to exactly NEW.
  cp "$old" "$work/target"
  "$bdfpatch" "$bdf" "$work/target" >/dev/null
  cmp -s "$work/target" "$new" || { echo "bench: bdfpatch did not rebuild $name" >&2; exit 1; }
  rm -f "$work/target"

  local rule=$work/$name.rule whole=$work/$name.whole xd9=$work/$name.xd9 zst=$work/$name.zst
  same_rule "$old" "$new" "$rule"
  timed "$work/t" xdelta3 -9 -S none -e -f -s "$old" "$new" "$whole"
  read -r t_whole _ <"$work/t"
  timed "$work/t" xdelta3 -9 -e -f -s "$old" "$new" "$xd9"
  read -r t_xd9 c_xd9 _ <"$work/t"
  zstd -q -19 --long=27 -f --patch-from="$old" "$new" -o "$zst" 2>/dev/null

  local s_bdf s_rule s_whole s_xd9 s_zst
  s_bdf=$(size "$bdf") s_rule=$(size "$rule") s_whole=$(size "$whole") s_xd9=$(size "$xd9") s_zst=$(size "$zst")
  # The smallest patches the format allows: for this patch's block ends and
  # for the plain 1 MiB grid.
  local o_own=- o_grid=-
  if [ -n "$optimal" ]; then
    "$optimal" --threads "$cores" "$old" "$new" "$bdf" >"$work/optimal"
    o_own=$(sed -n "s/^optimum for the patch's splits: \([0-9]*\) bytes.*/\1/p" "$work/optimal")
    o_grid=$(sed -n 's/^aligned optimum: \([0-9]*\) bytes.*/\1/p' "$work/optimal")
    grep -q '^patch decodes to NEW: yes' "$work/optimal" ||
      { echo "bench: bdf1_optimal does not read $name's patch as NEW" >&2; exit 1; }
  fi
  time_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s | %s |' \
    "$name" "$(mb "$(size "$new")")" "$(mb "$s_bdf")" \
    "$([ "$o_own" = - ] && echo - || echo "$(mb "$o_own") (x$(awk -v a="$s_bdf" -v b="$o_own" 'BEGIN { printf "%.4f", a / b }'))")" \
    "$([ "$o_grid" = - ] && echo - || echo "$(mb "$o_grid") (x$(awk -v a="$s_bdf" -v b="$o_grid" 'BEGIN { printf "%.4f", a / b }'))")" \
    "$t_one" "$t_bdf ($(ratio "$t_one" "$t_bdf")x)" "$t_all ($(ratio "$t_one" "$t_all")x)" "$((m_all / 1024))" \
    "$t_whole" "$t_xd9" "$(ratio "$t_one" "$t_whole")" "$(ratio "$t_bdf" "$t_whole")" "$(ratio "$t_all" "$t_whole")")")
  local g_bdf g_rule g_whole g_xd9 g_zst
  g_bdf=$(gz "$bdf") g_rule=$(gz "$rule") g_whole=$(gz "$whole") g_xd9=$(gz "$xd9") g_zst=$(gz "$zst")
  rows+=("$(printf '| %s | %s | %s | %s | %s / %s | %s / %s | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s |' \
    "$name" "$(mb "$(size "$new")")" "$([ "$s_before" = - ] && echo - || mb "$s_before")" "$(mb "$s_bdf")" \
    "$t_one" "$c_one" "$t_bdf" "$c_bdf" "$((m_bdf / 1024))" "$(mb "$g_bdf")" \
    "$(mb "$s_rule")" "$(mb "$g_rule")" "$(mb "$s_whole")" "$(mb "$g_whole")" \
    "$(mb "$s_xd9")" "$(mb "$g_xd9")" "$t_xd9" "$c_xd9" "$(mb "$s_zst")" "$(mb "$g_zst")")")

  if [ "$o_own" != - ]; then
    check "$(le "$s_bdf" "$(awk -v o="$o_own" 'BEGIN { print 1.01 * o }')")" \
      "$name: at most 1.01x the optimum for its own block ends ($(ratio "$s_bdf" "$o_own")x: $s_bdf vs $o_own bytes)"
    check "$(le "$s_bdf" "$o_grid")" "$name: no larger than the optimum on the plain 1 MiB grid ($s_bdf vs $o_grid bytes)"
  fi
  # Times mean something only on files of tens of MiB.
  if [ "$(size "$new")" -ge $((50 * 1024 * 1024)) ]; then
    local two=() eight=() against_whole=() r t1 t2 t8 tw
    for ((r = 0; r < rounds; ++r)); do
      timed "$work/t" xdelta3 -9 -S none -e -f -s "$old" "$new" "$whole.round"
      read -r tw _ <"$work/t"
      timed "$work/t" "$bdfdiff" -q --threads 1 "$old" "$new" "$bdf.one"
      read -r t1 _ <"$work/t"
      against_whole+=("$(ratio "$t1" "$tw")")
      timed "$work/t" "$bdfdiff" -q --threads 2 "$old" "$new" "$bdf.two"
      read -r t2 _ <"$work/t"
      two+=("$(ratio "$t1" "$t2")")
      local made=("$bdf.one" "$bdf.two")
      if [ "$cores" -ge 8 ]; then
        timed "$work/t" "$bdfdiff" -q --threads 8 "$old" "$new" "$bdf.eight"
        read -r t8 _ <"$work/t"
        eight+=("$(ratio "$t1" "$t8")")
        made+=("$bdf.eight")
      fi
      for other in "${made[@]}"; do
        cmp -s "$bdf" "$other" || { echo "bench: $name: the patch differs with the number of threads" >&2; exit 1; }
      done
    done
    local two_x eight_x
    two_x=$(median_range "${two[@]}")
    check "$(le 1.8 "${two_x%% *}")" \
      "$name: two threads >= 1.8x as fast as one (${two_x%% *}x, the median of $rounds rounds; range ${two_x#* })"
    if [ "$cores" -ge 8 ]; then
      eight_x=$(median_range "${eight[@]}")
      check "$(le 5 "${eight_x%% *}")" \
        "$name: eight threads >= 5x as fast as one (${eight_x%% *}x, the median of $rounds rounds; range ${eight_x#* })"
    fi
    local whole_x
    whole_x=$(median_range "${against_whole[@]}")
    check "$(le "${whole_x%% *}" 0.6)" \
      "$name: one thread <= 0.6x xdelta3 -9 -S none's wall time (${whole_x%% *}x, the median of $rounds rounds; range ${whole_x#* })"
  fi
  if [ "$s_before" != - ]; then
    check "$(le "$s_bdf" "$s_before")" "$name: no larger than before ($s_bdf vs $s_before bytes)"
  fi
  [ "$kind" = none ] && return
  check "$(le "$s_bdf" "$s_rule")" "$name: no larger than the same-rule figure ($(ratio "$s_bdf" "$s_rule")x)"
  if [ "$kind" = program ] || [ "$kind" = library ]; then
    check "$(le "$s_bdf" "$(awk -v w="$s_whole" 'BEGIN { print 1.1 * w }')")" \
      "$name: within 1.1x of whole-file xdelta3 -9 -S none ($(ratio "$s_bdf" "$s_whole")x)"
  fi
  check "$(le "$g_bdf" "$s_xd9")" "$name: gzip -9'd no larger than xdelta3 -9's patch ($(ratio "$g_bdf" "$s_xd9")x)"
  check "$(le "$c_bdf" "$c_xd9")" "$name: no slower than xdelta3 -9 (CPU $c_bdf s vs $c_xd9 s; wall $t_bdf s vs $t_xd9 s)"
  check "$(le "$m_all" $((256 * 1024)))" "$name: peak memory on $cores threads $((m_all / 1024)) MiB <= 256 MiB"
}

for pair in "${pairs[@]}"; do
  IFS='|' read -r name old_package new_package paths kind <<<"$pair"
  old_path=${paths%%:*} new_path=${paths#*:}
  run_pair "$name" "$kind" "$(file_of "$old_package" "$old_path")" "$(file_of "$new_package" "$new_path")"
done
# Nothing in common: a JavaScript bundle turned into a shared library.
run_pair unrelated none "$(file_of typescript@6.0.3 lib/typescript.js)" \
  "$(file_of lightningcss-linux-x64-gnu@1.33.0 lightningcss.linux-x64-gnu.node)"

if [ "$big" = 1 ]; then
  echo "== 4 GiB pair (memory)" >&2
  "$root/build-bench/bench/make_big_pair" "$work/big.old" "$work/big.new"
  timed "$work/t" "$bdfdiff" -q --threads 8 "$work/big.old" "$work/big.new" "$work/big.bdf"
  read -r t_big _ m_big <"$work/t"
  goals+=("$(printf '%-4s %s' "$([ "$(le "$m_big" $((256 * 1024)))" = 1 ] && echo ok || echo MISS)" \
    "4 GiB pair: bdfdiff's peak memory on 8 threads $((m_big / 1024)) MiB <= 256 MiB ($t_big s, patch $(mb "$(size "$work/big.bdf")") MB)")")
fi

echo
echo "Sizes in MB (10^6 bytes), gz: gzip -9'd; times in s, wall / CPU; RSS: peak memory in MiB (two threads)"
echo "| pair | NEW | before | bdfdiff | 1 thread | 2 threads | RSS | gz | same rule | gz | -S none | gz | xdelta3 -9 | gz | time | zstd | gz |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Against the smallest patch the format allows (bdf1_optimal: for the patch's own block ends, and on the plain"
echo "1 MiB grid), and bdfdiff's wall times (speed-up over one thread) against xdelta3's on the same pair;"
echo "$cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| pair | NEW | bdfdiff | optimum, own ends | optimum, 1 MiB grid | 1 thread | 2 threads | $cores threads | RSS | xdelta3 -9 -S none / -9 | 1 thread / -S none | 2 / -S none | $cores / -S none |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${time_rows[@]}"
echo
echo "Goals"
printf '%s\n' "${goals[@]}"
