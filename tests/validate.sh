#!/bin/sh
# Runs quillmor-validate on a display of its own (the editor check opens windows), with a small
# window manager: without one, hosting the editor dies in Xlib (BadAtom from X_ChangeProperty).
# usage: validate.sh QUILLMOR-VALIDATE BUNDLE [options for the validator]
set -eu
V="$1"
shift
WORK="$(mktemp -d)"
# Xvfb picks a free display number and tells it, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XPID=$!
WPID=""
trap 'kill $WPID $XPID 2>/dev/null || true; rm -rf "$WORK"' EXIT
i=0
while [ ! -s "$WORK/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "Xvfb did not start"; exit 1; }; sleep 0.1
done
export DISPLAY=":$(cat "$WORK/display")"
# A home of its own: the editors it opens keep their zoom in the user's settings.
export HOME="$WORK/home"
mkdir -p "$HOME"
openbox >/dev/null 2>&1 &
WPID=$!
sleep 0.5
"$V" "$@"
