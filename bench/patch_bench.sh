#!/usr/bin/env bash
# Times the patch of a 200 MB installation (a few large and many small
# files) against `cp -r` of the same files, on the optimised build.
#   bench/patch_bench.sh [megabytes]
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-200}
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target quillon-patch quillon-mkpatch >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
mkdir -p "$payload/movies" "$payload/data"
# Four large files make half the size; 2,000 small ones in 20 folders the rest.
large=$((mb * 1024 * 1024 / 8))
for i in 1 2 3 4; do head -c "$large" /dev/urandom > "$payload/movies/movie$i.bin"; done
small=$((mb * 1024 * 1024 / 2 / 2000))
for d in $(seq 1 20); do
  mkdir -p "$payload/data/set$d"
  for f in $(seq 1 100); do head -c "$small" /dev/urandom > "$payload/data/set$d/file$f.dat"; done
done
build-bench/bin/quillon-mkpatch "$payload" "$work/patcher" >/dev/null

reg=$work/registry
mkdir -p "$reg"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s]\n"InstallLocation"="%s"\n' \
  "ザルヴェン" "$work/game" > "$reg/HKEY_LOCAL_MACHINE.reg"

fresh() {  # an installation with the folders the payload needs
  rm -rf "$1"
  (cd "$payload" && find . -type d -exec mkdir -p "$1/{}" \;)

}

best() { sort -n | head -1; }
runs=3
for i in $(seq $runs); do
  fresh "$work/game"; sync
  s=$(date +%s.%N); QUILLON_REGISTRY_DIR=$reg "$work/patcher" --console --yes >/dev/null; e=$(date +%s.%N)
  echo "$e - $s" | bc
done | best > "$work/patch.t"
for i in $(seq $runs); do
  fresh "$work/copy"; sync
  s=$(date +%s.%N); cp -r "$payload/." "$work/copy/"; e=$(date +%s.%N)
  echo "$e - $s" | bc
done | best > "$work/cp.t"
p=$(cat "$work/patch.t"); c=$(cat "$work/cp.t")
echo "payload: ${mb} MB in $(find "$payload" -type f | wc -l) files"
echo "patch:   ${p} s (best of $runs)"
echo "cp -r:   ${c} s (best of $runs)"
echo "patch throughput / cp throughput: $(echo "scale=2; $c / $p" | bc)"
