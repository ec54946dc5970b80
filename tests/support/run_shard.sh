#!/usr/bin/env bash
# Runs one shard of a test executable's cases in one process (GoogleTest's
# sharding: the executable runs every TOTAL-th of its enabled cases,
# starting at INDEX), as one CTest test.
#   run_shard.sh EXECUTABLE INDEX TOTAL [COUNTS-DIR [REPORTS-DIR]]
# A failing case is named by GoogleTest's own report. A process that ends
# without GoogleTest's closing summary (a crash, a sanitizer report, an
# exit from inside a case) is run again case by case, each in its own
# process, so that the case that crashed is named and the shard's other
# cases still run and report. With COUNTS-DIR, the number of cases the
# shard ran is written to COUNTS-DIR/<executable>.<INDEX> (scripts/test.sh
# sums them against the executables' lists). With REPORTS-DIR, a shard
# that ended without its summary writes REPORTS-DIR/<executable>.<INDEX>:
# how it ended, the first lines of the sanitizer's report (or the last
# lines it printed) and what its cases did each in a process of its own,
# for scripts/test.sh's summary.
set -uo pipefail
exe=$1 index=$2 total=$3 counts=${4:-} reports=${5:-}
# A runner started inside a test's shard takes no shard from its parent.
unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX
name=$(basename "$exe")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log
# GoogleTest makes this file when it starts and removes it when it ends
# its run: a process that leaves it ended early, even when a case printed
# a summary of its own and exited with status 0.
running=$work/running

# record N: the shard ran N cases.
record() {
  if [ -n "$counts" ]; then
    mkdir -p "$counts"
    echo "$1" >"$counts/$name.$index"
  fi
}

TEST_PREMATURE_EXIT_FILE=$running GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index \
  "$exe" --gtest_color=no 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -n 1)
if [ -n "$ran" ] && [ ! -e "$running" ]; then
  record "$ran"
  exit "$status"
fi

crashed=$(awk '/^\[ RUN      \] / {c = $4} /^\[ *(OK|FAILED|SKIPPED) *\] / {c = ""} END {print c}' "$log")
ended="$name shard $index/$total ended without its summary (exit status $status)${crashed:+ in $crashed}"
report=
if [ -n "$reports" ]; then
  mkdir -p "$reports"
  report=$reports/$name.$index
  echo "$ended." >"$report"
  {
    # The sanitizer's first lines: its ERROR or WARNING line, or UBSan's
    # "runtime error", and a few after; without one, the last lines.
    first=$(grep -n -m 1 -E '(ERROR|WARNING): [A-Za-z]*Sanitizer|runtime error: ' "$log" | cut -d: -f1)
    if [ -n "$first" ]; then
      sed -n "${first},$((first + 5))p" "$log"
    else
      tail -n 6 "$log"
    fi
  } | sed 's/^/  /' >>"$report"
fi
echo
echo "== $ended;"
echo "== running each of its cases in a process of its own"

# The shard's cases, as GoogleTest picks them: the enabled cases in the
# order of the list, every TOTAL-th from INDEX.
mapfile -t cases < <("$exe" --gtest_list_tests | awk -v total="$total" -v idx="$index" '
  /^[^ ]/ {suite = $1; next}
  /^  / {
    test = suite $1
    if (suite ~ /^DISABLED_/ || $1 ~ /^DISABLED_/) next
    if (n++ % total == idx) print test
  }')
failed=()
for c in "${cases[@]}"; do
  rm -f "$running"
  TEST_PREMATURE_EXIT_FILE=$running "$exe" --gtest_color=no --gtest_filter="$c" >"$log" 2>&1
  s=$?
  if grep -qE '^\[==========\] 1 test from .* ran\.' "$log" && [ ! -e "$running" ]; then
    if [ "$s" -eq 0 ]; then
      grep -E '^\[ +(OK|SKIPPED) +\] ' "$log"
      continue
    fi
    echo "== FAILED $c (exit status $s):"
    failed+=("[  FAILED  ] $c")
  else
    echo "== CRASHED $c (exit status $s):"
    failed+=("[ CRASHED  ] $c")
  fi
  cat "$log"
done
record "${#cases[@]}"
echo "== $name shard $index/$total, case by case: ${#cases[@]} cases, ${#failed[@]} failed"
if [ -n "$report" ]; then
  {
    echo "  Its cases, each in a process of its own: ${#cases[@]} run, ${#failed[@]} failed."
    [ ${#failed[@]} -eq 0 ] || printf '  %s\n' "${failed[@]}"
  } >>"$report"
fi
printf '%s\n' "${failed[@]}"
exit 1
