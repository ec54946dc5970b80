#!/bin/sh
# Makes the AVI fixtures of the reader's decoding tests, once; the files
# are kept in the tree. Each movie is small: a test pattern of 64x48 and a
# stereo tone, with the PCM that ffmpeg itself decodes from the file beside
# it as the expected sound.
set -e
cd "$(dirname "$0")"
video="-f lavfi -i testsrc=size=64x48:rate=30:duration=1"
audio="-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1,aformat=channel_layouts=stereo"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
common="-map_metadata -1 -fflags +bitexact -flags +bitexact"
# MPEG-4 part 2 tagged FMP4 with a key frame every 10 frames, IMA ADPCM sound.
ff $video $audio $common -c:v mpeg4 -vtag FMP4 -g 10 -bf 0 -q:v 4 -c:a adpcm_ima_wav ima_adpcm.avi
ff -i ima_adpcm.avi -map 0:a -f s16le ima_adpcm.s16
# Raw frames with three channels of 32-bit float sound (ffmpeg stores more
# than two channels as WAVEFORMATEXTENSIBLE).
ff -f lavfi -i testsrc=size=32x24:rate=30:duration=0.5 \
   -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5,aformat=channel_layouts=2.1" \
   $common -c:v rawvideo -pix_fmt bgr24 -c:a pcm_f32le float_ext.avi
ff -i float_ext.avi -map 0:a -f s16le float_ext.s16
