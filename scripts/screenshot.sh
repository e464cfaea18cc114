#!/bin/sh
# Rerenders docs/screenshot.png: the real window with its port open on a
# pseudo-terminal and a simulated modem's answers to the preset sequence.
set -eu
cd "$(dirname "$0")/.."
make build
QT_QPA_PLATFORM=offscreen ./build/tools/kestrow_screenshot docs/screenshot.png
echo "wrote docs/screenshot.png"
