#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh                        everything in build/, with the
#                                           sanitizers and tests (as CI builds it)
#   scripts/build.sh --release [TARGET...]  optimised, without sanitizers or
#                                           tests, into build-release/
#                                           (executables in build-release/bin/);
#                                           only the named targets when given
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${QUILLON_JOBS:-$(nproc)}  # QUILLON_JOBS=N builds with N jobs
if [ "${1:-}" = "--release" ]; then
  shift
  # -O2 as the benchmarks build (quicker to compile than CMake's -O3).
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUILLON_SANITIZE=OFF -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF \
    -DQUILLON_FUZZ=OFF >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build build-release -j "$jobs" --target "$@"
  else
    cmake --build build-release -j "$jobs"
  fi
  exit 0
fi
cmake -S . -B build -G Ninja -DQUILLON_SANITIZE=ON >/dev/null
cmake --build build -j "$jobs"
