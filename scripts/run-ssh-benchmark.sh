#!/usr/bin/env bash
# Times one SSH run of `true` with SSHService next to the OpenSSH client (through sshpass) against
# a throw-away sshd on 127.0.0.1. Needs root (the sshd fixture creates a test user).
#   scripts/run-ssh-benchmark.sh [build-dir] [benchmark flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true

if ! command -v sshpass >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends sshpass >/dev/null 2>&1 ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends sshpass; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-sshbench.XXXXXX")
trap '"$root/tests/services/sshd_fixture.sh" stop "$work/sshd"; rm -rf "$work"' EXIT
"$root/tests/services/sshd_fixture.sh" start "$work/sshd"
if [ ! -f "$work/sshd/ready" ]; then
  cat "$work/sshd/skip" >&2
  exit 1
fi
QUORLEN_SSHD_DIR="$work/sshd" "$build/benchmarks/ssh_app_benchmark" "$@"
