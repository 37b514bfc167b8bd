#!/usr/bin/env bash
# Runs the parser fuzzer for a bounded time; a crash, hang or sanitizer report fails it.
set -eu
build=${1:-build-fuzz}
seconds=${2:-300}
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n tests/parser/fixtures/*/*.txt "$corpus"/ 2>/dev/null || true
exec "$build/fuzz/parser_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -max_len=65536 -print_final_stats=1 "$corpus"
