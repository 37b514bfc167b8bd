#!/usr/bin/env bash
# Runs the fuzzers for a bounded time, side by side; a crash, hang or sanitizer report fails it.
# The seeds are the parser test fixtures, each behind the command word of its folder (the first
# line of a fuzz input is the command line).
set -eu
build=${1:-build-fuzz}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
seeds="$build/fuzz-seeds"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$artifacts"
for fixture in "$root"/tests/services/parser/fixtures/*/*.txt; do
  [ -e "$fixture" ] || continue
  word=$(basename "$(dirname "$fixture")")
  { printf '%s\n' "$word"; cat "$fixture"; } > "$seeds/$word-$(basename "$fixture")"
done
printf 'names\nNAME  VALUE\n\xe5\x90\x8d x,"y"\n' > "$seeds/generic-table"

fuzzers=(parser_fuzz table_output_fuzz value_order_fuzz aligned_reader_fuzz)
pids=()
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build/fuzz-corpus/$fuzzer"
  mkdir -p "$corpus"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
    -dict="$root/fuzz/parser_fuzz.dict" -artifact_prefix="$artifacts/$fuzzer-" -print_final_stats=1 \
    "$corpus" "$seeds" > "$build/$fuzzer.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  fuzzer=${fuzzers[$i]}
  if wait "${pids[$i]}"; then
    echo "$fuzzer: $(grep -E '^stat::number_of_executed_units' "$build/$fuzzer.log" | awk '{print $2}') runs, no failure"
  else
    status=1
    echo "$fuzzer FAILED; its log, $build/$fuzzer.log, ends with:"
    tail -40 "$build/$fuzzer.log"
  fi
done
exit $status
