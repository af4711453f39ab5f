#!/bin/sh
# For developers: how much faster or slower one build of quillmor-bench renders than another.
# A shared machine's speed wanders by tens of percent from minute to minute, and where the
# process's stack happens to start (the length of its path and environment) moves a render by up
# to 15 %, so one run of each build says little. This runs the two builds back to back on one
# pinned core, pair by pair, from paths of the same length and with the same environment; each
# round shifts the stack by another amount. It reports the median of the per-pair ratios
# (new / old) with the quartiles.
#
#   sh scripts/bench-compare.sh OLD_BENCH NEW_BENCH [ROUNDS] [BENCHMARK ...]
#
# OLD_BENCH and NEW_BENCH are quillmor-bench binaries (copy the old one aside before rebuilding,
# or build an old commit in a worktree). ROUNDS defaults to 10; the benchmarks default to the
# four render figures: Init and BrostepWobble on both render paths. Nothing is installed.
set -eu
if [ $# -lt 2 ]; then
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$1
new=$2
rounds=${3:-10}
[ $# -ge 3 ] && shift 3 || shift 2
[ $# -gt 0 ] || set -- Init Init/baseline BrostepWobble BrostepWobble/baseline
for b in "$old" "$new"; do
    [ -x "$b" ] || { echo "bench-compare: '$b' is not an executable" >&2; exit 2; }
done
pin=""
command -v taskset > /dev/null 2>&1 && pin="taskset -c $(($(nproc) - 1))"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/old" "$dir/new"
cp "$old" "$dir/old/quillmor-bench"
cp "$new" "$dir/new/quillmor-bench"

# One benchmark, one binary, one stack shift: its time per iteration, in ns.
time_of() {
    env QUILLMOR_BENCH_PAD="$3" $pin "$dir/$1/quillmor-bench" --benchmark_filter="^BM_Render/$2\$" --benchmark_min_time=0.2 \
        --benchmark_format=csv 2> /dev/null | awk -F, '/^"?BM_Render/ { print $4; exit }'
}

for name in "$@"; do
    ratios=""
    r=1
    while [ "$r" -le "$rounds" ]; do
        pad=$(printf "%$(((r * 48) % 2048))s" "")
        a=$(time_of old "$name" "$pad")
        b=$(time_of new "$name" "$pad")
        if [ -z "$a" ] || [ -z "$b" ]; then
            echo "bench-compare: no figure for BM_Render/$name" >&2
            exit 1
        fi
        ratios="$ratios $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f", b / a }')"
        r=$((r + 1))
    done
    echo "$ratios" | tr ' ' '\n' | grep . | sort -g | awk -v name="$name" '
        { v[NR] = $1 }
        END {
            med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            q1 = v[int((NR + 3) / 4)]; q3 = v[int((3 * NR + 3) / 4)]
            printf "%-24s new/old median %+5.1f %%   quartiles %+5.1f .. %+5.1f %%   (%d pairs)\n",
                   name, 100 * (med - 1), 100 * (q1 - 1), 100 * (q3 - 1), NR
        }'
done
