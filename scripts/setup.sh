#!/usr/bin/env bash
# Shared set-up for run.sh and test.sh: install missing Debian packages,
# configure and build. Quick when nothing changed.
set -euo pipefail

ORLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORLIX_BUILD="${ORLIX_BUILD:-$ORLIX_ROOT/build}"

ORLIX_PACKAGES=(
  cmake g++ ninja-build ccache mold pkg-config
  qtbase5-dev libqt5svg5-dev qttools5-dev-tools qttools5-dev
  pybind11-dev python3-dev python3-numpy python3-iminuit
  libhdf5-dev libcfitsio-dev libemf-dev libseccomp-dev
  libgtest-dev libbenchmark-dev
  ghostscript librsvg2-bin qt5-image-formats-plugins
  fonts-dejavu-core fontconfig xvfb xauth dbus-daemon
)

orlix_install_packages() {
  local missing=()
  local p
  for p in "${ORLIX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
}

orlix_build() {
  local jobs
  jobs="$(nproc 2>/dev/null || echo 2)"
  if [ ! -f "$ORLIX_BUILD/build.ninja" ]; then
    cmake -S "$ORLIX_ROOT" -B "$ORLIX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$ORLIX_BUILD" -j "$jobs" "$@"
}
