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
[ "$(echo "$json" | grep -o '"on":' | wc -l)" -eq 32 ] || fail "a 2-bar riff lists its 32 steps"
# Each note's pitch is the one the MIDI file plays, in order.
"$Q" riff --style Dubstep --harmony 1 --bars 2 --seed 777 --key A --mid "$T/j.mid" > /dev/null
"$Q" riff --style Dubstep --harmony 1 --bars 2 --seed 777 --key A --json > "$T/j.json"
python3 - "$T/j.json" "$T/j.mid" <<'PY' || fail "riff --json pitches against the MIDI file"
import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
pitches = [s["pitch"] for s in steps if s["on"] == 1]
assert all("pitch" not in s for s in steps if s["on"] != 1)
d = open(sys.argv[2], "rb").read()
ons, i, status = [], d.index(b"MTrk") + 8, 0
while i < len(d):
    while d[i] & 0x80: i += 1   # the delta time
    i += 1
    if d[i] == 0xff:            # a meta event
        n = d[i + 2]; i += 3 + n; continue
    if d[i] & 0x80:
        status = d[i]; i += 1   # else running status
    if status & 0xf0 == 0x90 and d[i + 1] > 0: ons.append(d[i])
    i += 1 if status & 0xf0 in (0xc0, 0xd0) else 2
assert pitches == ons, (pitches, ons)
PY

# GNU-style inline values give the same riff.
[ "$("$Q" riff --style=Dubstep --harmony=1 --bars=2 --seed=777 --json)" = "$json" ] || fail "--option=value"
# A value that looks like an option is still a value.
(cd "$T" && "$Q" riff --seed 5 --mid -h > out.txt) || fail "'--mid -h' writes a file named -h"
[ -s "$T/-h" ] || fail "no file named -h"
grep -q usage "$T/out.txt" && fail "'--mid -h' printed the help"
"$Q" riff --help | grep -q usage || fail "--help still prints the usage"

for bad in "riff --bars 3" "riff --style Nope" "riff --density x" "riff --seed 99999999999" "frobnicate" "render --tempo 5 -o x.wav" "render --set nope=1 -o x.wav" "render --quality max -o x.wav"; do
    set +e; $Q $bad >/dev/null 2>"$T/err"; rc=$?; set -e
    [ $rc -eq 2 ] || fail "'$bad' should exit 2, got $rc"
    [ -s "$T/err" ] || fail "'$bad' should explain itself"
done
# --set reads a value as a knob's text box does; a unit that does not fit or a value past the
# range is refused with what the parameter takes. The state it saves holds the value read.
for ok in "cutoff=2k 2000" "output=-6dB -6" "width=0.5 0.5" "width=50% 0.5" "ampR=120 0.12" "ampR=2 2" "harmony=Random 3" "vowel=O 0.75"; do
    set -- $ok
    "$Q" render --seed 3 --loops 1 --set "$1" --save-state "$T/set.state" >/dev/null 2>&1 || fail "--set $1 refused"
    python3 - "$T/set.state" "${1%%=*}" "$2" <<'PY' || fail "--set $1 should give $2"
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
m = re.search(r'<PARAM id="%s" value="([^"]+)"' % sys.argv[2], text)
sys.exit(0 if m and abs(float(m.group(1)) - float(sys.argv[3])) < 1e-4 * max(1, abs(float(sys.argv[3]))) else 1)
PY
done
for bad in "cutoff=99999|is out of range; cutoff takes a value from 30 Hz to 16.0 kHz" "output=6 Hz|bad --set 'output=6 Hz'; output takes a value from -24.0 dB to 12.0 dB" \
           "ampA=1.5s|out of range; ampA takes a value from 1 ms to 1.00 s" "unison=2.5|unison takes a whole number from 1 to 4" "harmony=7|harmony takes one of"; do
    set +e; "$Q" render --seed 3 --set "${bad%%|*}" -o "$T/x.wav" >/dev/null 2>"$T/err"; rc=$?; set -e
    [ $rc -eq 2 ] || fail "--set '${bad%%|*}' should exit 2, got $rc"
    grep -qF -- "${bad#*|}" "$T/err" || fail "--set '${bad%%|*}': $(cat "$T/err")"
done
# The listing names the harmony, whether it was given by index or by name.
"$Q" riff --harmony 1 --seed 3 | head -n 1 | grep -qF 'harmony "i - VI - VII"' || fail "riff --harmony 1 does not name its harmony"
[ "$("$Q" riff --harmony "I - V - vi - IV" --seed 3)" = "$("$Q" riff --harmony 2 --seed 3)" ] || fail "a harmony by name is not the one of its index"
"$Q" riff --style -3 >/dev/null || fail "integer styles outside 0..15 are allowed"
"$Q" riff --style 20 --seed -2147483648 >/dev/null || fail "full seed range"

"$Q" riff --style Funk --bars 2 --seed 42 --complexity 0.8 --mid "$T/f.mid" >/dev/null
[ "$(head -c 14 "$T/f.mid" | od -An -tx1 | tr -d ' \n')" = "4d546864000000060001000103c0" ] || fail "MIDI header"

cd "$T"
"$Q" render --program "Acid Squelch" --key A --seed 7 -o acid.wav --mid acid.mid --save-state acid.state > summary.txt
grep -q 'seed 7' summary.txt || fail "summary names the seed"
# The true peak, read between the samples, is never below the sample peak.
python3 -c "
import re, sys
m = re.search(r'peak (-?[0-9.]+) dBFS \(true peak (-?[0-9.]+) dBTP\)', open('summary.txt').read())
sys.exit(0 if m and float(m.group(2)) >= float(m.group(1)) else 1)" || fail "summary's true peak: $(cat summary.txt)"
[ -s acid.wav ] && [ -s acid.mid ] && [ -s acid.state ] || fail "render outputs"
# Standard is not named; --quality is, and renders other audio; the state keeps it.
grep -q 'quality' summary.txt && fail "a Standard render names a quality: $(cat summary.txt)"
"$Q" render --program "Acid Squelch" --key A --seed 7 --quality ultra -o ultra.wav --save-state ultra.state > ultra.txt
grep -q ', quality Ultra,' ultra.txt || fail "the summary names the quality: $(cat ultra.txt)"
cmp -s acid.wav ultra.wav && fail "--quality ultra rendered the Standard audio"
"$Q" render --state ultra.state -o again.wav | grep -q ', quality Ultra,' || fail "the state keeps the quality"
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

# In "Auto (host)" the transport stops at the riff's end to the sample and the tail ends on the
# sample where the output has been quiet for 100 ms: any block size gives the same file.
for program in "808 Glide" "Acid Squelch"; do
    "$Q" render --program "$program" --seed 3 --block 256 -o b256.wav > /dev/null
    for block in 4096 1000; do
        "$Q" render --program "$program" --seed 3 --block $block -o b$block.wav > /dev/null
        cmp -s b256.wav b$block.wav || fail "$program: --block 256 and --block $block give different files"
    done
done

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

# '-o -' streams the WAV to standard output: the same bytes as a file but for the RIFF and data
# sizes, which a pipe cannot go back to fill in (0xFFFFFFFF, unknown, as tools write for pipes).
"$Q" render --seed 2 -o - > piped.wav 2> summary.txt
"$Q" render --seed 2 -o file.wav > /dev/null
python3 - piped.wav file.wav <<'PY' || fail "-o - differs from the file beyond its two sizes"
import sys
piped, whole = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
at = whole.index(b"data") + 4
assert len(piped) == len(whole), (len(piped), len(whole))
assert piped[4:8] == b"\xff" * 4 and piped[at:at + 4] == b"\xff" * 4, "sizes not marked unknown"
assert piped[:4] + piped[8:at] + piped[at + 4:] == whole[:4] + whole[8:at] + whole[at + 4:]
PY
grep -q "standard output" summary.txt || fail "the summary of -o - goes to standard error"
[ ! -e ./- ] || fail "-o - wrote a file named -"
# ... and it is never held in memory: 100 loops (about 100 MB of WAV) cost no more than 2.
python3 - "$Q" <<'PY' || fail "-o - holds the render in memory"
import resource, subprocess, sys
def peak(loops):
    subprocess.run([sys.argv[1], "render", "--seed", "2", "--loops", str(loops), "--tail", "0", "-o", "-"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
small = peak(2)
large = peak(100)
assert large < small + 20000, "peak memory %d kB for 100 loops against %d kB for 2" % (large, small)
PY

# A bad argument is quoted short, however long it is.
long=$(head -c 100000 /dev/zero | tr '\0' 'x')
set +e; "$Q" render --tempo "$long" -o x.wav 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && [ "$(wc -c < err.txt)" -lt 300 ] || fail "a 100 kB argument gave a $(wc -c < err.txt)-byte message"
# pack: a 2 x 2 x 2 grid with a key and a tempo passed on, two jobs. remake.sh makes every pair
# again byte for byte, from any folder; a second pack writes nothing new.
"$Q" pack --styles Acid,6 --seeds 1,2 --programs "Init,Acid Squelch" --keys A --tempos 128 --loops 1 --jobs 2 --out pk > pack.txt 2> progress.txt
grep -q "^Pack: 8 rendered, 0 already there, 0 failed" pack.txt || fail "pack summary: $(cat pack.txt)"
grep -q "^pack: 8 pairs into " progress.txt || fail "pack says how many pairs before it starts: $(head -n 1 progress.txt)"
[ "$(ls pk/*.wav | wc -l)" -eq 8 ] && [ "$(ls pk/*.mid | wc -l)" -eq 8 ] || fail "pack files: $(ls pk)"
[ "$(wc -l < pk/manifest.csv)" -eq 9 ] || fail "manifest lines"
grep -q "^Dubstep_Acid-Squelch_A_128bpm_seed2.wav,Dubstep_Acid-Squelch_A_128bpm_seed2.mid,[0-9a-f]\{16\},quillmor render --program 'Acid Squelch' --style Dubstep --seed 2 --key A --tempo 128 --loops 1 -o " pk/manifest.csv \
    || fail "a manifest line: $(sed -n 2p pk/manifest.csv)"
mkdir again
cp pk/*.wav pk/*.mid again/
rm pk/*.wav pk/*.mid
QUILLMOR="$Q" sh pk/remake.sh || fail "remake.sh failed"
for f in again/*; do cmp -s "$f" "pk/${f#again/}" || fail "remake.sh did not make ${f#again/} again"; done
rm pk/Acid-303_Init_A_128bpm_seed1.wav
(cd / && QUILLMOR="$Q" sh "$T/pk/remake.sh" Acid-303_Init_A_128bpm_seed1) || fail "remake.sh NAME from another folder"
cmp -s again/Acid-303_Init_A_128bpm_seed1.wav pk/Acid-303_Init_A_128bpm_seed1.wav || fail "remake.sh NAME"
touch -d "2001-01-01" pk pk/*
"$Q" pack --styles Acid,6 --seeds 1,2 --programs "Init,Acid Squelch" --keys A --tempos 128 --loops 1 --out pk > pack2.txt 2> /dev/null
grep -q "^Pack: 0 rendered, 8 already there, 0 failed" pack2.txt || fail "second pack: $(cat pack2.txt)"
[ -z "$(find pk -newermt 2001-01-02)" ] || fail "a second pack wrote $(find pk -newermt 2001-01-02)"
# A pair with one of its two files gone is rendered again.
rm pk/Dubstep_Init_A_128bpm_seed1.mid
"$Q" pack --styles Acid,6 --seeds 1,2 --programs "Init,Acid Squelch" --keys A --tempos 128 --loops 1 --out pk > pack3.txt 2> /dev/null
grep -q "^Pack: 1 rendered, 7 already there, 0 failed" pack3.txt || fail "a pair missing its MIDI file: $(cat pack3.txt)"
for bad in "pack --seeds 1 --out p" "pack --styles Nope --seeds 1 --out p" "pack --styles Funk --seeds 1" "pack --styles Funk --seeds 1 --out p -o x.wav" "pack --styles Funk --seeds 1, --out p"; do
    set +e; $Q $bad >/dev/null 2>"$T/err"; rc=$?; set -e
    [ $rc -eq 2 ] || fail "'$bad' should exit 2, got $rc"
done
[ ! -e p ] || fail "a refused pack made its folder"

# A state passed on, at paths that a shell would read as commands: it is copied into the folder
# under a name of its own, remake.sh runs nothing but the tool and makes the same files, from
# inside the folder and from outside it.
n=0
while IFS= read -r path; do
    n=$((n + 1))
    mkdir -p "sp$n"
    cp acid.state "sp$n/$path"
    (cd "sp$n" && "$Q" pack --styles Funk --seeds 3 --state "$path" --loops 1 --out out > /dev/null 2>&1) || fail "pack with the state at '$path'"
    [ "$(ls sp$n/out/state-*.state | wc -l)" -eq 1 ] || fail "the state was not copied in: $(ls sp$n/out)"
    cp "sp$n/out/Funk_seed3.wav" "sp$n/first.wav"
    rm sp$n/out/*.wav
    (cd "sp$n/out" && QUILLMOR="$Q" sh remake.sh) || fail "remake.sh with the state at '$path'"
    cmp -s "sp$n/first.wav" "sp$n/out/Funk_seed3.wav" || fail "remake.sh made another file with the state at '$path'"
    grep -q "$(printf '%s' "$path" | head -c 8)" "sp$n/out/remake.sh" "sp$n/out/manifest.csv" && fail "the path '$path' reached the commands"
done <<'PATHS'
a "quote" $(touch PWNED).state
b 'single' `touch PWNED`.state
#hash.state
c,comma;semi|pipe&amp.state
 lead space\back.state
PATHS
[ -z "$(find . -name PWNED)" ] || fail "a manifest or remake.sh ran a command: $(find . -name PWNED)"

# Packing again into a folder with other options: refused, with --force the changed pairs are
# made again; two packs at once into one folder: the second refuses.
"$Q" pack --styles Funk --seeds 4 --loops 1 --set cutoff=100 --out po > /dev/null 2>&1
set +e; "$Q" pack --styles Funk --seeds 4 --loops 1 --set cutoff=8000 --out po > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 1 ] && grep -q "other options" err.txt || fail "a folder made with other options: exit $rc, '$(cat err.txt)'"
"$Q" pack --styles Funk --seeds 4 --loops 1 --set cutoff=8000 --out po --force > pack4.txt 2> /dev/null
grep -q "^Pack: 1 rendered, 0 already there" pack4.txt || fail "--force: $(cat pack4.txt)"
"$Q" render --style Funk --seed 4 --loops 1 --set cutoff=8000 -o po8000.wav > /dev/null
cmp -s po8000.wav po/Funk_seed4.wav || fail "--force did not make the file with the new options"
python3 - "$Q" <<'PY' || fail "a second pack into a folder in use"
import fcntl, os, subprocess, sys
fd = os.open("po", os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)   # what a running pack holds
r = subprocess.run([sys.argv[1], "pack", "--styles", "Funk", "--seeds", "4", "--loops", "1", "--set", "cutoff=8000", "--out", "po"],
                   capture_output=True, text=True)
assert r.returncode == 1 and "another pack" in r.stderr, (r.returncode, r.stderr)
PY

# The grid is counted before anything is planned: over the limit, refused at once with the count.
set +e; "$Q" pack --styles 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 --seeds $(seq -s, 1 3000) --programs $(seq -s, 0 23) --keys $(seq -s, 0 11) --out huge > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "13824000 pairs, over the limit of 10000; raise it with --max" err.txt || fail "a 13.8-million-pair grid: exit $rc, '$(cat err.txt)'"
[ ! -e huge ] || fail "a refused grid made its folder"
# At the limit and one past it.
set +e; "$Q" pack --styles Funk --seeds 1,2,3 --max 2 --loops 1 --out lim > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "3 pairs, over the limit of 2" err.txt || fail "--max 2 with 3 pairs: exit $rc"
"$Q" pack --styles Funk --seeds 1,2,3 --max 3 --loops 1 --out lim > /dev/null 2>&1 || fail "--max 3 with 3 pairs"
# A tempo keeps its digits.
"$Q" pack --styles Funk --seeds 1 --tempos 123.4567 --loops 1 --out tp > /dev/null 2>&1
grep -q -- "--tempo 123.4567 " tp/manifest.csv || fail "--tempos 123.4567: $(sed -n 2p tp/manifest.csv)"
# Stale temporary files of a stopped pack are cleared when the next one starts.
printf x > tp/.Funk_123.4567bpm_seed1.wav.AbC123
printf x > tp/.notes.txt.AbC123
"$Q" pack --styles Funk --seeds 1 --tempos 123.4567 --loops 1 --out tp > /dev/null 2>&1
[ ! -e tp/.Funk_123.4567bpm_seed1.wav.AbC123 ] || fail "a stale temporary file was kept"
[ -e tp/.notes.txt.AbC123 ] || fail "pack removed a hidden file that is not one of its own"

# Interrupted: each signal removes the temporary file the render was writing. (Started from
# Python: a shell starts background commands with SIGINT ignored.)
python3 - "$Q" <<'PY' || fail "an interrupted render left a file"
import os, signal, subprocess, sys, time
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGXFSZ):
    folder = "sig%d" % sig
    os.mkdir(folder)
    p = subprocess.Popen([sys.argv[1], "render", "--seed", "2", "--loops", "400", "--tail", "0", "-o", folder + "/long.wav"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.listdir(folder):
            break
        time.sleep(0.02)
    time.sleep(0.2)
    p.send_signal(sig)
    rc = p.wait()
    assert rc == -sig, "%s: exit %d" % (signal.Signals(sig).name, rc)
    assert not os.listdir(folder), "%s left %s" % (signal.Signals(sig).name, os.listdir(folder))
PY

# A FIFO as --state is refused at once, without waiting for a writer.
set +e; timeout 10 "$Q" render --state fifo -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 1 ] && grep -q "not a regular file" err.txt || fail "a FIFO as --state: exit $rc, '$(cat err.txt)'"

# A replaced file keeps its permissions; a write-protected one is not replaced.
"$Q" render --seed 2 --loops 1 -o private.wav > /dev/null && chmod 600 private.wav
"$Q" render --seed 3 --loops 1 -o private.wav > /dev/null
[ "$(stat -c %a private.wav)" = 600 ] || fail "a 0600 file became $(stat -c %a private.wav)"
printf 'mine' > protected.wav && chmod 444 protected.wav
set +e; "$Q" render --seed 3 --loops 1 -o protected.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 1 ] && grep -q "write-protected" err.txt && [ "$(cat protected.wav)" = mine ] || fail "a 0444 file: exit $rc, '$(cat err.txt)'"

# One run, several outputs: all of them or none. A MIDI file that cannot be written leaves no
# WAV; a state that cannot be written (a full disk) leaves no WAV either, and the other way round.
rm -f both.wav both.state
set +e; "$Q" render --seed 2 -o both.wav --mid nofolder/x.mid > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 1 ] && [ ! -e both.wav ] || fail "a MIDI file in a missing folder left the WAV"
set +e; (trap '' XFSZ; ulimit -f 40; exec "$Q" render --seed 2 -o both.wav --save-state both.state > /dev/null 2> err.txt); rc=$?; set -e
[ $rc -eq 1 ] && [ ! -e both.wav ] && [ ! -e both.state ] || fail "a full disk: exit $rc, left $(ls both.* 2> /dev/null)"
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left behind: $(ls -A | grep '^\.')"

# Each file is flushed to disk before it is renamed into place (traced).
if command -v strace > /dev/null; then
    strace -f -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 -o trace.txt "$Q" render --seed 2 --loops 1 -o traced.wav --mid traced.mid --save-state traced.state > /dev/null
    python3 - trace.txt <<'PY' || fail "a file was renamed without a flush to disk"
import re, sys
fd_of, synced, renamed = {}, set(), 0
for line in open(sys.argv[1]):
    m = re.search(r'openat\(AT_FDCWD, "([^"]*\.[A-Za-z0-9]{6})", [^)]*O_CREAT[^)]*\) = (\d+)', line)
    if m:
        fd_of[m.group(2)] = m.group(1)
    m = re.search(r'f(?:data)?sync\((\d+)\) += 0', line)
    if m and m.group(1) in fd_of:
        synced.add(fd_of[m.group(1)])
    m = re.search(r'rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)"', line)
    if m:
        renamed += 1
        assert m.group(1) in synced, "renamed before fsync: " + m.group(1)
assert renamed == 3, "%d renames" % renamed
PY
else
    fail "strace is missing"
fi

# A render is audio: a state saved with "MIDI out only" renders its sound.
python3 - acid.state quiet.state <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
xml = data[8:-1].replace(b' seed=', b' midiOutOnly="1" seed=', 1)
open(sys.argv[2], "wb").write(data[:4] + len(xml + b"\0").to_bytes(4, "little") + xml + b"\0")
PY
"$Q" render --state quiet.state -o quiet.wav > quiet.txt || fail "a MIDI-out-only state"
grep -q "peak -inf" quiet.txt && fail "a MIDI-out-only state rendered silence"
cmp -s quiet.wav acid.wav || fail "a MIDI-out-only state renders as the same state without it"

# New riffs from the tool keep locked steps, as the editor's do.
python3 - acid.state locked.state <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
xml = data[8:-1].replace(b' seed=', b' locks="ffffffffffffffff" seed=', 1)
open(sys.argv[2], "wb").write(data[:4] + len(xml + b"\0").to_bytes(4, "little") + xml + b"\0")
PY
"$Q" render --state locked.state -o l0.wav --mid l0.mid > /dev/null
for change in "--seed 9" "--style Techno"; do
    "$Q" render --state locked.state $change -o l1.wav --mid l1.mid > /dev/null
    cmp -s l0.mid l1.mid || fail "'$change' on a state with every step locked changed the riff"
done
"$Q" render --state acid.state --seed 9 -o u1.wav --mid u1.mid > /dev/null
cmp -s acid.mid u1.mid && fail "without locks, --seed 9 should give another riff"

# Presets of the user's own: stored from a state, listed, and rendered by name like a program.
export XDG_DATA_HOME="$T/data"
"$Q" save-preset "Night / Bass \"1\"" --state acid.state > saved.txt || fail "save-preset"
ls "$T/data/Quillmor/Presets/"*.qmpreset > /dev/null 2>&1 || fail "no preset file in the data folder"
printf 'junk' > "$T/data/Quillmor/Presets/broken.qmpreset"
"$Q" presets > presets.txt
grep -q '^factory 1 "Acid Squelch"$' presets.txt || fail "presets lists the factory programs"
grep -q '^user "Night / Bass \"1\"" ' presets.txt || fail "presets lists the saved preset by its name: $(cat presets.txt | tail -2)"
grep -q '^user "broken" unreadable (' presets.txt || fail "presets lists an unreadable file with its reason"
"$Q" render --preset "Night / Bass \"1\"" -o p1.wav --mid p1.mid > p1.txt || fail "render --preset"
cmp -s p1.wav again.wav || fail "a preset renders as the state it was saved from"
"$Q" render --preset "Acid Squelch" --seed 7 --key A -o p2.wav --mid p2.mid > /dev/null || fail "render --preset with a factory name"
cmp -s p2.mid acid.mid || fail "a factory program by --preset is the program"
set +e; "$Q" render --preset "no such" -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "no preset named" err.txt || fail "an unknown preset: exit $rc, $(cat err.txt)"
set +e; "$Q" render --preset broken -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "cannot be loaded" err.txt || fail "an unreadable preset: exit $rc, $(cat err.txt)"
# --- The preset folder and the tool's outputs as hostile files and careless users meet them ---
P="$T/data/Quillmor/Presets"
# A FIFO among the presets is listed as unreadable at once, never opened for a writer to come.
mkfifo "$P/fifo.qmpreset"
timeout 10 "$Q" presets > presets.txt || fail "presets with a FIFO in the folder: exit $?"
grep -q '^user "fifo" unreadable (not a regular file)' presets.txt || fail "a FIFO preset: $(grep fifo presets.txt)"
set +e; timeout 10 "$Q" render --preset fifo.qmpreset -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "not a regular file" err.txt || fail "render --preset of a FIFO: exit $rc, '$(cat err.txt)'"
rm "$P/fifo.qmpreset"

# Names that XML or a terminal cannot hold: saved cleaned, listed loadable, rendered by the
# cleaned name; a name of nothing but such bytes is refused before anything is written.
python3 - "$Q" "$P" <<'PY2' || fail "hostile preset names"
import os, subprocess, sys
q, folder = sys.argv[1], sys.argv[2]
cases = [  # name as bytes, the name it is saved under
    (b"a\x01b", "ab"), (b"\x1b[31mred", "[31mred"), (b"bad\xff", "bad\ufffd"), (b"bad2\xc3", "bad2\ufffd"),
    (b"x\xef\xbf\xbey", "xy"), (b"\xc2\x9bC1", "C1"), (b"  tab\tand\nline ", "tabandline"),
]
for raw, clean in cases:
    r = subprocess.run([q, "save-preset", raw, "--state", "acid.state"], capture_output=True)
    assert r.returncode == 0, (raw, r.returncode, r.stderr)
    listed = subprocess.run([q, "presets"], capture_output=True).stdout
    line = [l for l in listed.split(b"\n") if l.startswith(b'user "' + clean.encode() + b'" ')]
    assert line and b"unreadable" not in line[0], (raw, listed)
    r = subprocess.run([q, "render", "--preset", clean, "--loops", "1", "-o", "hostile.wav"], capture_output=True)
    assert r.returncode == 0, (raw, r.stderr)
before = sorted(os.listdir(folder))
for raw in (b"\x01\x02", b" \x1b ", b""):
    r = subprocess.run([q, "save-preset", raw, "--state", "acid.state"], capture_output=True)
    assert r.returncode == 2 and b"visible character" in r.stderr, (raw, r.returncode, r.stderr)
assert sorted(os.listdir(folder)) == before, "a refused name wrote a file"
PY2

# The lookup is unambiguous: a file name first, then a name only one preset has.
"$Q" save-preset "Dup" --state acid.state > /dev/null
"$Q" save-preset "Dup" --state acid.state > /dev/null 2> err.txt
grep -q "another preset is named \"Dup\" too" err.txt || fail "a second preset of a name in use: '$(cat err.txt)'"
"$Q" save-preset "Acid Squelch" --state acid.state > /dev/null 2>&1
"$Q" save-preset --state acid.state -- "--dash" > /dev/null || fail "a name after --"
while IFS='|' read -r what name want rc_want; do
    set +e; "$Q" render --preset "$name" --loops 1 -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
    [ $rc -eq "$rc_want" ] || fail "$what: exit $rc, want $rc_want ($(cat err.txt))"
    [ -z "$want" ] || grep -q -- "$want" err.txt || fail "$what: '$(cat err.txt)' lacks '$want'"
done <<'CASES'
two presets of one name are refused with both files|Dup|--preset 'Dup (2).qmpreset'|2
a file name picks one of them|Dup (2).qmpreset||0
a user preset named as a factory program is refused with both|Acid Squelch|the factory program (--program 1)|2
a name that starts with a dash|--dash||0
CASES

# A data folder reached through ".." holds its presets.
mkdir -p "$T/x"
XDG_DATA_HOME="$T/x/../dotdot" "$Q" save-preset "Through" --state acid.state > /dev/null
XDG_DATA_HOME="$T/x/../dotdot" "$Q" render --preset Through --loops 1 -o x.wav > /dev/null || fail "a data folder with /.. in its path"
# Without a usable home there is no folder: refused, never /tmp.
for home in "" "relative/home"; do
    set +e; env -u XDG_DATA_HOME HOME="$home" "$Q" save-preset "Homeless" --state acid.state > /dev/null 2> err.txt; rc=$?; set -e
    [ $rc -eq 1 ] && grep -q "set HOME" err.txt || fail "HOME='$home': exit $rc, '$(cat err.txt)'"
done
set +e; env -u XDG_DATA_HOME -u HOME "$Q" save-preset "Homeless" --state acid.state > /dev/null 2>&1; rc=$?; set -e
[ $rc -eq 1 ] && [ ! -e /tmp/.local/share/Quillmor/Presets/Homeless.qmpreset ] || fail "no HOME: exit $rc"

# A file name that would act on a terminal is shown escaped, and starts no line of its own.
python3 - "$P" <<'PY2'
import shutil, sys
shutil.copy("acid.state", sys.argv[1].encode() + b"/\x1b]2;owned\x07\x1b[2J\nfactory 0 \"Fake\".qmpreset")
PY2
"$Q" presets > shown.txt
python3 - shown.txt <<'PY2' || fail "presets printed a raw control byte: $(od -c shown.txt | grep -m1 033)"
import sys
data = open(sys.argv[1], "rb").read()
assert not any(b < 0x20 and b != 0x0a for b in data), "a control byte"
assert not any(l.startswith(b'factory 0 "Fake"') for l in data.split(b"\n")), "a spoofed line"
PY2

# Outputs that are one file, or an input: refused before anything is written.
"$Q" render --seed 2 --loops 1 -o in.wav --save-state in.state > /dev/null
cp in.state keep.state
while IFS='|' read -r what cmd want; do
    set +e; $Q $cmd > /dev/null 2> err.txt; rc=$?; set -e
    [ $rc -eq 1 ] && grep -q -- "$want" err.txt || fail "$what: exit $rc, '$(cat err.txt)'"
    cmp -s in.state keep.state || fail "$what: the state was overwritten"
done <<'CASES'
the WAV and the MIDI file in one file|render --seed 2 -o same.wav --mid same.wav|name the same file
the same file by two spellings|render --seed 2 -o ./emptydir/../same2.wav --save-state same2.wav|name the same file
a saved state over the state it reads|render --state in.state -o x.wav --save-state in.state|is the state file it reads
a MIDI file over the state it reads|render --state in.state -o x.wav --mid ./in.state|is the state file it reads
CASES
[ ! -e same.wav ] && [ ! -e same2.wav ] || fail "a refused render wrote its output"

# Standard output or error closed: '-' is refused (never a socket the tool opened), and a pack's
# progress does not hang.
for out in "-o -" "-o x.wav --mid -" "-o x.wav --save-state -"; do
    set +e; timeout 20 "$Q" render --seed 2 --loops 1 $out >&- 2> err.txt; rc=$?; set -e
    [ $rc -eq 1 ] && grep -q "standard output is closed" err.txt || fail "'$out' with standard output closed: exit $rc, '$(cat err.txt)'"
done
timeout 120 "$Q" pack --styles Funk,Techno --seeds 1,2 --loops 1 --out closederr > pk.txt 2>&- || fail "pack with standard error closed: exit $?"

# A closed pipe stops the tool as the other signals do: no temporary file is left.
mkdir piped && cd piped
"$Q" render --seed 2 --loops 50 --tail 0 -o - --mid m.mid --save-state s.state 2> /dev/null | head -c 1000 > /dev/null
[ -z "$(ls -A)" ] || fail "SIGPIPE left $(ls -A)"
cd ..
"$Q" pack --styles Funk,Techno,Acid --seeds 1,2 --loops 20 --jobs 2 --out pipepk 2>&1 > /dev/null | head -c 1 > /dev/null
[ -z "$(ls -A pipepk | grep '^\.')" ] || fail "a pack stopped by SIGPIPE left $(ls -A pipepk | grep '^\.')"

# save-preset stopped while it writes (its fsync held) leaves no temporary file.
python3 - "$Q" "$P" <<'PY2' || fail "an interrupted save-preset"
import os, signal, subprocess, sys, time
q, folder = sys.argv[1], sys.argv[2]
for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    name = "Held%d" % sig
    s = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=4000000",
                          q, "save-preset", name, "--state", "acid.state"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    temp = None
    for _ in range(400):
        temp = [f for f in os.listdir(folder) if f.startswith(".preset.")]
        if temp:
            break
        time.sleep(0.02)
    assert temp, "no temporary file appeared"
    child = int(open("/proc/%d/task/%d/children" % (s.pid, s.pid)).read().split()[0])
    os.kill(child, sig)
    s.wait()
    left = [f for f in os.listdir(folder) if f.startswith(".preset.") or f.startswith(name)]
    assert not left, "%s left %s" % (signal.Signals(sig).name, left)
PY2

# remake.sh takes a relative QUILLMOR from the caller's folder.
ln -s "$Q" ./qtool
rm closederr/Funk_seed1.wav
QUILLMOR=./qtool sh closederr/remake.sh Funk_seed1 || fail "remake.sh with a relative QUILLMOR"
[ -s closederr/Funk_seed1.wav ] || fail "remake.sh with a relative QUILLMOR made nothing"

# pack --preset NAME: a preset replaced under the same name is rendered again.
"$Q" save-preset "Packed" --state acid.state > /dev/null
"$Q" pack --styles Funk --seeds 1 --loops 1 --preset Packed --out ppk > /dev/null 2>&1
rm "$P/Packed.qmpreset"
"$Q" save-preset "Packed" --state in.state > /dev/null
"$Q" pack --styles Funk --seeds 1 --loops 1 --preset Packed --out ppk > ppk.txt 2> /dev/null
grep -q "^Pack: 1 rendered, 0 already there" ppk.txt || fail "a changed preset under its name: $(cat ppk.txt)"
"$Q" render --style Funk --seed 1 --loops 1 --preset Packed -o ppk.wav > /dev/null
cmp -s ppk.wav ppk/Funk_seed1.wav || fail "pack --preset rendered the old preset"

# An interrupted pack --force vouches only for what it made: a resume without --force makes the
# rest, and the folder matches what remake.sh makes.
"$Q" pack --styles Funk,Techno,Acid --seeds 1,2 --loops 1 --set cutoff=100 --out fpk > /dev/null 2>&1
python3 - "$Q" <<'PY2' || fail "an interrupted pack --force"
import os, signal, subprocess, sys, time
q = sys.argv[1]
start = os.stat("fpk/manifest.csv").st_mtime_ns
p = subprocess.Popen([q, "pack", "--styles", "Funk,Techno,Acid", "--seeds", "1,2", "--loops", "1", "--set", "cutoff=8000",
                      "--out", "fpk", "--force", "--jobs", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(1000):
    if os.stat("fpk/manifest.csv").st_mtime_ns != start:
        break
    time.sleep(0.005)
p.send_signal(signal.SIGTERM)
p.wait()
r = subprocess.run([q, "pack", "--styles", "Funk,Techno,Acid", "--seeds", "1,2", "--loops", "1", "--set", "cutoff=8000", "--out", "fpk"],
                   capture_output=True, text=True)
assert r.returncode == 0, r.stderr
PY2
mkdir fcopy && cp fpk/* fcopy/ && rm fcopy/*.wav fcopy/*.mid
QUILLMOR="$Q" sh fcopy/remake.sh
for f in fpk/*.wav; do cmp -s "$f" "fcopy/${f#fpk/}" || fail "after a resumed pack --force, ${f#fpk/} is not what remake.sh makes"; done
# Small surprises: a WAV under another name, a held key without hold, the grid's options in the
# singular, the cores a pack may use.
set +e; "$Q" render --seed 2 --loops 1 -o take.mp3 > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 1 ] && grep -q "ends in .wav" err.txt && [ ! -e take.mp3 ] || fail "-o take.mp3: exit $rc, '$(cat err.txt)'"
"$Q" render --seed 2 --loops 1 -o TAKE.WAV > /dev/null || fail "-o TAKE.WAV"
set +e; "$Q" render --seed 2 --root A1 -o x.wav > /dev/null 2> err.txt; rc=$?; set -e
[ $rc -eq 2 ] && grep -q "mode hold" err.txt || fail "--root without --mode hold: exit $rc, '$(cat err.txt)'"
"$Q" render --seed 2 --loops 1 --mode hold --root A1 -o held.wav | grep -q "held key A1" || fail "--mode hold --root A1"
"$Q" pack --style Funk --seed 3 --tempo 130 --key A --loops 1 --out singular > singular.txt 2> /dev/null || fail "pack with --style, --seed, --tempo, --key"
[ -s singular/Funk_A_130bpm_seed3.wav ] || fail "pack in the singular made $(ls singular)"
if command -v taskset > /dev/null; then
    taskset -c 0 "$Q" pack --styles Funk --seeds 1 --loops 1 --out onecore > onecore.txt 2> /dev/null
    grep -q "on 1 thread," onecore.txt || fail "a pack on one allowed core: $(cat onecore.txt)"
fi

echo "cli ok"
