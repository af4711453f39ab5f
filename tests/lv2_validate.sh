#!/bin/sh
# Runs LV2's own validator on the built bundle. One kind of error is expected and explained in
# the README: lv2:portProperty lv2:enumeration on the choice parameters, which the schema only
# allows on ports but hosts read to offer a list. Any other error fails.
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
expected=$(grep -c "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>.*#portProperty.*#enumeration" "$OUT.blocks" || true)
other=$(grep -v "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>.*#portProperty.*#enumeration" "$OUT.blocks" || true)
rm -f "$OUT.blocks"
if [ -n "$other" ]; then
    echo "$other"
    echo "FAIL: lv2_validate reports errors beyond the known enumeration property"
    exit 1
fi
echo "lv2_validate: clean apart from $expected enumeration properties on choice parameters (see README)"
