#!/usr/bin/env bash
# Runs the benchmarks of a Release build, then times quorlen-table as a whole process against
# `cat` of the same generated 50 MB `ls -la` listing (the floor: reading the input and writing).
# hyperfine is installed here when missing: only this comparison needs it.
set -euo pipefail
build=${1:-build-bench}
results="$build/bench-results"
mkdir -p "$results"

echo "== Parse and row building (bytes of input per second; *_x: memory relative to the input)"
"$build/benchmarks/parsers_benchmark" --benchmark_counters_tabular=true \
  --benchmark_out="$results/parsers.json" --benchmark_out_format=json
echo
echo "== UTF-8 check and writers of quorlen-table"
"$build/benchmarks/table_output_benchmark" --benchmark_counters_tabular=true \
  --benchmark_out="$results/table_output.json" --benchmark_out_format=json
echo
echo "== Two 100,000-row ticks of a watch compared by key"
"$build/benchmarks/table_changes_benchmark" --benchmark_counters_tabular=true --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/table_changes.json" --benchmark_out_format=json

if [ -x "$build/benchmarks/run_flow_app_benchmark" ]; then # not in a parsing-only build
  echo
  echo "== Run flow around a local \`true\`: bare process start, local runner, the view model's whole run"
  "$build/benchmarks/run_flow_app_benchmark" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$results/run_flow.json" --benchmark_out_format=json
  echo
  echo "== Show changes: a 100,000-row tick compared through the view model; 120 kept ticks against their output"
  "$build/benchmarks/watch_ticks_app_benchmark" --benchmark_counters_tabular=true \
    --benchmark_out="$results/watch_ticks.json" --benchmark_out_format=json
fi

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing for the comparison: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

listing="$results/ls-la-50MB.txt"
[ -s "$listing" ] || "$build/benchmarks/gen_output" ls 50MB > "$listing"
table="$build/tools/quorlen-table"
echo
echo "== Whole process: $(du -h "$listing" | cut -f1) ls -la listing to JSON"
echo "rows: $("$table" --format json ls -la < "$listing" | grep -c '^{')"
hyperfine --warmup 1 --runs 10 --export-markdown "$results/ls-json.md" --export-json "$results/ls-json.json" \
  -n "quorlen-table --format json" "$table --format json ls -la < $listing > /dev/null" \
  -n "cat" "cat $listing > /dev/null"
echo "Results: $results/"
