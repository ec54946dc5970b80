#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for
# the given number of seconds (default 600), starting from generated seeds.
# Never part of CI. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --fuzz
seconds=${1:-600}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/corpus/archive build-fuzz/corpus/pe build-fuzz/corpus/description build-fuzz/corpus/text \
  build-fuzz/corpus/coders build-fuzz/corpus/install_log build-fuzz/corpus/zri build-fuzz/corpus/parser
build-fuzz/bin/fuzz_make_seeds build-fuzz/corpus/archive build-fuzz/corpus/pe
build-fuzz/bin/fuzz_make_kolmo_seeds build-fuzz/corpus/coders
build-fuzz/bin/fuzz_make_zri_seeds build-fuzz/corpus/zri
cp tests/data/description/* build-fuzz/corpus/description/
# Text seeds: ISO-2022-JP, EUC-JP, UTF-8 with its mark, UTF-16 with its mark,
# Base64 and C escapes as UTF-16 units.
printf 'a\033$B4A;z\033(Bb' >build-fuzz/corpus/text/jis
printf '\244\242\244\244A' >build-fuzz/corpus/text/euc
printf '\357\273\277\343\201\202x' >build-fuzz/corpus/text/utf8
printf '\377\376A\000B\000' >build-fuzz/corpus/text/utf16
printf 'Y\000W\000J\000j\000\n\000Y\000Q\000=\000=\000' >build-fuzz/corpus/text/base64
printf '\\\000x\0004\0001\000\\\0001\0000\0001\000\\\000q\000' >build-fuzz/corpus/text/escapes
cp tests/data/description/* build-fuzz/corpus/install_log/
# Parser seeds: a settings-like text with numbers, brackets, quotes and
# comma-separated values, and the same in UTF-16 with its mark.
printf 'name = "a b" ; x(1, [2], {3})\r\nv = 0x1F 017 1.5e3 0.8h FFh\n"q""x",b,"open\n' >build-fuzz/corpus/parser/settings
printf '\377\376a\000 \000i\000s\000 \000(\000b\000)\000' >build-fuzz/corpus/parser/utf16
cp patch/demo/installation/uninst.log build-fuzz/corpus/install_log/demo.log
cp patch/demo/installation/data/scenario/uninst.log build-fuzz/corpus/install_log/scenario.log
# Icon seeds: a 1x1 24-bit BMP and a one-image ICO.
mkdir -p build-fuzz/corpus/icon
printf '\x42\x4d\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00' >build-fuzz/corpus/icon/bmp
printf '\x00\x00\x01\x00\x01\x00\x01\x01\x00\x00\x01\x00\x18\x00\x30\x00\x00\x00\x16\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00\x00' >build-fuzz/corpus/icon/ico
# Image seeds: the Pillow-made BMP and TGA fixtures.
mkdir -p build-fuzz/corpus/bmp build-fuzz/corpus/tga
cp tests/data/images/*.bmp build-fuzz/corpus/bmp/
cp tests/data/images/*.tga build-fuzz/corpus/tga/
# AVI and PSD seeds: raw and MJPEG movies, layered (packed) and flat documents.
mkdir -p build-fuzz/corpus/avi build-fuzz/corpus/psd
movie="ffmpeg -v error -y -f lavfi -i testsrc=size=16x8:rate=5 -frames:v 3"
$movie -c:v rawvideo -pix_fmt bgr24 build-fuzz/corpus/avi/raw.avi
$movie -c:v mjpeg build-fuzz/corpus/avi/mjpeg.avi
convert -size 8x6 xc:'#ff8040' -size 4x3 xc:'#2060a0' -depth 8 -compress RLE build-fuzz/corpus/psd/layered.psd
convert -size 8x8 gradient: -depth 8 build-fuzz/corpus/psd/flat.psd
[ $# -eq 0 ] && set -- fuzz_kolmo_archive fuzz_pe_image fuzz_description fuzz_text_encoding fuzz_kolmo_coders fuzz_install_log \
  fuzz_zri_file fuzz_media_file fuzz_string_parser fuzz_chunk_walk fuzz_win32_icon fuzz_image_bmp fuzz_image_tga fuzz_image_avi \
  fuzz_image_psd
for t in "$@"; do
  case $t in
    fuzz_kolmo_archive | fuzz_chunk_walk) corpus=build-fuzz/corpus/archive ;;
    fuzz_description) corpus=build-fuzz/corpus/description ;;
    fuzz_text_encoding) corpus=build-fuzz/corpus/text ;;
    fuzz_kolmo_coders) corpus=build-fuzz/corpus/coders ;;
    fuzz_install_log) corpus=build-fuzz/corpus/install_log ;;
    fuzz_zri_file | fuzz_media_file) corpus=build-fuzz/corpus/zri ;;
    fuzz_string_parser) corpus=build-fuzz/corpus/parser ;;
    fuzz_win32_icon) corpus=build-fuzz/corpus/icon ;;
    fuzz_image_bmp) corpus=build-fuzz/corpus/bmp ;;
    fuzz_image_tga) corpus=build-fuzz/corpus/tga ;;
    fuzz_image_avi) corpus=build-fuzz/corpus/avi ;;
    fuzz_image_psd) corpus=build-fuzz/corpus/psd ;;
    *) corpus=build-fuzz/corpus/pe ;;
  esac
  echo "== $t for ${seconds}s"
  build-fuzz/bin/"$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus"
done
