#!/bin/sh
# Runs LV2's own validator on the built bundle. Any error fails.
set -eu
BUNDLE="$1"
OUT="$(mktemp)"
trap 'rm -f "$OUT"' EXIT
lv2_validate "$BUNDLE"/*.ttl >"$OUT" 2>&1 || true
grep -q "^Found .* errors\|^Found 0\|restrictions" "$OUT" || { cat "$OUT"; echo "FAIL: lv2_validate did not run"; exit 1; }
# Each error is one line followed by the subject, predicate and object on their own lines.
awk '
    /^error:/ { if (block != "") print block; block = $0; n = 0; next }
    block != "" && n < 4 { block = block " | " $0; n++; next }
    block != "" { print block; block = "" }
    END { if (block != "") print block }
' "$OUT" > "$OUT.blocks"
errors=$(cat "$OUT.blocks")
rm -f "$OUT.blocks"
if [ -n "$errors" ]; then
    echo "$errors"
    echo "FAIL: lv2_validate reports errors"
    exit 1
fi
echo "lv2_validate: no errors"
