#!/usr/bin/env bash
# Times the program's batch mode (the Replace button's run, with and without undo data)
# against `sed -i`, `sed -i.bak` (which keeps a copy too) and `sd -s` on fresh copies of the
# same files, in one run, and prints the medians, the ratios and the program's peak memory;
# the limit is a plain copy of the same files followed by `sync` (`cp -r` + `sync`), and the
# floor of a run that keeps undo data is bench/plain_loop (read, journal, write in place, with
# none of the program's checks). Each run of ours and of the loop is then undone, and the two
# undos timed too (the program's `--undo-last` against the loop's own undo from its journal).
# Usage: bench/compare.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
#   PARTS="big small tenth medium tiny huge" picks what to measure (default: all but huge):
#   big 100 MB, tenth 10 MB, small 5,000 x 8 KB, medium 200 x 2 MB, tiny 50,000 x 1 KB;
#   huge: a 2 GiB file, peak memory only;
#   giant: a 4 GiB file (GIANT_GIB sets the size) against `cp` + `sync` of it, and peak memory;
#   it needs room for four copies of the file;
#   preview: --preview's diff of the 100 MB file against a run over it and `diff -u` of the
#   file and its new text (PREVIEW_GIB=1 adds the same over a 1 GiB file).
# WORK_DIR should be on the disk the files would really live on (not a RAM disk).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-$build/bench-work}
rounds=${3:-5}
scripts/install-deps.sh bench
if [ ! -x "$build/app/quillfen-vext" ] || [ ! -x "$build/bench/make_corpus" ] ||
   [ ! -x "$build/bench/plain_loop" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quillfen-vext make_corpus plain_loop >/dev/null
fi
program=$(realpath "$build/app/quillfen-vext")
loop=$(realpath "$build/bench/plain_loop")
mkdir -p "$work"
work=$(realpath "$work")
corpus=$work/corpus
[ -f "$corpus/tiny.lst" ] || bench/make_corpus.sh "$corpus" "$build"
# The program keeps its undo data here, from run to run as it would for a user: each run
# also sets aside the last run's.
export XDG_STATE_HOME=$work/state

# fresh NAME: a new copy of one corpus part, settled on the disk so every tool starts alike.
fresh() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cp -r "$corpus/$1" "$work/run/"
  sed "s#$corpus/$1/#$work/run/$1/#g" "$corpus/$1.lst" > "$work/run/list.lst"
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

# settled: what a run wrote is on the disk before its undo is timed.
settled() { sync; sleep 0.5; }

tools=(ours ours-no-undo sed sed-bak sd copy loop)
run_tool() {
  local tool=$1 part=$2
  case "$tool" in
    ours) timed "$work/$tool.txt" "$program" --list "$work/run/list.lst" --find fish --replace cat
          settled
          timed "$work/ours-undo.txt" "$program" --undo-last ;;
    loop) timed "$work/$tool.txt" "$loop" run "$work/run/list.lst" "$work/loop-journal" fish cat
          settled
          timed "$work/loop-undo.txt" "$loop" undo "$work/loop-journal"
          rm -f "$work/loop-journal" ;;
    ours-no-undo) timed "$work/$tool.txt" "$program" --list "$work/run/list.lst" --find fish \
                    --replace cat --no-undo ;;
    # Over every file of the part, in as few processes as the argument limit allows.
    sed) timed "$work/$tool.txt" find "$work/run/$part" -name '*.txt' -exec sed -i 's/fish/cat/g' {} + ;;
    sed-bak) timed "$work/$tool.txt" find "$work/run/$part" -name '*.txt' -exec sed -i.bak 's/fish/cat/g' {} + ;;
    sd) timed "$work/$tool.txt" find "$work/run/$part" -name '*.txt' -exec sd -s fish cat {} + ;;
    copy) timed "$work/$tool.txt" sh -c "cp -r '$work/run/$part' '$work/run/copy' && sync" ;;
  esac
}

measure() {
  local part=$1
  for tool in "${tools[@]}" ours-undo loop-undo; do rm -f "$work/$tool.txt"; done
  for _ in $(seq "$rounds"); do
    for tool in "${tools[@]}"; do
      fresh "$part"
      run_tool "$tool" "$part"
    done
  done
  declare -A m
  for tool in "${tools[@]}" ours-undo loop-undo; do
    m[$tool]=$(cut -d' ' -f1 "$work/$tool.txt" | median)
  done
  peak=$(cut -d' ' -f2 "$work/ours.txt" | sort -n | tail -1)
  size=$(find "$corpus/$part" -name '*.txt' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  awk -v p="$part" -v o="${m[ours]}" -v n="${m[ours-no-undo]}" -v s="${m[sed]}" \
      -v b="${m[sed-bak]}" -v d="${m[sd]}" -v c="${m[copy]}" -v k="$peak" -v z="$size" 'BEGIN {
    printf "%-6s ours %6.3f s (no undo %6.3f s)   sed -i %6.3f s (%.2fx)   sed -i.bak %6.3f s (%.2fx)   sd -s %6.3f s (%.2fx)   cp+sync %6.3f s (ours %.2fx)   peak %.0f MB = %.2fx the data\n",
      p, o, n, s, s / o, b, b / o, d, d / o, c, o / c, k / 1024, k * 1024 / z }'
  awk -v p="$part" -v o="${m[ours]}" -v l="${m[loop]}" -v u="${m[ours-undo]}" \
      -v v="${m[loop-undo]}" 'BEGIN {
    printf "%-6s plain loop %6.3f s (ours %.2fx)   undo: ours %6.3f s, plain loop %6.3f s (ours %.2fx)\n",
      p, l, o / l, u, v, u / v }'
  echo "${m[ours]}" > "$work/$part.median"
}

# Peak memory on one file far larger than the program ever holds.
huge() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  local file=$work/run/huge.txt
  { printf 'fish\n'; head -c $((2 << 30)) /dev/zero | tr '\0' 'x'; printf '\nfish\n'; } > "$file"
  printf '%s\r\n' "$file" > "$work/run/list.lst"
  sync
  rm -f "$work/huge.txt"
  timed "$work/huge.txt" "$program" --list "$work/run/list.lst" --find fish --replace cat
  awk '{ printf "huge   2 GiB file: %.1f s, peak %.0f MB\n", $1, $2 / 1024 }' "$work/huge.txt"
  rm -rf "$work/run"
}

# fresh_file SOURCE: a new copy of one file, listed alone, settled on the disk.
fresh_file() {
  rm -rf "$work/run"; mkdir -p "$work/run"; cp "$1" "$work/run/file.txt"
  printf '%s\n' "$work/run/file.txt" > "$work/run/list.lst"
  sync; sleep 0.5
}

# One file of GIANT_GIB GiB (4 by default) with an occurrence at each end, so all of it goes
# through the pass, against a copy of it followed by `sync`, the two interleaved round by round.
giant() {
  local gib=${GIANT_GIB:-4} source=$work/giant-source.txt
  rm -rf "$work/run"
  { printf 'fish\n'; head -c $((gib << 30)) /dev/zero | tr '\0' 'x'; printf '\nfish\n'; } > "$source"
  rm -f "$work"/giant-*.time
  for _ in $(seq "$rounds"); do
    fresh_file "$source"
    timed "$work/giant-ours.time" "$program" --list "$work/run/list.lst" --find fish --replace cat
    fresh_file "$source"
    timed "$work/giant-copy.time" sh -c "cp '$work/run/file.txt' '$work/run/copy.txt' && sync"
  done
  # The last run's old file waits in the undo data for the next run: 4 GiB not worth keeping.
  rm -rf "$work/run" "$source" "$work/state"
  local o c
  o=$(cut -d' ' -f1 "$work/giant-ours.time" | median)
  c=$(cut -d' ' -f1 "$work/giant-copy.time" | median)
  awk -v g="$gib" -v o="$o" -v c="$c" -v k="$(cut -d' ' -f2 "$work/giant-ours.time" | sort -n | tail -1)" 'BEGIN {
    printf "giant  %d GiB file: ours %6.3f s   cp+sync %6.3f s (ours %.2fx)   peak %.0f MB\n", g, o, c, o / c, k / 1024 }'
}

# preview_of NAME FILE: --preview's diff of FILE (to a file on the same disk, as a user keeps
# it) against a run over a fresh copy and `diff -u` of the file and its new text.
preview_of() {
  local name=$1 source=$2 new=$work/preview-new.txt
  sed 's/fish/cat/g' "$source" > "$new"
  rm -f "$work"/preview-*.time
  for _ in $(seq "$rounds"); do
    fresh_file "$source"
    timed "$work/preview-run.time" "$program" --list "$work/run/list.lst" --find fish --replace cat
    cp "$source" "$work/run/file.txt"; rm -f "$work/run/out.diff"; sync; sleep 0.5
    timed "$work/preview-ours.time" sh -c "'$program' --list '$work/run/list.lst' --find fish \
      --replace cat --preview > '$work/run/out.diff' 2>/dev/null"
    rm -f "$work/run/out.diff"; sync; sleep 0.5
    timed "$work/preview-diff.time" sh -c "diff -u '$work/run/file.txt' '$new' > '$work/run/out.diff'; [ \$? -le 1 ]"
    rm -f "$work/run/out.diff"
  done
  local r o d
  r=$(cut -d' ' -f1 "$work/preview-run.time" | median)
  o=$(cut -d' ' -f1 "$work/preview-ours.time" | median)
  d=$(cut -d' ' -f1 "$work/preview-diff.time" | median)
  awk -v n="$name" -v r="$r" -v o="$o" -v d="$d" \
      -v k="$(cut -d' ' -f2 "$work/preview-ours.time" | sort -n | tail -1)" \
      -v j="$(cut -d' ' -f2 "$work/preview-diff.time" | sort -n | tail -1)" 'BEGIN {
    printf "%-7s --preview %6.3f s (%.2fx the run, %6.3f s)   diff -u %6.3f s (%.2fx ours)   peak %.0f MB (diff -u %.0f MB)\n",
      n, o, o / r, r, d, d / o, k / 1024, j / 1024 }'
  rm -rf "$work/run" "$new"
}

preview() {
  preview_of "100 MB" "$corpus/big/big.txt"
  [ "${PREVIEW_GIB:-0}" = 1 ] || return 0
  local gib=$work/preview-gib.txt
  # head ends the copies early: their broken pipe is no failure.
  for _ in $(seq 11); do cat "$corpus/big/big.txt"; done 2>/dev/null | head -c $((1 << 30)) > "$gib" || true
  [ "$(stat -c %s "$gib")" = $((1 << 30)) ]
  preview_of "1 GiB" "$gib"
  rm -f "$gib"
}

echo "median of $rounds rounds; ratio = other tool's time / ours (with undo data kept)"
for part in ${PARTS:-big small tenth medium tiny}; do
  case "$part" in
    huge) huge ;;
    giant) giant ;;
    preview) preview ;;
    *) measure "$part" ;;
  esac
done
[ -f "$work/tenth.median" ] && [ -f "$work/big.median" ] || exit 0
awk -v t="$(cat "$work/tenth.median")" -v b="$(cat "$work/big.median")" 'BEGIN {
  printf "linearity: 100 MB takes %.2fx the time of 10 MB (10x the text and the occurrences)\n", b / t }'
