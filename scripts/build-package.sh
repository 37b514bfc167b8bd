#!/usr/bin/env bash
# Builds the Debian package (and its -dbgsym companion) in BUILD_DIR: a release tree for /usr,
# compiled with Debian's own build flags (hardening), packed by CPack; the files land in
# BUILD_DIR/packages. Tests and benchmarks are not built.
# usage: scripts/build-package.sh [BUILD_DIR] [JOBS]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-package}
jobs=${2:-$(nproc)}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORLEN_TESTS=OFF -DQUORLEN_BENCHMARKS=OFF -DQUORLEN_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
rm -rf "$build/packages"
cmake --build "$build" -j "$jobs" --target package
