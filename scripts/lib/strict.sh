# Sourced first by every script that CI runs. Under `set -e` a failing
# command ends a script without a word; here the first failure names
# itself, its file and its line before the script ends, so a log that
# stops short still says why.
set -eEuo pipefail

tavok_failure_told=""
tavok_failed() {
  local status=$1 file=$2 line=$3 command=$4
  # A function that fails passes its failure on to its caller; the first
  # line is the one that says what went wrong.
  [ -z "$tavok_failure_told" ] || return 0
  tavok_failure_told=1
  echo "FAILED: $file:$line: $command (exit $status)" >&2
}
trap 'tavok_failed $? "${BASH_SOURCE[0]}" "$LINENO" "$BASH_COMMAND"' ERR
