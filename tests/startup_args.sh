#!/usr/bin/env bash
# Starts Tollaby with arguments that the toolkit's own command-line parser
# would reject: it must open its window as usual, then close on Alt+F4.
set -euo pipefail
program=$1

"$program" --bogus -x &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --class tollaby | head -n1) || {
    echo "no window appeared for tollaby --bogus -x" >&2
    exit 1
}
echo "window $window opened"

# Without a window manager the keys go to the window under the pointer.
xdotool mousemove --window "$window" 20 20
sleep 0.3
xdotool key --clearmodifiers alt+F4

status=0
timeout 10 tail --pid="$pid" -f /dev/null || { echo "tollaby still running after Alt+F4" >&2; exit 1; }
wait "$pid" || status=$?
trap - EXIT
echo "exit status $status"
exit "$status"
