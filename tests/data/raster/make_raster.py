#!/usr/bin/python3
"""Makes the raster fixtures of the system codec tests (run from this folder).

Pillow writes the PNG and GIF files; cjpeg writes the JPEG files from PPM
sources and djpeg -ppm gives their expected pixels. Each .rgba file holds
the expected pixels as red, green, blue, alpha bytes, top row first (for
the animation: every frame one after the other)."""
import subprocess
from PIL import Image

W, H = 24, 16


def rgba_of(img):
    return img.convert("RGBA").tobytes()


def save(img, name, **kw):
    img.save(name, **kw)
    with open(name + ".rgba", "wb") as f:
        f.write(rgba_of(Image.open(name)))


# Grey PNG: a gradient.
grey = Image.new("L", (W, H))
grey.putdata([(x * 10 + y * 7) % 256 for y in range(H) for x in range(W)])
save(grey, "grey8.png")

# Palette PNG with a transparent entry (tRNS).
pal = Image.new("P", (W, H))
pal.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40) % 256)])
pal.putdata([(x + y) % 16 for y in range(H) for x in range(W)])
pal.info["transparency"] = bytes([255, 0] + [128] * 3 + [255] * 11)
pal.save("pal_trns.png", transparency=bytes([255, 0] + [128] * 3 + [255] * 11))
with open("pal_trns.png.rgba", "wb") as f:
    f.write(rgba_of(Image.open("pal_trns.png")))

# RGBA PNG with varied alpha.
rgba = Image.new("RGBA", (W, H))
rgba.putdata([(x * 10, y * 15, (x * y) % 256, (x * 11 + y * 3) % 256) for y in range(H) for x in range(W)])
save(rgba, "rgba.png")

# Colour and grey JPEG through cjpeg; expected pixels from djpeg.
rgb = Image.new("RGB", (W, H))
rgb.putdata([(x * 10, 255 - y * 15, (x * 5 + y * 9) % 256) for y in range(H) for x in range(W)])
rgb.save("color_source.ppm")
subprocess.run("cjpeg -quality 90 color_source.ppm > color.jpg", shell=True, check=True)
subprocess.run("djpeg -ppm color.jpg > color.jpg.ppm", shell=True, check=True)
subprocess.run("cjpeg -grayscale color_source.ppm > grey.jpg", shell=True, check=True)
subprocess.run("djpeg -pnm grey.jpg > grey.jpg.pgm", shell=True, check=True)

# Twelve-frame animation: a bar moving over a backdrop, full frames.
frames = []
for i in range(12):
    f = Image.new("P", (W, H))
    f.putpalette([v for c in range(4) for v in (c * 80, 200 - c * 50, 40 + c * 60)])
    f.putdata([3 if x // 2 == i else (1 if (x + y) % 2 else 0) for y in range(H) for x in range(W)])
    frames.append(f)
frames[0].save("anim12.gif", save_all=True, append_images=frames[1:], duration=100, loop=0, optimize=False)
with open("anim12.gif.rgba", "wb") as f:
    for fr in frames:
        f.write(rgba_of(fr))
