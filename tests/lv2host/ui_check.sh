#!/bin/sh
# Runs the LV2 host's editor check on a virtual display of its own.
# usage: ui_check.sh QUILLMOR_LV2HOST BUNDLE PLUGIN_URI
set -eu
WORK="$(mktemp -d)"
XPID=""
WPID=""
cleanup() {
    [ -n "$WPID" ] && kill "$WPID" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
# Xvfb picks a free display number and tells it, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XPID=$!
i=0
while [ ! -s "$WORK/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "FAIL: Xvfb did not start"; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(cat "$WORK/display")" HOME="$WORK"
# A window manager, as on a desktop: the framework's windows ask for its atoms.
openbox >/dev/null 2>&1 &
WPID=$!
sleep 0.5
"$1" "$2" "$3" --ui
