#!/usr/bin/env bash
# Makes the benchmark corpus in DIR: one 100 MB CR LF text, one of 10 MB, 5,000 files of 8 KB,
# and a list file for each. Usage: bench/make_corpus.sh DIR [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/make_corpus.sh DIR [BUILD_DIR]}
build=${2:-build}
scripts/install-deps.sh bench
if [ ! -x "$build/bench/make_corpus" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target make_corpus >/dev/null
fi
"$build/bench/make_corpus" "$dir"
