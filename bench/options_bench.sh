#!/usr/bin/env bash
# Times the batch mode on the 100 MB benchmark file with each search option against the exact
# search, and the regular expression fish(es)?\b -> cat$1 against sd and sed -E -i, on fresh
# copies settled on the disk, in one run; prints the medians and the ratios.
# Usage: bench/options_bench.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-$build/bench-work}
rounds=${3:-5}
program=$(realpath "$build/app/quillfen-vext")
mkdir -p "$work"
work=$(realpath "$work")
corpus=$work/corpus
[ -f "$corpus/big.lst" ] || bench/make_corpus.sh "$corpus" "$build"
scripts/install-deps.sh bench
export XDG_STATE_HOME=$work/state

fresh() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cp -r "$corpus/big" "$work/run/"
  sed "s#$corpus/big#$work/run/big#g" "$corpus/big.lst" > "$work/run/list.lst"
  sync
  sleep 0.5
}

timed() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/memory.txt" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))e-6 $(cat "$work/memory.txt")" >> "$out"
}

median() { awk '{ printf "%.6f\n", $1 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A flags=([exact]="" [ignore-case]="--ignore-case" [word]="--word"
                  [ignore-case+word]="--ignore-case --word")
order=(exact ignore-case word ignore-case+word regex sd sed-E)
run_one() {
  local name=$1 file
  file=$(ls "$work/run/big"/*.txt)
  case "$name" in
    regex) timed "$work/opt-$name.txt" "$program" --list "$work/run/list.lst" --regex \
             --find 'fish(es)?\b' --replace 'cat$1' ;;
    sd) timed "$work/opt-$name.txt" sd 'fish(es)?\b' 'cat$1' "$file" ;;
    sed-E) timed "$work/opt-$name.txt" sed -E -i 's/fish(es)?\b/cat\1/g' "$file" ;;
    # shellcheck disable=SC2086
    *) timed "$work/opt-$name.txt" "$program" --list "$work/run/list.lst" --find fish \
         --replace cat ${flags[$name]} ;;
  esac
}
for name in "${order[@]}"; do rm -f "$work/opt-$name.txt"; done
for _ in $(seq "$rounds"); do
  for name in "${order[@]}"; do
    fresh
    run_one "$name"
  done
done
exact=$(cut -d' ' -f1 "$work/opt-exact.txt" | median)
echo "100 MB, median of $rounds rounds; ratio = time / the exact search's (fish -> cat)"
echo "regex, sd and sed-E replace fish(es)?\\b by cat\$1"
for name in "${order[@]}"; do
  t=$(cut -d' ' -f1 "$work/opt-$name.txt" | median)
  peak=$(cut -d' ' -f2 "$work/opt-$name.txt" | sort -n | tail -1)
  awk -v n="$name" -v t="$t" -v e="$exact" -v k="$peak" \
    'BEGIN { printf "%-17s %6.3f s  (%.2fx)  peak %.0f MB\n", n, t, t / e, k / 1024 }'
done
