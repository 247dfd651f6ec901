#!/usr/bin/env bash
# Times a preview from the moment Preview is pressed to the moment its window paints the
# text, and reads the whole process's peak memory, for files of 1, 10 and 100 MB ('fish'
# becomes 'tuna'; the last row uses the longer 'salmon', so the new text outgrows the file).
# Each size runs in a process of its own, offscreen, five previews each, and the median is
# shown; the 1 MB row shows what the program needs without a large file.
# Usage: bench/preview_bench.sh [BUILD_DIR]   (default: build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target window_run_bench >/dev/null
export QT_QPA_PLATFORM=offscreen
peak=$(mktemp)
csv=$(mktemp)
trap 'rm -f "$peak" "$csv"' EXIT
printf '%-22s %14s %14s %16s\n' "file" "to text (ms)" "peak (MB)" "peak / file"
for run in "1/0 1 MB" "10/0 10 MB" "100/0 100 MB" "100/1 100 MB, longer"; do
  args=${run%% *}
  label=${run#* }
  /usr/bin/time -f %M -o "$peak" "$build/bench/window_run_bench" \
    --benchmark_filter="BM_PreviewFromTheWindow/$args/" --benchmark_format=csv \
    >"$csv" 2>/dev/null
  # The median of the previews, in milliseconds (the csv's real_time column).
  ms=$(awk -F, '/BM_PreviewFromTheWindow.*_median/ { printf "%.0f", $3 }' "$csv")
  mb=$(awk '{ printf "%.0f", $1 / 1024 }' "$peak")
  size=${args%%/*}
  printf '%-22s %14s %14s %16s\n' "$label" "$ms" "$mb" \
    "$(awk -v p="$mb" -v s="$size" 'BEGIN { printf "%.2f", p / s }')"
done
