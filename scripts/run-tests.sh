#!/usr/bin/env bash
# Runs the whole CTest suite of a build directory inside a private D-Bus session with an
# unlocked throw-away gnome-keyring, so credential tests have a real Secret Service and the
# user's own session is never touched. sshd on loopback is started by CTest fixtures.
# Further arguments go to ctest: ./scripts/run-tests.sh build-test -R server_list
set -eu
build=$(cd "${1:-build-test}" && pwd)
shift || true
root=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-tests.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -m 700 "$root/run"
export HOME="$root" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/.local/share"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export QUORLEN_BUILD_DIR="$build" QUORLEN_TEST_JOBS="$(nproc)"
# Not exec: the trap above removes the temporary home once the session has ended.
dbus-run-session -- bash -c '
  printf %s throwaway | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
  # The process id of this session'\''s own daemon, so that stopping it spares any other
  # session'\''s daemon (other test runs of the same user may be going on).
  keyring=""
  for _ in $(seq 50); do
    keyring=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk "/uint32/ { print \$2 }")
    [ -n "$keyring" ] && break
    sleep 0.1
  done
  if [ -z "$keyring" ]; then
    echo "run-tests.sh: the private Secret Service (gnome-keyring-daemon) did not start" >&2
    exit 1
  fi
  status=0
  (cd "$QUORLEN_BUILD_DIR" && ctest --output-on-failure -j "$QUORLEN_TEST_JOBS" "$@") || status=$?
  # It does not end with the session bus by itself. A zombie counts as ended: a container
  # whose first process reaps no orphans keeps one.
  running() { state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state#Z}" = "$state" ]; }
  kill "$keyring" 2>/dev/null || true
  for _ in $(seq 50); do running "$keyring" || break; sleep 0.1; done
  if running "$keyring"; then kill -KILL "$keyring"; fi
  exit $status
' run-tests "$@"
