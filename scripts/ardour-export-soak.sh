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
# QM_GDB=1 runs each export under gdb and keeps, for each crash, every thread's backtrace and a
# dump of the heap chunk glibc found broken and of the 8 KiB before it, in $QM_CRASH_DIR
# (/tmp/quillmor-crashes). QM_FENCE=1 (with QM_GDB) loads scripts/ardour/fence.c (built here) into
# Ardour, with FENCE_* settings passed on: see that file.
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
crash_dir=${QM_CRASH_DIR:-/tmp/quillmor-crashes}
# One export under gdb: a crash is counted and its threads and broken chunk are kept.
under_gdb() { # log
    set -- "$1" -ex "set pagination off" -ex "handle SIGPIPE nostop noprint" -ex "handle SIG32 nostop noprint" \
        -ex "handle SIG33 nostop noprint"
    if [ -n "${QM_FENCE:-}" ]; then
        set -- "$@" -ex "set environment LD_PRELOAD $work/libfence.so"
        for v in FENCE_MIN FENCE_MAX FENCE_FILL FENCE_TRACE FENCE_REPORT FENCE_SKEW FENCE_WATCH; do
            eval "val=\${$v:-}"
            [ -z "$val" ] || set -- "$@" -ex "set environment $v $val"
        done
    fi
    log=$1
    shift
    ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 \
        VAMP_PATH=/usr/lib/ardour7/vamp timeout 300 gdb -q -batch "$@" -ex run -ex "thread apply all bt 40" \
        -ex "frame 0" -ex "p *p" -ex "x/16gx p" -ex "x/1100gx ((char*)p)-8800" \
        --args /usr/lib/ardour7/luasession "$repo/scripts/ardour/export.lua" > "$log" 2>&1
    if grep -q "received signal SIG\(ABRT\|SEGV\|BUS\|TRAP\)" "$log"; then
        mkdir -p "$crash_dir"
        cp "$log" "$crash_dir/"
        echo "export $(basename "$log" .log) crashed: $(grep -m1 "received signal" "$log")" >> "$crashes"
        return 1
    fi
    grep -q "exited normally" "$log"
}
if [ -n "${QM_GDB:-}" ]; then
    command -v gdb > /dev/null || apt-get install -y -q gdb > /dev/null
    [ -z "${QM_FENCE:-}" ] || cc -O2 -shared -fPIC -o "$work/libfence.so" scripts/ardour/fence.c -ldl -lpthread || exit 2
fi
while [ $n -lt "$exports" ]; do
    n=$((n + 1))
    rm -f "$QM_OUT_DIR"/*.wav
    if [ -n "${QM_GDB:-}" ]; then
        under_gdb "$work/export-$n.log" && [ -n "$(ls "$QM_OUT_DIR"/*.wav 2> /dev/null)" ] && done_ok=$((done_ok + 1))
    elif lua export.lua "$work/export-$n.log" && [ -n "$(ls "$QM_OUT_DIR"/*.wav 2> /dev/null)" ]; then
        done_ok=$((done_ok + 1))
    fi
done
crashed=$(wc -l < "$crashes")
echo "$format: $n exports, $done_ok written, $crashed crashed"
[ "$crashed" -eq 0 ] || { sed 's/^/    /' "$crashes"; exit 1; }
