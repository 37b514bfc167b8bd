#!/usr/bin/env bash
# Runs the whole CTest suite of a build directory inside a private D-Bus session with an
# unlocked throw-away gnome-keyring, so credential tests have a real Secret Service and the
# user's own session is never touched. sshd on loopback is started by CTest fixtures.
set -eu
build=$(cd "${1:-build-test}" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-tests.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -m 700 "$root/run"
export HOME="$root" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/.local/share"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export QUORLEN_BUILD_DIR="$build"
jobs=$(nproc)
exec dbus-run-session -- bash -c '
  printf %s throwaway | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
  cd "$QUORLEN_BUILD_DIR" && ctest --output-on-failure -j "'"$jobs"'"
  status=$?
  exit $status
'
