#!/usr/bin/env bash
# Runs the Vantor interpreter programs against Lua 5.4, CPython and LuaJIT
# (compiler off and on) in one go and prints one table with every ratio and
# a summary line (bench/vantor_vm_table.py). The benchmarks build in the
# optimised folder build-bench. Arguments go to both benchmark binaries,
# e.g. --benchmark_repetitions=3. VANTOR_VM_BEFORE=FILE adds the Vantor
# times of an earlier run's JSON. QUILLON_JOBS sets the build's parallel
# jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF -DQUILLON_FUZZ=OFF >/dev/null
cmake --build build-bench -j "${QUILLON_JOBS:-2}" --target bench_vantor_vm_bench bench_vantor_luajit_bench >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
filter='--benchmark_filter=^BM_(Vantor|Lua|Python|LuaJit)_(Sum|Fib|Field|NativeCalls|SyncCalls)'
build-bench/bin/bench_vantor_vm_bench "$filter" --benchmark_out="$out/vm.json" --benchmark_out_format=json "$@" >&2
build-bench/bin/bench_vantor_luajit_bench "$filter" --benchmark_out="$out/luajit.json" \
  --benchmark_out_format=json "$@" >&2
python3 bench/vantor_vm_table.py ${VANTOR_VM_BEFORE:+--before "$VANTOR_VM_BEFORE"} "$out/vm.json" "$out/luajit.json"
