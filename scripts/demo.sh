#!/usr/bin/env bash
# Builds everything and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build/bin/quillon-demo
