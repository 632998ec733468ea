#!/usr/bin/env bash
# check_imports.sh OBJDUMP EXE: the DLLs that EXE imports must be ones that
# Windows always takes from System32 (its known DLLs), or comctl32, which
# the manifest takes from the side-by-side store. Any other name would be
# looked for beside the program first, where a Downloads folder may hold a
# planted copy, before the program can restrict the search.
set -euo pipefail
objdump=$1 exe=$2
allowed=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll "
allowed+="oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll "
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no imports read from $exe" >&2; exit 1; }
status=0
for name in $imports; do
  case $allowed in
    *" $name "*) echo "ok: $name" ;;
    *) echo "not a known DLL: $name" >&2; status=1 ;;
  esac
done
exit $status
