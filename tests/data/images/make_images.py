#!/usr/bin/python3
"""Writes the BMP and TGA fixtures of the image codec tests with Pillow
(python3-pil), and next to each NAME.EXT the pixels Pillow reads from it,
as NAME.EXT.rgba (width x height x 4 bytes, red, green, blue, alpha, top
line first). Forms Pillow does not write (16-bit files, top-down BMP) are
put together here byte by byte and still read back through Pillow.
Run from any folder: python3 make_images.py"""
import io
import os
import random
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(45)


def picture(mode, w, h):
    """Flat areas (for runs) beside noise (for literal packets)."""
    img = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            if x < w // 2:
                c = (40 * (y % 4), 200, 90 + x // 3, 255 if y % 3 else 128)
            else:
                c = tuple(rng.randrange(256) for _ in range(3)) + (rng.randrange(256),)
            img.putpixel((x, y), c)
    if mode == "P":
        return img.convert("RGB").quantize(colors=200)
    return img.convert(mode)


def save(name, data):
    path = os.path.join(HERE, name)
    with open(path, "wb") as f:
        f.write(data)
    with Image.open(path) as img:
        img.load()
        raw = img.convert("RGBA").tobytes()
    with open(path + ".rgba", "wb") as f:
        f.write(raw)


def pillow_bytes(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def bmp16(w, h):
    """A 5-5-5 bitmap, bottom line first."""
    pitch = (w * 2 + 3) & ~3
    rows = []
    for y in range(h):
        row = b"".join(struct.pack("<H", rng.randrange(0x8000)) for _ in range(w))
        rows.append(row + b"\0" * (pitch - 2 * w))
    pixels = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 16, 0, len(pixels), 0, 0, 0, 0)
    return header + info + pixels


def top_down(bmp):
    """The same bitmap with its lines stored top first (negative height)."""
    offset = struct.unpack_from("<I", bmp, 10)[0]
    w, h = struct.unpack_from("<ii", bmp, 18)
    bits = struct.unpack_from("<H", bmp, 28)[0]
    pitch = ((w * bits // 8) + 3) & ~3
    lines = [bmp[offset + i * pitch: offset + (i + 1) * pitch] for i in range(h)]
    out = bytearray(bmp[:offset]) + b"".join(reversed(lines))
    struct.pack_into("<i", out, 22, -h)
    return bytes(out)


def tga16(w, h):
    """A 16-bit (A1R5G5B5) true-colour file, bottom line first."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 16, 0)
    return header + b"".join(struct.pack("<H", rng.randrange(0x10000)) for _ in range(w * h))


def main():
    save("bmp_pal8.bmp", pillow_bytes(picture("P", 13, 7), "BMP"))
    save("bmp_grey8.bmp", pillow_bytes(picture("L", 13, 7), "BMP"))
    rgb = pillow_bytes(picture("RGB", 13, 7), "BMP")
    save("bmp_rgb24.bmp", rgb)
    save("bmp_rgb24_topdown.bmp", top_down(rgb))
    save("bmp_rgba32.bmp", pillow_bytes(picture("RGBA", 11, 6), "BMP"))
    save("bmp_rgb16.bmp", bmp16(9, 5))

    save("tga_rgb24.tga", pillow_bytes(picture("RGB", 13, 7), "TGA"))
    save("tga_rgba32_rle.tga", pillow_bytes(picture("RGBA", 37, 9), "TGA", compression="tga_rle"))
    save("tga_rgb24_rle_top.tga",
         pillow_bytes(picture("RGB", 19, 6), "TGA", compression="tga_rle", orientation=1))
    save("tga_pal8.tga", pillow_bytes(picture("P", 13, 7), "TGA"))
    save("tga_pal8_rle_id.tga",
         pillow_bytes(picture("P", 21, 5), "TGA", compression="tga_rle", id_section=b"Quillon test"))
    save("tga_rgb16.tga", tga16(7, 4))


if __name__ == "__main__":
    main()
