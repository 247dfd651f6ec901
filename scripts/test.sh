#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as errors
# and runs the whole test suite headless, the Debian package's check included; then builds the
# program's code again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests
# against it once more.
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
tree=build-test
if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
  rm -rf "$tree"
fi
# One tree, two builds of the program: as it ships (-O2, line tables), where every test runs,
# and its sanitized twin (AddressSanitizer and UBSan, -O1, assertions on), where the engine
# tests (the kill tests aside) and the window tests run again. The tests' own sources are compiled
# once, at -O1 and without the sanitizers' checks (their code is not what is measured, shipped
# or checked), and linked into a program of each kind: the twin's run time still watches every
# allocation for leaks. Line tables are all a failure's backtrace needs, and full debug
# information is a quarter of the compile time; lld links the many test programs several times
# faster than ld.
cmake -S . -B "$tree" -G Ninja -DCMAKE_UNITY_BUILD=ON -DQVEXT_BUILD_TESTS=ON -DQVEXT_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVEXT_BUILD_BENCH=ON -DQVEXT_SANITIZED_TWINS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld" \
  -DQVEXT_TEST_COMPILE_OPTIONS=-O1
echo "build-test:"
time cmake --build "$tree" -j"$jobs"

# The twin is built while the first build's tests run, at the lowest priority: those tests
# leave much of the processors idle (they wait on the disk, on child processes, on timers),
# and they keep the processors whenever they want them. The package test builds in the tree
# too, so it waits for the twin's build and runs with the sanitized tests.
set -m # a process group of its own, so a failure below stops all of it
(
  TIMEFORMAT="the sanitized build, beside the tests: $TIMEFORMAT"
  time nice -n 19 cmake --build "$tree" -j"$jobs" --target sanitized
) >"$tree/sanitized-build.log" 2>&1 &
sanitized_build=$!
set +m
trap 'kill -- -$sanitized_build 2>/dev/null || true' EXIT
echo "build-test's tests:"
# The sanitized programs are not built yet: their tests stand as *_NOT_BUILT until they are.
time ctest --test-dir "$tree" --output-on-failure -j"$jobs" -LE 'sanitized|package' \
  -E '_NOT_BUILT$'
echo "the sanitized build:"
time wait $sanitized_build || { cat "$tree/sanitized-build.log"; exit 1; }
tail -n 2 "$tree/sanitized-build.log"
trap - EXIT

# The engine's sanitized tests check leaks; the window tests do not (tests/CMakeLists.txt), as
# Qt and fontconfig keep some memory to the end on purpose. One run for all, so none waits for
# the last long test of another.
echo "the sanitized tests and the package:"
time ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$tree" --output-on-failure -j"$jobs" \
  -L 'sanitized|package'
