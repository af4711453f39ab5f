#!/bin/sh
# Regenerates docs/editor.png, the README's picture of the editor: the Standalone on a virtual
# display at its default size, scaled to half. Run after command one (or two) has built it.
set -eu
cd "$(dirname "$0")/.."
APP="${1:-build/Quillmor_artefacts/Release/Standalone/Quillmor}"
[ -x "$APP" ] || APP="build-test/Quillmor_artefacts/Release/Standalone/Quillmor"
sh scripts/install-deps.sh
OUT="$(mktemp -d)"
sh tests/standalone_e2e.sh "$APP" "$OUT" >/dev/null
mkdir -p docs
convert "$OUT/default.png" -resize 50% -strip -colors 128 PNG8:docs/editor.png
rm -rf "$OUT"
echo "docs/editor.png"
