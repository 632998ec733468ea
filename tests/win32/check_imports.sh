#!/usr/bin/env bash
# check_imports.sh OBJDUMP EXE: EXE statically imports kernel32 and the C
# runtime only, both of which Windows takes from System32 before the
# program's first instruction; any other DLL would be looked for beside the
# program first, where a Downloads folder may hold a planted copy, before the
# program can restrict the search (the rest is delay-loaded). And its load
# configuration carries DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32.
set -euo pipefail
objdump=$1 exe=$2
allowed=" kernel32.dll msvcrt.dll "
headers=$("$objdump" -p "$exe")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no imports read from $exe" >&2; exit 1; }
status=0
for name in $imports; do
  case $allowed in
    *" $name "*) echo "ok: $name" ;;
    *) echo "imported, not delay-loaded: $name" >&2; status=1 ;;
  esac
done

# Data directory 10: "Entry a RVA SIZE Load Configuration Directory".
read -r rva size < <(sed -n 's/^Entry a \([0-9a-fA-F]*\) \([0-9a-fA-F]*\) Load Configuration Directory.*/\1 \2/p' \
  <<<"$headers")
image_base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$headers")
if [ -z "${rva:-}" ] || [ $((16#$rva)) -eq 0 ] || [ $((16#$size)) -lt $((0x50)) ]; then
  echo "no load configuration, or one too short for DependentLoadFlags" >&2
  exit 1
fi
# DependentLoadFlags: the WORD at 0x4E of the structure (little-endian).
at=$((16#$image_base + 16#$rva + 0x4E))
word=$("$objdump" -s --start-address=$at --stop-address=$((at + 2)) "$exe" |
  sed -n 's/^ *[0-9a-f]\{1,\} \([0-9a-f]\{4\}\).*/\1/p' | head -n1)
flags=$((16#${word:2:2}${word:0:2}))
if [ "$flags" -ne $((0x800)) ]; then
  printf 'DependentLoadFlags is 0x%x, not LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800)\n' "$flags" >&2
  exit 1
fi
echo "ok: DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32"
exit $status
