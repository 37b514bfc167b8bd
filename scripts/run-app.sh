#!/usr/bin/env bash
# Starts the desktop program from a build directory.
set -eu
build=${1:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset). To try it without one:" >&2
  echo "  xvfb-run -a $build/host/quorlen" >&2
  exit 1
fi
shift || true
exec "$build/host/quorlen" "$@"
