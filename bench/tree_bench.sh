#!/usr/bin/env bash
# Times Edit File List's Add Tree on a site of 100,000 files in 5,000 folders (pattern
# '*.html', leaving out 'node_modules;*.min.*' and binary files) against
# `find DIR -name '*.html'` on the same tree, and Open File List on a list of 100,000 entries,
# from the click to the list painted (one list with CR LF line ends, one with LF alone). Prints the medians, the ratio and the memory the
# program needed above its idle size (the windows open, nothing loaded).
# Usage: bench/tree_bench.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]   (default: build-rel, BUILD/bench-tree, 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
work=${2:-$build/bench-tree}
rounds=${3:-7}
scripts/install-deps.sh bench
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target list_bench >/dev/null
bench=$(realpath "$build/bench/list_bench")
mkdir -p "$work"
work=$(realpath "$work")
[ -d "$work/tree" ] || "$bench" make-tree "$work/tree"
[ -f "$work/list.lst" ] || "$bench" make-list "$work/list.lst" 100000 "$work/tree" >/dev/null
[ -f "$work/list-lf.lst" ] || "$bench" make-list "$work/list-lf.lst" 100000 "$work/tree" lf >/dev/null
export QT_QPA_PLATFORM=offscreen
cd "$work"
find tree -name '*.html' >/dev/null # the tree in the page cache, for both alike

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > find.txt
: > ours.txt
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  find tree -name '*.html' >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))e-6" | awk '{ printf "%.4f\n", $1 }' >> find.txt
  "$bench" add-tree tree '*.html' 'node_modules;*.min.*' 2>/dev/null >> ours.txt
done
: > open.txt
: > open-lf.txt
for _ in $(seq "$rounds"); do
  "$bench" open-list list.lst 2>/dev/null >> open.txt
  "$bench" open-list list-lf.lst 2>/dev/null >> open-lf.txt
done
f=$(median < find.txt)
o=$(awk '{ print $1 }' ours.txt | median)
above=$(awk '{ print $3 - $2 }' ours.txt | median)
entries=$(awk 'NR == 1 { print $4 }' ours.txt)
printf 'median of %s rounds\n' "$rounds"
printf 'add tree   ours %.3f s (%s files added)   find -name %.3f s   ratio %.2fx   peak %.0f MB above idle\n' \
  "$o" "$entries" "$f" "$(awk -v o="$o" -v f="$f" 'BEGIN { print o / f }')" "$above"
printf 'open list  100,000 entries %.3f s to the list painted   peak %.0f MB above idle\n' \
  "$(awk '{ print $1 }' open.txt | median)" "$(awk '{ print $3 - $2 }' open.txt | median)"
printf 'open list  100,000 entries, LF only %.3f s to the list painted   peak %.0f MB above idle\n' \
  "$(awk '{ print $1 }' open-lf.txt | median)" "$(awk '{ print $3 - $2 }' open-lf.txt | median)"
