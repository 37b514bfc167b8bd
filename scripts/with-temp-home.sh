#!/usr/bin/env bash
# Runs one test program with a fresh temporary HOME (and runtime directory), removed afterwards.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-home.XXXXXX")
mkdir -m 700 "$home/run"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
  XDG_CONFIG_HOME="$home/.config" "$@"
