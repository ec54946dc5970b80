// Files other programs make and read: pictures and movies made by Pillow,
// ImageMagick and ffmpeg in the test are decoded by the engine and compared
// with those programs' own decoding, and files the engine writes are read
// back by Pillow. Pixels are compared as the engine sees them: converted by
// its own pixel conversion into straight red, green, blue, alpha.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/mgl_avi_image_decoder.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_composition.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/mgl_psd_image_decoder.h"
#include "common/mirelgl/mgl_tga_decoder.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "kolmo/psd_file_reader.h"
#include "peer_files_support.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"


namespace mgl_peer_files_test {
using namespace MirelGL;
using codec_test::MemoryFile;

using namespace peer_files;

// --- decoding ------------------------------------------------------------

// Pillow writes later frames as the rectangle that changed, each with its
// own colour table that orders the colours differently: the pixels outside
// that rectangle keep the colours of the frame that drew them.
TEST(PeerFiles, GifFramesWithLocalColourTables) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
from PIL import Image
import random
rng = random.Random(5)
W, H = 40, 30
colors = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(24)]
px = [colors[rng.randrange(16)] for _ in range(W * H)]
frames = []
for f in range(4):
    if f:
        x0, y0 = rng.randrange(W // 2), rng.randrange(H // 2)
        for y in range(y0, y0 + 8):
            for x in range(x0, x0 + 10):
                px[y * W + x] = colors[rng.randrange(24)]
    order = list(range(24))
    rng.shuffle(order)
    index = {colors[i]: k for k, i in enumerate(order)}
    im = Image.new('P', (W, H))
    im.putpalette([c for i in order for c in colors[i]])
    im.putdata([index[c] for c in px])
    frames.append(im)
frames[0].save('lct.gif', save_all=True, append_images=frames[1:], duration=50, loop=0)
g = Image.open('lct.gif')
with open('lct.rgba', 'wb') as out:
    for i in range(g.n_frames):
        g.seek(i)
        out.write(g.convert('RGBA').tobytes())
)");
  const Blob expected = ReadFile(dir.Path() + "/lct.rgba");
  ASSERT_EQ(expected.size(), 4u * 40 * 30 * 4);
  MGLImage image;
  MemoryFile file(ReadFile(dir.Path() + "/lct.gif"));
  ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 4u);
  const size_t frameBytes = expected.size() / 4;
  for (uint32_t f = 0; f < 4; ++f) {
    const Blob ours = StraightRGBA(image, f);
    EXPECT_EQ(DifferentPixels(ours, expected.substr(frameBytes * f, frameBytes)), 0u) << "frame " << f;
  }
}

// A hand-made file: a frame far outside the screen, 1-pixel frames with
// their own small tables, a transparent index and a disposal. Pillow and
// the engine agree on every frame up to the disposal; there the engine
// clears the rectangle (as it always did for a frame with a transparent
// index), where Pillow paints that frame's entry 0.
TEST(PeerFiles, GifSmallFramesOutsideAndOnTheEdge) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
import struct
from PIL import Image
def blocks(data):
    return b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b'\0'
def pixels(indices):  # 3-bit codes, a clear code before each index
    acc = n = 0
    out = bytearray()
    for c in [x for i in indices for x in (4, i)] + [5]:
        acc |= c << n
        n += 3
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    return b'\2' + blocks(bytes(out + (bytes([acc]) if n else b'')))
def control(disposal, clear=None):
    return b'\x21\xf9\x04' + bytes([disposal << 2 | (clear is not None), 0, 0, clear or 0, 0])
def frame(l, t, w, h, indices, table=None):
    flags, colours = 0, b''
    if table:
        flags = 0x81 if len(table) <= 4 else 0x82
        colours = bytes(v for c in table for v in c).ljust(3 << ((flags & 7) + 1), b'\0')
    return b'\x2c' + struct.pack('<4HB', l, t, w, h, flags) + colours + pixels(indices)
gif = b'GIF89a' + struct.pack('<2H3B', 4, 3, 0x81, 0, 0) + bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
gif += control(1) + frame(0, 0, 4, 3, [0, 1, 2, 3] * 3)
gif += control(1) + frame(100, 100, 1, 1, [1], [(9, 9, 9), (7, 7, 7)])
gif += control(1, 2) + frame(3, 2, 1, 1, [3], [(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12)])
gif += control(2, 0) + frame(1, 1, 2, 1, [0, 1], [(50, 60, 70), (80, 90, 100)])
gif += control(0) + frame(0, 0, 1, 1, [3]) + b'\x3b'
open('edge.gif', 'wb').write(gif)
g = Image.open('edge.gif')
with open('edge.rgba', 'wb') as out:
    for i in range(g.n_frames):
        g.seek(i)
        out.write(g.convert('RGBA').tobytes())
)");
  const Blob expected = ReadFile(dir.Path() + "/edge.rgba");
  const size_t frameBytes = 4 * 3 * 4;
  ASSERT_EQ(expected.size(), 5 * frameBytes);
  MGLImage image;
  MemoryFile file(ReadFile(dir.Path() + "/edge.gif"));
  ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 5u);
  for (uint32_t f = 0; f < 4; ++f)
    EXPECT_EQ(DifferentPixels(StraightRGBA(image, f), expected.substr(frameBytes * f, frameBytes)), 0u) << f;
  Blob last = expected.substr(4 * frameBytes);
  for (size_t at : {5 * 4, 6 * 4}) last.replace(at, 4, Blob(4, '\0'));
  EXPECT_EQ(DifferentPixels(StraightRGBA(image, 4), last), 0u);
}

// A 32-bit TGA holds straight alpha: the engine's conversion must give the
// file's colours back, not divide them by alpha once more.
TEST(PeerFiles, TgaThirtyTwoBitsAreStraight) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
from PIL import Image
import random
rng = random.Random(7)
im = Image.new('RGBA', (9, 5))
im.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.choice([0, 1, 43, 128, 200, 255]))
            for _ in range(45)])
im.putpixel((0, 0), (169, 0, 0, 43))
for name, options in (('raw.tga', {}), ('rle.tga', {'compression': 'tga_rle'})):
    im.save(name, **options)
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)");
  for (const char* name : {"raw.tga", "rle.tga"}) {
    SCOPED_TRACE(name);
    MGLImage image;
    MemoryFile file(ReadFile(dir.Path() + "/" + name));
    ASSERT_EQ(MGLTGAImageDecoder().DecodeImage(&image, &file, 0), 0);
    const Blob expected = ReadFile(dir.Path() + "/" + name + ".rgba");
    EXPECT_EQ(MaxDifference(StraightRGBA(image), expected), 0);
    EXPECT_EQ(StraightRGBA(image).substr(0, 4), Blob("\xA9\x00\x00\x2B", 4));
  }
}

// ffmpeg writes 16-bit TGA files without attribute bits: bit 15 is no
// alpha, and the picture is opaque as ffmpeg, Pillow and ImageMagick read it.
TEST(PeerFiles, TgaSixteenBitsWithoutAttributeBitsAreOpaque) {
  RequireFfmpeg();
  TempDir dir;
  const std::string tga = dir.Path() + "/rgb555.tga", raw = dir.Path() + "/rgb555.rgba";
  RunPeer("ffmpeg -v error -y -f lavfi -i testsrc=size=16x8 -frames:v 1 -pix_fmt rgb555le " + tga);
  RunPeer("ffmpeg -v error -y -i " + tga + " -f rawvideo -pix_fmt rgba " + raw);
  const Blob data = ReadFile(tga);
  ASSERT_GT(data.size(), 18u);
  ASSERT_EQ(data[17] & 0x0F, 0) << "the file has attribute bits";
  MGLImage image;
  MemoryFile file(data);
  ASSERT_EQ(MGLTGAImageDecoder().DecodeImage(&image, &file, 0), 0);
  const Blob ours = StraightRGBA(image), expected = ReadFile(raw);
  ASSERT_EQ(ours.size(), expected.size());
  // Five-bit channels are widened differently: compare their stored bits.
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(uint8_t(ours[i]), 255) << "pixel " << i / 4;
    } else {
      ASSERT_EQ(uint8_t(ours[i]) >> 3, uint8_t(expected[i]) >> 3) << "byte " << i;
    }
  }
}

// Palette entries with partial alpha are straight (PNG stores them so).
TEST(PeerFiles, PngPaletteAlphaIsStraight) {
  RequirePillow();
  TempDir dir;
  Pillow(dir, R"(
from PIL import Image
im = Image.new('P', (16, 2))
im.putpalette([v for i in range(16) for v in (255 - 9 * i, 16 * i, 156, )])
im.putdata(list(range(16)) * 2)
im.info['transparency'] = bytes([255, 0, 20, 43, 128, 200, 250, 254, 1, 2, 77, 99, 160, 180, 230, 240])
im.save('pal.png', transparency=im.info['transparency'])
open('pal.rgba', 'wb').write(Image.open('pal.png').convert('RGBA').tobytes())
)");
  MGLImage image;
  MemoryFile file(ReadFile(dir.Path() + "/pal.png"));
  ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &file, 0), 0);
  EXPECT_EQ(MaxDifference(StraightRGBA(image), ReadFile(dir.Path() + "/pal.rgba")), 0);
}

// ImageMagick writes a grey layer as one grey channel: an opaque picture.
TEST(PeerFiles, PsdGreyLayersAreOpaque) {
  RequireMagick();
  TempDir dir;
  const std::string psd = dir.Path() + "/grey.psd";
  // The first picture is the merged one, the others become layers.
  RunPeer("convert -size 6x4 gradient:gray10-gray90 \\( -size 6x4 gradient:gray80-gray20 \\) "
          "\\( -size 6x4 gradient:gray30-gray60 \\) -colorspace Gray -depth 8 " + psd);
  MGLImage image;
  MemoryFile file(ReadFile(psd));
  ASSERT_EQ(MGLPSDImageDecoder().DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 2u);
  for (uint32_t layer = 0; layer < 2; ++layer) {
    const std::string raw = dir.Path() + "/layer.rgba";
    RunPeer("convert '" + psd + "[" + std::to_string(layer + 1) + "]' -depth 8 RGBA:" + raw);
    EXPECT_EQ(MaxDifference(StraightRGBA(image, layer), ReadFile(raw)), 0) << "layer " << layer;
  }
}

// The merged picture's alpha: ImageMagick marks it as the picture's
// transparency (a negative layer count) and reads its colours as matted
// on white.
TEST(PeerFiles, PsdMergedPictureAsImageMagickReadsIt) {
  RequireMagick();
  TempDir dir;
  const std::string psd = dir.Path() + "/merged.psd", raw = dir.Path() + "/merged.rgba";
  RunPeer("convert -size 5x3 xc:'rgba(250,240,230,0.8)' -fill 'rgba(200,255,120,0.5)' -draw 'point 1,1' "
          "-fill 'rgba(90,60,30,1)' -draw 'point 2,2' -depth 8 " + psd);
  RunPeer("convert '" + psd + "[0]' -depth 8 RGBA:" + raw);
  MemoryFile file(ReadFile(psd));
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&file), 0);
  MGLImage image;
  ASSERT_EQ(reader.ReadMergedImage(&image), 0);
  MGLImageInfo info;
  ASSERT_EQ(image.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha);
  // ImageMagick rounds the white's removal differently.
  EXPECT_LE(MaxDifference(StraightRGBA(image), ReadFile(raw)), 1);
}

// ffmpeg fills a gap in the frame times with an empty video chunk (a
// dropped frame); its fps filter holds each picture until the next one's
// time, as a player shows the movie: the dropped frame shows the picture
// before it.
TEST(PeerFiles, AviDroppedFrameRepeatsThePicture) {
  RequireFfmpeg();
  TempDir dir;
  // Stored rows are compared exactly; MJPEG frames near ffmpeg's decoding.
  for (const std::string codec : {"rawvideo", "mjpeg"}) {
    SCOPED_TRACE(codec);
    const std::string avi = dir.Path() + "/" + codec + ".avi", raw = dir.Path() + "/" + codec + ".bgr";
    RunPeer("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 5 -vf \"select='not(eq(n\\,2))'\" "
            "-vsync passthrough -c:v " + codec + " -pix_fmt " + (codec == "mjpeg" ? "yuvj444p" : "bgr24") + " " + avi);
    RunPeer("ffmpeg -v error -y -i " + avi + " -vf fps=10 -f rawvideo -pix_fmt bgr24 " + raw);
    const Blob expected = ReadFile(raw);
    const size_t frameBytes = 32 * 24 * 3;
    ASSERT_EQ(expected.size(), 6 * frameBytes) << "ffmpeg shows six frames";
    MGLImage image;
    MemoryFile file(ReadFile(avi));
    ASSERT_EQ(MGLAVIImageDecoder().DecodeImage(&image, &file, 0), 0);
    ASSERT_EQ(image.GetFrameCount(), 6u);
    std::vector<Blob> frames;
    for (uint32_t f = 0; f < 6; ++f) {
      const Blob rgba = StraightRGBA(image, f);
      Blob bgr;
      for (size_t i = 0; i < rgba.size(); i += 4) bgr += {rgba[i + 2], rgba[i + 1], rgba[i]};
      const Blob theirs = expected.substr(frameBytes * f, frameBytes);
      if (codec == "rawvideo") {
        EXPECT_TRUE(bgr == theirs) << "frame " << f;
      } else {
        uint64_t error = 0;
        for (size_t i = 0; i < bgr.size() && i < theirs.size(); ++i)
          error += uint64_t(std::abs(int(uint8_t(bgr[i])) - int(uint8_t(theirs[i]))));
        EXPECT_LT(double(error) / double(frameBytes), 4.0) << "frame " << f;
      }
      frames.push_back(bgr);
    }
    EXPECT_TRUE(frames[2] == frames[1]);
    EXPECT_FALSE(frames[3] == frames[1]);
  }
}

// --- encoding --------------------------------------------------------------

// An image of one frame in the format and depth, its colours smooth ramps
// (which JPEG keeps close); colours multiplied by alpha stay within it, and
// some pixels are fully clear or opaque.
void MakePicture(MGLImage& image, uint32_t format, uint32_t depth, int32_t width, int32_t height) {
  ASSERT_EQ(image.CreateImage(width, height, format, depth, 0), 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(pixels, nullptr);
  const bool premultiplied = (format & formatFlagAlpha) && !(format & formatFlagNoProductOfAlpha);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = pixels + int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * x;
      uint32_t c[4] = {uint32_t(30 + 5 * x + 9 * y), uint32_t(200 - 4 * x + 3 * y), uint32_t(90 + 6 * x), 255};
      if (depth == 32) c[3] = x == 0 ? 0 : x == 1 ? 255 : uint32_t(20 + 10 * x + y);
      if (premultiplied)
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (c[3] + 1) >> 8;
      if (depth == 16) {
        const uint32_t v = ((c[2] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[0] >> 3);
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      } else {
        for (int32_t k = 0; k < info.pitchPixel; ++k) p[k] = uint8_t(c[k]);
      }
    }
  image.UnlockBuffer(MGLImageObject::lockWrite);
}

struct EncodeCase {
  const char* name;
  uint32_t format;
  uint32_t depth;
};

const EncodeCase kPictures[] = {
    {"16-bit 5-6-5", formatRGB, 16},
    {"32-bit straight", formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha, 32},
    {"32-bit premultiplied", formatARGB, 32},
    {"24-bit", formatRGB, 24},
};

class PeerEncoding : public HeapBalancedTest {};

// Each file the engine writes, as Pillow reads it, against the engine's own
// straight pixels: PNG and TIFF exactly with alpha, BMP exactly without
// (Pillow reads its fourth byte as padding), JPEG near (lossy).
TEST_F(PeerEncoding, PillowReadsWhatTheEngineHad) {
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
  std::vector<std::pair<std::string, Blob>> files;
  for (const EncodeCase& c : kPictures) {
    MGLImage image;
    MakePicture(image, c.format, c.depth, 23, 7);
    for (const Kind& k : kinds) {
      const std::string name = std::string("p") + std::to_string(files.size()) + "." + k.extension;
      MemoryFile file;
      ImageEncodeParam quality{ImageEncodeParam::flagQuality, 0xFF};
      int32_t result;
      if (std::string(k.extension) == "bmp")
        result = MGLWindowsBitmapEncoder().EncodeImage(&file, &image, k.mime, nullptr);
      else
        result = MGLGdiplusImageEncoder().EncodeImage(&file, &image, k.mime, &quality);
      ASSERT_EQ(result, 0) << c.name << " as " << k.extension;
      WriteFile(dir.Path() + "/" + name, file.Data());
      files.emplace_back(name, StraightRGBA(image));
    }
  }
  // One Pillow run reads them all.
  std::string names;
  for (const auto& f : files) names += " " + f.first;
  Pillow(dir, R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)", names);
  size_t i = 0;
  for (const EncodeCase& c : kPictures) {
    for (const Kind& k : kinds) {
      const auto& [name, ours] = files[i++];
      const Blob theirs = ReadFile(dir.Path() + "/" + name + ".rgba");
      SCOPED_TRACE(std::string(c.name) + " as " + k.extension);
      ASSERT_EQ(theirs.size(), ours.size());
      // Without alpha in the file every pixel shows its colour, clear or not.
      Blob opaque = ours;
      for (size_t p = 3; p < opaque.size(); p += 4) opaque[p] = char(255);
      if (std::string(k.extension) == "jpg") {
        uint64_t sum = 0;
        for (size_t p = 0; p < ours.size(); ++p)
          if (p % 4 != 3) sum += uint64_t(std::abs(int(uint8_t(opaque[p])) - int(uint8_t(theirs[p]))));
        EXPECT_LT(double(sum) / double(ours.size() / 4 * 3), 4.0);
      } else if (!k.alpha) {
        // Pillow scales 5-6-5 bit fields by 255 / 31 and 255 / 63.
        EXPECT_LE(MaxDifference(opaque, theirs, false), c.depth == 16 ? 1 : 0);
      } else {
        EXPECT_EQ(MaxDifference(ours, theirs), 0);
      }
    }
  }
}

// A two-layer document the engine writes: its merged picture as Pillow and
// ImageMagick read it is the straight composite of the layers, as
// ImageMagick composes them itself (the colours were stored multiplied by
// alpha, darker in every other reader). ImageMagick takes the transparency
// from the negative layer count; told the colours are not matted on
// white, it reads the stored bytes as Pillow does.
TEST_F(PeerEncoding, PsdMergedPictureIsStraightForPillowAndImageMagick) {
  RequirePillow();
  RequireMagick();
  TempDir dir;
  const std::string psd = dir.Path() + "/doc.psd";
  struct Sheet {
    int32_t x, y, w, h;
    uint32_t argb;
  } sheets[] = {{0, 0, 4, 3, 0x80C87828u}, {2, 1, 4, 3, 0xC01E5AFAu}};
  std::string flatten = "convert -size 6x4 xc:none";
  {
    MGLImageComposition c;
    c.SetCanvas(6, 4, 4);
    int k = 0;
    for (const Sheet& p : sheets) {
      auto* layer = new MGLImageComposition::Layer;
      layer->SetPosition(p.x, p.y);
      ASSERT_EQ(layer->CreateImage(p.w, p.h, formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha, 32, 0), 0);
      layer->FillImage(&p.argb, nullptr);
      c.InsertLayerAt(0, layer, nullptr);  // later layers on top
      char colour[64];
      std::snprintf(colour, sizeof(colour), "rgba(%u,%u,%u,%.6f)", (p.argb >> 16) & 255, (p.argb >> 8) & 255,
                    p.argb & 255, double(p.argb >> 24) / 255.0);
      const std::string png = dir.Path() + "/l" + std::to_string(k++) + ".png";
      RunPeer("convert -size " + std::to_string(p.w) + "x" + std::to_string(p.h) + " xc:'" + colour + "' " + png);
      flatten += " \\( " + png + " -repage +" + std::to_string(p.x) + "+" + std::to_string(p.y) + " \\)";
    }
    MemoryFile file;
    ASSERT_EQ(c.WritePSDFile(&file), 0);
    WriteFile(psd, file.Data());
  }
  RunPeer(flatten + " -background none -flatten -depth 8 RGBA:" + dir.Path() + "/expected.rgba");
  RunPeer("convert -define psd:alpha-unblend=off '" + psd + "[0]' -depth 8 RGBA:" + dir.Path() + "/magick.rgba");
  RunPeer("convert '" + psd + "[0]' -alpha extract -depth 8 GRAY:" + dir.Path() + "/magick.alpha");
  Pillow(dir, R"(
from PIL import Image
image = Image.open('doc.psd')
assert image.mode == 'RGBA', image.mode
open('pillow.rgba', 'wb').write(image.tobytes())
)");
  const Blob expected = ReadFile(dir.Path() + "/expected.rgba"), pillow = ReadFile(dir.Path() + "/pillow.rgba");
  ASSERT_EQ(expected.size(), size_t(6 * 4 * 4));
  // An 8-bit composite multiplied by alpha and divided again is off by a
  // unit or two.
  EXPECT_LE(MaxDifference(pillow, expected), 3);
  EXPECT_EQ(MaxDifference(ReadFile(dir.Path() + "/magick.rgba"), pillow), 0);
  const Blob alpha = ReadFile(dir.Path() + "/magick.alpha");
  ASSERT_EQ(alpha.size(), size_t(6 * 4));
  for (size_t i = 0; i < alpha.size(); ++i) EXPECT_EQ(alpha[i], pillow[4 * i + 3]) << i;

  // The engine reads its file back as Pillow does.
  MemoryFile again(ReadFile(psd));
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&again), 0);
  MGLImage merged;
  ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
  EXPECT_EQ(MaxDifference(StraightRGBA(merged), pillow), 0);
}

}  // namespace
