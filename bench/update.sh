#!/usr/bin/env bash
# The publisher's whole update, timed, run by hand (not in CI): bdfupdate
# against the steps it replaces done one after the other (per game file
# bdfdiff, a copy of the released file and bdfpatch on it; then the
# glossary), on a demo installation whose voice archive is VPK_MIB MiB.
#
#   bench/update.sh [VPK_MIB] [runs]     (1024 MiB and 3 runs by default)
#
# The versions are made once (scripts/lib/demo_data.py) and kept between
# runs in $TMPDIR/tavok-update-bench. Prints the medians of wall and CPU
# time, bdfupdate's table and the goal.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mib=${1:-1024}
runs=${2:-3}

. scripts/lib/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 hyperfine

echo "== building bdfdiff, bdfpatch and bdfupdate" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target bdfdiff bdfpatch bdfupdate >/dev/null
bin=$root/build-bench/bin

versions=${TMPDIR:-/tmp}/tavok-update-bench/$mib
if [ ! -f "$versions/done" ]; then
  echo "== making the two versions ($mib MiB voice archive)" >&2
  rm -rf "$versions"
  python3 scripts/lib/demo_data.py "$versions" "$mib"
  touch "$versions/done"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavok-update.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'release notes\n' >"$work/notes.txt"

# The steps by hand, as the README asked before bdfupdate.
cat >"$work/by_hand.sh" <<SH
set -e
out=$work/hand
for name in vpk scb exe; do
  '$bin/bdfdiff' -q '$versions'/old/tavok.\$name '$versions'/new/tavok.\$name \$out/tavok_\$name.bdf
  cp '$versions'/old/tavok.\$name \$out/try
  '$bin/bdfpatch' \$out/tavok_\$name.bdf \$out/try >/dev/null
  rm \$out/try
done
cp '$versions'/new/TavokDic.txt \$out/tavokdic.new
cp '$work/notes.txt' \$out/update.txt
SH
cached="cat '$versions'/old/* '$versions'/new/* >/dev/null"
hyperfine --style none --runs "$runs" --export-csv "$work/times.csv" \
  -n "by hand" --prepare "rm -rf '$work/hand' && mkdir '$work/hand' && $cached" "bash '$work/by_hand.sh'" \
  -n bdfupdate --prepare "rm -rf '$work/out' && $cached" \
  "'$bin/bdfupdate' -q '$versions/old' '$versions/new' '$work/notes.txt' '$work/out'" >/dev/null

echo
echo "The whole update, $mib MiB voice archive (median of $runs runs, files cached; CPU = user + system, mean)"
printf '%-10s %9s %9s\n' way "wall s" "CPU s"
awk -F, 'NR > 1 { printf "%-10s %9.2f %9.2f\n", $1, $4, $5 + $6 }' "$work/times.csv"
rm -rf "$work/out"
echo
"$bin/bdfupdate" "$versions/old" "$versions/new" "$work/notes.txt" "$work/out"
hand=$(awk -F, '$1 == "by hand" { print $4 }' "$work/times.csv")
update=$(awk -F, '$1 == "bdfupdate" { print $4 }' "$work/times.csv")
echo
echo "Goal"
awk -v h="$hand" -v u="$update" 'BEGIN {
  printf "%-4s bdfupdate 1.5x faster than the steps by hand (%.2fx: %.2f s vs %.2f s)\n",
    (h >= 1.5 * u ? "ok" : "MISS"), h / u, u, h }'
