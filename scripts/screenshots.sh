#!/usr/bin/env bash
# Pictures of every window, drawn on a virtual X display as a person would see them.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
scripts/install-deps.sh test shots
# Pictures need no warnings as errors.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_TESTS=ON -DQVEXT_WERROR=OFF >/dev/null
cmake --build build -j"$(nproc)" --target window_shots >/dev/null
mkdir -p "$out"
# Every window as it looks by default, then the main window, the review, the guided
# instructions and the splash under a dark colour scheme and on a screen scaled to 200 %.
for look in "" dark scale2; do
  xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env QT_QPA_PLATFORM=xcb \
    build/tests/window_shots "$out" $look
done
ls "$out"/*.png
