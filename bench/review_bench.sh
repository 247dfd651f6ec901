#!/usr/bin/env bash
# Opens the Review window over 10,000 files holding 1,000,000 occurrences (offscreen, from the
# main window's button) and prints the time to the first file shown, the time until the whole
# list is counted, the slowest page painted while scrolling, the memory above the idle
# program, and Replace Checked with every other occurrence unchecked against a plain Replace.
# Usage: bench/review_bench.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
#        (defaults: build-bench, a Release build; a temporary folder; 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
work=${2:-}
rounds=${3:-3}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target review_bench >/dev/null
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
"$build/bench/review_bench" "$work" "$rounds"
