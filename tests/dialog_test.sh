#!/usr/bin/env bash
# The file dialog in a real window: starts its own Xvfb, starts the program without an
# argument, finds the dialog by its title, and either types the archive's path and confirms
# or cancels, as a person would. Then checks the status, standard output and bitmaps; a
# confirmed pick must give exactly what the same path as an argument gives.
# Usage: dialog_test.sh zenity|wine confirm|cancel|terminate|kill PROGRAM SAMPLE-ARCHIVE
# (terminate, kill: SIGTERM or SIGKILL to the program while the dialog is open; zenity only)
# Exits 77 (skipped) with the reason when Xvfb, xdotool, zenity or wine is missing.
set -uo pipefail
mode=$1 action=$2 program=$3 sample=$4

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in Xvfb xdotool; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
case $mode in
    zenity) command -v zenity >/dev/null || skip "zenity is not installed"; title='^ar2bmp$' ;;
    wine) command -v wine >/dev/null || skip "wine is not installed"; title='^Open$'
          [ -d "${WINEPREFIX:-}" ] || skip "no Wine prefix (scripts/test-windows makes it)" ;;
    *) fail "unknown mode $mode" ;;
esac

ws=$(mktemp -d)
xvfb=""
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$ws"
}
trap cleanup EXIT
mkdir -p "$ws/bin" "$ws/ref" "$ws/data"
cp "$program" "$ws/bin/" && cp "$program" "$ws/ref/"
cp "$sample" "$ws/data/T.ARC"
name=$(basename "$program")

# A display number of its own: Xvfb picks a free one and tells it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ws/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$ws/display" ] && break; sleep 0.1; done
[ -s "$ws/display" ] || fail "Xvfb did not start"
display=":$(cat "$ws/display")"

run() { # run DIRECTORY [ARGUMENT]: the program in DIRECTORY, output to DIRECTORY/out
    local dir=$1; shift
    if [ "$mode" = wine ]; then
        env DISPLAY="$display" WINEDEBUG=-all wine "$dir/$name" "$@" >"$dir/out" 2>"$dir/err"
    else
        env DISPLAY="$display" "$dir/$name" "$@" >"$dir/out" 2>"$dir/err"
    fi
}
if [ "$mode" = wine ]; then path='Z:'$(echo "$ws/data/T.ARC" | tr / '\\'); else path=$ws/data/T.ARC; fi
# Wine keeps one session per prefix while any of its processes runs, and windows go to that
# session's desktop: one begun by the suite's tests, which run without a display, shows none.
# Wait until it has ended, so that the program begins a session of its own on this display.
if [ "$mode" = wine ]; then wineserver -w; fi

run "$ws/bin" &
program_pid=$!
window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "$title" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no dialog window titled $title within 60 s"
sleep 2 # until the dialog has drawn its controls and takes keys
ended() { # ended SECONDS: whether the program ends within that time
    for _ in $(seq $(($1 * 10))); do kill -0 "$program_pid" 2>/dev/null || return 0; sleep 0.1; done
    return 1
}
if [ "$action" = terminate ] || [ "$action" = kill ]; then
    # A signal while the dialog is open ends the run as the signal does, and the dialog too:
    # SIGTERM, which the program passes on, and SIGKILL, which it cannot see.
    signal=TERM expected=143
    [ "$action" = kill ] && signal=KILL expected=137
    dialog_pid=$(DISPLAY=$display xdotool getwindowpid "$window" 2>/dev/null)
    [ -n "$dialog_pid" ] || fail "the dialog's process is not known"
    tool_pid=$(ps -o ppid= -p "$dialog_pid" | tr -d ' ')
    kill -"$signal" "$tool_pid"
    ended 10 || fail "the program did not end by SIG$signal"
    wait "$program_pid"
    status=$?
    program_pid=""
    [ "$status" = "$expected" ] || fail "SIG$signal: status $status, not $expected"
    for _ in $(seq 100); do kill -0 "$dialog_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$dialog_pid" 2>/dev/null && { kill "$dialog_pid"; fail "the dialog outlived the run"; }
    echo "SIG$signal: status $expected, the dialog ended with the run"
    exit 0
fi
# Without a window manager, focus the dialog and type through XTEST; events sent to a
# window directly (--window) are marked synthetic and GTK ignores them. A dialog still busy
# drawing may drop keys, so a person would try again: clear the field, type once more.
for attempt in 1 2 3; do
    DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null
    if [ "$action" = confirm ]; then
        if [ "$attempt" -gt 1 ]; then
            DISPLAY=$display xdotool key End 2>/dev/null
            DISPLAY=$display xdotool key --repeat 200 --delay 2 BackSpace 2>/dev/null
        fi
        DISPLAY=$display xdotool type --delay 30 "$path" 2>/dev/null
        sleep 0.5
        DISPLAY=$display xdotool key Return 2>/dev/null
    else
        DISPLAY=$display xdotool key Escape 2>/dev/null
    fi
    ended 10 && break
    echo "attempt $attempt: the dialog is still open"
done
kill -0 "$program_pid" 2>/dev/null && fail "the dialog did not close after three tries"
wait "$program_pid"
status=$?
program_pid=""
out=$(tr -d '\r' <"$ws/bin/out")

if [ "$action" = cancel ]; then
    [ "$status" = 1 ] || fail "cancelled: status $status, not 1"
    [ -z "$out" ] || fail "cancelled: standard output is not empty: $out"
    ls "$ws/bin"/*.BMP >/dev/null 2>&1 && fail "cancelled, but bitmaps were written"
    echo "cancelled: status 1, nothing on standard output"
    exit 0
fi
[ "$status" = 0 ] || fail "confirmed: status $status, not 0 ($(cat "$ws/bin/err"))"
[ "$out" = "$path" ] || fail "confirmed: standard output is '$out', not the path line '$path'"
run "$ws/ref" "$path" || fail "the same path as an argument failed"
count=0
for ref in "$ws/ref"/*.BMP; do
    cmp -s "$ref" "$ws/bin/$(basename "$ref")" || fail "$(basename "$ref") differs from the argument run"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no bitmaps"
[ "$(ls "$ws/bin"/*.BMP | wc -l)" = "$count" ] || fail "a different number of bitmaps"
echo "confirmed: path line printed, $count bitmaps as with the argument"
