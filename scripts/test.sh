#!/usr/bin/env bash
# Installs what is missing, checks that the program's sources compile for Windows, then builds
# and runs every test headless: once as built for use (warnings are errors) with the Debian
# package check, once with AddressSanitizer + UndefinedBehaviorSanitizer, then each fuzz target
# for 30 s, and the threaded tests once more with ThreadSanitizer. Each pass builds only what it
# runs, and ctest runs as many tests at a time as there are cores (DROVIK_TEST_JOBS to change).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
jobs=${DROVIK_TEST_JOBS:-$(nproc)}

echo "== Windows syntax check (mingw-w64) =="
scripts/windows-syntax.sh

# Everything, the benchmarks and tools included: the one build that compiles them all.
echo "== release build =="
scripts/build.sh build -DDROVIK_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package =="
scripts/package-check.sh build

# The window's tests once more under Wayland, Debian's default desktop (a headless sway).
echo "== Wayland: the window's tests =="
scripts/wayland-test.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
scripts/build.sh build-asan -DDROVIK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DDROVIK_SANITIZE=address,undefined \
  -DDROVIK_BENCH=OFF -- drovik_test_programs
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Fuzzing (30 s a target) =="
scripts/fuzz.sh 30

# Only what the threaded tests run is built for ThreadSanitizer.
thread_tests=$(ctest --test-dir build -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -n "$thread_tests" ]; then
  echo "== ThreadSanitizer (threaded tests) =="
  # shellcheck disable=SC2086
  scripts/build.sh build-tsan -DDROVIK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DDROVIK_SANITIZE=thread \
    -DDROVIK_BENCH=OFF -- $thread_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp \
    ctest --test-dir build-tsan -L thread --output-on-failure -j"$jobs"
fi
