#!/usr/bin/env bash
# The Windows presets' test emulator: runs a Windows program under Wine. On a loaded machine
# Wine now and then fails to start the program at all: its launcher says "ShellExecuteEx
# failed" and the program never ran. Only then is it started again, at most twice more;
# anything the program itself does, failures included, is passed on as it is.
# Usage: wine_start.sh PROGRAM [ARGUMENT]...
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    wine "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" = 0 ] || [ "$attempt" = 3 ] || ! grep -qs "ShellExecuteEx failed" "$out" "$err"; then
        cat "$out"
        cat "$err" >&2
        exit "$status"
    fi
    echo "wine_start.sh: Wine could not start $1 (attempt $attempt); starting it again" >&2
    sleep 1
done
