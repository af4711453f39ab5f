#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks use (only what is missing).
set -eu
PACKAGES="cmake g++ make pkg-config ccache
juce-modules-source libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
libxinerama-dev libxcursor-dev libxext-dev libpng-dev libjpeg-dev zlib1g-dev
libgtest-dev libbenchmark-dev libexpat1-dev liblilv-dev
fonts-dejavu-core xvfb xdotool x11-utils imagemagick python3 lv2-dev sordi openbox patch
clang libclang-rt-14-dev strace libxtst-dev tesseract-ocr tesseract-ocr-eng jalv jackd2"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
