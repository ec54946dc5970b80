#!/usr/bin/env bash
# Builds every program in examples/ against the installed engine, as a
# program of one's own is built, runs it and checks what it says:
#   scripts/examples.sh BUILD-DIR
# installs BUILD-DIR (libraries already built) into a temporary prefix
# (twice, then moves it to a name with a space and non-ASCII characters), then
# for each examples/<name>/: configures it as a CMake project of its own in
# a temporary folder outside the tree (examples/build_with_cmake.sh, which
# finds the package in the prefix), builds it, runs it with its own folder
# and a work folder as arguments and the variables of its `environment`
# file, and compares its standard output with expected_output.txt; each line
# of expected_debug.txt (when there is one) must be in its debug output
# (QUILLON_DEBUG_LOG); utf8_host runs once more without QUILLON_DEBUG_LOG
# and must leave standard error empty. kavren_script is built once more with
# pkg-config alone (its build_with_pkg_config.sh). Also checks that every
# code block of docs/embedding.md is a file of examples/, and that every
# installed header compiles on its own with the package's flags and the
# compiler's defaults (its own translation unit each, -fsyntax-only,
# QUILLON_JOBS at a time: about 9 CPU-minutes for the 1,055 headers, under
# a minute on 15 cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
build=${1:?usage: scripts/examples.sh BUILD-DIR}
jobs=${QUILLON_JOBS:-$(nproc)}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-examples.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Installed twice, then moved: the package holds no absolute path of its
# own. The prefix it is used from has a space and characters outside ASCII
# and the BMP, which the CMake package and the pkg-config flags must carry.
cmake --install "$build" --prefix "$tmp/installed" >/dev/null
cmake --install "$build" --prefix "$tmp/installed" >/dev/null
prefix="$tmp/moved prefix ü 𝄞"
mv "$tmp/installed" "$prefix"
scripts/check_embedding_doc.sh

failed=()
# Every installed header alone in a translation unit, with the flags of
# quillon4.pc (which holds no execution character set of the engine's).
echo "== installed headers, each on its own"
cflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags quillon4)
export cflags
if ! (cd "$prefix/include/quillon4" && find . -name '*.h' -printf '%P\0' | sort -z |
  xargs -0 -P "$jobs" -n 1 sh -c 'out=$(printf "#include \"%s\"\n" "$1" |
    eval "c++ $cflags -fsyntax-only -x c++ -" 2>&1) ||
    { echo "examples: $1 does not compile on its own:" >&2; printf "%s\n" "$out" | head -n 20 >&2; exit 1; }' sh); then
  failed+=("installed headers")
fi

# run_example NAME EXE: runs the built program and checks its output.
run_example() {
  local name=$1 exe=$2 src=$root/examples/$1 work=$tmp/work-$1 line
  mkdir -p "$work"
  local env=()
  [ -f "$src/environment" ] && mapfile -t env < <(grep -v '^#' "$src/environment" | grep .)
  local rc=0
  (cd "$work" && env QUILLON_DEBUG_LOG="$work/debug.log" "${env[@]}" "$exe" "$src" "$work" >"$work/out.txt" \
    2>"$work/stderr.txt") || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "examples: $name exited with status $rc; its output, standard error and debug output:" >&2
    cat "$work/out.txt" "$work/stderr.txt" "$work/debug.log" >&2 2>/dev/null || true
    return 1
  fi
  if ! diff -u "$src/expected_output.txt" "$work/out.txt" >&2; then
    echo "examples: $name printed other output" >&2
    return 1
  fi
  if [ -f "$src/expected_debug.txt" ]; then
    while IFS= read -r line; do
      if ! grep -qF -- "$line" "$work/debug.log"; then
        echo "examples: $name: no debug line with '$line'; the debug output:" >&2
        cat "$work/debug.log" >&2
        return 1
      fi
    done <"$src/expected_debug.txt"
  fi
}

# The builds use the commands docs/embedding.md shows (examples/build_with_cmake.sh,
# examples/kavren_script/build_with_pkg_config.sh).
export CMAKE_GENERATOR=Ninja CMAKE_BUILD_PARALLEL_LEVEL=$jobs
for src in examples/*/; do
  name=$(basename "$src")
  echo "== example $name"
  if examples/build_with_cmake.sh "$src" "$tmp/build-$name" "$prefix" >"$tmp/build-$name.log" 2>&1; then
    run_example "$name" "$tmp/build-$name/$name" || failed+=("$name")
  else
    tail -n 40 "$tmp/build-$name.log" >&2
    failed+=("$name (build)")
  fi
done

# A clean run writes nothing to standard error, the debug output left at
# its default (standard error): the start-up report is not written unless
# asked for (QUILLON_TRACE).
echo "== example utf8_host, quiet"
if [ -x "$tmp/build-utf8_host/utf8_host" ]; then
  if ! (cd "$tmp" && env -u QUILLON_DEBUG_LOG -u QUILLON_TRACE "$tmp/build-utf8_host/utf8_host" \
    "$root/examples/utf8_host" "$tmp" >/dev/null 2>"$tmp/utf8_host.stderr") || [ -s "$tmp/utf8_host.stderr" ]; then
    echo "examples: utf8_host wrote to standard error:" >&2
    cat "$tmp/utf8_host.stderr" >&2
    failed+=("utf8_host (quiet)")
  fi
fi

# The same program through pkg-config, without CMake.
echo "== example kavren_script through pkg-config"
if examples/kavren_script/build_with_pkg_config.sh "$prefix" "$tmp/kavren_script_pc" >"$tmp/pkg-config.log" 2>&1; then
  run_example kavren_script "$tmp/kavren_script_pc" || failed+=("kavren_script (pkg-config)")
else
  tail -n 40 "$tmp/pkg-config.log" >&2
  failed+=("kavren_script (pkg-config build)")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "examples failed: ${failed[*]}" >&2
  exit 1
fi
echo "examples: all passed"
