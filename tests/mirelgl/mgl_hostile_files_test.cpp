// Files whose sizes and counts lie, and pictures at the edges of the
// writers and of the alpha division: made by hand or by Pillow in the
// test, decoded and written by the engine, and compared with Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "avi_builder.h"
#include "codec_test_support.h"
#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_avi_image_decoder.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/mgl_psd_image_decoder.h"
#include "common/mirelgl/mgl_straight_pixels.h"
#include "common/mirelgl/mgl_tga_decoder.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "kolmo/psd_file_reader.h"
#include "peer_files_support.h"
#include "support/debug_capture.h"
#include "system/s_file_interface.h"
#include "support/frame_image.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"


namespace mgl_hostile_files_test {
using namespace MirelGL;
using avi_test::Movie;
using codec_test::MemoryFile;
using test_support::FrameImage;

using namespace peer_files;

// Bytes as hexadecimal pairs, for messages.
std::string Hex(const Blob& b) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// --- alpha division ----------------------------------------------------------

// Colour c under alpha a, straight: c x 255 / a to the nearest level, never
// above 255; alpha 0 and 255 leave the word as it is.
uint32_t Straight(uint32_t c, uint32_t a) {
  if (a == 0 || a == 255) return c;
  const uint32_t v = (c * 255 + a / 2) / a;
  return v > 255 ? 255 : v;
}

class StraightAlpha : public HeapBalancedTest {};

// Every (colour, alpha) pair through each path that divides alpha out: the
// line routine, the buffer conversion and palettes of writers.
TEST_F(StraightAlpha, EveryColourUnderEveryAlpha) {
  std::vector<uint32_t> words;
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) words.push_back(a << 24 | c << 16 | (255 - c) << 8 | (c * 7 & 255));
  auto check = [&](const std::vector<uint32_t>& out, const char* path) {
    for (size_t i = 0; i < words.size(); ++i) {
      const uint32_t w = words[i], a = w >> 24;
      const uint32_t expected = (w & 0xFF000000u) | Straight(w >> 16 & 255, a) << 16 |
                                Straight(w >> 8 & 255, a) << 8 | Straight(w & 255, a);
      ASSERT_EQ(out[i], expected) << path << ": word " << std::hex << w;
    }
  };
  std::vector<uint32_t> out(words.size());
  mglConvertLineDivideAlpha(out.data(), words.data(), uint32_t(words.size()));
  check(out, "line");

  MGLImageInfo layout;
  layout.format = formatARGB;
  layout.depth = 32;
  layout.width = 256;
  layout.height = 256;
  MGLImageBuffer* from = mglAllocateImageBuffer(layout, 0);
  layout.format = formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha;
  MGLImageBuffer* to = mglAllocateImageBuffer(layout, 0);
  ASSERT_TRUE(from && to);
  for (int32_t y = 0; y < 256; ++y)
    std::memcpy(from->pixels + int64_t(from->info.pitchLine) * y, words.data() + 256 * y, 1024);
  ASSERT_EQ(mglConvertImageBuffer(to, from, 0, 0, nullptr), mglResultOK);
  for (int32_t y = 0; y < 256; ++y)
    std::memcpy(out.data() + 256 * y, to->pixels + int64_t(to->info.pitchLine) * y, 1024);
  check(out, "buffer");

  MGLStraightPixels straight;
  ASSERT_EQ(straight.Take(from->info, from->pixels, nullptr), 0);
  EXPECT_TRUE(straight.copied);
  for (int32_t y = 0; y < 256; ++y) std::memcpy(out.data() + 256 * y, straight.pixels + int64_t(straight.pitch) * y, 1024);
  check(out, "writer's copy");
  mglReleaseImageBuffer(from);
  mglReleaseImageBuffer(to);

  for (size_t at = 0; at < words.size(); at += 256) {
    std::memcpy(out.data() + at, words.data() + at, 1024);
    MGLImageInfo palette;
    palette.format = formatARGB | formatFlagPalette;
    palette.depth = 8;
    MGLStraightPixels::StraightenPalette(palette, out.data() + at, 256);
  }
  check(out, "palette");
}

// --- writers -------------------------------------------------------------------

// A picture of one frame in the layout, colours as straight ramps stored in
// its form: 16-bit 5-6-5 or 4-4-4-4 (with alpha), BGR byte order, colours
// multiplied by alpha unless marked straight.
void MakePicture(MGLImage& image, uint32_t format, uint32_t depth, int32_t width, int32_t height) {
  ASSERT_EQ(image.CreateImage(width, height, format, depth, 0), 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(pixels, nullptr);
  const bool alpha = (format & formatFlagAlpha) != 0;
  const bool premultiplied = alpha && !(format & formatFlagNoProductOfAlpha);
  const bool bgr = (format & formatTypeMask) == formatBGR;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = pixels + int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * x;
      uint32_t c[4] = {uint32_t(30 + 5 * x + 9 * y) & 255, uint32_t(200 - 4 * x + 3 * y) & 255,
                       uint32_t(90 + 6 * x) & 255, 255};
      if (alpha) c[3] = x % 4 == 0 ? 0 : x % 4 == 1 ? 255 : uint32_t(20 + 50 * x + y) & 255;
      if (depth == 8) {
        *p = uint8_t(x + y);  // an entry of the palette set below, or a grey level
        continue;
      }
      if (depth == 16 && alpha)
        for (int k = 0; k < 4; ++k) c[k] = c[k] / 17 * 17;
      if (premultiplied)
        for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 127) / 255;
      if (bgr) std::swap(c[0], c[2]);
      if (depth == 16) {
        const uint32_t v = alpha ? (c[2] / 17) << 12 | (c[1] / 17) << 8 | (c[0] / 17) << 4 | c[3] / 17
                                 : ((c[2] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[0] >> 3);
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      } else {
        for (int32_t k = 0; k < info.pitchPixel; ++k) p[k] = uint8_t(c[k]);
      }
    }
  image.UnlockBuffer(MGLImageObject::lockWrite);
  if (depth == 8 && (format & formatFlagPalette)) {
    uint32_t palette[16];
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t c[4] = {40 + 13 * i, 250 - 9 * i, 60 + 7 * i, i == 0 ? 0u : i == 1 ? 255u : 255 - 16 * i};
      if (premultiplied)
        for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 127) / 255;
      palette[i] = c[3] << 24 | c[2] << 16 | c[1] << 8 | c[0];
    }
    image.SetPaletteTable(palette, 16);
  }
}

struct Layout {
  const char* name;
  uint32_t format;
  uint32_t depth;
};

const Layout kLayouts[] = {
    {"8-bit grey", formatGray, 8},
    {"8-bit palette", formatRGB | formatFlagPalette, 8},
    {"8-bit palette straight", formatRGB | formatFlagPalette | formatFlagAlpha | formatFlagNoProductOfAlpha, 8},
    {"8-bit palette multiplied", formatARGB | formatFlagPalette, 8},
    {"16-bit 5-6-5", formatRGB, 16},
    {"16-bit 4-4-4-4 straight", formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha, 16},
    {"16-bit 4-4-4-4 multiplied", formatRGB | formatFlagAlpha, 16},
    {"24-bit", formatRGB, 24},
    {"24-bit BGR", formatBGR, 24},
    {"32-bit", formatRGB, 32},
    {"32-bit straight", formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha, 32},
    {"32-bit multiplied", formatARGB, 32},
    {"32-bit BGR straight", formatBGR | formatFlagAlpha | formatFlagNoProductOfAlpha, 32},
    {"32-bit YUV", formatYUV, 32},
    {"32-bit HSB", formatHSB, 32},
    {"24-bit YUV", formatYUV, 24},
};

class HostileWriters : public HeapBalancedTest {};

// Every layout at widths 1 to 7 through each writer, as Pillow reads the
// file, against the engine's own straight pixels: PNG and TIFF exactly
// with alpha, BMP exactly without it, JPEG near.
TEST_F(HostileWriters, EveryLayoutAtNarrowAndOddWidths) {
  RequirePillow();
  TempDir dir;
  struct Kind {
    const char* extension;
    const char16_t* mime;
    bool alpha;
  } kinds[] = {
      {"png", u"image/png", true},
      {"tif", u"image/tiff", true},
      {"bmp", u"image/bmp", false},
      {"jpg", u"image/jpeg", false},
  };
  struct Written {
    std::string name, what;
    Blob ours;
    bool alpha, lossy, blackClear, grey;
  };
  std::vector<Written> files;
  for (const Layout& l : kLayouts) {
    for (int32_t width : {1, 2, 3, 5, 7}) {
      MGLImage image;
      MakePicture(image, l.format, l.depth, width, 3);
      for (const Kind& k : kinds) {
        const std::string name = "w" + std::to_string(files.size()) + "." + k.extension;
        const std::string what = std::string(l.name) + " width " + std::to_string(width) + " as " + k.extension;
        MemoryFile file;
        ImageEncodeParam quality{ImageEncodeParam::flagQuality, 0xFF};
        int32_t result;
        if (std::string(k.extension) == "bmp")
          result = MGLWindowsBitmapEncoder().EncodeImage(&file, &image, k.mime, 0);
        else
          result = MGLGdiplusImageEncoder().EncodeImage(&file, &image, k.mime, &quality);
        ASSERT_EQ(result, 0) << what;
        WriteFile(dir.Path() + "/" + name, file.Data());
        files.push_back({name, what, StraightRGBA(image), k.alpha, std::string(k.extension) == "jpg",
                       (l.format & formatFlagAlpha) && !(l.format & formatFlagNoProductOfAlpha),
                       (l.format & formatTypeMask) == formatGray});
      }
    }
  }
  std::string names;
  for (const auto& f : files) names += " " + f.name;
  Pillow(dir, R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)", names);
  for (const Written& f : files) {
    SCOPED_TRACE(f.what);
    const Blob theirs = ReadFile(dir.Path() + "/" + f.name + ".rgba");
    ASSERT_EQ(theirs.size(), f.ours.size());
    Blob opaque = f.ours;
    for (size_t p = 3; p < opaque.size(); p += 4) opaque[p] = char(255);
    if (f.lossy) {
      uint64_t sum = 0;
      for (size_t p = 0; p < opaque.size(); ++p)
        if (p % 4 != 3) sum += uint64_t(std::abs(int(uint8_t(opaque[p])) - int(uint8_t(theirs[p]))));
      // Black clear pixels of multiplied colours sit next to bright ones.
      EXPECT_LT(double(sum) / double(opaque.size() / 4 * 3), f.blackClear ? 24.0 : 8.0);
    } else if (!f.alpha) {
      // Pillow scales 5-6-5 bit fields by 255 / 31 and 255 / 63.
      EXPECT_LE(MaxDifference(opaque, theirs, false), 1);
    } else {
      // The engine's grey levels are colours and alpha both; files hold
      // them as opaque grey.
      EXPECT_EQ(MaxDifference(f.ours, theirs, !f.grey), 0);
    }
  }
}

// Palette pictures through the GIF writer, as Pillow reads the file: the
// colours exactly (GIF stores them straight), the clear entry clear.
TEST_F(HostileWriters, PalettesThroughTheGifWriter) {
  RequirePillow();
  TempDir dir;
  std::vector<std::pair<std::string, Blob>> files;
  for (const Layout& l : kLayouts) {
    if (l.depth != 8) continue;
    for (int32_t width : {1, 3, 8}) {
      MGLImage image;
      MakePicture(image, l.format, l.depth, width, 2);
      MemoryFile file;
      const int32_t result = MGLGdiplusImageEncoder().EncodeImage(&file, &image, u"image/gif", 0);
      ASSERT_EQ(result, 0) << l.name << " width " << width;
      const std::string name = "g" + std::to_string(files.size()) + ".gif";
      WriteFile(dir.Path() + "/" + name, file.Data());
      files.emplace_back(name, StraightRGBA(image));
    }
  }
  std::string names;
  for (const auto& f : files) names += " " + f.first;
  Pillow(dir, R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)", names);
  for (const auto& [name, ours] : files) {
    SCOPED_TRACE(name);
    const Blob theirs = ReadFile(dir.Path() + "/" + name + ".rgba");
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t p = 0; p < ours.size(); p += 4) {
      if (uint8_t(theirs[p + 3]) == 0 && uint8_t(ours[p + 3]) == 0) continue;
      EXPECT_EQ(Hex(ours.substr(p, 3)), Hex(theirs.substr(p, 3))) << "pixel " << p / 4 << " " << Hex(ours) << " " << Hex(theirs);
    }
  }
}

// --- BMP -----------------------------------------------------------------------

// ImageMagick's plain bitmaps (its "bmp3" form: the 40-byte header, no
// compression) at odd widths, 20 rows so that a palette needs 8 bits, read
// as ImageMagick reads them. (Its 16-bit "bmp3" files mark bit fields but
// hold no masks; ImageMagick misreads them and Pillow refuses them, so
// they are no oracle.)
TEST(HostileBmp, ImageMagickPlainBitmapsAtOddWidths) {
  RequireMagick();
  TempDir dir;
  struct Case {
    const char* options;
    int bits;  // of each colour part
  } cases[] = {{"-type TrueColor", 8}, {"-type Palette", 8}, {"-type Grayscale", 8}};
  for (const Case& c : cases)
    for (int width : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::string(c.options) + " width " + std::to_string(width));
      const std::string bmp = dir.Path() + "/b.bmp", raw = dir.Path() + "/b.rgba";
      RunPeer("convert -size " + std::to_string(width) + "x20 gradient:'rgb(250,10,40)'-'rgb(5,200,120)' " + c.options +
              " -compress None bmp3:" + bmp);
      RunPeer("convert " + bmp + " -depth 8 RGBA:" + raw);
      const Blob data = ReadFile(bmp);
      ASSERT_GT(data.size(), 54u);
      ASSERT_EQ(uint8_t(data[14]), 40);
      MGLImage image;
      MemoryFile file(data);
      ASSERT_EQ(MGLWindowsBitmapDecoder().DecodeImage(&image, &file, 0), 0);
      const Blob ours = StraightRGBA(image), theirs = ReadFile(raw);
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        if (i % 4 == 3) continue;
        EXPECT_EQ(uint8_t(ours[i]) >> (8 - c.bits), uint8_t(theirs[i]) >> (8 - c.bits)) << "byte " << i;
      }
    }
}

// SaveImage under odd names, with characters Shift-JIS lacks, odd dots
// and lone surrogates: a name claiming an extension no encoder takes is
// refused with no file and a debug line; a name claiming none gets the
// default type; nothing faults. A named type no encoder writes fails.
TEST(HostileSave, SaveImageUnderOddNames) {
  MGLImageDecoderManager::Finalize();
  MGLImageEncoderManager::Finalize();
  MGLImageDecoderManager::Initialize();
  MGLImageEncoderManager::Initialize();
  MSystem::SEnvironmentInterface* const saved = MSystem::SEnvironmentInterface::m_pDefault;
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  TempDir dir;
  const std::u16string base(dir.Path().begin(), dir.Path().end());
  MGLImage image;
  MakePicture(image, formatRGB, 24, 3, 2);
  struct Case {
    std::u16string name;
    bool claimsExtension;
  } cases[] = {
      {u"/\U0001F600.\U0001F601", true}, {u"/x.\u00E9\u0416", true}, {u"/a.b.c.qqq", true},
      {u"/lone\xD800.z\xDC00", true},    {u"/noext", false},          {u"/trailing.", false},
      {u"/.hidden", false},
  };
  for (const Case& c : cases) {
    const std::u16string path = base + c.name;
    DebugCapture debug;
    EXPECT_EQ(image.SaveImage(path.c_str(), nullptr, 0), c.claimsExtension ? 1 : 0);
    EXPECT_EQ(debug.Text().find("no encoder for") != std::string::npos, c.claimsExtension) << debug.Text();
    EXPECT_EQ(MSystem::IsExistingFile(path.c_str()), !c.claimsExtension) << debug.Text();
  }
  const std::u16string typed = base + u"/typed.png";
  EXPECT_EQ(image.SaveImage(typed.c_str(), u"image/x-nothing", 0), 1);
  MSystem::SEnvironmentInterface::m_pDefault = saved;
  MGLImageDecoderManager::Finalize();
  MGLImageEncoderManager::Finalize();
}

// --- PNG -----------------------------------------------------------------------

// Pillow's PNG files of every colour type and bit depth, with and without
// transparency chunks, read as Pillow reads them (16-bit grey as its top
// byte).
TEST(HostilePng, ColourTypesDepthsAndTransparency) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
from PIL import Image
W, H = 7, 3
def ramp(n):
    return [(x * 37 + y * 11) % n for y in range(H) for x in range(W)]
names = []
for bits in (1, 2, 4, 8):
    n = 1 << bits
    im = Image.new('P', (W, H))
    im.putpalette([v for i in range(n) for v in ((i * 53) % 256, 255 - (i * 29) % 256, (i * 7) % 256)])
    im.putdata(ramp(n))
    for trns in (None, bytes([0]), bytes([255, 1, 128, 254][:n]), bytes((i * 17) % 256 for i in range(n))):
        name = 'p%d_%d.png' % (bits, len(trns) if trns else 0)
        im.save(name, bits=bits, **({'transparency': trns} if trns else {}))
        names.append(name)
la = Image.new('LA', (W, H)); la.putdata([(v, (v * 3) % 256) for v in ramp(256)]); la.save('la.png'); names.append('la.png')
l = Image.new('L', (W, H)); l.putdata(ramp(256)); l.save('lt.png', transparency=ramp(256)[3]); names.append('lt.png')
rgb = Image.new('RGB', (W, H)); rgb.putdata([(v, 255 - v, v // 2) for v in ramp(256)])
rgb.save('rgbt.png', transparency=(ramp(256)[4], 255 - ramp(256)[4], ramp(256)[4] // 2)); names.append('rgbt.png')
rgba = Image.new('RGBA', (W, H)); rgba.putdata([(v, 255 - v, v // 2, (v * 5) % 256) for v in ramp(256)])
rgba.save('rgba.png'); names.append('rgba.png')
i16 = Image.new('I;16', (W, H)); i16.putdata([v * 257 for v in ramp(256)]); i16.save('i16.png'); names.append('i16.png')
for name in names:
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
# Pillow clips 16-bit levels into 8 bits; their top byte is the level.
open('i16.png.rgba', 'wb').write(bytes(c for v in ramp(256) for c in (v, v, v, 255)))
open('names', 'w').write(' '.join(names))
)");
  std::string list = ReadFile(dir.Path() + "/names");
  ASSERT_FALSE(list.empty());
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    start = end + 1;
    SCOPED_TRACE(name);
    MGLImage image;
    MemoryFile file(ReadFile(dir.Path() + "/" + name));
    ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
    MGLImageInfo info;
    ASSERT_EQ(image.GetImageInfo(&info), 0);
    const Blob ours = StraightRGBA(image), theirs = ReadFile(dir.Path() + "/" + name + ".rgba");
    // Grey pictures without alpha are the engine's grey, whose levels are
    // alpha too.
    const bool grey = (info.format & formatTypeMask) == formatGray;
    EXPECT_EQ(MaxDifference(ours, theirs, !grey), 0) << Hex(ours) << " against " << Hex(theirs);
  }
}

// --- TGA -----------------------------------------------------------------------

// Hand-made TGA files of every depth under attribute bits 0, 1 and 8,
// stored bottom-up and top-down, raw and run-length, and colour-mapped
// ones with 15-, 16-, 24- and 32-bit entries. Colours and row order as
// Pillow reads them (15-bit entries as ImageMagick reads them); alpha as ImageMagick reads it: bit 15 of 16-bit pixels
// only under attribute bits, the fourth byte of 32-bit pixels straight,
// 15- and 16-bit map entries opaque (Pillow and ImageMagick alike). The
// pixels of colour-mapped pictures are opaque whatever their entries hold:
// the picture's record is formatRGB with a palette (ImageMagick would take
// 32-bit entries' alpha). ImageMagick itself turns bottom-up files of this
// kind upside down, and Pillow drops alpha of 16-bit pixels and cannot read
// 32-bit maps, so neither is the whole oracle.
TEST(HostileTga, DepthsAttributeBitsAndOrders) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
import struct
from PIL import Image
def tga(name, kind, depth, attr, w, h, pix, alpha, cmap=b'', entries=0, cmbits=0):
    hdr = struct.pack('<BBBHHBHHHHBB', 0, 1 if entries else 0, kind, 0, entries, cmbits, 0, 0, w, h, depth, attr)
    open(name + '.tga', 'wb').write(hdr + cmap + pix)
    rows = [alpha[y * w:(y + 1) * w] for y in range(h)]
    if not attr & 0x20:
        rows.reverse()
    a = [v for r in rows for v in r]
    if entries and cmbits == 32:
        rgb = [tuple(cmap[4 * i + k] for k in (2, 1, 0)) for i in pix]
    elif entries and cmbits == 15:  # Pillow reads these as grey; ImageMagick as 5-5-5 colours
        w5 = lambda v: (v << 3) | (v >> 2)
        rgb = [tuple(w5(struct.unpack('<H', cmap[2 * i:2 * i + 2])[0] >> s & 31) for s in (10, 5, 0)) for i in pix]
    else:
        rgb = list(Image.open(name + '.tga').convert('RGB').getdata())
    open(name + '.rgba', 'wb').write(bytes(v for c, t in zip(rgb, a) for v in (*c, t)))
def rle(pix, b):  # the first pixel as a run of two, then the rest raw
    return bytes([0x81]) + pix[:b] + bytes([len(pix) // b - 3]) + pix[2 * b:]
v16 = [0x7C00, 0x83E0, 0x001F, 0xFFFF, 0x0000, 0x8000]
px = {16: b''.join(struct.pack('<H', v) for v in v16), 24: bytes(range(10, 28)),
      32: bytes([10, 20, 30, 0, 40, 50, 60, 1, 70, 80, 90, 128, 100, 110, 120, 254, 130, 140, 150, 255, 1, 2, 3, 77])}
for depth in (16, 24, 32):
    for attr in (0, 1, 8):
        alpha = {16: [255 if not attr or v & 0x8000 else 0 for v in v16], 24: [255] * 6, 32: list(px[32][3::4])}[depth]
        for top in (0, 0x20):
            tga('t%d_%d_%d' % (depth, attr, top), 2, depth, attr | top, 3, 2, px[depth], alpha)
            b = depth // 8
            first = px[depth][:b] * 2 + px[depth][2 * b:]
            tga('r%d_%d_%d' % (depth, attr, top), 10, depth, attr | top, 3, 2, rle(first, b), alpha[:1] * 2 + alpha[2:])
cm16 = b''.join(struct.pack('<H', v) for v in [0x7C00, 0x03E0, 0x801F])
tga('m16', 1, 8, 0x20, 3, 1, bytes([0, 1, 2]), [255] * 3, cm16, 3, 16)
tga('m15', 1, 8, 0x20, 3, 1, bytes([0, 1, 2]), [255] * 3, cm16, 3, 15)
tga('m24', 1, 8, 0x20, 3, 1, bytes([2, 1, 0]), [255] * 3, bytes(range(1, 10)), 3, 24)
tga('m32', 1, 8, 0x28, 3, 1, bytes([0, 1, 2]), [255] * 3, bytes([1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255]), 3, 32)
)");
  std::vector<std::string> names = {"m16", "m15", "m24", "m32"};
  for (const char* kind : {"t", "r"})
    for (int depth : {16, 24, 32})
      for (int attr : {0, 1, 8})
        for (int top : {0, 0x20})
          names.push_back(kind + std::to_string(depth) + "_" + std::to_string(attr) + "_" + std::to_string(top));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path() + "/" + name;
    MGLImage image;
    MemoryFile file(ReadFile(path + ".tga"));
    ASSERT_EQ(MGLTGAImageDecoder().DecodeImage(&image, &file, 0), 0);
    const Blob ours = StraightRGBA(image), theirs = ReadFile(path + ".rgba");
    EXPECT_EQ(MaxDifference(ours, theirs), 0) << Hex(ours) << " against " << Hex(theirs);

    // Cut short anywhere: raw pixels missing fail; run-length packets
    // missing leave their pixels zero (opaque black where the picture has
    // no alpha: 16 bits without attribute bits), the rest as decoded whole.
    const Blob whole = ReadFile(path + ".tga");
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      MGLImage part;
      MemoryFile file(whole.substr(0, cut));
      const int32_t result = MGLTGAImageDecoder().DecodeImage(&part, &file, 0);
      if (name[0] != 'r') {
        EXPECT_EQ(result, 1) << "cut at " << cut;
        continue;
      }
      if (result != 0) continue;
      const Blob got = StraightRGBA(part);
      ASSERT_EQ(got.size(), ours.size()) << "cut at " << cut;
      MGLImageInfo partInfo;
      ASSERT_EQ(part.GetImageInfo(&partInfo), 0);
      const bool alpha = (partInfo.format & formatFlagAlpha) != 0 && name.rfind("r16_0_", 0) != 0;
      for (size_t p = 0; p < got.size(); p += 4)
        if (got.substr(p, 4) != ours.substr(p, 4)) {
          EXPECT_EQ(Hex(got.substr(p, 4)), alpha ? "00000000" : "000000ff") << "cut at " << cut << ", pixel " << p / 4;
        }
    }
  }
}

// --- GIF -----------------------------------------------------------------------

// Hand-made GIF files whose screens and tables lie, with a compositor
// written here as the oracle: the screen starts clear when the first frame
// has a transparent index, else in the background colour; disposal 2
// clears a frame's rectangle the same way by its own transparent index,
// disposal 3 (on the first frame too) puts back what was there before;
// indices past a table are black; a screen of no width or height is as
// large as the frames reach. ImageMagick composes these so too; Pillow
// differs (it grows the screen to frames outside it, keeps the first frame
// for disposal 3 and greys indices past a table).
TEST(HostileGif, ScreensTablesAndDisposals) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
import struct
from PIL import Image
def blocks(data):
    return b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b'\0'
def pixels(indices, bits=2):  # clear code before each index, min code size = bits
    clear = 1 << bits; size = bits + 1
    acc = n = 0
    out = bytearray()
    for c in [x for i in indices for x in (clear, i)] + [clear + 1]:
        acc |= c << n
        n += size
        while n >= 8:
            out.append(acc & 255); acc >>= 8; n -= 8
    return bytes([bits]) + blocks(bytes(out + (bytes([acc]) if n else b'')))
def control(disposal, clear=None):
    return b'\x21\xf9\x04' + bytes([disposal << 2 | (clear is not None), 0, 0, clear or 0, 0])
def table_bytes(table):
    k = max(1, (len(table) - 1).bit_length())
    return k - 1, bytes(v for c in table for v in c).ljust(3 << k, b'\0')
def frame(l, t, w, h, indices, table=None, bits=2):
    flags, colours = 0, b''
    if table:
        k, colours = table_bytes(table)
        flags = 0x80 | k
    return b'\x2c' + struct.pack('<4HB', l, t, w, h, flags) + colours + pixels(indices, bits)
def gif(w, h, body, table=((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)), bg=0):
    k, colours = table_bytes(table)
    return b'GIF89a' + struct.pack('<2H3B', w, h, 0x80 | k, bg, 0) + colours + body + b'\x3b'
T2 = [(10, 20, 30), (40, 50, 60)]
T256 = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
def compose(w, h, frames, global_table, bg):
    # frames: (left, top, width, height, indices, table, disposal, transparent)
    def colour(table, k):
        return (*table[k], 255) if k < len(table) else (0, 0, 0, 255)
    def clear(t):
        return (0, 0, 0, 0) if t is not None else colour(global_table, bg)
    canvas = [clear(frames[0][7])] * (w * h)
    out = b''
    for l, t, fw, fh, idx, table, disposal, tr in frames:
        before = list(canvas)
        table = table or global_table
        for y in range(fh):
            for x in range(fw):
                k = idx[y * fw + x]
                if 0 <= l + x < w and 0 <= t + y < h and k != tr:
                    canvas[(t + y) * w + l + x] = colour(table, k)
        out += bytes(v for p in canvas for v in p)
        if disposal == 2:
            for y in range(t, min(t + fh, h)):
                for x in range(l, min(l + fw, w)):
                    canvas[y * w + x] = clear(tr)
        elif disposal == 3:
            canvas = before
    return out
G = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
cases = {
    'zero': (1, 1, [(0, 0, 1, 1, [1], None, 0, None)]),
    'zerowide': (2, 3, [(0, 0, 2, 2, [1, 2, 3, 0], None, 0, None), (1, 2, 1, 1, [2], None, 0, None)]),
    'outside': (4, 3, [(10, 10, 2, 2, [1, 2, 3, 0], None, 0, None), (0, 0, 1, 1, [2], None, 0, None)]),
    'tables': (4, 3, [(0, 0, 4, 3, [0, 1, 2, 3] * 3, None, 0, None), (1, 1, 2, 1, [0, 1], T2, 0, None),
                      (0, 0, 3, 1, [0, 128, 255], T256, 0, None)]),
    'beyond': (3, 1, [(0, 0, 3, 1, [0, 1, 3], T2, 1, 7), (0, 0, 1, 1, [5], T2, 1, 5)]),
    'beyondone': (3, 2, [(0, 0, 2, 1, [0, 1], T2, 1, 3)]),
    'beyondglobal': (3, 2, [(1, 1, 2, 1, [1, 0], None, 0, 6), (0, 0, 1, 1, [2], None, 2, 6)]),
    'first2': (3, 2, [(1, 0, 2, 2, [0, 1, 2, 3], None, 2, None), (0, 0, 1, 1, [3], None, 0, None)]),
    'first3': (3, 2, [(1, 0, 2, 2, [0, 1, 2, 3], None, 3, None), (0, 0, 1, 1, [3], None, 0, None)]),
    'first2t': (3, 2, [(1, 0, 2, 2, [0, 1, 2, 3], None, 2, 3), (0, 0, 1, 1, [2], None, 0, None)]),
    'many': (5, 4, [(i % 5, i % 4, 1, 1, [i % 4], T2 if i % 7 == 0 else None, i % 4, 3 if i % 5 == 0 else None)
                    for i in range(300)]),
}
screens = {'zero': (0, 0), 'zerowide': (0, 3)}
for name, (w, h, frames) in cases.items():
    sw, sh = screens.get(name, (w, h))
    body = b''.join((control(d, tr) if d or tr is not None else b'') +
                    frame(l, t, fw, fh, idx, table, 8 if table is T256 else 3 if max(idx) > 3 else 2)
                    for l, t, fw, fh, idx, table, d, tr in frames)
    open(name + '.gif', 'wb').write(gif(sw, sh, body))
    open(name + '.rgba', 'wb').write(compose(w, h, frames, G, 0))
open('huge.gif', 'wb').write(gif(65535, 65535, frame(0, 0, 1, 1, [1])))
)");
  struct Case {
    const char* name;
    int32_t width, height;
    uint32_t frames;
  } cases[] = {{"zero", 1, 1, 1},   {"zerowide", 2, 3, 2}, {"outside", 4, 3, 2},
               {"tables", 4, 3, 3}, {"beyond", 3, 1, 2},
               {"beyondone", 3, 2, 1}, {"beyondglobal", 3, 2, 2},   {"first2", 3, 2, 2},
               {"first3", 3, 2, 2}, {"first2t", 3, 2, 2},  {"many", 5, 4, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path() + "/" + c.name;
    MGLImage image;
    MemoryFile file(ReadFile(path + ".gif"));
    ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
    ASSERT_EQ(image.GetFrameCount(), c.frames);
    MGLImageInfo info;
    ASSERT_EQ(image.GetImageInfo(&info), 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    const Blob expected = ReadFile(path + ".rgba");
    const size_t frameBytes = size_t(c.width) * size_t(c.height) * 4;
    ASSERT_EQ(expected.size(), frameBytes * c.frames);
    for (uint32_t f = 0; f < c.frames; ++f) {
      const Blob ours = StraightRGBA(image, f), theirs = expected.substr(frameBytes * f, frameBytes);
      ASSERT_EQ(DifferentPixels(ours, theirs), 0u) << "frame " << f << ": " << Hex(ours) << " against " << Hex(theirs);
    }
  }
  // A screen past the limits fails, however small its frame.
  MGLImage image;
  MemoryFile file(ReadFile(dir.Path() + "/huge.gif"));
  EXPECT_NE(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
}

// --- AVI -----------------------------------------------------------------------

// Empty video chunks (dropped frames) reached by seeking: a dropped frame
// shows the last picture before it, however it was reached; a movie whose
// chunks are all empty has no picture to show and says so.
TEST(HostileAvi, DroppedFramesReachedBySeeking) {
  struct Case {
    const char* name;
    uint32_t keyEvery;
    bool index;
    uint32_t segments;
    std::vector<uint32_t> dropped;
    std::vector<uint32_t> seeks;  // frames sought, each then read
  } cases[] = {
      {"every frame a key", 1, true, 1, {2, 3}, {3, 2, 5, 0, 3}},
      {"without index", 1, false, 1, {2, 3}, {2, 3, 1, 3}},
      {"a dropped key frame", 3, true, 1, {3, 4}, {4, 5, 3, 7}},
      {"runs at the start", 1, true, 1, {1, 2, 3, 4}, {4, 2, 6}},
      {"across segments", 1, true, 2, {4, 5}, {5, 4, 6, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie;
    movie.frames = 8;
    movie.keyEvery = c.keyEvery;
    movie.index = c.index;
    movie.segments = c.segments;
    movie.dropped = c.dropped;
    test_support::MemoryFile file(movie.Build());
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    FrameImage image;
    ASSERT_EQ(image.CreateImage(movie.width, movie.height, formatRGB, 24, 0), 0);
    auto shown = [&](uint32_t f) {
      while (std::find(c.dropped.begin(), c.dropped.end(), f) != c.dropped.end()) --f;
      return f;
    };
    for (uint32_t target : c.seeks) {
      SCOPED_TRACE(target);
      ASSERT_EQ(reader.SeekFrame(target), 0);
      MGLImageInfo info;
      void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
      std::memset(pixels, 0x55, size_t(info.pitchLine) * size_t(info.height));
      const int32_t read = reader.ReadFrame(info, pixels);
      image.UnlockBuffer(MGLImageObject::lockWrite);
      ASSERT_EQ(read, 0);
      EXPECT_EQ(reader.GetCurrentFrame(), target + 1);
      EXPECT_EQ(image.Pixel(0, 3, 2)[0], Movie::Sample(shown(target), 3, 2, 0));
      EXPECT_EQ(image.Pixel(0, 3, 2)[2], Movie::Sample(shown(target), 3, 2, 2));
    }
  }

  Movie empty;
  empty.frames = 4;
  empty.dropped = {0, 1, 2, 3};
  test_support::MemoryFile file(empty.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  FrameImage image;
  ASSERT_EQ(image.CreateImage(empty.width, empty.height, formatRGB, 24, 0), 0);
  MGLImageInfo info;
  void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
  EXPECT_NE(reader.ReadFrame(info, pixels), 0);
  EXPECT_EQ(reader.SeekFrame(2), 0);
  EXPECT_NE(reader.ReadFrame(info, pixels), 0);
  image.UnlockBuffer(MGLImageObject::lockWrite);
  FrameImage decoded;
  test_support::MemoryFile again(empty.Build());
  EXPECT_NE(MGLAVIImageDecoder().DecodeImage(&decoded, &again, 0), 0);
}

// Movies ffmpeg writes with a dropped frame, stored rows and MJPEG: the
// dropped frame sought directly shows what reading through shows.
TEST(HostileAvi, SeekingToAFrameFfmpegDropped) {
  RequireFfmpeg();
  TempDir dir;
  for (const std::string codec : {"rawvideo", "mjpeg"}) {
    SCOPED_TRACE(codec);
    const std::string avi = dir.Path() + "/" + codec + ".avi";
    RunPeer("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 6 -vf \"select='not(eq(n\\,2)+eq(n\\,3))'\" "
            "-vsync passthrough -c:v " + codec + " -pix_fmt " + (codec == "mjpeg" ? "yuvj444p" : "bgr24") + " " + avi);
    const Blob data = ReadFile(avi);
    auto readAt = [&](MGLWindowsAVIReader& reader, int64_t seek, Blob* out) {
      if (seek >= 0) { ASSERT_EQ(reader.SeekFrame(uint64_t(seek)), 0); }
      MGLImage image;
      ASSERT_EQ(image.CreateImage(32, 24, formatRGB, 32, 0), 0);
      MGLImageInfo info;
      void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
      const int32_t read = reader.ReadFrame(info, pixels);
      image.UnlockBuffer(MGLImageObject::lockWrite);
      ASSERT_EQ(read, 0);
      *out = StraightRGBA(image);
    };
    std::vector<Blob> through(7);
    {
      MemoryFile file(data);
      MGLWindowsAVIReader reader;
      ASSERT_EQ(reader.Open(&file, false), 0);
      for (uint32_t f = 0; f < 7; ++f) readAt(reader, -1, &through[f]);
    }
    EXPECT_TRUE(through[2] == through[1] && through[3] == through[1]);
    EXPECT_FALSE(through[4] == through[1]);
    MemoryFile file(data);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    for (uint32_t f : {3u, 2u, 5u, 3u, 0u, 4u, 2u}) {
      Blob sought;
      readAt(reader, f, &sought);
      EXPECT_TRUE(sought == through[f]) << "frame " << f;
    }
  }
}

// --- PSD -----------------------------------------------------------------------

class HostilePsd : public HeapBalancedTest {};

// Files ImageMagick writes (grey layers, grey with alpha, colour layers
// with alpha), their layer count overwritten with 0, negative, huge and
// too large values, and cut short everywhere: each open, layer and merged
// picture either reads or says it failed, within what the file holds.
TEST_F(HostilePsd, LyingLayerCountsAndMissingChannels) {
  RequireMagick();
  TempDir dir;
  const std::string d = dir.Path() + "/";
  RunPeer("convert -size 4x3 gradient:gray10-gray90 \\( -size 4x3 gradient:gray80-gray20 \\) "
          "\\( -size 4x3 gradient:gray30-gray60 \\) -colorspace Gray -depth 8 " + d + "grey.psd");
  RunPeer("convert -size 4x3 gradient:gray10-gray90 \\( -size 4x3 gradient:gray80-gray20 \\) -colorspace Gray "
          "-alpha set -channel A -evaluate set 60% +channel -depth 8 " + d + "greya.psd");
  RunPeer("convert -size 5x3 xc:'rgba(250,240,230,0.8)' \\( -size 5x3 xc:'rgba(10,20,30,0.3)' \\) "
          "\\( -size 2x2 xc:red \\) -depth 8 " + d + "rgba.psd");
  for (const char* name : {"grey", "greya", "rgba"}) {
    SCOPED_TRACE(name);
    const Blob original = ReadFile(d + name + ".psd");
    ASSERT_GT(original.size(), 40u);
    auto be32 = [&](size_t at) {
      return uint32_t(uint8_t(original[at])) << 24 | uint32_t(uint8_t(original[at + 1])) << 16 |
             uint32_t(uint8_t(original[at + 2])) << 8 | uint8_t(original[at + 3]);
    };
    // Header, colour mode data, image resources, then the layer section's
    // two lengths and the count.
    size_t at = 26;
    at += 4 + be32(at);
    at += 4 + be32(at);
    const size_t count = at + 8;
    ASSERT_LT(count + 2, original.size());
    std::vector<Blob> files;
    for (int v : {0, 1, 2, 3, -1, -2, -3, 255, 32767, -32768}) {
      Blob b = original;
      b[count] = char(uint16_t(v) >> 8);
      b[count + 1] = char(uint16_t(v) & 255);
      files.push_back(b);
    }
    for (size_t cut = 0; cut < original.size(); cut += 1 + cut / 8) files.push_back(original.substr(0, cut));
    for (const Blob& data : files) {
      MemoryFile file(data);
      PSD::FileReader reader;
      if (reader.Open(&file) == 0) {
        EXPECT_LE(reader.GetLayerCount(), 32768u);
        for (uint32_t i = 0; i <= reader.GetLayerCount(); ++i) {
          MGLImage layer;
          const int32_t read = reader.ReadLayerImage(&layer, i == reader.GetLayerCount() ? 0xFFFFFFFF : i);
          EXPECT_TRUE(read == 0 || read == 1);
          if (read == 0) {
            MGLImageInfo info;
            EXPECT_EQ(layer.GetImageInfo(&info), 0);
          }
        }
      }
      MGLImage image;
      MemoryFile again(data);
      if (MGLPSDImageDecoder().DecodeImage(&image, &again, 0) == 0) { EXPECT_GT(image.GetFrameCount(), 0u); }
    }
  }
}

}  // namespace
