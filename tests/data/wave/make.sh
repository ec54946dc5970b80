#!/bin/sh
# Makes the WAVE fixtures of the audio decoder tests, once; the files are
# kept in the tree. A 1.5 s stereo chirp with noise at 8 kHz in each format.
set -e
cd "$(dirname "$0")"
src="-f lavfi -i aevalsrc=0.6*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*450*t)+0.1*random(1):s=8000:d=1.5"
ff() { ffmpeg -nostdin -loglevel error -y $src -map_metadata -1 -fflags +bitexact -flags +bitexact "$@"; }
ff -c:a pcm_u8 pcm8.wav
ff -c:a pcm_s16le pcm16.wav
ff -c:a pcm_s24le extensible24.wav  # ffmpeg writes > 16 bits as EXTENSIBLE
ff -c:a pcm_s32le extensible32.wav
ff -c:a pcm_f32le extensible_float.wav
ff -c:a pcm_alaw alaw.wav
ff -c:a pcm_mulaw mulaw.wav
ff -c:a adpcm_ima_wav ima_adpcm.wav
ff -c:a adpcm_ms ms_adpcm.wav
ff -ac 1 -c:a libgsm_ms gsm.wav
ff -c:a libmp3lame -b:a 32k mp3.wav
ff -ac 1 -t 0.1 -c:a pcm_u8 mono8.wav
# Plain-tag copies of the EXTENSIBLE files, and an 8-bit mono file with an
# odd sample count whose "fmt " comes after a "LIST" and an odd-sized chunk.
python3 - <<'PY'
import struct
def chunks(path):
    b = open(path, 'rb').read()
    out, at = {}, 12
    while at + 8 <= len(b):
        cid, size = b[at:at+4], struct.unpack('<I', b[at+4:at+8])[0]
        out[cid] = b[at+8:at+8+size]
        at += 8 + size + (size & 1)
    return out
def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
def riff(*cs):
    body = b'WAVE' + b''.join(cs)
    return b'RIFF' + struct.pack('<I', len(body)) + body
for src, dst, tag in (('extensible24', 'pcm24', 1), ('extensible32', 'pcm32', 1), ('extensible_float', 'float32', 3)):
    c = chunks(src + '.wav')
    fmt = struct.pack('<H', tag) + c[b'fmt '][2:16]
    open(dst + '.wav', 'wb').write(riff(chunk(b'fmt ', fmt), chunk(b'data', c[b'data'])))
c = chunks('mono8.wav')
data = c[b'data'][:799]
open('list_first.wav', 'wb').write(riff(chunk(b'LIST', b'INFOISFT\x05\0\0\0abcd\0'), chunk(b'junk', b'odd'),
                                        chunk(b'fmt ', c[b'fmt '][:16]), chunk(b'data', data)))
PY
rm mono8.wav
