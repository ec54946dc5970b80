#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all are
# present it only checks and returns. With --fuzz it also installs what the
# fuzz targets need (not needed for building and testing).
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-mingw-w64-x86-64
  libsdl2-dev libfreetype-dev libfontconfig-dev libx11-dev libxtst-dev libstb-dev
  fonts-ipaexfont-gothic fonts-ipafont-gothic xvfb xfonts-base
  libpugixml-dev
)

# Only for scripts/fuzz.sh: clang and its libFuzzer runtime.
FUZZ_PACKAGES=(
  clang libclang-rt-14-dev
)
if [ "${1:-}" = "--fuzz" ]; then PACKAGES+=("${FUZZ_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
