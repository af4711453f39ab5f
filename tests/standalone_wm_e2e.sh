#!/bin/sh
# The Standalone under a real window manager, as a new user meets it.
# The computer keyboard plays at once: the real Standalone under a real
# window manager, keys sent to whatever window has the focus (as typed, not to a chosen window),
# with no click in the editor. A key right after the start, after a click on the title bar, and
# after the audio settings dialog (opened from Options) is closed must light its on-screen key
# and the status line must say "playing" (an ALSA null device in the test's home gives the app
# a running audio device on a machine without sound); Ctrl+Z after the Options menu must undo.
# Then every popup menu and dialog of ours opens in our colours: the dominant colour of what
# appears is one of the palette's dark panels, not the framework's grey-blue.
# usage: standalone_wm_e2e.sh STANDALONE OUTDIR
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
printf 'pcm.!default {\n    type null\n}\n' > "$HOME/.asoundrc"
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
# the strip and turns the status line from "hold a key" to "playing in ...".
plays() {
    shot "$1-before"
    xdotool keydown "$2"
    sleep 0.5
    shot "$1-held"
    xdotool keyup "$2"
    sleep 0.5
    k=$(changed "$1-before" "$1-held" "$3")
    s=$(changed "$1-before" "$1-held" "300x14+880+57")
    [ "$k" -gt 200 ] || fail "$4: '$2' did not light its key ($k pixels)"
    [ "$s" -gt 30 ] || fail "$4: '$2' did not change the status line ($s pixels)"
    echo "ok   $4: '$2' lit its key ($k pixels) and changed the status line ($s pixels)"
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

# opens NAME WHAT ACTION...: ACTION opens a menu or dialog, a window of its own; its commonest
# colour must be one of ours (background, panel, panel 2), not the framework's grey-blue.
full() { import -window root "$OUT/$1.png"; }
windows() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | sort; }
opens() {
    name=$1 what=$2
    shift 2
    windows > "$WORK/before"
    "$@"
    sleep 0.8
    full "$name"
    box=""
    for id in $(windows | comm -13 "$WORK/before" -); do
        info=$(xwininfo -id "$id")
        echo "$info" | grep -q "IsViewable" || continue
        box=$(echo "$info" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                  /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {print w "x" h "+" x "+" y}')
    done
    [ -n "$box" ] || fail "$what: no window opened"
    convert "$OUT/$name.png" -crop "$box" +repage "$WORK/opened.png"
    common=$(convert "$WORK/opened.png" -format %c histogram:info:- | sort -rn | head -n 1 | grep -o '#[0-9A-F]\{6\}' | head -n 1)
    case "$common" in
        "#120B1F" | "#1C1230" | "#2A1C45") echo "ok   $what in our colours ($common over $box)" ;;
        *) fail "$what is not in our colours: its commonest colour is $common over $box" ;;
    esac
    xdotool key Escape
    sleep 0.6
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) # away: no hover left on what opened it
    sleep 0.4
}
right() { xdotool mousemove $((EX + $1)) $((EY + $2)) click 3; }
left() { xdotool mousemove $((EX + $1)) $((EY + $2)) click 1; }
options() { xdotool mousemove $((X + 38)) $((Y + 12)) click 1; }
saveStateDialog() { options; sleep 0.8; xdotool mousemove $((X + 130)) $((Y + 56)) click 1; }

xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
sleep 0.4
opens menu-zoom "the zoom menu" left 1008 26
opens menu-quality "the quality menu" left 1067 16
opens menu-loops "DRAG AUDIO's loops menu" right 700 26
opens menu-midi "DRAG MIDI's menu" right 902 234
opens menu-slot "a slot's menu" right 981 234
opens menu-key "the Key box" left 620 285
opens menu-copy "the A/B Copy menu" left 1148 627
opens menu-options "the Standalone's Options menu" options
opens dialog-save "the Save current state dialog" saveStateDialog
