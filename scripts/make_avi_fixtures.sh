#!/usr/bin/env bash
# Makes the small AVI fixtures of the reader's tests with ffmpeg (run once;
# the files are committed): one "RIFF" segment with "idx1", raw and MJPEG
# video, each interleaved with 16-bit PCM audio.
set -euo pipefail
cd "$(dirname "$0")/../tests/data/avi"
common=(-hide_banner -loglevel error -y -bitexact
  -f lavfi -i testsrc=size=16x8:rate=10:duration=1.2
  -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1.2)
ffmpeg "${common[@]}" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 1 raw_pcm.avi
ffmpeg "${common[@]}" -c:v mjpeg -q:v 5 -g 4 -pix_fmt yuvj420p -c:a pcm_s16le -ac 2 mjpeg_pcm.avi
