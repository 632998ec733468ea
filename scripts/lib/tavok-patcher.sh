#!/bin/sh
# Starts the patcher for a player who double-clicks this file in a file
# manager, which starts it from a folder of its own choosing: the patcher
# runs from the folder with the patch files, the one this folder was
# unpacked into (or this folder itself, where the publisher put them here).
#
# A file manager shows standard error nowhere, so it is kept in
#   ${XDG_STATE_HOME:-~/.local/state}/tavok-patcher/tavok-patcher.log
# (the last run; a temporary file where that folder cannot be made), and a
# run that ends with an error (a library the system lacks, no display) is
# shown in a box by the first of zenity, kdialog, xmessage and notify-send
# found, with the log's last lines and where the log is. The log's text is
# only ever handed over as one argument's value or on standard input, so
# none of it can become a command or an option.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P) || exit 1
patches=$(dirname -- "$here")
[ -f "$here/tavok_scb.bdf" ] && patches=$here
cd -- "$patches" || exit 1

# Only an absolute XDG_STATE_HOME counts, as the XDG rules say.
case ${XDG_STATE_HOME:-} in
  /*) state=$XDG_STATE_HOME ;;
  *) state=${HOME:+$HOME/.local/state} ;;
esac
log=""
if [ -n "$state" ] && mkdir -p -- "$state/tavok-patcher" 2>/dev/null && : >"$state/tavok-patcher/tavok-patcher.log"
then
  log=$state/tavok-patcher/tavok-patcher.log
else
  log=$(mktemp "${TMPDIR:-/tmp}/tavok-patcher-log.XXXXXX") || log=""
fi
[ -n "$log" ] || exec "$here/tavok-patcher" "$@"

status=0
"$here/tavok-patcher" "$@" 2>"$log" || status=$?
[ "$status" -eq 0 ] && exit 0

title='『タヴォク』修正プログラム'
# Most often the program never showed its window; it may also have ended
# later, so the words fit both.
message="『タヴォク』修正プログラムはエラーで終了しました。
The patcher ended with an error (exit status $status):

$(tail -n 12 -- "$log")

ログ / Log: $log"
# A terminal, where there is one, hears it too.
printf '%s\n' "$message" >&2
if command -v zenity >/dev/null 2>&1; then
  zenity --error --no-markup --title="$title" --text="$message"
elif command -v kdialog >/dev/null 2>&1; then
  kdialog --title "$title" --error "$message"
elif command -v xmessage >/dev/null 2>&1; then
  printf '%s\n' "$message" | xmessage -title "$title" -center -file -
elif command -v notify-send >/dev/null 2>&1; then
  notify-send -- "$title" "$message"
fi
exit "$status"
