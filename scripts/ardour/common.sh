# Sourced by scripts/ardour-check.sh and scripts/ardour-export-soak.sh: a private home with the
# built plug-ins in it, Ardour's scanner run on the VST3, and `lua SCRIPT LOG`, which runs one of
# scripts/ardour/ headless and notes a crash (a signal) in $crashes instead of trying it again.
# Takes the build folder as $1 (build-test by default).
set -u
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(cd "${1:-build-test}" && pwd) || exit 2
config=Release
[ -d "$build/Quillmor_artefacts/Release" ] || config=RelWithDebInfo # a sanitizer build
lv2="$build/Quillmor_artefacts/$config/LV2"
vst3="$build/Quillmor_artefacts/$config/VST3/Quillmor.vst3"
[ -d "$lv2/Quillmor.lv2" ] && [ -d "$vst3" ] || { echo "build the plug-ins in $build first" >&2; exit 2; }

if ! command -v ardour7-lua > /dev/null || ! command -v python3 > /dev/null; then
    apt-get install -y -q ardour python3 > /dev/null || { echo "could not install ardour" >&2; exit 2; }
fi

work=$(mktemp -d)
[ -n "${QM_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# QM_LV2_PATH: more LV2 folders, for a control run with another plug-in
export HOME="$work/home" LV2_PATH="$lv2${QM_LV2_PATH:+:$QM_LV2_PATH}" LD_LIBRARY_PATH=/usr/lib/ardour7
# Headless: a display that cannot exist, so that the framework's fallback to ":0.0" never joins
# some other program's X server (which ended the session when that server went away).
export DISPLAY=:65535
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
LD_PRELOAD="${QM_PRELOAD:-}" /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Quillmor.vst3" > "$work/scan.log" 2>&1
QM_VST3_UID=$(cat "$HOME"/.cache/ardour7/vst/*.v3i 2> /dev/null | sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p' | head -n 1)
export QM_VST3_UID
[ -n "$QM_VST3_UID" ] || { echo "the VST3 scanner found no plug-in:" >&2; cat "$work/scan.log" >&2; exit 1; }

crashes="$work/crashes.txt"
: > "$crashes"
lua() { # script, log: up to three tries; a crash ends them and is counted
    for try in 1 2 3; do
        rm -f "$QM_OUT_DIR"/*.wav
        [ "$1" = create.lua ] && rm -rf "$QM_DIR" # a failed try leaves a session the next cannot make
        # QM_PRELOAD: a sanitizer's runtime, for plug-ins built with one.
        LD_PRELOAD="${QM_PRELOAD:-}" timeout 300 ardour7-lua "$repo/scripts/ardour/$1" >> "$2" 2>&1
        rc=$?
        [ $rc -eq 0 ] && return 0
        if [ $rc -gt 128 ]; then # ended by a signal (timeout itself answers 124)
            echo "ardour7-lua $1 crashed (signal $((rc - 128))) in $(basename "$2" .log): $(grep -m1 -E "free\(\)|corrupted|double free" "$2")" >> "$crashes"
            return 1
        fi
        echo "ardour7-lua $1: try $try failed (exit $rc)" >> "$2"
    done
    return 1
}

