#!/usr/bin/env bash
# Builds the libFuzzer targets in the AddressSanitizer tree build-asan (clang++, AddressSanitizer
# and UndefinedBehaviorSanitizer; the test command's tests share it, see
# scripts/build-sanitized.sh), replays every kept input (fuzz/regressions/<target>/ and
# fuzz/corpus/<target>/), then fuzzes each target for SECONDS (default 30) on a temporary copy of
# its corpus, one target per core at a time. A crash input is kept in fuzz/regressions/<target>/
# as a regression case. Fails on any crash, leak, time-out, memory blow-up or sanitizer report.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(fuzz_stream fuzz_digest fuzz_url fuzz_ini fuzz_picture)
build=build-asan

scripts/deps.sh
scripts/build-sanitized.sh address fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-timeout=10 -rss_limit_mb=2048)
logs=$build/fuzz-logs
mkdir -p "$logs"

echo "== replaying the kept inputs =="
for t in "${targets[@]}"; do
  mapfile -t inputs < <(find "fuzz/regressions/$t" "fuzz/corpus/$t" -type f ! -name '.*' | sort)
  [ ${#inputs[@]} -eq 0 ] && continue
  if ! "$build/bin/$t" "${limits[@]}" -artifact_prefix="$logs/$t-" "${inputs[@]}" >"$logs/$t-replay.log" 2>&1; then
    tail -n 40 "$logs/$t-replay.log"
    echo "$t: a kept input fails (log: $logs/$t-replay.log)"
    exit 1
  fi
  echo "$t: ${#inputs[@]} inputs replayed"
done

# Each fuzzer runs on one core: as many at a time as there are cores.
echo "== fuzzing, $seconds s per target, $(nproc) at a time =="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz_one() {
  local t=$1 status=0
  mkdir -p "$work/$t"
  cp -r "fuzz/corpus/$t/." "$work/$t/"
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  "$build/bin/$t" "$work/$t" "${dict[@]}" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="fuzz/regressions/$t/" >"$logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$work/$t.status"
}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait
failed=()
for t in "${targets[@]}"; do
  status=$(cat "$work/$t.status" 2>/dev/null || echo "no status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$t.log")
  corpus=$(find "$work/$t" -type f | wc -l)
  if [ "$status" != 0 ]; then
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$logs/$t.log" | head -n 20 || true
    echo "$t: FAILED (status $status; log: $logs/$t.log; the input is kept in fuzz/regressions/$t/)"
    failed+=("$t")
  else
    echo "$t: ${runs:-?} runs, ${speed:-?} exec/s, corpus grew to $corpus inputs"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no faults found"
