#!/bin/sh
# Command one: install what is missing, build the plug-in (Standalone, VST3, LV2) and the
# command-line tool, install the plug-ins where Linux hosts look, and render a demo riff.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
sh scripts/install-deps.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLMOR_TESTS=OFF -DQUILLMOR_BENCH=OFF
cmake --build build -j "$JOBS" --target quillmor Quillmor_Standalone Quillmor_VST3 Quillmor_LV2
cmake --install build --prefix "$ROOT/out/install"

mkdir -p out
build/quillmor render --program "Acid Squelch" --key A --seed 7 -o out/acid-squelch-A.wav --mid out/acid-squelch-A.mid

A="build/Quillmor_artefacts/Release"
echo
echo "Demo render:  $ROOT/out/acid-squelch-A.wav (and its riff as $ROOT/out/acid-squelch-A.mid)"
echo "Standalone:   $ROOT/$A/Standalone/Quillmor"
echo "VST3:         $ROOT/$A/VST3/Quillmor.vst3 (installed in ${QUILLMOR_VST3_DIR:-$HOME/.vst3})"
echo "LV2:          $ROOT/$A/LV2/Quillmor.lv2 (installed in ${QUILLMOR_LV2_DIR:-$HOME/.lv2})"
echo "Command line: $ROOT/out/install/bin/quillmor --help (the guide calls it quillmor: put it on"
echo "              your PATH with  export PATH=\"$ROOT/out/install/bin:\$PATH\"  )"
