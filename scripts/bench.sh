#!/usr/bin/env bash
# Builds the benchmarks optimised in build-bench/ and runs the ones named on
# the command line (all when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
[ -d build-bench/kolmo-corpus ] || bench/make_kolmo_corpus.sh build-bench/kolmo-corpus >/dev/null
if [ $# -eq 0 ]; then set -- build-bench/bin/bench_*; else set -- "${@/#/build-bench/bin/bench_}"; fi
for b in "$@"; do echo "== $b"; "$b"; done
