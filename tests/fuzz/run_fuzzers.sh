#!/usr/bin/env bash
# A short fuzzing run of each target, starting from its committed seeds, the
# targets side by side (one core each). New inputs go to a scratch corpus in
# the build folder, never into the committed one; a finding is saved there
# too, and fails the run.
# Usage: tests/fuzz/run_fuzzers.sh <fuzz build dir> [seconds per target]
set -euo pipefail
build="$(cd "$1" && pwd)"  # absolute: a target may change its working directory
seconds="${2:-30}"
src="$(cd "$(dirname "$0")" && pwd)"
work="$build/fuzz-work"
targets=(fuzz_convert fuzz_calls fuzz_wav_repair)

declare -A pids
# Stopped early, the run stops its fuzzers too.
trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/findings"
  "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
    -rss_limit_mb=4096 -artifact_prefix="$work/$target/findings/" \
    "$work/$target/corpus" "$src/corpus/$target" >"$work/$target/log.txt" 2>&1 &
  pids[$target]=$!
done

# Each target's verdict in a fixed order, whichever ends first.
status=0
for target in "${targets[@]}"; do
  log="$work/$target/log.txt"
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cover=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, $cover, no findings"
  else
    echo "fuzz: $target: FINDING (see $log and $work/$target/findings)" >&2
    tail -40 "$log" >&2
    status=1
  fi
done
exit $status
