#!/usr/bin/python3
"""Makes the fixtures of the tests that read files other programs wrote and
check the engine's decode or encode against those programs (run once from
any folder; the files are kept in the tree). Beside each file NAME lies what
its maker (or the named peer) decodes from it:
  NAME.rgba  red, green, blue, alpha bytes, top row first (Pillow; for
             16-bit bitmaps ImageMagick, see below)
  NAME.bgr   every frame as blue, green, red bytes, top row first, one after
             the other (ffmpeg, nearest-neighbour scaling; at the stream's
             frame rate, so that a dropped frame shows the picture before
             it, as players show it)
Tools: python3-pil, imagemagick (convert), ffmpeg."""
import io
import os
import struct
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def write_rgba(name):
    with open(path(name) + ".rgba", "wb") as f:
        f.write(Image.open(path(name)).convert("RGBA").tobytes())


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + list(args), check=True)


def ffmpeg_frames(name):
    """ffmpeg's own decode. The fps filter holds each picture until the next
    one is due, as players do (the writer's constant-rate mode would fill a
    gap with the picture after it instead)."""
    ffmpeg("-i", path(name), "-vf", "fps=10", "-sws_flags", "neighbor", "-f", "rawvideo", "-pix_fmt", "bgr24",
           path(name) + ".bgr")


def edges(w, h):
    """Hard colour edges over a soft ramp, with straight alpha that varies."""
    img = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            if (x // 4 + y // 3) % 3 == 0:
                c = (255, 0, 0)
            elif (x // 4 + y // 3) % 3 == 1:
                c = (20, 200, 40)
            else:
                c = (x * 255 // w, y * 255 // h, 128)
            img.putpixel((x, y), c + ((x * 37 + y * 11) % 256,))
    return img


# 1. A PSD document with only its merged picture, in four channels. ImageMagick
# writes the picture (straight colours, as it stores them) with one layer;
# the layer and mask section is then emptied, which leaves the merged data
# alone, as writers of flattened documents store them. Pillow reads the
# fourth channel as straight alpha.
def psd_merged_only():
    edges(16, 8).save(path("psd_source.png"))
    subprocess.run(["convert", path("psd_source.png"), "-depth", "8", "-compress", "None",
                    path("psd_merged_only_rgba.psd")], check=True)
    os.remove(path("psd_source.png"))
    d = open(path("psd_merged_only_rgba.psd"), "rb").read()
    p = 26
    p += 4 + struct.unpack_from(">I", d, p)[0]  # colour mode data
    p += 4 + struct.unpack_from(">I", d, p)[0]  # image resources
    section = struct.unpack_from(">I", d, p)[0]
    d = d[:p] + b"\0\0\0\0" + d[p + 4 + section:]
    open(path("psd_merged_only_rgba.psd"), "wb").write(d)
    write_rgba("psd_merged_only_rgba.psd")


# 2. A palette PNG whose entries carry their own alpha, in no order of alpha
# or colour (Pillow keeps the entries as given).
def palette_alpha_png():
    w, h = 37, 23
    entries = 40
    img = Image.new("P", (w, h))
    rgb = []
    for i in range(entries):
        rgb += [(i * 71) % 256, (i * 29 + 50) % 256, (255 - i * 13) % 256]
    img.putpalette(rgb)
    img.putdata([(x * 7 + y * 3 + (x * y) % 5) % entries for y in range(h) for x in range(w)])
    alpha = bytes((255 if i % 4 == 0 else (i * 97) % 256) for i in range(entries))
    img.save(path("png_palette_alpha.png"), transparency=alpha)
    write_rgba("png_palette_alpha.png")


# 3. MJPEG in AVI: 4:2:0, 4:2:2 and (ffmpeg's own choice for this RGB source)
# 4:4:4 full-range frames, 4:2:0 frames that
# declare the limited (ITU-R BT.601) range, and odd sides (half chroma
# blocks, padded rows); colour edges of ffmpeg's test pattern.
def mjpeg():
    common = ["-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact", "-c:v", "mjpeg", "-q:v", "3"]
    for name, size, options in (("mjpeg_420.avi", "64x48", ["-pix_fmt", "yuvj420p"]),
                                ("mjpeg_422.avi", "64x48", ["-pix_fmt", "yuvj422p"]),
                                ("mjpeg_default.avi", "64x48", []),
                                ("mjpeg_420_limited.avi", "64x48", ["-strict", "unofficial", "-pix_fmt", "yuv420p"]),
                                ("mjpeg_420_odd.avi", "61x45", ["-pix_fmt", "yuvj420p"])):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=%s:rate=10:duration=0.2" % size, *common, *options, path(name))
        ffmpeg_frames(name)


# 4. A dropped frame: frame 3 is left out, and ffmpeg's AVI writer stores an
# empty chunk with an empty index entry in its place; MJPEG and raw rows.
def dropped():
    src = ["-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=0.6", "-vf", "select='not(eq(n\\,3))'",
           "-fps_mode", "passthrough", "-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"]
    ffmpeg(*src, "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", path("dropped_mjpeg.avi"))
    ffmpeg(*src, "-c:v", "rawvideo", "-pix_fmt", "bgr24", path("dropped_raw.avi"))
    for name in ("dropped_mjpeg.avi", "dropped_raw.avi"):
        ffmpeg_frames(name)


# 5. A 16-bit 5-6-5 bitmap (compression 3 with its masks, the 40-byte header)
# whose 64 pixels hold every 6-bit green code and every 5-bit red and blue
# code. ImageMagick expands the codes by repeating their top bits, as the
# engine does; Pillow truncates x * 255 / 31 instead (one level lower for 15
# of the 32 five-bit codes), so ImageMagick's reading is the expected one.
def bitmap_565():
    w = 64
    pixels = b"".join(struct.pack("<H", (i % 32) << 11 | i << 5 | (31 - i % 32)) for i in range(w))
    header = b"BM" + struct.pack("<IHHI", 54 + 12 + len(pixels), 0, 0, 54 + 12)
    info = struct.pack("<IiiHHIIiiII", 40, w, 1, 1, 16, 3, len(pixels), 0, 0, 0, 0)
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    open(path("bmp_565_codes.bmp"), "wb").write(header + info + masks + pixels)
    rgba = subprocess.run(["convert", path("bmp_565_codes.bmp"), "-depth", "8", "rgba:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    open(path("bmp_565_codes.bmp.rgba"), "wb").write(rgba)


# 6. Palette PNGs whose tRNS chunk is shorter than the palette (the other
# entries are opaque) or longer (an invalid file: libpng drops the chunk,
# Pillow cuts it to the palette). The tests take libpng's reading, made
# at run time, as the expected one; no .rgba beside them.
def palette_trns_lengths():
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    w, h, entries = 6, 2, 6
    rows = b"".join(b"\0" + bytes((x + y * w) % entries for x in range(w)) for y in range(h))
    plte = b"".join(bytes([(i * 50) % 256, (i * 90 + 20) % 256, 255 - i * 30]) for i in range(entries))
    for name, alphas in (("png_trns_short.png", [0, 128, 7]), ("png_trns_long.png", [10, 20, 30, 40, 50, 60, 70, 80, 90])):
        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0)) +
                chunk(b"PLTE", plte) + chunk(b"tRNS", bytes(alphas)) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))
        open(path(name), "wb").write(data)


psd_merged_only()
palette_alpha_png()
bitmap_565()
mjpeg()
dropped()
palette_trns_lengths()
