#!/bin/sh
# Makes the Wine prefix that WINEPREFIX names and waits until it is ready.
# Usage: wine-prefix.sh WINE WINESERVER
# Without Wine's 32-bit half (Debian's wine32, which a 64-bit list-item.exe
# never needs) making a prefix reports that the 32-bit rundll32 is missing;
# that one harmless line is left out, everything else is shown as it comes.
wine=$1 wineserver=$2
log=$(mktemp) || exit 1
"$wine" wineboot --init 2>"$log"
status=$?
grep -v -F 'syswow64\\rundll32.exe": c0000135' "$log" >&2
rm -f "$log"
[ "$status" -eq 0 ] && "$wineserver" -w
