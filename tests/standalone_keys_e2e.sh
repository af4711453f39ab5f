#!/bin/sh
# The computer keyboard plays at once, as a new user tries it: the real Standalone under a real
# window manager, keys sent to whatever window has the focus (as typed, not to a chosen window),
# with no click in the editor. A key right after the start, after a click on the title bar, and
# after the audio settings dialog (opened from Options) is closed must light its on-screen key
# (the status line says "playing" only once an audio device runs, which a test machine may not
# have); Ctrl+Z after the Options menu must undo.
# usage: standalone_keys_e2e.sh STANDALONE OUTDIR
set -eu
APP="$1"
OUT="$2"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
XPID="" WMPID="" APID=""
cleanup() {
    for p in "$APID" "$WMPID" "$XPID"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XPID=$!
i=0
while [ ! -s "$WORK/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$(cat "$WORK/display")"
openbox >"$WORK/openbox.log" 2>&1 &
WMPID=$!
sleep 1

export HOME="$WORK/home"
mkdir -p "$HOME"
"$APP" >"$WORK/app.log" 2>&1 &
APID=$!
WID=""
i=0
while [ -z "$WID" ]; do
    i=$((i + 1)); [ $i -lt 200 ] || fail "no Quillmor window"
    sleep 0.1
    WID=$(xdotool search --onlyvisible --name '^Quillmor$' 2>/dev/null | head -n 1 || true)
done
sleep 2
[ "$(xdotool getactivewindow getwindowname)" = "Quillmor" ] || fail "the window manager did not make the window active"
eval "$(xdotool getwindowgeometry --shell "$WID")"
B=$(( (WIDTH - 1200) / 2 ))
EX=$((X + B))
EY=$((Y + HEIGHT - 800 - B))

shot() { import -window root -crop "1200x800+$EX+$EY" +repage "$OUT/$1.png"; }
changed() { # changed SHOT1 SHOT2 GEOMETRY: pixels that differ
    n=$(compare -metric AE -crop "$3" "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 || true)
    n=${n%% *}
    echo "${n%.*}"
}
# plays NAME KEY KEYGEOMETRY WHAT: holding KEY (typed, to the focused window) lights that key on
# the strip.
plays() {
    shot "$1-before"
    xdotool keydown "$2"
    sleep 0.5
    shot "$1-held"
    xdotool keyup "$2"
    sleep 0.5
    k=$(changed "$1-before" "$1-held" "$3")
    [ "$k" -gt 200 ] || fail "$4: '$2' did not light its key ($k pixels)"
    echo "ok   $4: '$2' lit its key ($k pixels)"
}

plays start a "30x12+10+780" "right after the start"

# A click on the title bar (the Standalone draws its own, with Options in it), in its middle.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) click 1
sleep 0.8
plays titlebar s "30x12+52+780" "after a click on the title bar"

# Options (the Standalone's button at the window's top left), then its first item, the audio
# settings dialog; Escape closes it, as its close button does.
xdotool mousemove $((X + 38)) $((Y + 12)) click 1
sleep 0.8
xdotool mousemove $((X + 130)) $((Y + 24)) click 1
sleep 1.5
[ "$(xdotool getactivewindow getwindowname)" = "Audio/MIDI Settings" ] || fail "the audio settings dialog did not open"
xdotool key Escape
sleep 1
[ "$(xdotool getactivewindow getwindowname)" = "Quillmor" ] || fail "closing the dialog did not make the window active again"
plays dialog d "30x12+94+780" "after the audio settings dialog closed"

# Ctrl+Z there undoes: DICE first (a click on it is in the editor, so the keys are sent after a
# click on the title bar again), then Ctrl+Z brings the riff back.
shot riff-before
xdotool mousemove $((EX + 585)) $((EY + 237)) click 1
sleep 0.8
shot riff-diced
xdotool mousemove $((X + 38)) $((Y + 12)) click 1
sleep 0.8
xdotool key Escape
sleep 0.8
xdotool key ctrl+z
sleep 0.8
shot riff-undone
[ "$(changed riff-before riff-diced "1176x178+12+324")" -gt 200 ] || fail "DICE did not change the riff"
[ "$(changed riff-before riff-undone "1176x178+12+324")" -le 20 ] || fail "Ctrl+Z after the Options menu did not undo DICE"
echo "ok   Ctrl+Z after the Options menu closed undid DICE"
