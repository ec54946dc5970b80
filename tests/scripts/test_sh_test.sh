#!/usr/bin/env bash
# Runs scripts/test.sh over a fake build: a copy of the script and of
# tests/support/run_shard.sh in a temporary tree whose scripts/build.sh
# writes, instead of building, a fake GoogleTest executable and a CTest
# file of its two shards; scripts/examples.sh and scripts/clang_check.sh
# only record that they ran (the fake check rejects a file when asked).
# Nothing of the project is built, so each run takes a second or two.
# Checks, for each case of the table below, the exit status and the lines
# of test.sh's summary.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The fake test executable: four cases, Fake.A to Fake.D, run as
# GoogleTest runs them (sharding, filter, its premature-exit file). With
# a file named "crash" beside it, Fake.B dies with an AddressSanitizer
# report when it runs in a shard with others, and passes alone.
cat >"$work/fake_tests" <<'EOF'
#!/usr/bin/env bash
cases=(A B C D)
if [ "${1:-}" = --gtest_list_tests ]; then
  echo "Fake."
  printf '  %s\n' "${cases[@]}"
  exit 0
fi
filter=
for a in "$@"; do case $a in --gtest_filter=*) filter=${a#--gtest_filter=} ;; esac; done
[ -z "${TEST_PREMATURE_EXIT_FILE:-}" ] || : >"$TEST_PREMATURE_EXIT_FILE"
run=()
if [ -n "$filter" ]; then
  run=("${filter#Fake.}")
else
  for i in "${!cases[@]}"; do
    [ $((i % ${GTEST_TOTAL_SHARDS:-1})) -ne "${GTEST_SHARD_INDEX:-0}" ] || run+=("${cases[$i]}")
  done
fi
n="${#run[@]} tests"
[ ${#run[@]} -ne 1 ] || n="1 test"
echo "[==========] Running $n from 1 test suite."
for c in "${run[@]}"; do
  echo "[ RUN      ] Fake.$c"
  if [ -z "$filter" ] && [ "$c" = B ] && [ -f "$(dirname "$0")/crash" ]; then
    echo "================================================================="
    echo "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010"
    echo "READ of size 4 at 0x602000000010 thread T3"
    echo "    #0 0x5555 in FakeB::TestBody() fake_test.cpp:12"
    exit 1
  fi
  echo "[       OK ] Fake.$c (0 ms)"
done
echo "[==========] $n from 1 test suite ran. (0 ms total)"
echo "[  PASSED  ] $n."
[ -z "${TEST_PREMATURE_EXIT_FILE:-}" ] || rm -f "$TEST_PREMATURE_EXIT_FILE"
EOF

# The fake build: FAKE_CRASH names the build folder whose executable
# crashes, FAKE_BUILD_FAILS the one whose build fails; with FAKE_NINJA_LOG
# set it logs its steps as Ninja does (two objects of 60 and 120 s, a
# precompiled header of 30 s, an executable's link of 45 s, an archive's
# of 15 s, a generated file of 6 s), after whatever the log held before.
cat >"$work/build.sh" <<'EOF'
#!/usr/bin/env bash
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") dir=build ;;
  --release-tests) dir=build-release-tests ;;
  *) exit 64 ;;
esac
echo "$dir" >>built.log
if [ -n "${FAKE_NINJA_LOG:-}" ]; then
  mkdir -p "$dir"
  [ -f "$dir/.ninja_log" ] || echo "# ninja log v5" >"$dir/.ninja_log"
  printf '%s\t%s\t%s\t%s\t%s\n' 0 60000 1 tests/a/CMakeFiles/a.dir/a.cpp.o 1a \
    10 120010 2 platform/CMakeFiles/platform.dir/b.cpp.o 2b \
    0 30000 3 tests/CMakeFiles/pch.dir/cmake_pch.hxx.gch 3c \
    120010 165010 4 bin/fake_tests 4d 120010 135010 5 lib/libplatform.a 5e \
    0 6000 6 vantor/bindings/generated/records.cpp 6f >>"$dir/.ninja_log"
fi
[ "${FAKE_BUILD_FAILS:-}" != "$dir" ] || exit 2
mkdir -p "$dir/bin"
cp fake_tests "$dir/bin/fake_tests"
rm -f "$dir/bin/crash"
[ "${FAKE_CRASH:-}" != "$dir" ] || : >"$dir/bin/crash"
root=$(pwd)
for i in 0 1; do
  echo "add_test(fake_tests/$i \"$root/tests/support/run_shard.sh\" \"$root/$dir/bin/fake_tests\" $i 2" \
    "\"$root/$dir/test-counts\" \"$root/$dir/test-reports\")"
done >"$dir/CTestTestfile.cmake"
EOF

# run_case NAME EXPECTED-STATUS TEST-SH-ARGUMENT ENV... -- PATTERN...: runs
# test.sh in a fresh tree with the environment given; each PATTERN (an
# extended regular expression, "!" first for one that must not match)
# is looked for in the summary, "built:" and "examples:" ones in what the
# fakes recorded.
run_case() {
  local name=$1 expected=$2 arg=$3
  shift 3
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  local root=$work/$name
  mkdir -p "$root/scripts" "$root/tests/support"
  cp "$src/scripts/test.sh" "$root/scripts/"
  cp "$src/tests/support/run_shard.sh" "$root/tests/support/"
  cp "$work/fake_tests" "$root/"
  cp "$work/build.sh" "$root/scripts/"
  printf '#!/usr/bin/env bash\necho "$*" >>"$(dirname "$0")/../examples.log"\n' >"$root/scripts/examples.sh"
  printf '#!/usr/bin/env bash\necho "$*" >>"$(dirname "$0")/../clang.log"
if [ -n "${FAKE_CLANG_REJECTS:-}" ]; then echo "== clang rejects a.cpp:"; echo "clang check: 1 files, 1 rejected"; exit 1; fi
echo "clang check: 1 files, 0 rejected"\n' >"$root/scripts/clang_check.sh"
  chmod +x "$root"/scripts/*.sh "$root/fake_tests"
  # A log from an earlier build (a step of 10,000 minutes), which the
  # build's own times leave out.
  mkdir -p "$root/build"
  printf '# ninja log v5\n0\t600000000\t9\tbin/old_tests\t9a\n' >"$root/build/.ninja_log"
  local status=0
  env QUILLON_JOBS=2 "${env[@]}" "$root/scripts/test.sh" $arg >"$root/out.log" 2>&1 || status=$?
  sed -n '/^== Summary$/,$p' "$root/out.log" >"$root/summary.log"
  local bad=()
  [ "$status" -eq "$expected" ] || bad+=("exit status $status, expected $expected")
  [ -s "$root/summary.log" ] || bad+=("no summary")
  local p file text negate
  for p in "$@"; do
    negate=
    if [ "${p:0:1}" = "!" ]; then negate=1 p=${p:1}; fi
    case $p in
      built:*) file=$root/built.log text=${p#built:} ;;
      examples:*) file=$root/examples.log text=${p#examples:} ;;
      clang:*) file=$root/clang.log text=${p#clang:} ;;
      *) file=$root/summary.log text=$p ;;
    esac
    if grep -qE -- "$text" "$file" 2>/dev/null; then
      [ -z "$negate" ] || bad+=("found: $p")
    else
      [ -n "$negate" ] || bad+=("missing: $p")
    fi
  done
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name:"
    printf '       %s\n' "${bad[@]}"
    echo "     its output:"
    sed 's/^/       /' "$root/out.log"
    failures=$((failures + 1))
  fi
}

# Every shard passes: the fakes are sound.
run_case all_pass 0 "" -- \
  '^Sanitized pass \(build/\): build [0-9]+ s; tests [0-9]+ s; 4 test cases run of 4 listed\.$' \
  '^Optimised pass \(build-release-tests/\): .*4 test cases run of 4 listed\.$' \
  '^Examples against the installed package: passed' '^100% tests passed' \
  'built:^build-release-tests$' 'examples:build-release-tests' \
  '^clang check: 1 files, 0 rejected \(scripts/clang_check.sh, [0-9]+ s\)\.$' 'clang:^build build-release-tests$'

# Ninja's log of each build gives its compile and link times (of this
# build's steps only); without one, no such line.
run_case build_phases 0 "" FAKE_NINJA_LOG=1 -- \
  '^Sanitized pass \(build/\): build [0-9]+ s; tests [0-9]+ s; 4 test cases run of 4 listed\.$' \
  "^  Sanitized build's jobs: compile 3\.5 job-min \(3 objects\), link 1\.0 job-min \(2 links\), other 0\.1 job-min \(1 steps\)\.$" \
  "^  Optimised build's jobs: compile 3\.5 job-min \(3 objects\), link 1\.0 job-min \(2 links\), other 0\.1 job-min \(1 steps\)\.$"
run_case no_ninja_log 0 "" -- "!build's jobs:"

# clang rejects a file that GCC took: the run fails and names it.
run_case clang_rejects 1 "" FAKE_CLANG_REJECTS=1 -- \
  '^Optimised pass \(build-release-tests/\): .*4 test cases run of 4 listed\.$' \
  '^clang check: 1 files, 1 rejected \(scripts/clang_check.sh, [0-9]+ s\): FAILED\.$' '^== clang rejects a\.cpp:$'

# A shard of the sanitized pass dies of a sanitizer report and its cases
# pass alone: CTest's summary has no failing case to name, yet the run
# goes on to the optimised pass and the examples, and the summary names
# the shard with the report's first lines.
run_case shard_dies 1 "" FAKE_CRASH=build -- \
  '^Sanitized pass \(build/\): .*4 test cases run of 4 listed\.$' \
  '^[[:space:]]+[0-9]+ - fake_tests/1 ' \
  '^fake_tests shard 1/2 ended without its summary \(exit status 1\) in Fake\.B\.$' \
  '^  ==4242==ERROR: AddressSanitizer: heap-use-after-free on address' \
  '^  READ of size 4 at 0x602000000010 thread T3$' \
  '^  Its cases, each in a process of its own: 2 run, 0 failed\.$' \
  '^50% tests passed' \
  '^Optimised pass \(build-release-tests/\): .*4 test cases run of 4 listed\.$' \
  '^100% tests passed' '^Examples against the installed package: passed' \
  'examples:build-release-tests'

# The sanitized pass's build fails: the optimised pass still runs.
run_case build_fails 1 "" FAKE_BUILD_FAILS=build -- \
  '^Sanitized pass \(build/\): build FAILED after [0-9]+ s' \
  '^Optimised pass \(build-release-tests/\): .*4 test cases run of 4 listed\.$' \
  '^Examples against the installed package: passed' 'built:^build-release-tests$'

# --sanitized-only leaves out the optimised pass and the examples.
run_case sanitized_only 0 --sanitized-only -- \
  '^Sanitized pass \(build/\): ' '!^Optimised pass' '!built:^build-release-tests$' '!clang:.' \
  '^The optimised pass was left out'

# --stress: the optimised pass's tests three times beside busy loops,
# which are gone when the script has ended; a failing round is reported.
run_case stress 0 --stress QUILLON_STRESS_BURNERS=2 -- \
  '^Stress round 1 \(build-release-tests/, 2 busy loops\): passed; 4 test cases run of 4 listed\.$' \
  '^Stress round 2 ' '^Stress round 3 ' '^Busy loops ended \(process ids [0-9]+ [0-9]+\)\.$' \
  '!^Sanitized pass' 'built:^build-release-tests$' '!built:^build$'
run_case stress_fails 1 --stress QUILLON_STRESS_BURNERS=1 FAKE_CRASH=build-release-tests -- \
  '^Stress round 3 \(build-release-tests/, 1 busy loops\): FAILED; 4 test cases run of 4 listed\.$' \
  '^fake_tests shard 1/2 ended without its summary'
for pid in $(sed -nE 's/^Busy loops ended \(process ids (.*)\)\.$/\1/p' "$work"/stress*/summary.log); do
  if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q 'while :'; then
    echo "FAIL stress: busy loop $pid still runs"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "scripts/test.sh: every case passed" || echo "scripts/test.sh: $failures cases failed"
[ "$failures" -eq 0 ]
