#!/usr/bin/env bash
# Builds and runs the Vantor compile benchmark on the optimised build:
# whole-source compiles against javac and "python3 -m py_compile" (the
# ratios are BM_Ratios' counters), the flatness series of jumps out of
# finally and gotos, and the interpreter programs compiled from source
# against Lua 5.4 and CPython. Arguments go to the benchmark binary, e.g.
#   bench/vantor_compile_bench.sh --benchmark_filter='VantorCompile|Ratios'
# QUILLON_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
command -v javac >/dev/null || { echo "javac missing (default-jdk-headless)" >&2; exit 1; }
[ -x /usr/bin/python3 ] || { echo "/usr/bin/python3 missing" >&2; exit 1; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF \
  -DQUILLON_FUZZ=OFF >/dev/null
cmake --build build-bench -j "${QUILLON_JOBS:-2}" --target bench_vantor_compile_bench >/dev/null
exec build-bench/bin/bench_vantor_compile_bench "$@"
