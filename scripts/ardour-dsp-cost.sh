#!/bin/sh
# For developers, not CI: Ardour's own measure of the plug-in's cost per cycle (its DSP statistics,
# as its plug-in DSP load window shows them), in a headless session that exports while the check's
# key player plays "Acid Squelch" (QM_PROGRAM: another program) in cycles of 1,024 at 48 kHz.
#
#   sh scripts/ardour-dsp-cost.sh [BUILD_DIR] [lv2|vst3]
#
# Prints "QM dsp: … avg A" in microseconds a cycle. A control run with another LV2 in Quillmor's
# place: QM_LV2_URI=URI QM_LV2_PATH=/usr/lib/lv2 (and QT_QPA_PLATFORM=offscreen for Qt synths).
. "$(dirname "$0")/ardour/common.sh"
export QM_FMT="${2:-lv2}" QM_DIR="$work/session" QM_OUT_DIR="$work/out"
lua create.lua "$work/create.log" || { cat "$work/create.log"; exit 1; }
lua dsp-cost.lua "$work/cost.log"
rc=$?
grep "QM dsp" "$work/cost.log"
[ $rc -eq 0 ] || tail -n 20 "$work/cost.log"
exit $rc
