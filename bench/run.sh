#!/usr/bin/env bash
# Benchmark of making and applying patches, run by hand (not in CI).
#
#   bench/run.sh [runs]     (applies are timed `runs` times, 10 by default;
#                            making a patch 3 times)
#
# Generates four file pairs with a fixed seed (about 3.5 GiB) and makes each
# patch with bdfdiff, `xdelta3 -e -s` and rdiff. Every apply then does the
# same whole job, with the old file in the page cache: the new version is
# built beside the old one, flushed to the disk and renamed over it.
#   floor     dd bs=1M conv=fsync of the old file, then mv
#   bdfpatch  the patcher's engine (flushes and renames by itself)
#   unchecked bdfpatch with the patch's version record blanked out
#   xdelta3   xdelta3 -d, sync of the output, mv
#   rdiff     rdiff patch, sync of the output, mv
# bench/copy_paths.cpp compares writing old bytes from memory with the
# kernel's copy_file_range on each file system.
# The pairs run on the ordinary disk and, where the script may mount one, on
# an XFS file system in an image file on a loop device, whose files can share
# extents. Prints one table of times, ratios to the floor on the same file
# system and peak memory, where bdfpatch's time went (bdfpatch --timings,
# medians), the patch-making table, then the goals.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-10}
make_runs=3
seed=20240611

. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" xdelta3 rdiff hyperfine time xfsprogs

echo "== building bdfdiff and bdfpatch" >&2
# The Release build, as a publisher ships it, in a folder of its own.
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target bdfdiff bdfpatch make_pairs copy_paths >/dev/null
bdfdiff=$root/build-bench/bin/bdfdiff
bdfpatch=$root/build-bench/bin/bdfpatch

scratch=${TMPDIR:-/tmp}
need=$((8 * 1024 * 1024 * 1024))
avail=$(df --output=avail -B1 "$scratch" | tail -1)
if [ "$avail" -lt "$need" ]; then
  echo "bench: $scratch has $((avail >> 20)) MiB free, needs $((need >> 20)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$scratch/tavok-bench.XXXXXX")
xfs=$work/xfs
cleanup() {
  mountpoint -q "$xfs" 2>/dev/null && umount "$xfs"
  rm -rf "$work"
}
trap cleanup EXIT

echo "== generating pairs (seed $seed)" >&2
mkdir -p "$work/disk"
"$root/build-bench/bench/make_pairs" "$work/disk" "$seed"
pairs=(a b c d)
old_of() { case $1 in a|b) echo a.old ;; *) echo "$1.old" ;; esac; }

# The same files on XFS, when this machine lets the script mount one.
places=(disk)
mkdir -p "$xfs"
if [ "$(id -u)" -eq 0 ] && truncate -s 6G "$work/xfs.img" && mkfs.xfs -q -f "$work/xfs.img" 2>/dev/null &&
   mount -o loop "$work/xfs.img" "$xfs" 2>/dev/null; then
  places+=(xfs)
else
  echo "bench: no XFS file system (mounting needs root and loop devices): its rows are left out" >&2
fi

# median_of RUNS NAME PREPARE COMMAND: the median wall time in seconds.
median_of() {
  local csv=$work/hf.csv
  hyperfine --style none --runs "$1" --warmup 1 --prepare "$3" --export-csv "$csv" -n "$2" "$4" >/dev/null
  awk -F, 'NR == 2 { printf "%.3f", $4 }' "$csv"
}

# phases_of RUNS PREPARE BDFPATCH-ARGS: the medians of the phases that
# bdfpatch --timings reports, as one table row.
phases_of() {
  local i
  for ((i = 0; i < $1; i++)); do
    sh -c "$2"
    sh -c "'$bdfpatch' --timings $3" 2>&1 >/dev/null | sed -n 's/^bdfpatch: timings //p'
  done | awk '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); name[i] = kv[1]; v[i, NR] = kv[2] } n = NF }
    END {
      for (i = 1; i <= n; i++) {
        m = 0; for (r = 1; r <= NR; r++) a[r] = v[i, r]
        for (r = 1; r <= NR; r++) for (q = r + 1; q <= NR; q++) if (a[q] < a[r]) { t = a[r]; a[r] = a[q]; a[q] = t }
        printf " %11.3f", (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)
      }
    }'
}

# cpu_of PREPARE COMMAND: the CPU seconds (user + system) of one run.
cpu_of() {
  sh -c "$1"
  /usr/bin/time -f "%U %S" -o "$work/cpu" sh -c "$2" >/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/cpu"
}

# peak_rss PREPARE COMMAND: the peak resident size in KiB of one run.
peak_rss() {
  sh -c "$1"
  /usr/bin/time -f %M -o "$work/rss" sh -c "$2" >/dev/null
  cat "$work/rss"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }

rows=()
phases=()
copies=()
makes=()
goals=()
check() { goals+=("$(printf '%-4s %s' "$([ "$1" = 1 ] && echo ok || echo MISS)" "$2")"); }

echo "== making patches" >&2
for p in "${pairs[@]}"; do
  old=$work/disk/$(old_of "$p") new=$work/disk/$p.new
  bdf=$work/disk/$p.bdf xd3=$work/disk/$p.xd3 rd=$work/disk/$p.rdiff
  cat "$old" "$new" >/dev/null
  t_diff=$(median_of $make_runs bdfdiff "rm -f '$bdf'" "'$bdfdiff' '$old' '$new' '$bdf' 2>/dev/null")
  m_diff=$(peak_rss "rm -f '$bdf'" "'$bdfdiff' '$old' '$new' '$bdf'")
  c_diff=$(cpu_of "rm -f '$bdf'" "'$bdfdiff' '$old' '$new' '$bdf'")
  t_xenc=$(median_of $make_runs xdelta3-e "rm -f '$xd3'" "xdelta3 -e -f -s '$old' '$new' '$xd3'")
  m_xenc=$(peak_rss true "xdelta3 -e -f -s '$old' '$new' '$xd3'")
  rdiff signature "$old" "$work/$p.sig"
  rdiff delta "$work/$p.sig" "$new" "$rd"
  rm -f "$work/$p.sig"
  # The same patch without its version record: what the checks cost.
  cp "$bdf" "$work/disk/$p.norecord.bdf"
  head -c 148 /dev/zero | dd of="$work/disk/$p.norecord.bdf" bs=1 seek=8 conv=notrunc status=none
  s_bdf=$(stat -c %s "$bdf") s_xd3=$(stat -c %s "$xd3") s_rd=$(stat -c %s "$rd")
  makes+=("$(printf '%-4s %10s %9s %7s %8s %10s %9s %8s %10s %7s' "$p" "$(mib "$s_bdf")" "$t_diff" "$c_diff" \
    "$((m_diff / 1024))" "$(mib "$s_xd3")" "$t_xenc" "$((m_xenc / 1024))" "$(mib "$s_rd")" "$(ratio "$s_bdf" "$s_xd3")")")
  if [ "$p" != d ]; then
    check "$(le "$t_diff" "$t_xenc")" "pair $p: bdfdiff no slower than xdelta3 -e ($t_diff s vs $t_xenc s)"
  fi
  if [ "$p" = a ]; then
    check "$(le "$c_diff" 1.5)" "pair a: bdfdiff in <= 1.5 s of CPU ($c_diff s)"
  fi
done
if [ ${#places[@]} -gt 1 ]; then
  mkdir -p "$xfs/w"
  cp "$work"/disk/*.old "$work"/disk/*.new "$work"/disk/*.bdf "$work"/disk/*.xd3 "$work"/disk/*.rdiff "$xfs/w/"
  sync
fi

declare -A floor_of best_of
for place in "${places[@]}"; do
  dir=$work/disk
  [ "$place" = xfs ] && dir=$xfs/w
  for p in "${pairs[@]}"; do
    echo "== $place, pair $p: applying" >&2
    old=$dir/$(old_of "$p") new=$dir/$p.new
    target=$dir/target
    # A fresh old version in the target's place, in the page cache.
    prep="cp --reflink=never '$old' '$target' && rm -f '$target.pth' '$dir/out' && cat '$old' >/dev/null && sync"
    check_out() { cmp -s "$target" "$new" || { echo "bench: $1 gave a wrong file ($place, pair $p)" >&2; exit 1; }; }
    t_floor=$(median_of "$runs" floor "$prep" "dd if='$target' of='$dir/out' bs=1M conv=fsync status=none && mv '$dir/out' '$target'")
    t_bdf=$(median_of "$runs" bdfpatch "$prep" "'$bdfpatch' '$dir/$p.bdf' '$target' >/dev/null")
    check_out bdfpatch
    m_bdf=$(peak_rss "$prep" "'$bdfpatch' '$dir/$p.bdf' '$target' >/dev/null")
    phases+=("$(printf '%-5s %-4s' "$place" "$p")$(phases_of "$runs" "$prep" "'$dir/$p.bdf' '$target'")")
    t_unc=$(median_of "$runs" unchecked "$prep" "'$bdfpatch' '$dir/$p.norecord.bdf' '$target' >/dev/null")
    t_xd=$(median_of "$runs" xdelta3 "$prep" \
      "xdelta3 -d -f -s '$target' '$dir/$p.xd3' '$dir/out' && sync '$dir/out' && mv '$dir/out' '$target'")
    check_out xdelta3
    m_xd=$(peak_rss "$prep" "xdelta3 -d -f -s '$target' '$dir/$p.xd3' '$dir/out'")
    t_rd=$(median_of "$runs" rdiff "$prep" \
      "rdiff -f patch '$target' '$dir/$p.rdiff' '$dir/out' && sync '$dir/out' && mv '$dir/out' '$target'")
    check_out rdiff
    m_rd=$(peak_rss "$prep" "rdiff -f patch '$target' '$dir/$p.rdiff' '$dir/out'")
    rm -f "$target" "$dir/out"
    if [ "$p" = a ]; then
      while read -r way copy flush cpu; do
        copies+=("$(printf '%-5s %-15s %9s %9s %9s' "$place" "$way" "$copy" "$flush" "$cpu")")
      done < <("$root/build-bench/bench/copy_paths" "$old" "$dir/out" 5)
    fi

    row() { rows+=("$(printf '%-5s %-4s %-9s %9s %7s %9s' "$place" "$p" "$1" "$2" "$(ratio "$2" "$t_floor")" "$3")"); }
    row floor "$t_floor" -
    row bdfpatch "$t_bdf" "$(mib $((m_bdf * 1024)))"
    row unchecked "$t_unc" -
    row xdelta3 "$t_xd" "$(mib $((m_xd * 1024)))"
    row rdiff "$t_rd" "$(mib $((m_rd * 1024)))"

    x=$(ratio "$t_bdf" "$t_floor")
    peers=$(awk -v a="$t_xd" -v b="$t_rd" 'BEGIN { print (a < b ? a : b) }')
    check "$(le $((m_bdf * 1024)) $((16 * 1048576)))" "$place $p: bdfpatch peak memory $(mib $((m_bdf * 1024))) MiB <= 16 MiB"
    check "$(le "$(ratio "$t_bdf" "$t_unc")" 1.05)" "$place $p: the version checks cost <= 5% ($(ratio "$t_bdf" "$t_unc")x unchecked)"
    if [ "$place" = xfs ] && { [ "$p" = a ] || [ "$p" = b ]; }; then
      check "$(le "$x" 0.15)" "xfs $p: bdfpatch <= 0.15x the floor (${x}x)"
      check "$(le "$(awk -v a="$t_bdf" 'BEGIN { print 4 * a }')" "$t_rd")" "xfs $p: bdfpatch 4x faster than rdiff ($(ratio "$t_rd" "$t_bdf")x)"
    fi
    if [ "$place" = disk ] && [ "$p" != d ]; then
      limit=$([ "$p" = c ] && echo 1.5 || echo 1.05)
      check "$(le "$x" "$limit")" "disk $p: bdfpatch <= ${limit}x the floor (${x}x)"
      check "$(le "$t_bdf" "$peers")" "disk $p: bdfpatch faster than xdelta3 ($t_xd s) and rdiff ($t_rd s): $t_bdf s"
    fi
  done
done

echo
echo "Applying: the new version flushed and renamed over the old one (median of $runs runs, old file cached)"
printf '%-5s %-4s %-9s %9s %7s %9s\n' place pair tool "time s" "x floor" "RSS MiB"
printf '%s\n' "${rows[@]}"
echo
echo "Where bdfpatch's time went (seconds, medians of $runs runs): read_target is reading and hashing the old"
echo "file (ahead, on the second thread, where nothing is shared), wait_target the block loop waiting for it"
printf '%-5s %-4s %11s %11s %11s %11s %11s %11s %11s %11s\n' place pair read_target wait_target decode \
  hash_output write flush swap total
printf '%s\n' "${phases[@]}"
echo
echo "Old bytes into the new file, pair a's old file: written from memory or copied by the kernel"
echo "(copy_file_range; on XFS it shares the extents), seconds, medians of 5"
printf '%-5s %-15s %9s %9s %9s\n' place way copied flushed cpu
printf '%s\n' "${copies[@]}"
echo
echo "Making patches (median of $make_runs runs; sizes in MiB)"
printf '%-4s %10s %9s %7s %8s %10s %9s %8s %10s %7s\n' pair bdfdiff "time s" "CPU s" "RSS MiB" xdelta3 "time s" "RSS MiB" rdiff "size x"
printf '%s\n' "${makes[@]}"
echo
echo "Goals"
printf '%s\n' "${goals[@]}"
