#!/usr/bin/env bash
# Writes the compression corpus of the Kolmo coder benchmark into the given
# folder (default build-bench/kolmo-corpus): about 30 MB in six files mixed
# like the Silesia corpus (text, source, a dictionary, an executable, a font,
# Japanese text), each made of named files of Debian 12 packages (see
# scripts/setup.sh). Files are concatenated in sorted path order, so the
# corpus is the same wherever the same package versions are installed.
set -euo pipefail
out=${1:-build-bench/kolmo-corpus}
mkdir -p "$out"
cat_sorted() { find "$@" -type f -print0 | LC_ALL=C sort -z | xargs -0 cat; }
# wamerican
cp /usr/share/dict/american-english "$out/dict.txt"
# base-files
cat_sorted /usr/share/common-licenses > "$out/licenses.txt"
# libstdc++-12-dev
cat_sorted /usr/include/c++/12 > "$out/cxx-headers.txt"
# libstdc++6
cp /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30 "$out/libstdc++.so"
# fonts-ipaexfont-gothic
cp /usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf "$out/ipaexg.ttf"
# manpages-ja, converted to Shift-JIS (characters without a Shift-JIS form
# are dropped)
find /usr/share/man/ja -type f -name '*.gz' -print0 | LC_ALL=C sort -z | xargs -0 zcat |
  iconv -f UTF-8 -t CP932 -c > "$out/manpages-ja.sjis" || true
ls -l "$out"
