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
# 2 loops of one bar at 120 BPM (4 s) and a tail until 100 ms stay under -90 dBFS, 24-bit stereo.
size=$(wc -c < acid.wav)
[ "$size" -ge $((196800 * 6)) ] && [ "$size" -le $((480000 * 6 + 200)) ] || fail "WAV length $size"
# --tail asks for an exact tail: 4 s + 1 s = 240000 frames of 6 bytes.
"$Q" render --program "Acid Squelch" --key A --seed 7 --tail 1 -o tail1.wav > /dev/null
size=$(wc -c < tail1.wav)
[ "$size" -ge $((240000 * 6)) ] && [ "$size" -le $((240000 * 6 + 200)) ] || fail "WAV length with --tail 1: $size"
# A 2 s release is rendered to silence, not cut at a fixed 2 s: the last 100 ms lie under -90 dBFS,
# and the tail is longer than 2 s.
"$Q" render --program "Acid Squelch" --key A --seed 7 --set ampR=2 -o long.wav > /dev/null
python3 - long.wav <<'PY' || fail "the tail of a 2 s release"
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"data") + 8
pcm = data[at:]
frames = len(pcm) // 6
def sample(i):
    v = int.from_bytes(pcm[3 * i:3 * i + 3], "little", signed=True)
    return abs(v) / 8388608.0
last = max(sample(i) for i in range(2 * (frames - 4800), 2 * frames))
assert last < 10 ** (-90 / 20), "last 100 ms peak %g" % last
assert frames > 48000 * 6, "only %d frames" % frames
PY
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

# --- Outputs are written whole or not at all, and only to regular files ---------------------
# Each case: what it checks | the command's arguments | the text its one error line must hold.
# Every case must exit 1, leave its targets as they were and leave no temporary file behind.
mkdir emptydir
mkfifo fifo
printf 'old' > kept.wav
printf 'not a state' > garbage.state
head -c 1100000 /dev/zero > huge.state
while IFS='|' read -r what cmd want; do
    set +e; $Q $cmd > /dev/null 2> err.txt; rc=$?; set -e
    [ $rc -eq 1 ] || fail "$what: exit $rc, want 1"
    [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "$want" err.txt || fail "$what: message '$(cat err.txt)' lacks '$want'"
done <<'CASES'
an empty directory as output|render --seed 2 -o emptydir|not a regular file
a FIFO as output|render --seed 2 -o fifo|not a regular file
a FIFO as saved state|render --seed 2 -o x.wav --save-state fifo|not a regular file
an output in a missing folder|render --seed 2 -o nofolder/x.wav|nofolder
a MIDI file in a missing folder, checked before rendering|render --seed 2 -o kept.wav --mid nofolder/x.mid|nofolder
a riff's MIDI file in a missing folder|riff --seed 2 --mid nofolder/x.mid|nofolder
a state that is not one|render --state garbage.state -o kept.wav|refused: not a saved state
a state from a device|render --state /dev/zero -o kept.wav|not a regular file
a state file over the limit|render --state huge.state -o kept.wav|over
a missing state file|render --state nothere.state -o kept.wav|No such file
CASES
[ -d emptydir ] && [ -p fifo ] || fail "a directory or FIFO was replaced"
[ "$(cat kept.wav)" = old ] || fail "a failed render touched the existing output"
[ ! -e x.wav ] && [ ! -e nofolder ] || fail "a failed render left an output"

# A full disk (the file size limit stands in for it): exit 1, the old file kept, no partial file.
for target in "-o kept.wav" "-o y.wav --save-state kept.wav"; do
    set +e; (trap '' XFSZ; ulimit -f 4; exec "$Q" render --seed 2 $target > /dev/null 2> err.txt); rc=$?; set -e
    [ $rc -eq 1 ] || fail "full disk ($target): exit $rc, want 1"
    grep -q "failed" err.txt || fail "full disk ($target): message '$(cat err.txt)'"
    [ "$(cat kept.wav)" = old ] || fail "full disk ($target): the old file was replaced"
done
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left behind: $(ls -A | grep '^\.')"
[ ! -e y.wav ] || fail "a render whose state could not be saved still wrote its WAV"

# '-o -' writes the WAV to standard output, the same bytes as a file.
"$Q" render --seed 2 -o - > piped.wav 2> summary.txt
"$Q" render --seed 2 -o file.wav > /dev/null
cmp -s piped.wav file.wav || fail "-o - differs from the file"
grep -q "standard output" summary.txt || fail "the summary of -o - goes to standard error"
[ ! -e ./- ] || fail "-o - wrote a file named -"

# A bad argument is quoted short, however long it is.
long=$(head -c 100000 /dev/zero | tr '\0' 'x')
set +e; "$Q" render --tempo "$long" -o x.wav 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && [ "$(wc -c < err.txt)" -lt 300 ] || fail "a 100 kB argument gave a $(wc -c < err.txt)-byte message"
# pack: a 2 x 2 x 2 grid with a key and a tempo passed on, two jobs. Every manifest line, run again
# from inside the folder, makes its files byte for byte; a second pack writes nothing new.
"$Q" pack --styles Acid,6 --seeds 1,2 --programs "Init,Acid Squelch" --keys A --tempos 128 --loops 1 --jobs 2 --out pk > pack.txt 2> progress.txt
grep -q "^Pack: 8 rendered, 0 already there, 0 failed" pack.txt || fail "pack summary: $(cat pack.txt)"
[ "$(ls pk/*.wav | wc -l)" -eq 8 ] && [ "$(ls pk/*.mid | wc -l)" -eq 8 ] || fail "pack files: $(ls pk)"
[ "$(wc -l < pk/manifest.csv)" -eq 9 ] || fail "manifest lines"
grep -q "^Dubstep_Acid-Squelch_A_128bpm_seed2.wav,Dubstep_Acid-Squelch_A_128bpm_seed2.mid,quillmor render --program 'Acid Squelch' --style Dubstep --seed 2 --key A --tempo 128 --loops 1 -o " pk/manifest.csv \
    || fail "a manifest line: $(sed -n 2p pk/manifest.csv)"
mkdir again
tail -n +2 pk/manifest.csv | while IFS=, read -r wav mid command; do
    cp "pk/$wav" "again/$wav"; cp "pk/$mid" "again/$mid"
    (cd pk && eval "$(echo "$command" | sed "s|^quillmor |\"$Q\" |")" > /dev/null) || fail "manifest command failed: $command"
    cmp -s "pk/$wav" "again/$wav" && cmp -s "pk/$mid" "again/$mid" || fail "the manifest's command did not make $wav and $mid again"
done
touch -d "2001-01-01" pk pk/*
"$Q" pack --styles Acid,6 --seeds 1,2 --programs "Init,Acid Squelch" --keys A --tempos 128 --loops 1 --out pk > pack2.txt 2> /dev/null
grep -q "^Pack: 0 rendered, 8 already there, 0 failed" pack2.txt || fail "second pack: $(cat pack2.txt)"
[ -z "$(find pk -newermt 2001-01-02)" ] || fail "a second pack wrote $(find pk -newermt 2001-01-02)"
for bad in "pack --seeds 1 --out p" "pack --styles Nope --seeds 1 --out p" "pack --styles Funk --seeds 1" "pack --styles Funk --seeds 1 --out p -o x.wav" "pack --styles Funk --seeds 1, --out p"; do
    set +e; $Q $bad >/dev/null 2>"$T/err"; rc=$?; set -e
    [ $rc -eq 2 ] || fail "'$bad' should exit 2, got $rc"
done
[ ! -e p ] || fail "a refused pack made its folder"
echo "cli ok"
