#!/bin/sh
# For developers, not CI: the built LV2 and VST3 in Ardour 7, headless (ardour7-lua on the
# "None (Dummy)" backend). For each format, in "Hold key" and in "Auto (host)": make a session
# with one track (three keys played by a small Lua processor, then Quillmor), export 7 s, save,
# reopen, export again. The two exports must hold the same samples, and must not be silent.
# The LV2 and VST3 exports of each mode are compared too (reported, not required to match).
#
#   sh scripts/ardour-check.sh [BUILD_DIR]
#
# Installs Debian's ardour if it is missing. Runs in a private home, so the user's Ardour
# settings are neither read nor changed. Ardour 7.3's Lua interpreter now and then crashes while
# it tears down a VST3; a run is retried, and an export written before such a crash counts.
set -u
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(cd "${1:-build-test}" && pwd) || exit 2
lv2="$build/Quillmor_artefacts/Release/LV2"
vst3="$build/Quillmor_artefacts/Release/VST3/Quillmor.vst3"
[ -d "$lv2/Quillmor.lv2" ] && [ -d "$vst3" ] || { echo "build the plug-ins in $build first" >&2; exit 2; }

if ! command -v ardour7-lua > /dev/null || ! command -v python3 > /dev/null; then
    apt-get install -y -q ardour python3 > /dev/null || { echo "could not install ardour" >&2; exit 2; }
fi

work=$(mktemp -d)
[ -n "${QM_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" LV2_PATH="$lv2" LD_LIBRARY_PATH=/usr/lib/ardour7
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.config/ardour7/export" "$HOME/.vst3" "$work/out"
cp scripts/ardour/test_notes.lua "$HOME/.config/ardour7/scripts/"
ln -s "$vst3" "$HOME/.vst3/Quillmor.vst3"
# A float export without dither, so that two exports can be compared sample for sample.
export QM_PRESET=5d0c3c8e-6a5e-4f41-9a1b-7c2f0e8d4b61
cat > "$HOME/.config/ardour7/export/quillmor-check.preset" << PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$QM_PRESET" name="Quillmor check">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
</ExportPreset>
PRESET
# Ardour lists a VST3 only once its scanner has written the plug-in's cache entry.
/usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Quillmor.vst3" > "$work/scan.log" 2>&1
QM_VST3_UID=$(cat "$HOME"/.cache/ardour7/vst/*.v3i 2> /dev/null | sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p' | head -n 1)
export QM_VST3_UID
[ -n "$QM_VST3_UID" ] || { echo "the VST3 scanner found no plug-in:" >&2; cat "$work/scan.log" >&2; exit 1; }

lua() { # script, log: up to three tries
    for try in 1 2 3; do
        rm -f "$QM_OUT_DIR"/*.wav
        timeout 300 ardour7-lua "$repo/scripts/ardour/$1" >> "$2" 2>&1 && return 0
        [ "$1" = export.lua ] && [ -n "$(ls "$QM_OUT_DIR"/*.wav 2> /dev/null)" ] && return 0
        echo "ardour7-lua $1: try $try failed" >> "$2"
    done
    return 1
}

failed=0
for fmt in lv2 vst3; do
    for mode in 0 2; do
        name="${fmt}-mode$mode"
        log="$work/$name.log"
        export QM_FMT=$fmt QM_DIR="$work/$name" QM_OUT_DIR="$work/out/$name"
        mkdir -p "$QM_OUT_DIR"
        if ! lua create.lua "$log" || ! python3 scripts/ardour/state.py mode "$QM_DIR" "$fmt" "$mode" >> "$log" 2>&1; then
            echo "FAIL $name: could not make the session"; sed 's/^/    /' "$log" | tail -n 5; failed=1; continue
        fi
        ok=1
        for run in first second; do
            if lua export.lua "$log" && mv "$QM_OUT_DIR"/*.wav "$work/out/$name-$run.wav"; then :; else ok=0; fi
        done
        if [ $ok = 0 ]; then
            echo "FAIL $name: export failed"; sed 's/^/    /' "$log" | tail -n 5; failed=1; continue
        fi
        set -- $(python3 scripts/ardour/state.py compare "$work/out/$name-first.wav" "$work/out/$name-second.wav")
        if [ "$1" = 0 ] && python3 -c "import sys; sys.exit(0 if float('$2') > -40 else 1)"; then
            echo "PASS $name: export, save, reopen, export: the same samples; rms $2 dBFS"
        else
            echo "FAIL $name: the exports differ by up to $1 (rms $2 dBFS)"; failed=1
        fi
    done
done
for mode in 0 2; do
    a="$work/out/lv2-mode$mode-first.wav" b="$work/out/vst3-mode$mode-first.wav"
    [ -f "$a" ] && [ -f "$b" ] && echo "info mode $mode: LV2 against VST3, largest sample difference $(python3 scripts/ardour/state.py compare "$a" "$b" | cut -d' ' -f1)"
done
[ $failed = 0 ] && echo "all Ardour checks passed" || echo "some Ardour checks failed"
exit $failed
