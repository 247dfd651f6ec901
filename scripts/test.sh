#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as errors
# and runs the whole test suite headless, the Debian package's check included; then builds the
# tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more.
# Each step prints its time: wall, then the CPU time of everything it ran.
set -euo pipefail
cd "$(dirname "$0")/.."
TIMEFORMAT="%R s (CPU: %U s user + %S s system)"
scripts/install-deps.sh test package
scripts/check-format.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Ninja, which schedules the whole tree at once where Make waits for each folder; a tree left
# by Make is made again. Unity builds: a folder's sources compiled a few at a time, so each
# batch parses the Qt and standard headers once rather than each source.
configure() {
  local tree=$1
  shift
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
  fi
  cmake -S . -B "$tree" -G Ninja -DCMAKE_UNITY_BUILD=ON -DQVEXT_BUILD_TESTS=ON -DQVEXT_WERROR=ON "$@"
}

# Line tables are all a failure's backtrace needs, and full debug information is a quarter of
# the compile time; lld links the many test programs several times faster than ld.
# The tests' own sources at -O1: they are most of what is compiled, and their code is not what
# is measured or shipped.
configure build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVEXT_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld" \
  -DQVEXT_TEST_COMPILE_OPTIONS=-O1
echo "build-test:"
time cmake --build build-test -j"$jobs"

# The sanitizer tree, with only the tests it runs: the kill tests and window_shots are left out.
# The program's code is checked; the tests' own code is compiled without the checks (which more
# than double its compile time) but linked with the sanitizers' run time.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQVEXT_BUILD_BENCH=OFF -DQVEXT_SANITIZED_TESTS_ONLY=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DQVEXT_TEST_COMPILE_OPTIONS=-fno-sanitize=all \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers -fuse-ld=lld" >/dev/null
# It is built while the first tree's tests run, at the lowest priority: those tests leave much
# of the processors idle (they wait on the disk, on child processes, on timers), and they keep
# the processors whenever they want them.
set -m # a process group of its own, so a failure below stops all of it
(
  TIMEFORMAT="build-asan, beside the tests: $TIMEFORMAT"
  time nice -n 19 cmake --build build-asan -j"$jobs"
) >build-asan/build.log 2>&1 &
asan_build=$!
set +m
trap 'kill -- -$asan_build 2>/dev/null || true' EXIT
echo "build-test's tests:"
time ctest --test-dir build-test --output-on-failure -j"$jobs"
echo "build-asan:"
time wait $asan_build || { cat build-asan/build.log; exit 1; }
tail -n 2 build-asan/build.log
trap - EXIT

# The engine's tests check leaks; the window tests do not (tests/CMakeLists.txt), as Qt and
# fontconfig keep some memory to the end on purpose. One run for both, so neither waits for the
# last long test of the other. The kill tests check what a crash leaves, which the sanitizers
# add nothing to.
echo "build-asan's tests:"
time ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs" \
  -L 'engine|windows' -LE kill
