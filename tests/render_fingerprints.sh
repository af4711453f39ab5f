#!/bin/sh
# Standard's sound is a contract: every factory program, two seeds as a riff and once as keys, on
# both render paths, and the state each saves, against the fingerprints committed in
# tests/render-fingerprints.txt. A change meant to alter them updates that file in the same commit
# (quillmor-render-hashes > tests/render-fingerprints.txt) and says why.
# On a machine without the fused path its column is left out of the comparison.
# usage: render_fingerprints.sh QUILLMOR_RENDER_HASHES FINGERPRINTS
set -eu
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$1" > "$work/now.txt"
cp "$2" "$work/committed.txt"
if grep -q "fused 0000000000000000" "$work/now.txt"; then
    echo "no fused path on this machine: comparing the baseline path and the states only"
    for f in now committed; do
        sed 's/fused [0-9a-f]\{16\}/fused -/' "$work/$f.txt" > "$work/$f.masked" && mv "$work/$f.masked" "$work/$f.txt"
    done
fi
if ! diff -u "$work/committed.txt" "$work/now.txt"; then
    echo "FAIL: the renders above differ from the committed fingerprints"
    exit 1
fi
echo "PASS: $(wc -l < "$work/now.txt") fingerprints as committed"
