#!/bin/sh
# The real Standalone on a virtual display, driven as a user would with the mouse: checks the
# editor's palette and geometry with pixel probes, clicks DICE, a style, a page tab, draws on the
# wave, closes the window and reads back the state the Standalone saved.
# Then it opens the Standalone again at a zoom of 150 %, kept in the user's settings, and checks
# the window's size and the layout at scaled points.
# usage: standalone_e2e.sh STANDALONE OUTDIR   (screenshots land in OUTDIR)
set -eu
APP="$1"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
XPID=""
APID=""
cleanup() {
    [ -n "$APID" ] && kill "$APID" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A display of our own: Xvfb picks a free number and tells it, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 2000x1400x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XPID=$!
i=0
while [ ! -s "$WORK/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$(cat "$WORK/display")"

# A fresh home: the Standalone keeps its settings and state in ~/.config/Quillmor.settings.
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
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$WID")"
# The editor sits at the bottom of the window, inside an equal border on the left, right and bottom.
B=$(( (WIDTH - 1200) / 2 ))
EX=$((X + B))
EY=$((Y + HEIGHT - 800 - B))
echo "window $WIDTH x $HEIGHT at ($X, $Y); editor at ($EX, $EY)"

shot() { import -window root -crop "1200x800+$EX+$EY" +repage "$OUT/$1.png"; }
px() { convert "$OUT/$1.png" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6; }
# probe SHOT X Y RRGGBB WHAT [TOL]: the pixel is that colour, within TOL per channel.
probe() {
    got=$(px "$1" "$2" "$3")
    tol=${6:-4}
    python3 -c "
import sys
a, b = bytes.fromhex('$got'), bytes.fromhex('$4')
sys.exit(0 if all(abs(x - y) <= $tol for x, y in zip(a, b)) else 1)" || fail "$1 at ($2, $3): $got, expected $4 ($5)"
    echo "ok   $1 ($2, $3) = $got: $5"
}
differs() { # differs SHOT1 SHOT2 GEOMETRY WHAT
    n=$(compare -metric AE -crop "$3" "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 || true)
    n=${n%% *}
    [ "${n%.*}" -gt 200 ] || fail "$4 did not change ($n pixels)"
    echo "ok   $4: $n pixels changed"
}
same() { # same SHOT1 SHOT2 GEOMETRY WHAT [MOST]: at most MOST pixels (20) differ
    n=$(compare -metric AE -crop "$3" "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 || true)
    n=${n%% *}
    [ "${n%.*}" -le "${5:-20}" ] || fail "$4 ($n pixels differ)"
    echo "ok   $4"
}
# settle BASE SHOT GEOMETRY: shoots SHOT until it differs from BASE in GEOMETRY (up to 6 s), so a
# slow machine that draws late is waited for instead of failing.
settle() {
    j=0
    while :; do
        shot "$2"
        n=$(compare -metric AE -crop "$3" "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 || true)
        n=${n%% *}
        [ "${n%.*}" -gt 200 ] && return 0
        j=$((j + 1)); [ $j -lt 30 ] || return 1
        sleep 0.2
    done
}
click() { xdotool mousemove $((EX + $1)) $((EY + $2)) click 1; sleep 0.6; }
key() { xdotool key --window "$WID" "$1"; sleep 0.6; }

shot default
probe default 5 400 120B1F "background"
probe default 16 150 1C1230 "wave panel"
probe default 16 560 1C1230 "groove panel"
probe default 62 67 0D0718 "wave canvas"
probe default 40 326 0D0718 "pattern view"
probe default 40 629 F4EFFF "OSCILLATORS tab lit"
probe default 180 629 2A1C45 "FILTER & AMP tab unlit"
probe default 30 768 E9E2FF "white key"
probe default 885 121 2A1C45 "Dubstep pill unselected"
probe default 30 260 C8FF3D "WAVE button lit"

click $((552 + 33)) $((220 + 17))             # DICE
shot dice
differs default dice "1176x178+12+324" "riff after DICE"
click $((552 + 33)) $((220 + 17))             # DICE again
shot dice2
differs dice dice2 "1176x178+12+324" "riff after a second DICE"
key ctrl+z
key ctrl+z
shot undone
same default undone "1176x178+12+324" "two undos give the first riff back on screen"
key ctrl+shift+z
key ctrl+y
shot redone
same dice2 redone "1176x178+12+324" "two redos give the last riff back"

# Slot A: a click stores the riff, DICE changes it, a second click brings it back.
SLOTA_X=$((552 + 66 + 3 + 76 + 4 + 28 + 2 + 28 + 5 + 72 + 5 + 124 + 5 + 12))
click $SLOTA_X $((220 + 17))
shot stored
click $((552 + 33)) $((220 + 17))              # DICE
shot dice3
differs stored dice3 "1176x178+12+324" "riff after DICE"
click $SLOTA_X $((220 + 17))
shot recalled
same stored recalled "1176x178+12+324" "slot A recalled the stored riff"
# Alt-click locks step 3 (a column of the pattern view).
xdotool keydown alt
click $((12 + 34 + 3 * 70 + 35)) $((324 + 90))
xdotool keyup alt
sleep 0.3

# The computer keyboard plays from the lowest C shown: 'a' lights the strip's first key.
xdotool keydown --window "$WID" a
sleep 0.4
shot keya
xdotool keyup --window "$WID" a
sleep 0.3
differs recalled keya "16x20+14+760" "'a' holds the first key (C1) down"

# Esc in a knob's text box leaves nothing with the keys: they must still play. Then x moves the
# typing keys an octave up, so 'a' plays C2.
click 90 589                                   # Density's number: its text box
key Escape
sleep 0.5
xdotool keydown --window "$WID" a
sleep 0.4
shot keyafteresc
xdotool keyup --window "$WID" a
sleep 0.3
differs recalled keyafteresc "16x20+14+760" "'a' after Esc in a text box holds C1 down"
key x
xdotool keydown --window "$WID" a
sleep 0.4
shot keyx
xdotool keyup --window "$WID" a
sleep 0.3
same recalled keyx "16x20+14+760" "after x, 'a' leaves C1 alone"
differs recalled keyx "16x20+298+760" "after x, 'a' holds C2 down"
key z

click $((552 + 156 * 2 + 78)) $((80 + 33 + 16)) # the Dubstep pill
shot style
DUBSTEP=$(python3 -c "
import colorsys
r, g, b = colorsys.hsv_to_rgb((6 / 16 + 0.83) % 1.0, 0.7, 1.0)
print('%02X%02X%02X' % tuple(round(c * 255) for c in (r, g, b)))")
probe style 885 121 "$DUBSTEP" "Dubstep pill selected" 8

click 238 629                                  # FILTER & AMP
shot page
probe page 180 629 F4EFFF "FILTER & AMP tab lit"
probe page 40 629 2A1C45 "OSCILLATORS tab unlit"
differs style page "1176x92+12+646" "page sections"
click 384 629                                  # WOBBLE & FX
shot page3
differs page page3 "1176x92+12+646" "the third page's sections"
click 238 629                                  # back to FILTER & AMP

xdotool mousemove $((EX + 40)) $((EY + 90)) mousedown 1
for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    xdotool mousemove $((EX + 40 + k * 22)) $((EY + 90 + (k % 4) * 30))
done
xdotool mouseup 1
sleep 0.6
shot wave
differs page wave "500x179+22+62" "wave after a stroke"

# "Auto (host)" from the Play box (its third item), then the Standalone's own play button: the
# status line says what it waits for, and the button lights. (No audio device runs here, so
# nothing plays; the processor's own transport is tested in-process.)
# The popup is waited for before its item is clicked.
shot beforemenu
click 1108 288
settle beforemenu menu "120x80+1040+300" || fail "the Play box's menu did not open"
click 1107 357
settle wave auto "300x14+880+57" || true
differs wave auto "300x14+880+57" "the status line in Auto"
click 815 26
shot autoplay
probe autoplay 803 26 C8FF3D "the play button lit"
click 815 26
shot beforemenu2
click 1108 288                                # back to "Hold key", the first item
settle beforemenu2 menu2 "120x80+1040+300" || fail "the Play box's menu did not open"
click 1107 312

# DRAG AUDIO: a press renders the riff in the background into ~/Music/Quillmor.
click 700 26
i=0
while [ -z "$(ls "$HOME"/Music/Quillmor/*.wav 2>/dev/null)" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "DRAG AUDIO wrote no WAV file"
    sleep 0.1
done
echo "ok   DRAG AUDIO rendered $(basename "$(ls "$HOME"/Music/Quillmor/*.wav | head -n 1)")"

# Presets: save the sound under a typed name, change it (the header marks it), find it by its name
# and load it back. The header and the list are read back from the screen as text.
# ocr SHOT GEOMETRY: the text in that part of a screenshot, on one line.
ocr() {
    convert "$OUT/$1.png" -crop "$2" +repage -resize 400% -colorspace Gray -negate -normalize "$WORK/ocr.png"
    tesseract "$WORK/ocr.png" stdout --psm "${3:-7}" 2>/dev/null | tr '\n' ' ' | sed 's/  */ /g; s/ *$//'
}
# header_reads SHOT changed|unchanged: shoots SHOT until the header reads "Night Bass *" or
# "Night Bass", up to 6 s, so a busy machine that repaints late is waited for; sets $header.
header_reads() {
    j=0
    while :; do
        shot "$1"
        header=$(ocr "$1" "230x30+346+11")
        case "$2:$header" in
            "changed:Night Bass"*"*" | "unchanged:Night Bass") return 0 ;;
        esac
        j=$((j + 1)); [ $j -lt 12 ] || return 1
        sleep 0.5
    done
}
PRESETS="$HOME/.local/share/Quillmor/Presets"
shot beforepresets
click 461 26                                   # the preset's name in the header
settle beforepresets presets "580x500+310+90" || fail "the presets did not open"
click 482 642                                  # Save as…
xdotool type --window "$WID" --delay 40 "Night Bass"
key Return
i=0
while [ ! -f "$PRESETS/Night Bass.qmpreset" ]; do
    i=$((i + 1)); [ $i -lt 50 ] || fail "Save as wrote no preset file"
    sleep 0.1
done
echo "ok   saved $PRESETS/Night Bass.qmpreset"
click 876 72                                   # close the presets
xdotool mousemove $((EX + 60)) $((EY + 200)) mousedown 1
for k in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((EX + 60 + k * 30)) $((EY + 120 + (k % 3) * 40))
done
xdotool mouseup 1
sleep 0.6
header_reads presetchanged changed || fail "the header does not show the changed preset as \"Night Bass *\" (read \"$header\")"
echo "read: header \"$header\""
click 461 26
sleep 0.6
xdotool type --window "$WID" --delay 40 "night"
sleep 0.6
shot presetsfound
click 460 127                                  # the one row the search leaves, under USER
header_reads presetloaded unchanged || true
rows=$(ocr presetloaded "580x70+310+94" 6)
status=$(ocr presetloaded "580x18+310+660")
echo "read: header \"$header\", list \"$rows\", status \"$status\""
[ "$header" = "Night Bass" ] || fail "the header does not show \"Night Bass\" after loading it"
case "$rows" in
    *FACTORY*) fail "the search shows an empty FACTORY group (read \"$rows\")" ;;
    *USER*"Night Bass"*) ;;
    *) fail "the list does not read USER, Night Bass" ;;
esac
case "$status" in
    *"Loaded"*"Night Bass"*) ;;
    *) fail "the status line does not say the preset was loaded" ;;
esac
key Escape                                     # the search box lets Escape close the presets
shot presetsclosed
differs presetloaded presetsclosed "580x500+310+90" "the presets closed on Escape"
click 461 26
shot presetsagain
differs presetsclosed presetsagain "580x500+310+90" "the presets open again"
click 100 26                                   # the title: a press elsewhere closes them
shot presetsclosed2
# (The panel covers 290,000 pixels; a few dozen under it can differ from one shot to the next.)
same presetsclosed presetsclosed2 "580x500+310+90" "the presets closed on a press elsewhere" 2000

# Close the window with its close button, at the right of the title bar.
xdotool mousemove $((X + WIDTH - 16)) $((Y + (HEIGHT - 800 - B) / 2)) click 1
i=0
while kill -0 "$APID" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "the Standalone did not quit on its close button"
    sleep 0.1
done
APID=""
SETTINGS="$HOME/.config/Quillmor.settings"
[ -f "$SETTINGS" ] || fail "no saved settings"
STATE=$(python3 "$HERE/standalone_state.py" "$SETTINGS")
echo "saved: $STATE"
case "$STATE" in
    "style=6 "*) ;;
    *) fail "the saved style is not Dubstep" ;;
esac
case "$STATE" in
    *"seed=1 "*) fail "DICE did not reach the saved seed" ;;
esac
case "$STATE" in
    *" slots=A "*) ;;
    *) fail "the saved state does not hold slot A" ;;
esac
case "$STATE" in
    *" locks=8 "*) ;;
    *) fail "the saved state does not hold the lock on step 3" ;;
esac
case "$STATE" in
    *"ramp=no") ;;
    *) fail "the saved wave is still the starting ramp" ;;
esac
# Again at 150 %: the zoom is the editor's own setting, per machine.
mkdir -p "$HOME/.config/Quillmor"
cat > "$HOME/.config/Quillmor/Quillmor.settings" << 'ZOOM'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="editorZoom" val="1.5"/>
</PROPERTIES>
ZOOM
"$APP" >"$WORK/app2.log" 2>&1 &
APID=$!
WID=""
i=0
while [ -z "$WID" ]; do
    i=$((i + 1)); [ $i -lt 200 ] || fail "no Quillmor window at 150 %"
    sleep 0.1
    WID=$(xdotool search --onlyvisible --name '^Quillmor$' 2>/dev/null | head -n 1 || true)
done
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$WID")"
B=$(( (WIDTH - 1800) / 2 ))
[ "$B" -ge 0 ] && [ "$B" -lt 40 ] || fail "the window at 150 % is $WIDTH wide, not 1800 and a border"
EX=$((X + B))
EY=$((Y + HEIGHT - 1200 - B))
echo "window at 150 %: $WIDTH x $HEIGHT; editor at ($EX, $EY)"
shot150() { import -window root -crop "1800x1200+$EX+$EY" +repage "$OUT/$1.png"; }
shot150 zoom150
# The points of the first probes, scaled by 1.5.
probe zoom150 7 600 120B1F "background at 150 %"
probe zoom150 24 225 1C1230 "wave panel at 150 %"
probe zoom150 93 100 0D0718 "wave canvas at 150 %"
probe zoom150 60 943 F4EFFF "OSCILLATORS tab lit at 150 %"
probe zoom150 45 1152 E9E2FF "white key at 150 %"
probe zoom150 1327 181 D6FF4C "the saved Dubstep pill at 150 %"
xdotool mousemove $((EX + 903)) $((EY + 355)) click 1; sleep 0.6   # DICE, at 150 %
shot150 zoom150dice
differs zoom150 zoom150dice "1764x267+18+486" "riff after DICE at 150 %"
kill "$APID" 2>/dev/null || true
APID=""

echo "PASS: screenshots in $OUT"
