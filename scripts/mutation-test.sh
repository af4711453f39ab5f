#!/bin/sh
# For developers, not CI: measures whether the test suites catch plausible one-line bugs.
# Each line of scripts/mutations.txt names a bug, a file and a sed expression. For each, the file
# is changed, the test binaries are rebuilt and run, and the bug is reported as caught (with the
# tests that failed), survived, or not applied (the pattern no longer matches, or it does not
# build). The file is restored afterwards, also on Ctrl-C.
#
#   sh scripts/mutation-test.sh [BUILD_DIR] [NAME_FILTER]
#
# BUILD_DIR is a configured Release build (default: build-test); NAME_FILTER runs only the
# mutations whose name contains it.
set -u
cd "$(dirname "$0")/.."
build=${1:-build-test}
filter=${2:-}
list=scripts/mutations.txt
[ -f "$build/CMakeCache.txt" ] || { echo "no configured build in $build" >&2; exit 2; }

backup=""
target=""
restore() {
    if [ -n "$backup" ] && [ -f "$backup" ]; then
        cp "$backup" "$target"
        rm -f "$backup"
        backup=""
    fi
}
trap 'restore; exit 130' INT TERM
trap restore EXIT

caught=0
survived=0
skipped=0
printf '%-48s %s\n' "mutation" "result"
while IFS='|' read -r name file expr; do
    case "$name" in '#'* | '') continue ;; esac
    name=$(echo "$name" | sed 's/^ *//;s/ *$//')
    file=$(echo "$file" | sed 's/^ *//;s/ *$//')
    expr=$(echo "$expr" | sed 's/^ *//;s/ *$//')
    [ -n "$filter" ] && case "$name" in *"$filter"*) ;; *) continue ;; esac
    target=$file
    backup=$(mktemp)
    cp "$file" "$backup"
    sed -i "$expr" "$file"
    if cmp -s "$file" "$backup"; then
        printf '%-48s %s\n' "$name" "NOT APPLIED (pattern not found)"
        skipped=$((skipped + 1))
        restore
        continue
    fi
    if ! cmake --build "$build" -j2 --target quillmor-core-tests quillmor-plugin-tests >/dev/null 2>&1; then
        printf '%-48s %s\n' "$name" "NOT APPLIED (does not build)"
        skipped=$((skipped + 1))
        restore
        continue
    fi
    failed=$( ( "$build/tests/quillmor-core-tests" --gtest_brief=1; "$build/tests/quillmor-plugin-tests" --gtest_brief=1 ) 2>&1 |
        sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_]*\.[A-Za-z0-9_]*\).*/\1/p' | sort -u | tr '\n' ' ')
    if [ -n "$failed" ]; then
        printf '%-48s %s\n' "$name" "caught by: $failed"
        caught=$((caught + 1))
    else
        printf '%-48s %s\n' "$name" "SURVIVED"
        survived=$((survived + 1))
    fi
    restore
done < "$list"
restore
# Leave the build matching the sources again.
cmake --build "$build" -j2 --target quillmor-core-tests quillmor-plugin-tests >/dev/null 2>&1
echo "caught $caught, survived $survived, not applied $skipped"
[ "$survived" -eq 0 ]
