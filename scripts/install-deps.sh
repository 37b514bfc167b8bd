#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; only the missing ones.
# (Qt Charts' CMake package needs Qt OpenGL's, which qt6-charts-dev does not pull in.)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libqt6svg6 qcoro-qt6-dev libssh-dev qtkeychain-qt6-dev libsecret-1-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  openssh-server openssh-client passwd dbus dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth x11-apps x11-utils python3 imagemagick fonts-dejavu-core fonts-material-design-icons-iconfont
  dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
