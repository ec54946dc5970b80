#!/usr/bin/env bash
# Times the patcher on the optimised build against `cp -r` of the same files.
#   bench/patch_bench.sh [megabytes]     a 200 MB installation: a few large
#                                        and many small files (default)
#   bench/patch_bench.sh --many [count]  20,000 files of 1 KiB into one
#                                        folder, with an "uninst.log" there
#                                        and without one
#   bench/patch_bench.sh --folders [count]  one file of 1 KiB into each of
#                                        5,000 folders, under the usual soft
#                                        limit of 1,024 open files
# QUILLON_BENCH_BIN=DIR takes quillon-patch and quillon-mkpatch from DIR
# instead of building them (to compare two builds).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=size
if [ "${1:-}" = "--many" ]; then mode=many; shift; fi
if [ "${1:-}" = "--folders" ]; then mode=folders; shift; fi
bin=${QUILLON_BENCH_BIN:-}
if [ -z "$bin" ]; then
  scripts/setup.sh
  cmake -S . -B build-bench -G Ninja -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF >/dev/null
  cmake --build build-bench -j "$(nproc)" --target quillon-patch quillon-mkpatch >/dev/null
  bin=build-bench/bin
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
mkdir -p "$payload"
if [ "$mode" = size ]; then
  mb=${1:-200}
  mkdir -p "$payload/movies" "$payload/data"
  # Four large files make half the size; 2,000 small ones in 20 folders the rest.
  large=$((mb * 1024 * 1024 / 8))
  for i in 1 2 3 4; do head -c "$large" /dev/urandom > "$payload/movies/movie$i.bin"; done
  small=$((mb * 1024 * 1024 / 2 / 2000))
  for d in $(seq 1 20); do
    mkdir -p "$payload/data/set$d"
    for f in $(seq 1 100); do head -c "$small" /dev/urandom > "$payload/data/set$d/file$f.dat"; done
  done
elif [ "$mode" = folders ]; then
  count=${1:-5000}
  head -c $((count * 1024)) /dev/urandom > "$work/bytes"
  (cd "$payload" && split -b 1024 -a 6 -d "$work/bytes" f && for f in f*; do mkdir "d$f" && mv "$f" "d$f/"; done)
  rm "$work/bytes"
else
  count=${1:-20000}
  head -c $((count * 1024)) /dev/urandom > "$work/bytes"
  (cd "$payload" && split -b 1024 -a 6 -d "$work/bytes" f)
  rm "$work/bytes"
fi
"$bin/quillon-mkpatch" "$payload" "$work/patcher" >/dev/null

reg=$work/registry
mkdir -p "$reg"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s]\n"InstallLocation"="%s"\n' \
  "ザルヴェン" "$work/game" > "$reg/HKEY_LOCAL_MACHINE.reg"

fresh() {  # an installation with the folders the payload needs
  rm -rf "$1"
  (cd "$payload" && find . -type d -exec mkdir -p "$1/{}" \;)
}
with_log() {  # the same with a log of the top folder
  fresh "$1"
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n\t<directory path="%s">\r\n\t\t<file path="game.exe"/>\r\n\t</directory>\r\n</setup>\r\n' \
    "$1" > "$1/uninst.log"
}

best() { sort -n | head -1; }
runs=3
time_patch() {  # $1: how to lay out the installation
  for i in $(seq $runs); do
    "$1" "$work/game"; sync
    s=$(date +%s.%N)
    (ulimit -Sn 1024 && QUILLON_REGISTRY_DIR=$reg "$work/patcher" --console --yes >/dev/null)
    e=$(date +%s.%N)
    echo "$e - $s" | bc
  done | best
}
p=$(time_patch fresh)
for i in $(seq $runs); do
  fresh "$work/copy"; sync
  s=$(date +%s.%N); cp -r "$payload/." "$work/copy/"; e=$(date +%s.%N)
  echo "$e - $s" | bc
done | best > "$work/cp.t"
c=$(cat "$work/cp.t")
echo "payload: $(du -sm "$payload" | cut -f1) MB in $(find "$payload" -type f | wc -l) files"
echo "patch:   ${p} s (best of $runs)"
echo "cp -r:   ${c} s (best of $runs)"
echo "patch throughput / cp throughput: $(echo "scale=2; $c / $p" | bc)"
if [ "$mode" = many ]; then
  l=$(time_patch with_log)
  records=$(grep -c '<file ' "$work/game/uninst.log")
  echo "patch into a folder with uninst.log: ${l} s (best of $runs; the log holds $records files)"
  echo "with log / without: $(echo "scale=2; $l / $p" | bc)"
fi
