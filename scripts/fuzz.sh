#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for
# the given number of seconds (default 600), starting from generated seeds.
# Never part of CI. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --fuzz
seconds=${1:-600}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/corpus/archive build-fuzz/corpus/pe build-fuzz/corpus/description build-fuzz/corpus/install_log
build-fuzz/bin/fuzz_make_seeds build-fuzz/corpus/archive build-fuzz/corpus/pe
cp tests/data/description/* build-fuzz/corpus/description/
cp tests/data/description/* build-fuzz/corpus/install_log/
cp patch/demo/installation/uninst.log build-fuzz/corpus/install_log/demo.log
cp patch/demo/installation/data/scenario/uninst.log build-fuzz/corpus/install_log/scenario.log
[ $# -eq 0 ] && set -- fuzz_kolmo_archive fuzz_pe_image fuzz_description fuzz_install_log
for t in "$@"; do
  case $t in
    fuzz_kolmo_archive) corpus=build-fuzz/corpus/archive ;;
    fuzz_description) corpus=build-fuzz/corpus/description ;;
    fuzz_install_log) corpus=build-fuzz/corpus/install_log ;;
    *) corpus=build-fuzz/corpus/pe ;;
  esac
  echo "== $t for ${seconds}s"
  build-fuzz/bin/"$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus"
done
