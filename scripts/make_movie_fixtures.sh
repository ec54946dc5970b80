#!/usr/bin/env bash
# Makes the small movie fixtures of the render player's tests with ffmpeg
# (run once; the files are committed): MPEG-4 video in MP4 (3 s, 20 frames a
# second, no sound), the same with PCM sound in AVI, and a short WAVE.
set -euo pipefail
cd "$(dirname "$0")/../tests/data/movie"
ff=(ffmpeg -hide_banner -loglevel error -y -bitexact)
"${ff[@]}" -f lavfi -i testsrc=size=32x24:rate=20:duration=3 -c:v mpeg4 -q:v 4 -g 10 -pix_fmt yuv420p \
  -fflags +bitexact -flags:v +bitexact mpeg4_3s.mp4
"${ff[@]}" -f lavfi -i testsrc=size=32x24:rate=20:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 \
  -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le -ac 1 mjpeg_pcm.avi
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 -c:a pcm_s16le -ac 1 tone.wav
