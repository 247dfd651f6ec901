#!/usr/bin/env bash
# Times runs and undos over the 50,000 files of 1 KB (bench/compare.sh's tiny part) for each
# program given, and for bench/plain_loop, interleaved round by round on the same files (each
# undo puts them back for the next), and prints the medians of wall, user and system seconds.
# Usage: bench/small_files_bench.sh BUILD_DIR WORK_DIR ROUNDS PROGRAM...
#   WORK_DIR/corpus/tiny and tiny.lst as bench/compare.sh makes them; a PROGRAM is a
#   quillfen-vext binary (an older build's copy, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1") work=$(realpath "$2") rounds=$3
shift 3
loop=$build/bench/plain_loop
corpus=$work/corpus
w=$work/small-files
[ -f "$corpus/tiny.lst" ] || bench/make_corpus.sh "$corpus" "$build"
rm -rf "$w"
mkdir -p "$w"
cp -r "$corpus/tiny" "$w/tiny"
sed "s#$corpus/tiny/#$w/tiny/#g" "$corpus/tiny.lst" > "$w/list.lst"
settle() { sync; sleep 0.5; }
# timed NAME CMD...: appends "wall user system" of one run of CMD to NAME's times.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -a -o "$w/$name.t" "$@" > "$w/last.out" 2>&1 ||
    { cat "$w/last.out"; exit 1; }
}
settle
for _ in $(seq "$rounds"); do
  for program in "$@" loop; do
    if [ "$program" = loop ]; then
      timed loop-run "$loop" run "$w/list.lst" "$w/loop-journal" fish cat; settle
      timed loop-undo "$loop" undo "$w/loop-journal"; settle
      rm -f "$w/loop-journal"
    else
      name=$(basename "$program")
      export XDG_STATE_HOME=$w/state-$name
      timed "$name-run" "$program" --list "$w/list.lst" --find fish --replace cat; settle
      timed "$name-undo" "$program" --undo-last; settle
    fi
  done
done
diff -rq "$corpus/tiny" "$w/tiny" > /dev/null || { echo "the files are not back as they were"; exit 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median of $rounds rounds, seconds"
for f in "$w"/*.t; do
  printf '%-16s wall %6.3f  user %6.3f  system %6.3f\n' "$(basename "$f" .t)" \
    "$(cut -d' ' -f1 "$f" | median)" "$(cut -d' ' -f2 "$f" | median)" "$(cut -d' ' -f3 "$f" | median)"
done
rm -rf "$w"
