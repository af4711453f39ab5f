#!/bin/sh
# Runs the state fuzzer for a bounded time from the committed seeds, with a fixed random seed so a
# run in CI can be repeated (pass -seed=0 for a fresh one). New inputs go to a scratch folder
# (never into the repository); a crash leaves its input in the build folder and fails.
# usage: run_fuzz.sh FUZZER SECONDS [extra libFuzzer options]
set -eu
FUZZER="$1"
SECONDS_TO_RUN="$2"
shift 2
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
ARTIFACTS="$(dirname "$FUZZER")/fuzz-artifacts"
mkdir -p "$ARTIFACTS"
ASAN_OPTIONS="halt_on_error=1:detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
"$FUZZER" -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
    -dict="$HERE/state.dict" -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 -seed=1 "$@" \
    "$WORK" "$HERE/corpus"
