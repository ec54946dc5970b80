#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh                        everything in build/, with the
#                                           sanitizers and tests (as CI builds it;
#                                           warnings are errors, as in
#                                           --release-tests)
#   scripts/build.sh --release [TARGET...]  optimised, without sanitizers or
#                                           tests, into build-release/
#                                           (executables in build-release/bin/);
#                                           only the named targets when given
#   scripts/build.sh --release-tests        the same optimised flags with the
#                                           tests and the benchmarks (built,
#                                           not run), into build-release-tests/
#                                           (scripts/test.sh's second pass)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${QUILLON_JOBS:-$(nproc)}  # QUILLON_JOBS=N builds with N jobs

# configure DIR CMAKE-ARGS...: a folder configured for another generator,
# or in another place or for another source tree (a folder copied or moved
# from elsewhere), cannot be reused: CMake refuses it. Its cache is dropped
# first (the objects stay, for Ninja to reuse). Every option that differs
# between the build kinds is given on each run, so a folder configured
# otherwise before comes back to its kind.
configure() {
  local dir=$1
  shift
  local cache=$dir/CMakeCache.txt root
  root=$(pwd -P)
  if [ -f "$cache" ] && { ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" ||
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache" ||
    ! grep -qxF "CMAKE_CACHEFILE_DIR:INTERNAL=$root/$dir" "$cache"; }; then
    echo "build.sh: $dir was configured elsewhere or for another generator; configuring it afresh" >&2
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
  # compile_commands.json: the compile lines scripts/clang_check.sh replays.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
}

# The optimised flags: -O2 as the benchmarks build (quicker to compile than
# CMake's -O3).
release_flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUILLON_SANITIZE=OFF -DQUILLON_BENCH=OFF -DQUILLON_FUZZ=OFF)

case "${1:-}" in
  --release)
    shift
    configure build-release "${release_flags[@]}" -DQUILLON_TESTS=OFF -DQUILLON_FUZZ_RUNNERS=OFF -DQUILLON_WERROR=OFF
    if [ $# -gt 0 ]; then
      cmake --build build-release -j "$jobs" --target "$@"
    else
      cmake --build build-release -j "$jobs"
    fi
    ;;
  --release-tests)
    # The fuzz targets run over their seeds and reproducers as tests here
    # (each one more link against the libraries the tests built already).
    configure build-release-tests "${release_flags[@]}" -DQUILLON_TESTS=ON -DQUILLON_FUZZ_RUNNERS=ON -DQUILLON_BENCH=ON \
      -DQUILLON_WERROR=ON
    cmake --build build-release-tests -j "$jobs"
    ;;
  "")
    configure build -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_TESTS=ON -DQUILLON_BENCH=OFF \
      -DQUILLON_FUZZ=OFF -DQUILLON_FUZZ_RUNNERS=OFF -DQUILLON_WERROR=ON
    cmake --build build -j "$jobs"
    ;;
  *)
    echo "usage: scripts/build.sh [--release [TARGET...] | --release-tests]" >&2
    exit 64
    ;;
esac
