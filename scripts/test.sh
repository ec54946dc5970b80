#!/usr/bin/env bash
# Builds everything and runs every test in two passes:
#   1. with AddressSanitizer and UndefinedBehaviorSanitizer, in build/;
#   2. optimised as users run the engine (scripts/build.sh --release's
#      flags, with the tests), in build-release-tests/.
# A fault that one build hides (a freed block the sanitizer keeps in
# quarantine, an uninitialised value that happens to be zero) shows in the
# other. Each test executable runs as a few CTest tests, each a shard of
# its cases in one process (tests/support/run_shard.sh). After the second
# pass, the programs in examples/ are built against its libraries as an
# installed package and run (scripts/examples.sh). Fails when either
# pass fails or runs fewer cases than its executables list, or an example
# fails; the second pass runs even when the first pass's tests fail. Ends with each pass's
# build and test times, its compiler cache hits, the cases run against the
# cases listed, the failing and crashed cases and CTest's summary line.
#   scripts/test.sh                   both passes (CI)
#   scripts/test.sh --sanitized-only  only the first (quick local runs)
# QUILLON_JOBS=N builds and runs tests with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") second=yes ;;
  --sanitized-only) second=no ;;
  *)
    echo "usage: scripts/test.sh [--sanitized-only]" >&2
    exit 64
    ;;
esac
jobs=${QUILLON_JOBS:-$(nproc)}
summary=()
status=0

# run_pass NAME DIR [BUILD-OPTION]: builds DIR and runs its tests.
run_pass() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  rm -f "$dir/ccache.log" "$dir/ctest.log"
  echo "== $name pass: building in $dir/"
  local start built tested pass=0
  start=$(date +%s)
  QUILLON_JOBS=$jobs scripts/build.sh "$@"
  built=$(date +%s)
  echo "== $name pass: running the tests"
  rm -rf "$dir/test-counts"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600) 2>&1 | tee "$dir/ctest.log" || pass=$?
  tested=$(date +%s)
  # Every enabled case the executables list must have run (each shard
  # writes the number it ran into test-counts/).
  local listed=0 ran=0 exe
  for exe in "$dir"/bin/*_tests; do
    [ -x "$exe" ] || continue
    listed=$((listed + $("$exe" --gtest_list_tests | awk '/^[^ ]/ {s = $1; next}
      /^  / && s !~ /^DISABLED_/ && $1 !~ /^DISABLED_/ {n++} END {print n + 0}')))
  done
  ran=$(cat "$dir"/test-counts/* 2>/dev/null | awk '{n += $1} END {print n + 0}')
  if [ "$ran" -ne "$listed" ] && [ "$pass" -eq 0 ]; then pass=1; fi
  [ "$pass" -eq 0 ] || status=$pass
  local line="$name pass ($dir/): build $((built - start)) s; tests $((tested - built)) s"
  line+="; $ran test cases run of $listed listed"
  if [ -s "$dir/ccache.log" ] && command -v ccache >/dev/null; then
    line+=$(CCACHE_STATSLOG="$dir/ccache.log" ccache --show-log-stats |
      awk '/^ *Hits:/ && !hs {h = $2; hs = 1} /^ *Misses:/ && !ms {m = $2; ms = 1}
           END {print "; compiler cache: " h " hits, " m " misses"}')
  fi
  summary+=("$line.")
  if [ "$pass" -ne 0 ]; then
    summary+=("$(sed -n '/^The following tests FAILED:/,$p' "$dir/ctest.log" | grep -E '^\s+[0-9]+ - ' | head -n 40)")
    summary+=("$(grep -E '^\[ *(FAILED|CRASHED) *\] [^ ]' "$dir/ctest.log" | grep -v ', listed below:$' |
      sed -E 's/ \([0-9]+ ms\)$//; s/, where .*//' | sort -u | head -n 40)")
  fi
  summary+=("$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n 1 || echo "CTest gave no summary (exit status $pass).")")
}

run_pass Sanitized build
if [ "$second" = yes ]; then
  run_pass Optimised build-release-tests --release-tests
  start=$(date +%s)
  if QUILLON_JOBS=$jobs scripts/examples.sh build-release-tests; then
    summary+=("Examples against the installed package: passed in $(($(date +%s) - start)) s.")
  else
    status=1
    summary+=("Examples against the installed package: FAILED (scripts/examples.sh build-release-tests).")
  fi
fi

echo
printf '%s\n' "${summary[@]}" | grep -v '^$'
echo "On $(nproc) cores, $jobs jobs."
[ "$second" = yes ] || echo "The optimised pass was left out (--sanitized-only)."
exit "$status"
