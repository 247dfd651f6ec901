#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as errors
# and runs the whole test suite headless, the Debian package's check included; then builds the
# tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test package
scripts/check-format.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Line tables are all a failure's backtrace needs, and full debug information is a quarter of
# the compile time; lld links the many test programs several times faster than ld.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVEXT_BUILD_TESTS=ON \
  -DQVEXT_BUILD_BENCH=ON -DQVEXT_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld"
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQVEXT_BUILD_TESTS=ON -DQVEXT_BUILD_BENCH=OFF \
  -DQVEXT_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers -fuse-ld=lld"
cmake --build build-asan -j"$jobs"
# Qt and fontconfig keep some memory to the end on purpose; the engine's tests check leaks.
# The kill tests check what a crash leaves, which the sanitizers add nothing to.
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs" -L engine -LE kill
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j"$jobs" -L windows
