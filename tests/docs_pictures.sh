#!/bin/sh
# The guide's pictures against the window the end-to-end test just drove: a picture that no
# longer matches (a new button, a new layout) fails, so that it is made again with
# `sh scripts/screenshot.sh`. Only the pictures of the window as it opens, which is the same on
# every run (later shots hold a riff that DICE rolled).
# usage: docs_pictures.sh SCREENSHOT_DIR REPO
set -eu
SHOTS="$1"
REPO="$2"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failed=0
check() { # shot picture [crop]: the shot made small as scripts/screenshot.sh makes it, then
          # compared, within the crop (in the small picture) when the rest changes from run to run.
          # Both are softened by a pixel first: the pictures are reduced to 128 colours with
          # dithering, and a shot a level off in a few pixels picks another palette; a changed
          # button or label still differs by a hundred pixels or more.
    [ -f "$SHOTS/$1.png" ] || { echo "FAIL: no screenshot $1 (run the end-to-end test first)"; failed=1; return; }
    convert "$SHOTS/$1.png" -resize 50% -strip "$WORK/$1.png"
    crop=${3:-600x400+0+0}
    convert "$WORK/$1.png" -crop "$crop" +repage -blur 0x1 "$WORK/a.png"
    convert "$REPO/$2" -crop "$crop" +repage -blur 0x1 "$WORK/b.png"
    n=$(compare -metric AE -fuzz 8% "$WORK/a.png" "$WORK/b.png" null: 2>&1 || true)
    n=${n%% *}
    if [ "${n%.*}" -gt 50 ]; then
        echo "FAIL: $2 is older than the window ($n pixels differ): run sh scripts/screenshot.sh"
        failed=1
    else
        echo "ok   $2 ($n pixels differ)"
    fi
}
check default docs/editor.png
check default docs/guide/editor.png
exit $failed
