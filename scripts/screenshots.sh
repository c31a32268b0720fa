#!/usr/bin/env bash
# Builds the window and writes a PNG of the main window and of every dialog,
# drawn on the offscreen platform during a demo session with our own server,
# into build/screenshots/ (or OUTPUT_DIR).
#   scripts/screenshots.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
scripts/setup.sh --tests
cmake -S . -B build/screenshots-build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/screenshots-build -j"$(nproc)" --target vesk2_screenshots vesk2
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen build/screenshots-build/tests/gui/vesk2_screenshots "$out"
ls -1 "$out"/*.png
