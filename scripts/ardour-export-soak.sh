#!/bin/sh
# For developers: the built plug-in exported again and again from one headless Ardour 7 session,
# counting the exports that crash Ardour (a heap fault or a segmentation fault ends ardour7-lua
# with a signal). The plug-ins run in whatever build is given: for a hunt, one built with
# -DQUILLMOR_ASAN=ON, with ardour7-lua run under LD_PRELOAD of the sanitizer's runtime.
#
#   sh scripts/ardour-export-soak.sh [BUILD_DIR] [EXPORTS (100)] [FORMAT: vst3|lv2 (vst3)]
#
# QM_LV2_URI=URI with lv2 puts another installed LV2 in Quillmor's place, as a control: whether
# Ardour's exports crash without Quillmor too (Debian's ardour brings
# https://community.ardour.org/node/7596, its Reasonable Synth, in /usr/lib/lv2). QM_NO_KEYS=1
# leaves out the check's key player (a Lua processor) for another control.
# Exits 1 when any export crashed, and names them.
set -u
exports=${2:-100}
format=${3:-vst3}
. "$(dirname "$0")/ardour/common.sh"
[ -n "${QM_LV2_URI:-}" ] && export LV2_PATH="$LV2_PATH:/usr/lib/lv2"

export QM_FMT=$format QM_DIR="$work/soak" QM_OUT_DIR="$work/out/soak"
mkdir -p "$QM_OUT_DIR"
lua create.lua "$work/create.log" || { echo "could not make the session:"; tail -n 5 "$work/create.log"; exit 1; }
done_ok=0
n=0
while [ $n -lt "$exports" ]; do
    n=$((n + 1))
    if lua export.lua "$work/export-$n.log" && [ -n "$(ls "$QM_OUT_DIR"/*.wav 2> /dev/null)" ]; then
        done_ok=$((done_ok + 1))
    fi
done
crashed=$(wc -l < "$crashes")
echo "$format: $n exports, $done_ok written, $crashed crashed"
[ "$crashed" -eq 0 ] || { sed 's/^/    /' "$crashes"; exit 1; }
