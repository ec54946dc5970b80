#!/usr/bin/env bash
# Builds everything and runs every test. Prints what the build and the tests
# took (and the compiler cache's hits), then ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -f build/ccache.log
start=$(date +%s)
scripts/build.sh
built=$(date +%s)
status=0
(cd build && ctest -j "$(nproc)" --output-on-failure --timeout 600) 2>&1 | tee build/ctest.log || status=$?
tested=$(date +%s)
echo
echo "Build: $((built - start)) s; tests: $((tested - built)) s; on $(nproc) cores."
if [ -s build/ccache.log ] && command -v ccache >/dev/null; then
  CCACHE_STATSLOG=build/ccache.log ccache --show-log-stats |
    awk '/^ *Hits:/ && !hs {h = $2; hs = 1} /^ *Misses:/ && !ms {m = $2; ms = 1} END {print "Compiler cache: " h " hits, " m " misses."}'
fi
grep -E '^[0-9]+% tests passed' build/ctest.log | tail -n 1 || true
exit "$status"
