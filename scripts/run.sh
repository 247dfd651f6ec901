#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build-app -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_TESTS=OFF -DQVEXT_BUILD_BENCH=OFF
cmake --build build-app -j"$(nproc)"
exec build-app/app/quillfen-vext
