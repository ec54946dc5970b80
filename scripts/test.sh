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
# installed package and run (scripts/examples.sh), and clang checks every
# source file both passes compiled (scripts/clang_check.sh). Fails when
# either pass fails (its build or its tests) or runs fewer cases than its
# executables list, or an example fails, or clang rejects a file; the
# second pass runs even when the first pass fails. Ends with each pass's
# build and test times, its compiler cache hits, the cases run against
# the cases listed, the failing and crashed cases, the shards that ended
# without their summary (with the first lines of the sanitizer's report),
# CTest's summary line and clang's verdict.
#   scripts/test.sh                   both passes (CI)
#   scripts/test.sh --sanitized-only  only the first (quick local runs)
#   scripts/test.sh --stress          the second pass's tests three times,
#                                     with every core kept busy (builds
#                                     build-release-tests/ when needed;
#                                     not run by CI)
# QUILLON_JOBS=N builds and runs tests with N jobs (default: every core).
#
# No -e: a step or a look-up that fails (a grep that finds nothing, a pass
# whose build breaks) must not end the run before the other pass and the
# summary; each step's status is checked where it counts.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
case "${1:-}" in
  "") mode=both ;;
  --sanitized-only) mode=sanitized ;;
  --stress) mode=stress ;;
  *)
    echo "usage: scripts/test.sh [--sanitized-only | --stress]" >&2
    exit 64
    ;;
esac
jobs=${QUILLON_JOBS:-$(nproc)}
summary=()
status=0

# run_tests DIR: runs DIR's tests; sets tests_line (the cases run against
# the cases listed) and tests_detail (the failing shards and cases, the
# reports of the shards that died, CTest's summary line) for the summary;
# returns non-zero when a test failed or fewer cases ran than the
# executables list.
run_tests() {
  local dir=$1 pass=0
  rm -f "$dir/ctest.log"
  rm -rf "$dir/test-counts" "$dir/test-reports"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600) 2>&1 | tee "$dir/ctest.log"
  pass=${PIPESTATUS[0]}
  # Every enabled case the executables list must have run (each shard
  # writes the number it ran into test-counts/).
  local listed=0 ran=0 exe n
  for exe in "$dir"/bin/*_tests; do
    [ -x "$exe" ] || continue
    n=$("$exe" --gtest_list_tests | awk '/^[^ ]/ {s = $1; next}
      /^  / && s !~ /^DISABLED_/ && $1 !~ /^DISABLED_/ {n++} END {print n + 0}')
    listed=$((listed + ${n:-0}))
  done
  ran=$(cat "$dir"/test-counts/* 2>/dev/null | awk '{n += $1} END {print n + 0}')
  if [ "$ran" -ne "$listed" ] && [ "$pass" -eq 0 ]; then pass=1; fi
  tests_line="$ran test cases run of $listed listed"
  tests_detail=()
  if [ "$pass" -ne 0 ]; then
    tests_detail+=("$(sed -n '/^The following tests FAILED:/,$p' "$dir/ctest.log" | grep -E '^\s+[0-9]+ - ' | head -n 40)")
    tests_detail+=("$(grep -E '^\[ *(FAILED|CRASHED) *\] [^ ]' "$dir/ctest.log" | grep -v ', listed below:$' |
      sed -E 's/ \([0-9]+ ms\)$//; s/, where .*//' | sort -u | head -n 40)")
    # The shards that died (a crash, a sanitizer report), even when each
    # of their cases passes alone.
    local report
    for report in "$dir"/test-reports/*; do
      [ -f "$report" ] && tests_detail+=("$(head -n 20 "$report")")
    done
  fi
  tests_detail+=("$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n 1)")
  [ -n "${tests_detail[-1]}" ] || tests_detail[-1]="CTest gave no summary (exit status $pass)."
  return "$pass"
}

# build_pass DIR [BUILD-OPTION]: configures and builds DIR; sets
# build_phases to its compile and link times when Ninja logged the build.
build_pass() {
  local dir=$1 pass=0
  shift
  mkdir -p "$dir"
  rm -f "$dir/ccache.log"
  local before=$dir/.ninja_log.before
  if [ -f "$dir/.ninja_log" ]; then cp "$dir/.ninja_log" "$before"; else : >"$before"; fi
  QUILLON_JOBS=$jobs scripts/build.sh "$@" || pass=$?
  build_phases=$(build_phases "$before" "$dir/.ninja_log")
  rm -f "$before"
  return "$pass"
}

# build_phases OLD-LOG NEW-LOG: the jobs' times of what this build ran
# (the lines of Ninja's log that the old copy lacks), summed by kind:
# compiling (objects and precompiled headers), linking (executables,
# shared objects and archives) and the rest (generated files); job
# seconds, so on N cores the wall time is about their sum over N.
build_phases() {
  [ -s "$2" ] || return 0
  awk -F '\t' 'FILENAME == ARGV[1] {old[$0] = 1; next}
    /^#/ || ($0 in old) || NF < 4 {next}
    {t = ($2 - $1) / 1000; o = $4
     if (o ~ /\.(o|gch|pch)$/) {c += t; nc++}
     else if (o ~ /(^|\/)bin\/[^\/.]+$/ || o ~ /\.(so|a)$/) {l += t; nl++}
     else {r += t; nr++}}
    END {if (nc + nl + nr > 0)
      printf "compile %.1f job-min (%d objects), link %.1f job-min (%d links), other %.1f job-min (%d steps)",
        c / 60, nc, l / 60, nl, r / 60, nr}' "$1" "$2"
}

# run_pass NAME DIR [BUILD-OPTION]: builds DIR and runs its tests.
run_pass() {
  local name=$1 dir=$2
  shift 2
  echo "== $name pass: building in $dir/"
  local start built tested pass=0
  build_phases=
  start=$(date +%s)
  if ! build_pass "$dir" "$@"; then
    status=1
    summary+=("$name pass ($dir/): build FAILED after $(($(date +%s) - start)) s (scripts/build.sh $*); its tests did not run.")
    return
  fi
  built=$(date +%s)
  echo "== $name pass: running the tests"
  run_tests "$dir" || pass=$?
  tested=$(date +%s)
  [ "$pass" -eq 0 ] || status=1
  local line="$name pass ($dir/): build $((built - start)) s; tests $((tested - built)) s; $tests_line"
  if [ -s "$dir/ccache.log" ] && command -v ccache >/dev/null; then
    line+=$(CCACHE_STATSLOG="$dir/ccache.log" ccache --show-log-stats |
      awk '/^ *Hits:/ && !hs {h = $2; hs = 1} /^ *Misses:/ && !ms {m = $2; ms = 1}
           END {print "; compiler cache: " h " hits, " m " misses"}')
  fi
  summary+=("$line.")
  [ -z "$build_phases" ] || summary+=("  $name build's jobs: $build_phases.")
  summary+=("${tests_detail[@]}")
}

# stop_burners: ends the busy loops that stress started.
burners=()
stop_burners() {
  [ ${#burners[@]} -gt 0 ] || return 0
  kill "${burners[@]}" 2>/dev/null
  wait "${burners[@]}" 2>/dev/null
  return 0
}

# stress: the optimised pass's tests three times while a busy loop runs
# on every core (a test that races another thread or waits a fixed time
# fails under such load); the loops end with the script, however it ends.
stress() {
  local dir=build-release-tests round pass
  echo "== Stress: building in $dir/ (when needed)"
  if ! build_pass "$dir" --release-tests; then
    summary+=("Stress: the build of $dir/ FAILED.")
    status=1
    return
  fi
  local cores=${QUILLON_STRESS_BURNERS:-$(nproc)}
  trap stop_burners EXIT
  trap 'exit 130' INT TERM
  for _ in $(seq "$cores"); do
    bash -c 'while :; do :; done' &
    burners+=($!)
  done
  echo "== Stress: $cores busy loops (process ids ${burners[*]})"
  for round in 1 2 3; do
    echo "== Stress: round $round of 3"
    pass=0
    run_tests "$dir" || pass=$?
    [ "$pass" -eq 0 ] || status=1
    if [ "$pass" -eq 0 ]; then
      summary+=("Stress round $round ($dir/, $cores busy loops): passed; $tests_line.")
    else
      summary+=("Stress round $round ($dir/, $cores busy loops): FAILED; $tests_line." "${tests_detail[@]}")
    fi
  done
  stop_burners
  summary+=("Busy loops ended (process ids ${burners[*]}).")
}

if [ "$mode" = stress ]; then
  stress
else
  run_pass Sanitized build
  if [ "$mode" = both ]; then
    run_pass Optimised build-release-tests --release-tests
    start=$(date +%s)
    if QUILLON_JOBS=$jobs scripts/examples.sh build-release-tests; then
      summary+=("Examples against the installed package: passed in $(($(date +%s) - start)) s.")
    else
      status=1
      summary+=("Examples against the installed package: FAILED (scripts/examples.sh build-release-tests).")
    fi
    # GCC builds both passes (clang lacks the engine's execution character
    # set); clang parses every source file the two compiled, with their
    # flags, so that a line only clang rejects fails the run too.
    start=$(date +%s)
    QUILLON_JOBS=$jobs scripts/clang_check.sh build build-release-tests 2>&1 | tee build-release-tests/clang-check.log
    clang=${PIPESTATUS[0]}
    line=$(grep -E '^clang check: ' build-release-tests/clang-check.log | tail -n 1)
    if [ "$clang" -eq 0 ]; then
      summary+=("${line:-clang check: passed} (scripts/clang_check.sh, $(($(date +%s) - start)) s).")
    else
      status=1
      summary+=("${line:-clang check} (scripts/clang_check.sh, $(($(date +%s) - start)) s): FAILED."
        "$(grep -E '^== clang rejects ' build-release-tests/clang-check.log | head -n 20)")
    fi
  fi
fi

echo
echo "== Summary"
printf '%s\n' "${summary[@]}" | grep -v '^$'
echo "On $(nproc) cores, $jobs jobs."
[ "$mode" != sanitized ] || echo "The optimised pass was left out (--sanitized-only)."
exit "$status"
