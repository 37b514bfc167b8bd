#!/usr/bin/env bash
# Starts the desktop program from a build directory (until it exists, the table tool's help).
set -eu
build=${1:-build}
if [ -x "$build/host/quorlen" ]; then
  exec "$build/host/quorlen"
fi
exec "$build/tools/quorlen-table" --help
