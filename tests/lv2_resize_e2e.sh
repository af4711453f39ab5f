#!/bin/sh
# The LV2 editor's size in a GTK host: jalv.gtk3 (suil's X11 wrapper) under Xvfb and openbox.
# The editor opens at the zoom kept on the machine (125 %); the size menu's 100 % and then 75 %
# must make the editor and the host's window 1200 and then 900 pixels wide (a GTK window keeps
# its size when its content asks for less, so this failed: the editor grew back to fill it);
# dragging the host's window larger and smaller must resize the editor, down to its smallest.
# usage: lv2_resize_e2e.sh LV2_BUNDLE_DIR
set -eu
BUNDLE="$(cd "$1" && pwd)"
URI="https://quillmor.example/plugins/quillmor"
WORK="$(mktemp -d)"
XPID="" WMPID="" JPID="" APID=""
cleanup() {
    for p in "$APID" "$JPID" "$WMPID" "$XPID"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
    sleep 0.5
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- jalv"; cat "$WORK/jalv.log" 2>/dev/null || true
    exit 1
}

Xvfb -displayfd 3 -screen 0 1900x1200x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XPID=$!
i=0
while [ ! -s "$WORK/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$(cat "$WORK/display")"
openbox >"$WORK/openbox.log" 2>&1 &
WMPID=$!

# jalv is a JACK client: a dummy server of the test's own.
export JACK_DEFAULT_SERVER="quillmor-resize-$$" JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$WORK/jack.log" 2>&1 &
JPID=$!
sleep 1.5

export HOME="$WORK/home"
mkdir -p "$HOME/.config/Quillmor"
cat > "$HOME/.config/Quillmor/Quillmor.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="editorZoom" val="1.25"/>
</PROPERTIES>
EOF
LV2_PATH="$BUNDLE/.." jalv.gtk3 "$URI" >"$WORK/jalv.log" 2>&1 &
APID=$!

TOP=""
i=0
while [ -z "$TOP" ]; do
    i=$((i + 1)); [ $i -lt 300 ] || fail "no jalv window"
    kill -0 "$APID" 2>/dev/null || fail "jalv exited"
    sleep 0.1
    TOP=$(xdotool search --onlyvisible --name '^Quillmor$' 2>/dev/null | head -n 1 || true)
done
sleep 3

# The editor's own window: the innermost window of a real size in the host's tree (GTK keeps
# 1x1 helpers beside it).
EDITOR=$(xwininfo -tree -id "$TOP" | awk '/^ +0x[0-9a-f]+ / && match($0, /[0-9]+x[0-9]+\+/) {
    split(substr($0, RSTART, RLENGTH), size, "x"); if (size[1] + 0 > 100) id = $1 } END { print id }')
[ -n "$EDITOR" ] || fail "no editor window under the host's"
width() { xwininfo -id "$1" | awk '/^  Width:/ { print $2 }'; }
origin() { xwininfo -id "$EDITOR" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y }'; }
expect_width() { # expect_width PIXELS WHAT: the editor and the host's window, after a moment
    n=0
    while [ "$(width "$EDITOR")" != "$1" ] || [ "$(width "$TOP")" != "$1" ]; do
        n=$((n + 1))
        [ $n -lt 30 ] || fail "$2: the editor is $(width "$EDITOR") and the host's window $(width "$TOP") pixels wide, not $1"
        sleep 0.1
    done
    echo "ok: $2: $1 pixels wide"
}
expect_width 1500 "opened at the kept 125 %"

popups() { xwininfo -root -children | awk '/^ +0x[0-9a-f]+ / { print $1 }' | sort; }
choose_zoom() { # choose_zoom ITEM (0 = 75 %, 1 = 100 %, ...) CURRENT_ZOOM_PERCENT
    set -- "$1" "$2" $(origin)
    popups > "$WORK/before"
    # The size button: 1008, 26 in the editor at 100 %.
    xdotool mousemove $(($3 + 1008 * $2 / 100)) $(($4 + 26 * $2 / 100)) click 1
    menu=""
    n=0
    while [ -z "$menu" ]; do
        n=$((n + 1)); [ $n -lt 40 ] || fail "the size menu did not open"
        sleep 0.1
        popups > "$WORK/after"
        for w in $(comm -13 "$WORK/before" "$WORK/after"); do
            xwininfo -id "$w" | grep -q IsViewable && menu="$w"
        done
    done
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    # Six items, evenly spaced over the menu's height.
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * (2 * $1 + 1) / 12))
    sleep 0.3
    xdotool click 1
}

choose_zoom 1 125
expect_width 1200 "the size menu's 100 %"
choose_zoom 0 100
expect_width 900 "the size menu's 75 %"

# The host's window dragged larger, then smaller than the editor's smallest size.
xdotool windowsize "$TOP" 1300 900
expect_width 1300 "the host's window dragged to 1300"
xdotool windowsize "$TOP" 600 400
expect_width 900 "the host's window dragged to 600 (the editor's smallest is 900)"

kill -0 "$APID" 2>/dev/null || fail "jalv exited"
echo "PASS"
