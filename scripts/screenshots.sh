#!/usr/bin/env bash
# Pictures of every window, drawn on a virtual X display as a person would see them.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
scripts/install-deps.sh test shots
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target window_shots >/dev/null
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env QT_QPA_PLATFORM=xcb build/tests/window_shots "$out"
ls "$out"/*.png
