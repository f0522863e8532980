#!/usr/bin/env bash
# Installs what is missing, checks that the program's sources compile for Windows, then builds
# and runs every test headless: once as built for use (warnings are errors) with the Debian
# package check, once with AddressSanitizer + UndefinedBehaviorSanitizer, then each fuzz target
# for 30 s, and the threaded tests once more with ThreadSanitizer. Each pass builds only what it
# runs.
#
# The tests mostly wait (on sockets, timers, a camera's pauses): ctest runs twice as many at a
# time as there are cores (DROVIK_TEST_JOBS to change), and the work that needs the processor
# (the next pass's build, the Windows check, the package) runs beside a pass's tests at the
# lowest priority, so that the tests keep the processor whenever they want it. Its output is
# shown when it is waited for.
#
# Compiling the three trees is most of the time, so they build as unity builds
# (CMAKE_UNITY_BUILD): a library's sources are compiled a batch to a file, which loads the
# precompiled Qt headers (about a second a file) and parses our own headers once per batch
# instead of once per source, a third of the processor time for a library. The package check
# builds the Debian way, a source at a time, so a source that compiles only beside its batch's
# neighbours still fails the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
jobs=${DROVIK_TEST_JOBS:-$((2 * $(nproc)))}

# heading TITLE [NOTE]: a pass's heading, with the seconds since the start (where the time goes).
heading() {
  echo "== $1 (at ${SECONDS} s${2:+; $2}) =="
}
started=$(($(date +%s) - SECONDS))

logs=$(mktemp -d)
declare -A running=()
stop_background() {
  for pid in "${running[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap stop_background EXIT
# background NAME COMMAND...: starts a step beside what follows, at the lowest priority, in a
# process group of its own (stopped with the script).
background() {
  local name=$1
  shift
  setsid -w nice -n 19 "$@" >"$logs/$name.log" 2>&1 &
  running[$name]=$!
}
# finish NAME TITLE: waits for a step started by background, shows its output, stops on failure.
finish() {
  local name=$1 status=0
  wait "${running[$name]}" || status=$?
  unset "running[$name]"
  # The log's last write is about when the step ended.
  heading "$2" "its last output at $(($(stat -c %Y "$logs/$name.log") - started)) s"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "$2 failed (status $status)"
    exit 1
  fi
}

# Everything, the benchmarks and tools included: the one build that compiles them all. No debug
# information: no check reads it.
heading "release build"
background windows scripts/windows-syntax.sh
scripts/build.sh build -DDROVIK_WERROR=ON -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON

background asan-build scripts/build-sanitized.sh address drovik_test_programs fuzz_targets
background package scripts/package-check.sh build
heading "release tests"
ctest --test-dir build --output-on-failure -j"$jobs"
finish package "Debian package"

# The window's tests once more under Wayland, Debian's default desktop (a headless sway).
heading "Wayland: the window's tests"
scripts/wayland-test.sh build

finish asan-build "AddressSanitizer + UndefinedBehaviorSanitizer build"
# Only what the threaded tests run is built for ThreadSanitizer.
background tsan-build scripts/build-sanitized.sh thread drovik_thread_test_programs
heading "AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

heading "Fuzzing (30 s a target)"
scripts/fuzz.sh 30

finish tsan-build "ThreadSanitizer build"
heading "ThreadSanitizer (threaded tests)"
ctest --test-dir build-tsan -L thread --output-on-failure -j"$jobs"

finish windows "Windows syntax check (mingw-w64)"
echo "== every pass passed, in ${SECONDS} s =="
