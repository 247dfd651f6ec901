#!/usr/bin/env bash
# Times replace_bench against `sed -i` and `sd -s` on fresh copies of the same files, in one
# run, and prints the medians, the ratios and replace_bench's peak memory.
# Usage: bench/compare.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
# WORK_DIR should be on the disk the files would really live on (not a RAM disk).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-$build/bench-work}
rounds=${3:-5}
scripts/install-deps.sh bench
if [ ! -x "$build/bench/replace_bench" ] || [ ! -x "$build/bench/make_corpus" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target replace_bench make_corpus >/dev/null
fi
bench=$(realpath "$build/bench/replace_bench")
mkdir -p "$work"
work=$(realpath "$work")
corpus=$work/corpus
[ -f "$corpus/small.lst" ] || bench/make_corpus.sh "$corpus" "$build"

# fresh NAME: a new copy of one corpus part, settled on the disk so every tool starts alike.
fresh() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cp -r "$corpus/$1" "$work/run/"
  sed "s#$corpus/$1#$work/run/$1#g" "$corpus/$1.lst" > "$work/run/list.lst"
  sync
  sleep 0.5
}

# timed OUTFILE CMD...: appends "seconds peak-KB" of one run of CMD to OUTFILE.
timed() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/memory.txt" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))e-6 $(cat "$work/memory.txt")" >> "$out"
}

median() { awk '{ printf "%.6f\n", $1 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {
  local part=$1
  rm -f "$work"/{ours,sed,sd}.txt
  for _ in $(seq "$rounds"); do
    fresh "$part"
    timed "$work/ours.txt" "$bench" --list "$work/run/list.lst" --find fish --replace cat
    fresh "$part"
    timed "$work/sed.txt" sh -c "sed -i 's/fish/cat/g' '$work/run/$part'/*.txt"
    fresh "$part"
    timed "$work/sd.txt" sh -c "sd -s fish cat '$work/run/$part'/*.txt"
  done
  ours=$(cut -d' ' -f1 "$work/ours.txt" | median)
  sed=$(cut -d' ' -f1 "$work/sed.txt" | median)
  sd=$(cut -d' ' -f1 "$work/sd.txt" | median)
  peak=$(cut -d' ' -f2 "$work/ours.txt" | sort -n | tail -1)
  size=$(cat "$corpus/$part"/*.txt | wc -c)
  awk -v p="$part" -v o="$ours" -v s="$sed" -v d="$sd" -v k="$peak" -v b="$size" 'BEGIN {
    printf "%-6s replace_bench %6.3f s   sed -i %6.3f s (%.2fx)   sd -s %6.3f s (%.2fx)   peak %.0f MB = %.2fx the data\n",
      p, o, s, s / o, d, d / o, k / 1024, k * 1024 / b }'
  echo "$ours" > "$work/$part.median"
}

echo "median of $rounds rounds; ratio = other tool's time / replace_bench's time"
for part in ${PARTS:-big small tenth}; do
  measure "$part"
done
[ -f "$work/tenth.median" ] && [ -f "$work/big.median" ] || exit 0
awk -v t="$(cat "$work/tenth.median")" -v b="$(cat "$work/big.median")" 'BEGIN {
  printf "linearity: 100 MB takes %.2fx the time of 10 MB (10x the text and the occurrences)\n", b / t }'
