#!/bin/sh
# Regenerates the pictures of the README and of docs/guide.md: the Standalone on a virtual
# display, driven by the end-to-end test, which leaves its screenshots behind. Run after command
# one (or two) has built it.
#
#   sh scripts/screenshot.sh [STANDALONE]
set -eu
cd "$(dirname "$0")/.."
APP="${1:-build/Quillmor_artefacts/Release/Standalone/Quillmor}"
[ -x "$APP" ] || APP="build-test/Quillmor_artefacts/Release/Standalone/Quillmor"
sh scripts/install-deps.sh
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
sh tests/standalone_e2e.sh "$APP" "$OUT" >/dev/null
mkdir -p docs/guide
small() { convert "$OUT/$1.png" -resize 50% -strip -colors 128 "PNG8:$2"; }
crop() { convert "$OUT/$1.png" -crop "$2" +repage -strip -colors 128 "PNG8:$3"; }
small default docs/editor.png
small default docs/guide/editor.png
small page docs/guide/page-filter-amp.png
small page3 docs/guide/page-wobble-fx.png
crop dice "648x262+540+52" docs/guide/generator.png
crop keya "1200x190+0+318" docs/guide/pattern.png
crop autoplay "560x52+640+0" docs/guide/transport.png
crop zoom150 "900x300+0+0" docs/guide/zoom-150.png
crop presets "620x700+290+0" docs/guide/presets.png
crop presetloaded "620x700+290+0" docs/guide/presets-search.png
ls docs/editor.png docs/guide/*.png
