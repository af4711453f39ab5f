#!/bin/sh
# Runs quillmor-validate on a display of its own (the editor check opens windows), with a small
# window manager: without one, hosting the editor dies in Xlib (BadAtom from X_ChangeProperty).
# usage: validate.sh QUILLMOR-VALIDATE BUNDLE [options for the validator]
set -eu
V="$1"
shift
N=90
while [ -e "/tmp/.X$N-lock" ] || [ -e "/tmp/.X11-unix/X$N" ]; do N=$((N + 1)); done
Xvfb ":$N" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
WPID=""
trap 'kill $WPID $XPID 2>/dev/null || true' EXIT
export DISPLAY=":$N"
i=0
until xdotool getmouselocation >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 50 ] || { echo "Xvfb did not start"; exit 1; }; sleep 0.1
done
openbox >/dev/null 2>&1 &
WPID=$!
sleep 0.5
"$V" "$@"
