#!/bin/sh
# Rerenders the README's pictures: the real window with its port open on a
# pseudo-terminal and a simulated modem's answers to the preset sequence, in
# the desktop's font (docs/screenshot.png), at 9 and at 12 points, and at a
# screen scale factor of 2. BUILD_DIR picks the build folder (default build).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
make build BUILD_DIR="$BUILD_DIR"
shot="./$BUILD_DIR/tools/kestrow_screenshot"
export QT_QPA_PLATFORM=offscreen
"$shot" docs/screenshot.png
"$shot" docs/screenshot-9pt.png 9
"$shot" docs/screenshot-12pt.png 12
QT_SCALE_FACTOR=2 "$shot" docs/screenshot-scale2.png
echo "wrote docs/screenshot.png, docs/screenshot-9pt.png, docs/screenshot-12pt.png," \
    "docs/screenshot-scale2.png"
