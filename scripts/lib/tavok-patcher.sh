#!/bin/sh
# Starts the patcher for a player who double-clicks this file in a file
# manager, which starts it from a folder of its own choosing: the patcher
# runs from the folder with the patch files, the one this folder was
# unpacked into (or this folder itself, where the publisher put them here).
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P) || exit 1
patches=$(dirname -- "$here")
[ -f "$here/tavok_scb.bdf" ] && patches=$here
cd -- "$patches" || exit 1
exec "$here/tavok-patcher" "$@"
