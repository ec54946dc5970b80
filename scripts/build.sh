#!/usr/bin/env bash
# Configures and builds the project in build/ (sanitized, as CI builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DQUILLON_SANITIZE=ON >/dev/null
cmake --build build -j "$jobs"
