#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own through Qt's xcb platform, where windows
# get the geometry a real X server gives them; the offscreen platform's geometry differs.
#   tests/on-xvfb.sh PROGRAM [ARGUMENT...]    exits with the program's status
set -euo pipefail

work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to descriptor 3 once it accepts
# clients, so that tests started at the same time never share a display. Without -noreset the
# server would start afresh whenever its last client leaves.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 \
    3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for attempt in $(seq 300); do
    grep -q '^[0-9]' "$work/display" 2>/dev/null && break
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$attempt" = 300 ]; then
        echo "on-xvfb: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done

export DISPLAY=":$(head -1 "$work/display")" QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit "$status"
