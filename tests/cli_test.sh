#!/bin/sh
# The command-line tool as a user runs it: outputs, exit statuses and files.
set -eu
Q="$1"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$Q" params | wc -l)" -eq 52 ] || fail "params should list 52 lines"
"$Q" params | grep -qx '29 cutoff "Cutoff" 30..16000 default 900 "900 Hz"' || fail "cutoff line"
[ "$("$Q" programs | wc -l)" -eq 24 ] || fail "24 programs"

json=$("$Q" riff --style Dubstep --harmony 1 --bars 2 --seed 777 --json)
echo "$json" | grep -q '^{"bars":2,"chords":\[0,5,0,0\],"steps":\[{"on":1,"accent":0,"slide":0,"degree":0,"octave":0,"length":2,"lfoDiv":6,"velocity":0.832171' || fail "reference riff 2 json: $json"
[ "$(echo "$json" | grep -o '"on":' | wc -l)" -eq 64 ] || fail "64 steps"

# GNU-style inline values give the same riff.
[ "$("$Q" riff --style=Dubstep --harmony=1 --bars=2 --seed=777 --json)" = "$json" ] || fail "--option=value"
# A value that looks like an option is still a value.
(cd "$T" && "$Q" riff --seed 5 --mid -h > out.txt) || fail "'--mid -h' writes a file named -h"
[ -s "$T/-h" ] || fail "no file named -h"
grep -q usage "$T/out.txt" && fail "'--mid -h' printed the help"
"$Q" riff --help | grep -q usage || fail "--help still prints the usage"

for bad in "riff --bars 3" "riff --style Nope" "riff --density x" "riff --seed 99999999999" "frobnicate" "render --tempo 5 -o x.wav" "render --set nope=1 -o x.wav"; do
    set +e; $Q $bad >/dev/null 2>"$T/err"; rc=$?; set -e
    [ $rc -eq 2 ] || fail "'$bad' should exit 2, got $rc"
    [ -s "$T/err" ] || fail "'$bad' should explain itself"
done
"$Q" riff --style -3 >/dev/null || fail "integer styles outside 0..15 are allowed"
"$Q" riff --style 20 --seed -2147483648 >/dev/null || fail "full seed range"

"$Q" riff --style Funk --bars 2 --seed 42 --complexity 0.8 --mid "$T/f.mid" >/dev/null
[ "$(head -c 14 "$T/f.mid" | od -An -tx1 | tr -d ' \n')" = "4d546864000000060001000103c0" ] || fail "MIDI header"

cd "$T"
"$Q" render --program "Acid Squelch" --key A --seed 7 -o acid.wav --mid acid.mid --save-state acid.state > summary.txt
grep -q 'seed 7' summary.txt || fail "summary names the seed"
[ -s acid.wav ] && [ -s acid.mid ] && [ -s acid.state ] || fail "render outputs"
# 2 loops of one bar at 120 BPM plus the 2 s tail, 24-bit stereo: 6 s = 288000 frames of 6 bytes.
size=$(wc -c < acid.wav)
[ "$size" -ge $((288000 * 6)) ] && [ "$size" -le $((288000 * 6 + 200)) ] || fail "WAV length $size"
"$Q" render --state acid.state -o again.wav > /dev/null
cmp -s acid.wav again.wav || fail "rendering the saved state reproduces the render"
"$Q" render --program "Acid Squelch" --key A --seed 7 -o acid2.wav > /dev/null
cmp -s acid.wav acid2.wav || fail "render is deterministic"
# --set is applied last, and the riff follows it: no Funk notes with Dubstep swing and colour.
"$Q" render --style Funk --set style=6 --seed 3 -o mixed.wav --mid mixed.mid > mixed.txt
"$Q" render --style Dubstep --seed 3 -o plain.wav --mid plain.mid > /dev/null
grep -q 'style Dubstep' mixed.txt || fail "summary names the final style"
cmp -s mixed.mid plain.mid || fail "the riff comes from the final style"
cmp -s mixed.wav plain.wav || fail "the render comes from the final style"
echo "cli ok"
