#!/bin/sh
# For developers, not CI: Quillmor's LV2 (Init, playing the notes as keys) against synthv1's, both
# hosted on lilv, the same phrase at 48 kHz in blocks of 256, five interleaved rounds on one core.
# Prints the real-time factors and their ratio (above 1: Quillmor is faster).
#
#   sh scripts/speed-vs-synthv1.sh [BUILD_DIR] [CORE]
#
# Installs Debian's synthv1-lv2 if it is missing. Run it on a quiet machine.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-test}
core=${2:-1}
sh scripts/install-deps.sh
if ! dpkg-query -W -f='${Status}' synthv1-lv2 2> /dev/null | grep -q "install ok installed"; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends synthv1-lv2 util-linux > /dev/null
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target quillmor-synth-speed
uri=$(sed -n 's/.*set(QUILLMOR_LV2_URI "\([^"]*\)").*/\1/p' CMakeLists.txt)
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" taskset -c "$core" "$build/bench/quillmor-synth-speed" \
    "$build/Quillmor_artefacts/Release/LV2/Quillmor.lv2" "$uri" http://synthv1.sourceforge.net/lv2 2>&1 \
    | grep -v '^QStandardPaths'
