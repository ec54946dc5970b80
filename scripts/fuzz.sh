#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for
# the given number of seconds (default 600), starting from generated seeds.
# Usage: scripts/fuzz.sh [--no-build] [seconds] [target...]
# --no-build runs targets already built and seeded, so several runs can share
# one build-fuzz/ side by side. Each target also reads its reproducers,
# fuzz/reproducers/<target>/ (inputs that once failed, kept as tests).
#   scripts/fuzz.sh --seeds BIN OUT [target...]
# only writes the seeds, with the seed writers of BIN, into OUT (its own
# build-fuzz/corpus/), and links OUT/seeds/<target> to each target's seed
# folder: the fixture of the standalone fuzz runners' tests (CI's optimised
# pass). The seeds are written in OUT, where every top-level entry of the
# tree is linked, so each line below writes there unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1 seeds_only=
if [ "${1:-}" = --no-build ]; then build=; shift; fi
if [ "${1:-}" = --seeds ]; then
  build= seeds_only=1
  bin=$(realpath "$2") root=$(pwd -P)
  mkdir -p "$3/build-fuzz" "$3/seeds"
  cd "$3"
  for entry in "$root"/*; do
    case ${entry##*/} in build-fuzz | seeds) ;; *) ln -sfn "$entry" . ;; esac
  done
  ln -sfn "$bin" build-fuzz/bin
  shift 3
  set -- 0 "$@"
fi
seconds=${1:-600}
shift || true
if [ -n "$build" ]; then
scripts/setup.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
fi
if [ -n "$build$seeds_only" ]; then
mkdir -p build-fuzz/corpus/archive build-fuzz/corpus/pe build-fuzz/corpus/description build-fuzz/corpus/text \
  build-fuzz/corpus/coders build-fuzz/corpus/install_log build-fuzz/corpus/zri build-fuzz/corpus/parser \
  build-fuzz/corpus/fragment build-fuzz/corpus/xml build-fuzz/corpus/http_response \
  build-fuzz/corpus/http_request build-fuzz/corpus/http_date build-fuzz/corpus/http_url \
  build-fuzz/corpus/http_decode_url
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
# Fragment seeds: a description, a 0 byte, then the data of every piece.
printf '<fragments><fragment file="a" size="6"/><fragment file="b" size="0Ch"/></fragments>\000abcdefgh' \
  >build-fuzz/corpus/fragment/raw
printf '<fragments><fragment file="a" size="8" encode="velka"/><fragment file="a" size="3"/></fragments>\000\200\001\002\003\377\376\375\374' \
  >build-fuzz/corpus/fragment/velka
# XML seeds: a declared Shift-JIS document with a DOCTYPE, entities,
# comments, CDATA and attributes; a UTF-8 one with its mark; ISO-2022-JP.
printf '<?xml version="1.0" encoding="shift_jis"?>\r\n<!DOCTYPE d [<!ENTITY co "abc">]>\r\n<d a="1" b=x c:d-e="&lt;&#10;">\r\n\t<!-- c --><![CDATA[ <x> ]]>\r\n\t&co;&#x42;\202\240<e/></d>\r\n' \
  >build-fuzz/corpus/xml/sjis
printf '\357\273\277<?xml version="1.0"?>\n<a><b x="1">t\343\201\202</b><?pi?></a>' >build-fuzz/corpus/xml/utf8
printf '<?xml encoding="iso-2022-jp"?>\n<r>\033$BF|\033(J!</r>' >build-fuzz/corpus/xml/jis
# HTTP seeds: responses (plain, chunked, HTTP/1.0), requests, the three date
# forms, URLs, and escapes as UTF-16 units.
printf 'HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/html; charset=utf-8\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\nabc' >build-fuzz/corpus/http_response/plain
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n3;x=y\r\nabc\r\n0\r\n\r\n' >build-fuzz/corpus/http_response/chunked
printf 'HTTP/1.0 404 Not Found\nX-A:  b c  \nX-A: d\n\nbody' >build-fuzz/corpus/http_response/http10
printf 'GET /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc' >build-fuzz/corpus/http_request/get
printf '\357\273\277POST  /a?b=1 HTTP/1.0\nX:\n\n' >build-fuzz/corpus/http_request/post
printf 'Sun, 06 Nov 1994 08:49:37 GMT' >build-fuzz/corpus/http_date/rfc1123
printf 'Sunday, 06-Nov-94 08:49:37 GMT' >build-fuzz/corpus/http_date/rfc850
printf 'Sun Nov  6 08:49:37 1994' >build-fuzz/corpus/http_date/asctime
printf 'http://u:p%%41@h:8080/a?b=1#f' >build-fuzz/corpus/http_url/full
printf '://@:/' >build-fuzz/corpus/http_url/empty
printf '%%\x00F\x000\x00%%\x00=\x00=\xd8\x00\xde' >build-fuzz/corpus/http_decode_url/escapes
cp patch/demo/installation/uninst.log build-fuzz/corpus/install_log/demo.log
cp patch/demo/installation/data/scenario/uninst.log build-fuzz/corpus/install_log/scenario.log
# Lossy ZRI streams need their Huffman-coded tables: seeds from the test
# stream writer.
mkdir -p build-fuzz/corpus/zri_lossy
build-fuzz/bin/fuzz_make_zri_lossy_seeds build-fuzz/corpus/zri_lossy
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
cp tests/data/avi/*.avi build-fuzz/corpus/avi/
convert -size 8x6 xc:'#ff8040' -size 4x3 xc:'#2060a0' -depth 8 -compress RLE build-fuzz/corpus/psd/layered.psd
convert -size 8x8 gradient: -depth 8 build-fuzz/corpus/psd/flat.psd
# The image decoder starts from streams the encoder made; the encoder's
# target from an empty corpus.
mkdir -p build-fuzz/corpus/zri_image build-fuzz/corpus/zri_encoder build-fuzz/corpus/zri_lossy_encoder
build-fuzz/bin/fuzz_make_zri_image_seeds build-fuzz/corpus/zri_image
# WAVE seeds: the decoder tests' fixtures.
mkdir -p build-fuzz/corpus/wave
cp tests/data/wave/*.wav build-fuzz/corpus/wave/
# QMA sound records made by the encoder.
mkdir -p build-fuzz/corpus/qma
build-fuzz/bin/fuzz_make_qma_seeds build-fuzz/corpus/qma
# ZRI sound files for the QMA dynamic player.
mkdir -p build-fuzz/corpus/qma_player
build-fuzz/bin/fuzz_make_qma_player_seeds build-fuzz/corpus/qma_player
# Whole QMA sound files made by the media file writer.
mkdir -p build-fuzz/corpus/qma_file
build-fuzz/bin/fuzz_make_qma_file_seeds build-fuzz/corpus/qma_file
# Small MZI movies made by the MZI output stream.
mkdir -p build-fuzz/corpus/movie
build-fuzz/bin/fuzz_make_movie_seeds build-fuzz/corpus/movie
# Streaming video payloads: a 16x16 picture of one unchanged block and one
# of one intra block of zeros (kind bit 0, one zero run of 384).
mkdir -p build-fuzz/corpus/stream_video
printf '\x0f\x0e\x00\x10\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00' \
  >build-fuzz/corpus/stream_video/unchanged
printf '\x0f\x0e\x00\x10\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1d\x55\x40\x00' \
  >build-fuzz/corpus/stream_video/intra
# Object records: every class made by name and a sprite tree.
mkdir -p build-fuzz/corpus/sprite_object
build-fuzz/bin/fuzz_make_sprite_object_seeds build-fuzz/corpus/sprite_object
# Mesh warp filters and multi-view buffers after their chooser byte.
mkdir -p build-fuzz/corpus/sprite_warp_view
build-fuzz/bin/fuzz_make_warp_view_seeds build-fuzz/corpus/sprite_warp_view
# Raster seeds: the codec tests' PNG, JPEG and GIF fixtures and a TIFF.
mkdir -p build-fuzz/corpus/raster
cp tests/data/raster/*.png tests/data/raster/*.jpg tests/data/raster/*.gif build-fuzz/corpus/raster/
convert -size 8x6 gradient: -compress LZW build-fuzz/corpus/raster/lzw.tif
# Bitmap font files written as the font tests write them.
mkdir -p build-fuzz/corpus/bitmap_font
build-fuzz/bin/fuzz_make_bitmap_font_seeds build-fuzz/corpus/bitmap_font
# Skin and form seeds: a system.inf of each resource kind, style and window;
# a description with every section.
mkdir -p build-fuzz/corpus/skin build-fuzz/corpus/basic_form build-fuzz/corpus/message
# Message seeds: markup as UTF-16LE after a non-zero first byte.
printf '\001' >build-fuzz/corpus/message/markup
printf '<font size="150%%" body_argb="FFFF0000">A<ruby reading="xyz">BC</ruby></font><br/><phrase><a href="https://x">link</a></phrase><wait time="5"/><speed ms_per_char="3">D</speed><center>E</center>' |
  iconv -f UTF-8 -t UTF-16LE >>build-fuzz/corpus/message/markup
printf '\000<skin><resource><image id="A" src="a.bmp"/><image id="B" src="b.bmp"/><sound id="S" src="s.wav" way="auto"/><sound id="X" src="bad.wav"/></resource><declare_style><style id="button"/></declare_style><window id="main" bg="A:RECT(0,0,2,2)"><image rsrc="B"/></window><page id="p1"/></skin>' \
  >build-fuzz/corpus/skin/deferred
printf '\001<skin><resource><image id="A" src="a.bmp"/><sound id="S" src="s.wav" way="static"/></resource><window id="main" bg="A : RECT ( 0x1 , 1 , 2 , 1 )"/></skin>' \
  >build-fuzz/corpus/skin/now
printf '<?xml version="1.0"?><qln4_basic_form><rectangles><rect id="r" x="1" y="2" width="3" height="4"/></rectangles><resources><image id="a" src="a.bmp"/><image id="P1"/><sound id="s" src="s.wav"/><sound id="x" src="bad.wav"/></resources><image_sets><image_set id="set" duration="100"><image ref_id="a" frame_id="normal"/><image ref_id="P1" frame_id="pushed"/></image_set></image_sets><styles><button id="b"/><button id="b"/></styles><forms><form id="f" width="10"><image id="i"/></form></forms></qln4_basic_form>' \
  >build-fuzz/corpus/basic_form/all
# Interpreter seeds: a counting loop, a call and return, a fault.
mkdir -p build-fuzz/corpus/qlncs_interpreter
printf '\230\001\001\001\000\000\000\320\364\377\377\377' >build-fuzz/corpus/qlncs_interpreter/loop
printf '\324\006\000\000\000\330\334\001\335\002\330' >build-fuzz/corpus/qlncs_interpreter/call
printf '\243\001\002\377\214' >build-fuzz/corpus/qlncs_interpreter/fault
# JIT seeds: the interpreter's, and a loop with loads, stores and a call.
mkdir -p build-fuzz/corpus/qlncs_jit
cp build-fuzz/corpus/qlncs_interpreter/* build-fuzz/corpus/qlncs_jit/
printf '\233\007\003\000\000\000\000\000\000\000\201\030\001\010\000\000\000\205\031\001\020\000\000\000\230\007\007\377\377\377\377\220\006\007\300\006\360\323\006\337\377\377\377\324\065\000\000\000\326\167\000\000\000\330' \
  >build-fuzz/corpus/qlncs_jit/loop
# Module seed: code with an address, a class and a naked operand, their
# names, a function with an attribute and every list of "linkex64".
mkdir -p build-fuzz/corpus/qlncs_module
{ printf 'Zelto\032\000\000'; head -c 56 /dev/zero
  printf 'image   \020\000\000\000\000\000\000\000\000\000\000\000\000\000\377\004\001\000\000\000\000\000\000\000'
  printf 'classinf\012\000\000\000\000\000\000\000\001\000\000\000\001\000\000\000A\000'
  printf 'refclass\010\000\000\000\000\000\000\000\001\000\000\000\010\000\000\000'
  printf 'funcinfo\046\000\000\000\000\000\000\000\001\000\000\000\040\000\000\000\000\000\000\000\020\000\000\000\014\000\000\000\001\000\000\000f\000\007\000\000\000\004\000\000\000abcd'
  printf 'linkex64\066\000\000\000\000\000\000\000\010\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000\001\000\000\000f\000\001\000\000\000\000\000\000\000'
  printf 'impnativ\042\000\000\000\000\000\000\000nakedfnc\022\000\000\000\000\000\000\000\001\000\000\000\001\000\000\000p\000\001\000\000\000\014\000\000\000'
} >build-fuzz/corpus/qlncs_module/sample
# Machine state seeds: no primary thread and an empty heap; the flags with
# class names only (one name) and a heap of one buffer of 4 bytes at base 0.
mkdir -p build-fuzz/corpus/qlncs_machine_state
printf '\000\000\000\000\014\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/qlncs_machine_state/empty
printf '\002\000\000\000\001\000\000\000\017\000\000\000M\000S\000y\000s\000t\000e\000m\000\072\000\072\000B\000u\000f\000f\000e\000r\000\014\000\000\000\001\000\000\000\001\000\000\000\001\000\000\000\000\000\000\000\004\000\000\000\000\000\000\000abcd' \
  >build-fuzz/corpus/qlncs_machine_state/buffer
# Vantor text seeds: a source with comments, escapes and numbers in UTF-8
# with its mark, the same in UTF-16 with its mark, Shift-JIS.
mkdir -p build-fuzz/corpus/vantor_text
printf '\357\273\277// doc\r\n/** b **/ int x = f("a\\x41\\101", 1.5e3) << 2; { y[0] = %%(1); }\n' \
  >build-fuzz/corpus/vantor_text/utf8
printf '\377\376/\000/\000 \000a\000\n\000x\000<\000<\000=\0002\000;\000' >build-fuzz/corpus/vantor_text/utf16
printf ' -12abc \202\240 "q\\"" %%(0)' >build-fuzz/corpus/vantor_text/sjis
# Vantor code seeds (16-byte instruction words): an endless jump, a division
# by zero through the operator table, a call of the table's dividing
# function then a return.
mkdir -p build-fuzz/corpus/vantor_code
printf '\074\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >build-fuzz/corpus/vantor_code/loop
printf '\033\000\000\000\000\000\000\000\005\000\000\000\000\000\000\000\033\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\071\001\000\000\002\000\000\000\003\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/vantor_code/divide
printf '\023\000\000\000\000\000\000\000\002\000\000\000\000\000\000\000\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/vantor_code/call
# Vantor string seeds (length byte, window start, position move, then the
# bytes): UTF-8 of every length with a cut sequence, UTF-16 units and a zero,
# digits and signs for the number readers.
mkdir -p build-fuzz/corpus/vantor_string
printf '\377\000\000A\303\204\342\202\254\360\237\230\200\342\202' >build-fuzz/corpus/vantor_string/utf8
printf '\005\001\377a\000b\000\000\000c\000' >build-fuzz/corpus/vantor_string/units
printf '\000\000\000 - 12x 1.5e+2 ff' >build-fuzz/corpus/vantor_string/numbers
# Vantor type expression seeds: pointers, const, arrays, generics, function
# types and a nested generic, then a bad array length.
mkdir -p build-fuzz/corpus/vantor_type_expr
printf 'const int* int* const void* int[3][2] long[0x10] String[][] Array<const String> Map<String>' \
  >build-fuzz/corpus/vantor_type_expr/plain
printf 'Function<int(int,int)> Function<long()> void(int)[long] Task<int> Array<Map<String>> int[-1] int[4' \
  >build-fuzz/corpus/vantor_type_expr/functions
# Debugger expression seeds (the first byte picks reference mode,
# terminators and priority): arithmetic on every kind of local, members,
# elements, nesting and edge literals.
mkdir -p build-fuzz/corpus/vantor_debug_expr
printf '\000x * 2 + q.f0 - p[1] / (f + 1) == -x && !s || a[3] << 64' >build-fuzz/corpus/vantor_debug_expr/locals
printf '\003this.m + g > 0x10 ; "a\\x41" == s ] *p + 1 ) q["f1"] r.x' >build-fuzz/corpus/vantor_debug_expr/members
printf '\001-9223372036854775808 / -1 %% -1 ((((((1)))))) 09 1.5e3 0b102 \047A\047 true + false' \
  >build-fuzz/corpus/vantor_debug_expr/literals
# Vantor statement seeds: declarations, initialiser lists, blocks, with,
# synchronized, return and broken text.
mkdir -p build-fuzz/corpus/vantor_statements
printf 'long a = 3; int b(4), c = a * b; { long d = c << 2; } auto e = 1.5; const int k = 4; return k;' \
  >build-fuzz/corpus/vantor_statements/locals
printf 'int[3] a = [1, 2, 3,]; int m[2][2] = [[1, 2], [3, 4]]; with ("s") { x: ; } synchronized (5) { { { } }' \
  >build-fuzz/corpus/vantor_statements/nests
printf 'static fetch_addr Pointer p; else auto = ; long 1x; return 5 long y = z + ; } ) ] {' \
  >build-fuzz/corpus/vantor_statements/broken
# Vantor whole-source seeds: enumerations, typedef and using, functions,
# directives and broken declarations.
mkdir -p build-fuzz/corpus/vantor_source
printf 'enum using E<uint8> { A = 1, B = A << 2, C, } typedef T = E; using namespace E;\nT f(T t) { return t | B; }\n' \
  >build-fuzz/corpus/vantor_source/enums
printf '@todo later\n@include "none.vt" x\n@import nothing more\nlong g(long a) { { using namespace 5; } return a; }\n' \
  >build-fuzz/corpus/vantor_source/directives
printf 'enum E<double> { X, Y = 1.5 } enum { } typedef = int; typedef U = nosuch; enum F { A = g() , B B }\n@error' \
  >build-fuzz/corpus/vantor_source/broken
# XML seeds (the first byte: strict flag, text form, width): a document
# with a declaration, DOCTYPE entities, attributes, references, CDATA and
# comments; a broken one with unclosed marks and mismatched tags.
mkdir -p build-fuzz/corpus/vantor_xml
printf '\050<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e "v">]><r a="&e;" b=\047x\047>one\n  two &#65;&#x42;<![CDATA[<c>]]><!-- n --><x:y-z/></r>' \
  >build-fuzz/corpus/vantor_xml/document
printf '\001<a><b></a></b></c><? x<!-- <![CDATA[ <1a> <a x=1 y> &amp &#; <!DOCTYPE [ <' \
  >build-fuzz/corpus/vantor_xml/broken
# Kavren source seeds: the first byte picks the error interface and options.
mkdir -p build-fuzz/corpus/kavren_compile
printf '\001// doc\nclass A { int f(a, b) { return a<<=b ? "s\\t" : 0x1F; } }\n' >build-fuzz/corpus/kavren_compile/class
printf '\007#if 0\nx\n#else\ny = [1, {a: 2}] /* c */\n#endif\n#import <none>\n' >build-fuzz/corpus/kavren_compile/directives
printf '\010#define N 2\n(int) -N++ + [1, "a"][0] * {k: N}.k ? new int[3] : f && function(a, b = 1){ a; } || !x.y\n' \
  >build-fuzz/corpus/kavren_compile/expression
# Kavren value seeds: records of null, a map holding an array, a string and
# an integer (first byte 0), and XML of the same (first byte 1).
mkdir -p build-fuzz/corpus/kavren_values
printf '\000\001\000\000\000\377\065\000\000\000\015\001\000\000\000\001\000\000\000a\000\044\000\000\000\006\037\000\000\000\004\000\000\000\000\377\377\377\177\001\000\000\000\013\000\000\000\003\002\000\000\000h\000i\000' \
  >build-fuzz/corpus/kavren_values/records
printf '\001<HashMap count="1"><member id="a"><Array limit="5"><prototype class="String"/><elements length="2"><String>x</String><null/></elements></Array></member><member id="r"><Pointer type="String"><Reference><Integer int64="7" type="7"/></Reference></Pointer></member></HashMap>' \
  >build-fuzz/corpus/kavren_values/xml
# Materials XML seed: both faces, every kind of attribute key, textures.
mkdir -p build-fuzz/corpus/material_xml
printf '<material><face><attribute flags="gouraud_shading|texture_mapping,hint_of_half_alpha" ex_flags="rim_light" color_mul="ffffff" ambient="-3" reflection="4294967295" refraction="1.5"/><texture id="a" flags="normal" apply="0.5" param1="2"/><texture id="z"/></face><back><attribute/><texture id="b" flags="global_ao"/></back></material>' \
  >build-fuzz/corpus/material_xml/both_faces
# Composition document seeds: every section and asset kind, options and a
# procedure, styles and two compositions; one asset kind unknown.
mkdir -p build-fuzz/corpus/composition_document
printf '<?xml version="1.0" encoding="utf-8"?><scene assets_base_dir="data"><imports><import src="other.xml"/></imports><assets><folder id="f" path="a\\b"/><image id="wall" src="a.bmp" path="f"><options texture_flags="mipmap tiling" format="s3tc_dxt1_rgba" back_color="ff0000" width="2" height="2"/></image><audio id="se" src="s.wav"><options load="dynamic" volume_line="7"/></audio><movie id="mv" src="s.wav"/><model id="m" src="none.mdfx"/><pose_lib id="p" src="p.xml"/><material_lib id="ml" src="m.xml"/><shader_def id="sh" src="sh.xml"/><basic_form id="fm" src="f.xml"/><script_kavren id="k" src="k.ks"/><script_dravin id="d" src="k.ks"/><binary id="b" src="b.bin"/><script_vantor id="v" src="k.ks"/><image id="gen"><options proc_id="perlin_image"/></image><gizmo id="g" src="b.bin"/></assets><styles><space style_id="s1"/></styles><compositions><composition id="main"><space id="root"/></composition><composition id="sub"/></compositions></scene>' \
  >build-fuzz/corpus/composition_document/all
printf '<scene><assets><image id="x" src="a.bmp"><options depth="-1" width="12px" format="ARGB"/></image></assets></scene>' \
  >build-fuzz/corpus/composition_document/malformed
# A composition archive: the document entry and one asset file.
printf 'Zelto\032\000\000\000\004\000\002\000\000\000\000Kolmo archive file\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000DirEntry{\000\000\000\000\000\000\000\002\000\000\000p\000\000\000\000\000\000\000\000\000\000\001\000\000\000\000\213\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\010\000\000\000\000\000\000\000\000\000\000\000\021\000\000\000__default.xmlprs\000\002\000\000\000\000\000\000\000\000\000\000\001\000\000\000\000\013\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\010\000\000\000\000\000\000\000\000\000\000\000\006\000\000\000b.bin\000filedatap\000\000\000\000\000\000\000<scene><assets><binary id="b" src="d\134b.bin"/></assets><compositions><composition id="c"/></compositions></scene>filedata\002\000\000\000\000\000\000\000xy' \
  >build-fuzz/corpus/composition_document/archive
# Path curve blocks: two points, and one whose count wraps 32 bits.
mkdir -p build-fuzz/corpus/path_curve
printf '\000\003\000\000\000\000\000\000\210\000\000\000\000\000\000\000\002\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\277\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\000\000\000\000\000\000\000\200\077\000\000\200\077\000\000\200\077\000\000\000\000\377\377\377\377\000\000\000\000\000\000\200\100\000\000\000\000\000\000\000\000\000\000\100\100\000\000\000\000\000\000\000\000\000\000\240\100\000\000\000\000\000\000\000\000\000\000\200\077\000\000\200\077\000\000\000\100\000\000\264\102\200\200\200\377\001\000\000\000' \
  >build-fuzz/corpus/path_curve/two
printf '\000\003\000\000\000\000\000\000\074\000\000\000\000\000\000\000\105\104\104\004\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\277\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\000\000\000\000\000\000\000\200\077\000\000\200\077\000\000\200\077\000\000\000\000\377\377\377\377\000\000\000\000' \
  >build-fuzz/corpus/path_curve/wrap
# String billboard characters: tile size, expression, 0, text (UTF-16).
mkdir -p build-fuzz/corpus/string_billboard_chars
printf '\010\010A\000-\000C\000\000\000A\000B\000\n\000C\000' >build-fuzz/corpus/string_billboard_chars/tiles
printf '\000\000\\\000-\000a\000-\000\377\377\000\000a\000z\000' >build-fuzz/corpus/string_billboard_chars/range
printf '\001\001-\000\377\377\000\000' >build-fuzz/corpus/string_billboard_chars/all
# Mesh blocks: two triangles, and one whose V x 16 wraps 32 bits.
mkdir -p build-fuzz/corpus/mesh_block
printf '\000\002\000\000\000\000\000\000\000\001\000\000\000\000\000\000\002\000\000\000\040\000\000\000\160\000\000\000\220\000\000\000\160\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\004\000\000\000\054\000\000\000\001\000\000\000\003\000\000\000\003\000\000\000\140\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\060\000\000\000\060\000\000\000\141\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\100\000\000\100\100\000\000\000\000\000\000\000\100\000\000\200\100\000\000\300\100\000\000\000\000\002\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\004\000\000\000\054\000\000\000\001\000\000\000\003\000\000\000\003\000\000\000\140\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\060\000\000\000\060\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\100\000\000\100\100\000\000\000\000\000\000\000\100\000\000\200\100\000\000\300\100\000\000\000\000\002\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/mesh_block/two
printf '\000\002\000\000\000\000\000\000\000\001\000\000\000\000\000\000\002\000\000\000\040\000\000\000\160\000\000\000\220\000\000\000\160\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\004\000\000\000\054\000\000\000\001\000\000\000\001\000\000\020\003\000\000\000\140\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\060\000\000\000\060\000\000\000\141\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\100\000\000\100\100\000\000\000\000\000\000\000\100\000\000\200\100\000\000\300\100\000\000\000\000\002\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\004\000\000\000\054\000\000\000\001\000\000\000\003\000\000\000\003\000\000\000\140\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\060\000\000\000\060\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\100\000\000\100\100\000\000\000\000\000\000\000\100\000\000\200\100\000\000\300\100\000\000\000\000\002\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/mesh_block/wrap
# Mesh editor records (the editor's own blocks) and a vertex text.
mkdir -p build-fuzz/corpus/mesh_records
build-fuzz/bin/fuzz_make_mesh_records_seeds build-fuzz/corpus/mesh_records
# Instance lists: two instances, and one whose count wraps 32 bits.
mkdir -p build-fuzz/corpus/instance_text
printf '\000\001\000\000\000\000\000\000\224\000\000\000\000\000\000\000\002\000\000\000\000\000\200\077\000\000\000\000\000\000\000\000\000\000\200\077\000\000\000\000\000\000\200\077\000\000\000\000\000\000\000\100\000\000\000\000\000\000\000\000\000\000\200\077\000\000\100\100\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\377\377\377\377\000\000\000\000\000\000\000\100\000\000\000\000\000\000\000\000\000\000\200\277\000\000\000\000\000\000\000\100\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\100\000\000\240\100\000\000\000\000\000\000\000\000\000\000\000\000\000\000\200\077\000\000\377\200\004\003\002\001' \
  >build-fuzz/corpus/instance_text/two
printf '\000\001\000\000\000\000\000\000\004\000\000\000\000\000\000\000\377\377\377\077\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/instance_text/wrap
# Movies of the old layer's writer.
mkdir -p build-fuzz/corpus/zri_animation
build-fuzz/bin/fuzz_make_zri_animation_seeds build-fuzz/corpus/zri_animation
mkdir -p build-fuzz/corpus/zgl_image
build-fuzz/bin/fuzz_make_zgl_image_seeds build-fuzz/corpus/zgl_image
mkdir -p build-fuzz/corpus/e3d_model
build-fuzz/bin/fuzz_make_e3d_model_seeds build-fuzz/corpus/e3d_model
# The old media loader's streams: BMP, PSD and raster files, each
# behind a leading byte 0 (offset 0, the merged PSD picture) or 0x05 (one
# junk byte before the file, one PSD frame per layer).
mkdir -p build-fuzz/corpus/media_stream
for f in build-fuzz/corpus/bmp/* build-fuzz/corpus/psd/* build-fuzz/corpus/raster/*; do
  { printf '\000'; cat "$f"; } > "build-fuzz/corpus/media_stream/0-${f##*/}"
  { printf '\005\377'; cat "$f"; } > "build-fuzz/corpus/media_stream/5-${f##*/}"
done
# Pose binary files and pose library files written by the pose and the
# library themselves, and a pose text with every kind of element.
mkdir -p build-fuzz/corpus/pose_binary build-fuzz/corpus/pose_xml build-fuzz/corpus/pose_library
build-fuzz/bin/fuzz_make_pose_seeds build-fuzz/corpus/pose_binary build-fuzz/corpus/pose_library
printf '<pose><meta duration="100" frame_ratio="65536"/><joint id="a" disabled="1"><euler_angles x="10" z="5"/><offset>1 2 3</offset><phys_blend weight="0.5"/><original_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</original_matrix><quaternion_animation frame_count="2">1 0 0 0 0 1 0 0</quaternion_animation><phy_blend_animation frame_count="1">0.5</phy_blend_animation></joint><morphing id="m" target="t"><target><entry id="x"/></target><animation frame_count="2">0.5 1</animation></morphing><mesh_selector id="s" visible="true" sequence="1 0 1"/><material_selector id="c" sequence="0 1"><material_ids><entry id="red"/></material_ids></material_selector></pose>' \
  >build-fuzz/corpus/pose_xml/every_kind
# Pose animator state: "walk" playing with a follow-on of no pose name.
mkdir -p build-fuzz/corpus/pose_animator_state
printf '\001\000\000\000\000\000\000\000\000\000\000\000\000\000\360\077\004\000\000\000w\000a\000l\000k\000\001\000\000\000\000\000\000\000\000\000\360\077\000\000\000\000\000\000\000\000\000\000\000\000\000\000\360\077\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000\002\000\000\000\001\000\000\000\000\000\000\000\000\000\340\077\377\377\377\377\002\000\000\000\000\000\000\000\000\000\360\077\000\000\000\000\000\000\000\000\000\000\000\000\000\000\360\077\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/pose_animator_state/chain
# Program cache seed: version 4, one identity, one binary with an option.
mkdir -p build-fuzz/corpus/shader_cache
printf '\004\000\000\000\001\000\000\000\001\000\000\000\001\000\000\000M\000\001\000\000\000r\000\000\000\000\000\001\000\000\000\020\000\000\000\002\000\000\000\004\000\000\000a\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\011\011k\000\000\000v\000\000\000' \
  >build-fuzz/corpus/shader_cache/one
# Shader description seed: every element and attribute, as UTF-16.
mkdir -p build-fuzz/corpus/shader_description
printf '<shader><feature program_type="shader" language="glsl" version="450" base_shader="phong" texture="normal|specular,3d" limit_bone="8" limit_light="2" limit_shadowmap="1" multi_render_target="2" morphing="false" instanced_draw="true" multi_shaped_draw="true" std_geometry_shader="false" ex_attr_elements="true" compute_depth="true"/><uniforms><uniform type="vec4" count="2" name="c"/><comment/></uniforms><lighting_shader sub_shader="lighting|fogging">l</lighting_shader><vertex_shader src="a.vert"/><fragment_shader>void main(){}</fragment_shader><geometry_shader/><compute_shader local_size_x="8" local_size_y="1" local_size_z="1">c</compute_shader></shader>' |
  iconv -f UTF-8 -t UTF-16LE >build-fuzz/corpus/shader_description/all
fi
# Older model file seed: the container header with its format word and
# one empty geometry chunk.
mkdir -p build-fuzz/corpus/model_mdf
printf 'Zelto\032\000\000\000\022\000\003\000\000\000\000old model\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000model   \000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/model_mdf/empty_model
# XML model file seed: one mesh with its material, a bone and a group.
mkdir -p build-fuzz/corpus/model_xml
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<model><materials><material id="m"/></materials><meshs><indexed_triangle_list material="m" polygons="1" vertics="3" ex_attr_count="1"><vertex>0 0 0 1 0 0 0 1 0</vertex><normal>0 0 1 0 0 1 0 0 1</normal><uv_map>0 0 1 0 0 1</uv_map><color_map>FF0000 000000 00FF00 000000 0000FF 000000</color_map><ex_attr_elements>1 2 3</ex_attr_elements><indexed_list>0 1 2</indexed_list><indexed_list1>0 1 2</indexed_list1></indexed_triangle_list></meshs><mesh_group><group_item id="g" first_mesh="0" mesh_count="1"/></mesh_group><morph_meshs><mesh id="t" vertics="3"><vertex>1 0 0 0 0 0 0 0 0</vertex><rel_mesh>0 </rel_mesh></mesh></morph_meshs><bones><bone id="a" flags="physics"><ik_parameter/><phys_material/><weight_maps><weight_map target_mesh="0" count="3">1 0.5 0</weight_map></weight_maps></bone><bone id="b" parent="a"/><phys_material_palette><phys_material id="p"/></phys_material_palette></bones></model>' \
  >build-fuzz/corpus/model_xml/one_mesh
# Standard model file seed: the container header with its format word and
# one empty mesh chunk.
mkdir -p build-fuzz/corpus/model_std
printf 'Zelto\032\000\000\001\022\000\003\000\000\000\000Quillon4 standard model file\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000mesh    \000\000\000\000\000\000\000\000' \
  >build-fuzz/corpus/model_std/empty_model
# GLB seed: one node with a triangle of a material, a strided position
# view and 16-bit indices.
mkdir -p build-fuzz/corpus/model_gltf
python3 - build-fuzz/corpus/model_gltf/triangle.glb <<'PY'
import json, struct, sys
bin = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack('<3H', 0, 1, 2) + b'\0\0'
doc = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
       "nodes": [{"mesh": 0, "translation": [0, 1, 0], "name": "n"}], "materials": [{"name": "m"}],
       "meshes": [{"name": "t", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0,
                                                "targets": [{"POSITION": 0}]}]}],
       "buffers": [{"byteLength": len(bin)}],
       "bufferViews": [{"buffer": 0, "byteLength": 36, "byteStride": 12}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
       "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                     {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]}
text = json.dumps(doc).encode()
text += b' ' * (-len(text) % 4)
out = b'glTF' + struct.pack('<II', 2, 12 + 8 + len(text) + 8 + len(bin))
out += struct.pack('<I', len(text)) + b'JSON' + text + struct.pack('<I', len(bin)) + b'BIN\0' + bin
open(sys.argv[1], 'wb').write(out)
PY
# Without names: every target built (the seed writers are not targets).
if [ $# -eq 0 ]; then
  for bin in build-fuzz/bin/fuzz_*; do
    case ${bin##*/} in fuzz_make_*) ;; *) set -- "$@" "${bin##*/}" ;; esac
  done
fi
for t in "$@"; do
  rss=
  case $t in
    fuzz_kolmo_archive | fuzz_chunk_walk | fuzz_mgl_archive_file) corpus=build-fuzz/corpus/archive ;;
    fuzz_description) corpus=build-fuzz/corpus/description ;;
    fuzz_text_encoding) corpus=build-fuzz/corpus/text ;;
    fuzz_kolmo_coders) corpus=build-fuzz/corpus/coders ;;
    fuzz_zri_lossy) corpus=build-fuzz/corpus/zri_lossy ;;
    fuzz_install_log) corpus=build-fuzz/corpus/install_log ;;
    fuzz_zri_file | fuzz_media_file | fuzz_image_zri) corpus=build-fuzz/corpus/zri ;;
    fuzz_zri_image) corpus=build-fuzz/corpus/zri_image ;;
    fuzz_zri_encoder) corpus=build-fuzz/corpus/zri_encoder ;;
    fuzz_zri_lossy_encoder) corpus=build-fuzz/corpus/zri_lossy_encoder ;;
    fuzz_qma_sound | fuzz_qma_unit) corpus=build-fuzz/corpus/qma ;;
    fuzz_qma_player) corpus=build-fuzz/corpus/qma_player ;;
    fuzz_stream_video) corpus=build-fuzz/corpus/stream_video ;;
    fuzz_sprite_object | fuzz_sprite_edit) corpus=build-fuzz/corpus/sprite_object ;;
    fuzz_sprite_warp_view) corpus=build-fuzz/corpus/sprite_warp_view rss=256 ;;
    fuzz_wave_decoder) corpus=build-fuzz/corpus/wave ;;
    fuzz_qma_decoder) corpus=build-fuzz/corpus/qma_file ;;
    fuzz_movie_file) corpus=build-fuzz/corpus/movie ;;
    fuzz_string_parser) corpus=build-fuzz/corpus/parser ;;
    fuzz_win32_icon) corpus=build-fuzz/corpus/icon ;;
    fuzz_fragment_file) corpus=build-fuzz/corpus/fragment ;;
    fuzz_xml_document) corpus=build-fuzz/corpus/xml ;;
    fuzz_image_bmp) corpus=build-fuzz/corpus/bmp ;;
    fuzz_image_tga) corpus=build-fuzz/corpus/tga ;;
    fuzz_image_avi | fuzz_avi_reader) corpus=build-fuzz/corpus/avi ;;
    fuzz_image_psd) corpus=build-fuzz/corpus/psd ;;
    fuzz_image_raster) corpus=build-fuzz/corpus/raster ;;
    fuzz_http_client_response) corpus=build-fuzz/corpus/http_response ;;
    fuzz_http_server_request) corpus=build-fuzz/corpus/http_request ;;
    fuzz_http_date) corpus=build-fuzz/corpus/http_date ;;
    fuzz_http_url) corpus=build-fuzz/corpus/http_url ;;
    fuzz_http_decode_url) corpus=build-fuzz/corpus/http_decode_url ;;
    fuzz_bitmap_font) corpus=build-fuzz/corpus/bitmap_font ;;
    fuzz_skin) corpus=build-fuzz/corpus/skin ;;
    fuzz_basic_form) corpus=build-fuzz/corpus/basic_form ;;
    fuzz_message) corpus=build-fuzz/corpus/message rss=256 ;;
    fuzz_qlncs_interpreter) corpus=build-fuzz/corpus/qlncs_interpreter ;;
    fuzz_qlncs_jit) corpus=build-fuzz/corpus/qlncs_jit ;;
    fuzz_qlncs_module | fuzz_qlncs_module_run) corpus=build-fuzz/corpus/qlncs_module ;;
    fuzz_qlncs_machine_state) corpus=build-fuzz/corpus/qlncs_machine_state ;;
    fuzz_vantor_text) corpus=build-fuzz/corpus/vantor_text ;;
    fuzz_vantor_code) corpus=build-fuzz/corpus/vantor_code ;;
    fuzz_vantor_string) corpus=build-fuzz/corpus/vantor_string ;;
    fuzz_vantor_type_expr) corpus=build-fuzz/corpus/vantor_type_expr ;;
    fuzz_vantor_debug_expr) corpus=build-fuzz/corpus/vantor_debug_expr ;;
    fuzz_vantor_statements) corpus=build-fuzz/corpus/vantor_statements ;;
    fuzz_vantor_source) corpus=build-fuzz/corpus/vantor_source ;;
    fuzz_vantor_xml) corpus=build-fuzz/corpus/vantor_xml ;;
    fuzz_vantor_run) corpus=build-fuzz/corpus/vantor_statements ;;
    fuzz_vantor_type_text) corpus=build-fuzz/corpus/vantor_type_expr ;;
    fuzz_kavren_compile | fuzz_kavren_translate) corpus=build-fuzz/corpus/kavren_compile ;;
    fuzz_kavren_values) corpus=build-fuzz/corpus/kavren_values ;;
    fuzz_material_xml) corpus=build-fuzz/corpus/material_xml ;;
    fuzz_composition_document) corpus=build-fuzz/corpus/composition_document ;;
    fuzz_path_curve) corpus=build-fuzz/corpus/path_curve ;;
    fuzz_string_billboard_chars) corpus=build-fuzz/corpus/string_billboard_chars ;;
    fuzz_instance_text) corpus=build-fuzz/corpus/instance_text ;;
    fuzz_mesh_block) corpus=build-fuzz/corpus/mesh_block ;;
    fuzz_mesh_records) corpus=build-fuzz/corpus/mesh_records ;;
    fuzz_pose_binary) corpus=build-fuzz/corpus/pose_binary ;;
    fuzz_pose_xml) corpus=build-fuzz/corpus/pose_xml ;;
    fuzz_pose_library) corpus=build-fuzz/corpus/pose_library ;;
    fuzz_pose_animator_state) corpus=build-fuzz/corpus/pose_animator_state ;;
    fuzz_model_mdf) corpus=build-fuzz/corpus/model_mdf ;;
    fuzz_model_xml) corpus=build-fuzz/corpus/model_xml ;;
    fuzz_model_std) corpus=build-fuzz/corpus/model_std ;;
    fuzz_model_gltf) corpus=build-fuzz/corpus/model_gltf ;;
    fuzz_zri_animation) corpus=build-fuzz/corpus/zri_animation ;;
    fuzz_zgl_image) corpus=build-fuzz/corpus/zgl_image ;;
    fuzz_e3d_model) corpus=build-fuzz/corpus/e3d_model ;;
    fuzz_media_stream) corpus=build-fuzz/corpus/media_stream ;;
    fuzz_shader_cache) corpus=build-fuzz/corpus/shader_cache ;;
    fuzz_shader_description) corpus=build-fuzz/corpus/shader_description ;;
    *) corpus=build-fuzz/corpus/pe ;;
  esac
  if [ -n "$seeds_only" ]; then
    ln -sfn "$PWD/$corpus" "seeds/$t"
    continue
  fi
  reproducers=()
  [ -d "fuzz/reproducers/$t" ] && reproducers=("fuzz/reproducers/$t")
  echo "== $t for ${seconds}s"
  # A fatal exit (out of memory in an array) aborts, so the input is kept.
  export QUILLON_FATAL_ABORT=1
  build-fuzz/bin/"$t" -max_total_time="$seconds" -rss_limit_mb="${rss:-2048}" -timeout=10 "$corpus" "${reproducers[@]}"
done
