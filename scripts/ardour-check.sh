#!/bin/sh
# For developers, not CI: the built LV2 and VST3 in Ardour 7, headless (ardour7-lua on the
# "None (Dummy)" backend). For each format, in "Hold key" and in "Auto (host)": make a session
# with one track (three keys played by a small Lua processor, then Quillmor), export 7 s, save,
# reopen, export again. The two exports must hold the same samples, and must not be silent.
# Then, in each format: two exports in a row without a reopen; the live MIDI out recorded on a
# second track, note for note against the export, at blocks of 256 and 1024; a user preset saved
# and loaded back within a time limit; a factory preset loaded and not marked as changed (both formats). And a
# session where the LV2's live MIDI output is the only thing that plays a second track. And the
# LV2 in HQ: restored from the session, its exports repeat and differ from Standard's. And HQ
# and Ultra in both formats: their exports line up with Standard's within a frame.
# The LV2 and VST3 exports of each mode are compared too (reported, not required to match).
#
#   sh scripts/ardour-check.sh [BUILD_DIR]
#
# Installs Debian's ardour if it is missing. Runs in a private home, so the user's Ardour
# settings are neither read nor changed. A run that fails is tried again, but one that ends in a
# crash (a signal: heap corruption, a segmentation fault) is a failure of the check, named at the
# end, never retried away.
set -u
. "$(dirname "$0")/ardour/common.sh"

# One case: make the session, set the mode, export twice with a save and a reopen between.
# Prints "DIFF RMS" of the two exports, or nothing when a step failed.
one_case() { # fmt mode name
    log="$work/$3.log"
    export QM_FMT=$1 QM_DIR="$work/$3" QM_OUT_DIR="$work/out/$3"
    rm -rf "$QM_DIR" "$QM_OUT_DIR"
    mkdir -p "$QM_OUT_DIR"
    lua create.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" "$1" "$2" >> "$log" 2>&1 || return 0
    for run in first second; do
        lua export.lua "$log" && mv "$QM_OUT_DIR"/*.wav "$work/out/$3-$run.wav" || return 0
    done
    python3 scripts/ardour/state.py compare "$work/out/$3-first.wav" "$work/out/$3-second.wav"
}

failed=0
for fmt in lv2 vst3; do
    for mode in 0 2; do
        name="${fmt}-mode$mode"
        # Ardour's dummy backend now and then loses a run (a silent or cut export); a second
        # attempt is made, and said.
        for attempt in 1 2; do
            set -- $(one_case "$fmt" "$mode" "$name")
            if [ $# -eq 2 ] && [ "$1" = 0 ] && python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
                break
            fi
        done
        again=""
        [ "$attempt" = 2 ] && again=" (on a second attempt)"
        if [ $# -ne 2 ]; then
            echo "FAIL $name: could not make or export the session"; sed 's/^/    /' "$work/$name.log" | tail -n 5; failed=1
        elif [ "$1" = 0 ] && python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
            echo "PASS $name: export, save, reopen, export: the same samples; rms $2 dBFS$again"
        else
            echo "FAIL $name: the exports differ by up to $1 (rms $2 dBFS), twice"; failed=1
        fi
    done
done
# HQ in the LV2's session, in "Auto (host)": export, save, reopen, export: the same samples, and
# not Standard's. How far its export starts after Standard's is reported.
name=lv2-quality
log="$work/$name.log"
export QM_FMT=lv2 QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
rm -rf "$QM_DIR" "$QM_OUT_DIR" && mkdir -p "$QM_OUT_DIR"
set --
if lua create.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" lv2 2 >> "$log" 2>&1 \
    && python3 scripts/ardour/state.py quality "$QM_DIR" 1 >> "$log" 2>&1 \
    && lua export.lua "$log" && mv "$QM_OUT_DIR"/*.wav "$work/out/$name-first.wav" \
    && lua export.lua "$log" && mv "$QM_OUT_DIR"/*.wav "$work/out/$name-second.wav"; then
    set -- $(python3 scripts/ardour/state.py compare "$work/out/$name-first.wav" "$work/out/$name-second.wav") \
        $(python3 scripts/ardour/state.py compare "$work/out/lv2-mode2-first.wav" "$work/out/$name-first.wav") \
        $(python3 scripts/ardour/state.py onset "$work/out/lv2-mode2-first.wav" "$work/out/$name-first.wav")
fi
if [ $# -ne 5 ]; then
    echo "FAIL $name: could not make or export the session"; sed 's/^/    /' "$log" | tail -n 5; failed=1
elif [ "$1" = 0 ] && [ "$3" != 0 ] && python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
    echo "PASS $name: HQ restored, exported twice the same (rms $2 dBFS), other samples than Standard's"
    echo "info $name: HQ's export starts $5 frames after Standard's"
else
    echo "FAIL $name: the exports differ by up to $1 (rms $2 dBFS); from Standard's by up to $3"; failed=1
fi

# HQ and Ultra in "Auto (host)", in both formats: each export lines up with Standard's within a
# frame, by their cross-correlation (the riff plays the reported latency ahead of the host's
# position, as Ardour compensates an instrument by its notes and output, not by the position).
for fmt in lv2 vst3; do
    for q in 1 2; do
        name="$fmt-quality$q-timing"
        log="$work/$name.log"
        export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
        rm -rf "$QM_DIR" "$QM_OUT_DIR" && mkdir -p "$QM_OUT_DIR"
        set --
        if lua create.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" "$fmt" 2 >> "$log" 2>&1 \
            && python3 scripts/ardour/state.py quality "$QM_DIR" "$q" "$fmt" >> "$log" 2>&1 \
            && lua export.lua "$log" && mv "$QM_OUT_DIR"/*.wav "$work/out/$name.wav"; then
            set -- $(python3 scripts/ardour/state.py lag "$work/out/$fmt-mode2-first.wav" "$work/out/$name.wav") \
                $(python3 scripts/ardour/state.py compare "$work/out/$fmt-mode2-first.wav" "$work/out/$name.wav")
        fi
        if [ $# -ne 3 ]; then
            echo "FAIL $name: could not make or export the session"; sed 's/^/    /' "$log" | tail -n 5; failed=1
        elif [ "$2" = 0 ]; then
            echo "FAIL $name: the same samples as Standard's: the quality was not restored"; failed=1
        elif [ "$1" -ge -1 ] && [ "$1" -le 1 ]; then
            echo "PASS $name: the export lines up with Standard's ($1 frames; they differ by up to $2)"
        else
            echo "FAIL $name: the export comes $1 frames after Standard's"; failed=1
        fi
    done
done

# The live MIDI out drives a second instrument track: the first Quillmor plays its riff in
# "Auto (host)" with its audio taken out of the mix; the second, in "Keys only", has no riff of
# its own and plays only what the first sends.
name=lv2-midi-drive
log="$work/$name.log"
export QM_FMT=lv2 QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
mkdir -p "$QM_OUT_DIR"
if lua midi-drive.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" lv2 2 0 >> "$log" 2>&1 \
    && python3 scripts/ardour/state.py mode "$QM_DIR" lv2 3 1 >> "$log" 2>&1 && lua export.lua "$log" \
    && mv "$QM_OUT_DIR"/*.wav "$work/out/$name.wav"; then
    set -- $(python3 scripts/ardour/state.py compare "$work/out/$name.wav" "$work/out/$name.wav")
    if python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
        echo "PASS $name: the second track, driven only by the first's MIDI out, plays at rms $2 dBFS"
    else
        echo "FAIL $name: the second track is silent (rms $2 dBFS)"; failed=1
    fi
else
    echo "FAIL $name: could not make or export the session"; sed 's/^/    /' "$log" | tail -n 5; failed=1
fi

# Two exports in a row without reopening the session, in "Auto (host)": the same samples (the
# VST3, prepared again before the second, carried the note that sounded as the first ended).
for fmt in lv2 vst3; do
    name="$fmt-exports-in-a-row"
    log="$work/$name.log"
    export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
    set --
    for attempt in 1 2; do
        rm -rf "$QM_DIR" "$QM_OUT_DIR" && mkdir -p "$QM_OUT_DIR/first" "$QM_OUT_DIR/second"
        lua create.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" "$fmt" 2 >> "$log" 2>&1 \
            && timeout 300 ardour7-lua "$repo/scripts/ardour/export-twice.lua" >> "$log" 2>&1
        [ -n "$(ls "$QM_OUT_DIR"/second/*.wav 2> /dev/null)" ] || continue
        set -- $(python3 scripts/ardour/state.py compare "$QM_OUT_DIR"/first/*.wav "$QM_OUT_DIR"/second/*.wav)
        break
    done
    if [ $# -ne 2 ]; then
        echo "FAIL $name: could not export twice"; sed 's/^/    /' "$log" | tail -n 5; failed=1
    elif [ "$1" = 0 ] && python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
        echo "PASS $name: two exports in a row, the same samples; rms $2 dBFS"
    else
        echo "FAIL $name: the second export differs by up to $1 (rms $2 dBFS)"; failed=1
    fi
done

# The live MIDI out recorded on the second track, in each format at blocks of 256 and 1024: every
# note starts and ends as the riff's MIDI export has it (Ardour reports positions rounded to
# 1/1920 of a beat; taken for jumps, they cut every note at the next block).
"$build/quillmor" render --seed 1 --loops 1 -o "$work/export.wav" --mid "$work/export.mid" > /dev/null
for fmt in lv2 vst3; do
    for block in 256 1024; do
        name="$fmt-record-$block"
        log="$work/$name.log"
        export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name" QM_BLOCK=$block QM_SECONDS=4
        result=""
        for attempt in 1 2; do
            rm -rf "$QM_DIR" && mkdir -p "$QM_OUT_DIR"
            lua midi-drive.lua "$log" && python3 scripts/ardour/state.py mode "$QM_DIR" "$fmt" 2 0 >> "$log" 2>&1 \
                && python3 scripts/ardour/state.py mode "$QM_DIR" "$fmt" 3 1 >> "$log" 2>&1 \
                && timeout 120 ardour7-lua "$repo/scripts/ardour/record-midi.lua" > "$work/$name.notes" 2>&1 || continue
            grep -q "^QM block $block" "$work/$name.notes" || { result="the engine ran other blocks than $block"; break; }
            result=$(python3 scripts/ardour/state.py notes "$work/export.mid" "$work/$name.notes") && { result="PASS $result"; break; }
        done
        case "$result" in
            PASS*) echo "PASS $name: ${result#PASS }" ;;
            "") echo "FAIL $name: could not record"; sed 's/^/    /' "$log" | tail -n 5; failed=1 ;;
            *) echo "FAIL $name: $result"; failed=1 ;;
        esac
    done
done

# A user preset saved and loaded back in each format (Ardour's "+" and its preset menu), within a
# minute: Ardour 7.3 froze for good when a VST3 called it back from inside the load.
for fmt in vst3 lv2; do
    name="$fmt-preset"
    log="$work/$name.log"
    export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
    result=""
    for attempt in 1 2; do
        rm -rf "$QM_DIR" && mkdir -p "$QM_OUT_DIR"
        lua create.lua "$log" || continue
        timeout 60 ardour7-lua "$repo/scripts/ardour/preset.lua" >> "$log" 2>&1
        rc=$?
        [ $rc = 124 ] && { result=hang; break; }
        result=$(sed -n 's/^QM after load: //p' "$log" | tail -n 1)
        [ -n "$result" ] && break
    done
    if [ "$result" = hang ]; then
        echo "FAIL $name: loading the preset froze the host (no answer within 60 s)"; failed=1
    elif [ -z "$result" ]; then
        echo "FAIL $name: could not save or load the preset"; sed 's/^/    /' "$log" | tail -n 5; failed=1
    elif [ "$result" = "no Cutoff control" ]; then
        echo "PASS $name: a user preset saved and loaded (the host lists no Cutoff control to compare)"
    elif python3 -c "import sys; sys.exit(0 if abs(float('$result') - 1) < 0.01 else 1)"; then
        echo "PASS $name: a user preset saved, changed, loaded: the host shows the saved Cutoff"
    else
        echo "FAIL $name: after the load the host shows $result of the saved Cutoff"; failed=1
    fi
done

# A factory preset loaded from the host's menu is not marked as changed ("*") by what
# the plug-in reports after the load.
for fmt in lv2 vst3; do
    name="$fmt-factory-preset"
    log="$work/$name.log"
    export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
    rm -rf "$QM_DIR" && mkdir -p "$QM_OUT_DIR"
    if lua create.lua "$log" && timeout 120 ardour7-lua "$repo/scripts/ardour/factory-preset.lua" >> "$log" 2>&1 \
        && grep -q "^QM preset: Acid Squelch" "$log"; then
        changed=$(python3 -c "
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r'<Processor[^>]*name=\"Quillmor\"[^>]*>.*?<(?:lv2|vst3|VST3)[^>]*?parameter-changed-since-last-preset=\"(\w+)\"', text, re.S) \
    or re.search(r'parameter-changed-since-last-preset=\"(\w+)\"', text)
print(m.group(1) if m else 'missing')" "$QM_DIR/qm.ardour")
        if [ "$changed" = 0 ] || [ "$changed" = false ]; then
            echo "PASS $name: \"Acid Squelch\" loaded and not marked as changed"
        else
            echo "FAIL $name: \"Acid Squelch\" marked as changed right after it loaded ($changed)"; failed=1
        fi
    else
        echo "FAIL $name: could not load the factory preset"; sed 's/^/    /' "$log" | tail -n 5; failed=1
    fi
done

for mode in 0 2; do
    a="$work/out/lv2-mode$mode-first.wav" b="$work/out/vst3-mode$mode-first.wav"
    [ -f "$a" ] && [ -f "$b" ] && echo "info mode $mode: LV2 against VST3, largest sample difference $(python3 scripts/ardour/state.py compare "$a" "$b" | cut -d' ' -f1)"
done
if [ -s "$crashes" ]; then
    echo "FAIL crashes: Ardour crashed $(wc -l < "$crashes") time(s):"; sed 's/^/    /' "$crashes"; failed=1
fi
[ $failed = 0 ] && echo "all Ardour checks passed" || echo "some Ardour checks failed"
exit $failed
