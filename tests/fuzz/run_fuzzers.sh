#!/usr/bin/env bash
# A short fuzzing run of each target, starting from its committed seeds.
# New inputs go to a scratch corpus in the build folder, never into the
# committed one; a finding is saved there too, and fails the run.
# Usage: tests/fuzz/run_fuzzers.sh <fuzz build dir> [seconds per target]
set -euo pipefail
build="$(cd "$1" && pwd)"  # absolute: a target may change its working directory
seconds="${2:-30}"
src="$(cd "$(dirname "$0")" && pwd)"
work="$build/fuzz-work"
status=0
for target in fuzz_convert fuzz_calls fuzz_wav_repair; do
  mkdir -p "$work/$target/corpus" "$work/$target/findings"
  log="$work/$target/log.txt"
  if "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
      -rss_limit_mb=4096 -artifact_prefix="$work/$target/findings/" \
      "$work/$target/corpus" "$src/corpus/$target" >"$log" 2>&1; then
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
