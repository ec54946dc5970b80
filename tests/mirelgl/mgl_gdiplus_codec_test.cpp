// The system raster codecs behind the GDI+ decoder and encoder: codec
// lookups, the stream over engine files, decoding of the fixtures in
// tests/data/raster (made by make_raster.py with Pillow and cjpeg, the
// JPEG pixels from djpeg), encoding checked with cjpeg and libtiff, and
// the start-up's registration.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_test_support.h"
#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/media/mgl_stream_com_interface.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/mgl_startup.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "support/test_data.h"


namespace mgl_gdiplus_codec_test {
using namespace MirelGL;
using namespace codec_test;
using codec_test::Bytes;  // over the heap balance's text Bytes

Bytes Fixture(const std::string& name) { return ReadTestData("raster/" + name); }

// The selected frame of an image as red, green, blue, alpha bytes (palette
// entries with their alpha, grey levels opaque).
Bytes FrameRGBA(MGLImageObject& image, uint32_t frame) {
  image.SelectFrame(frame, 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  if (!pixels) return {};
  uint32_t palette[256] = {};
  image.GetPaletteTable(palette, 256);
  Bytes out;
  for (int32_t y = 0; y < info.height; ++y) {
    const uint8_t* line = pixels + int64_t(info.pitchLine) * y;
    for (int32_t x = 0; x < info.width; ++x) {
      uint32_t argb;
      if (info.depth == 8 && (info.format & formatFlagPalette)) {
        argb = palette[line[x]];
      } else if (info.depth == 8) {
        argb = 0xFF000000u | line[x] * 0x010101u;
      } else {
        std::memcpy(&argb, line + 4 * x, 4);
      }
      out += char(argb >> 16);
      out += char(argb >> 8);
      out += char(argb);
      out += char(argb >> 24);
    }
  }
  image.UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

int32_t Decode(MGLImageObject& image, const Bytes& data, uint32_t limit = 0, bool seekable = true) {
  MemoryFile file(data, seekable);
  return MGLGdiplusImageDecoder().DecodeImage(&image, &file, limit);
}

// PPM (P6) or PGM (P5) pixels of djpeg, without the header.
Bytes NetpbmPixels(const Bytes& file) {
  size_t at = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (at < file.size() && isspace(uint8_t(file[at]))) ++at;
    while (at < file.size() && !isspace(uint8_t(file[at]))) ++at;
  }
  return file.substr(at + 1);
}

// --- lookups --------------------------------------------------------------

TEST(GdiplusBinding, LookupsByExtensionAndMIMEType) {
  GdiplusBinding binding;
  binding.Load();
  ASSERT_NE(binding.library, nullptr);
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = binding.GetDecoderList(&count);
  ASSERT_EQ(count, 4u);
  GdiplusGuid id{};
  struct Case {
    const char16_t* extension;
    const char16_t* mime;  // null: no match
  } cases[] = {
      {u"png", u"image/png"}, {u"PNG", u"image/png"}, {u".png", nullptr}, {u"jfif", u"image/jpeg"},
      {u"Jpe", u"image/jpeg"}, {u"tif", u"image/tiff"}, {u"TIFF", u"image/tiff"}, {u"gif", u"image/gif"},
      {u"bmp", nullptr},      {u"", nullptr},          {nullptr, nullptr},      {u"pn", nullptr},
  };
  for (const Case& c : cases) {
    MSystem::SString mime;
    const bool found = binding.FindEncoderByExtension(c.extension, mime, &id);
    EXPECT_EQ(found, c.mime != nullptr) << (c.extension ? std::u16string(c.extension).size() : 99);
    EXPECT_EQ(binding.FindDecoderByExtension(c.extension, nullptr), c.mime != nullptr);
    if (c.mime && found) {
      EXPECT_TRUE(mime == c.mime);
      const GdiplusCodecInfo* row = GdiplusBinding::FindRow(rows, count, id);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(MSystem::SString::CompareText(row->mimeType, c.mime), 0);
    }
  }
  EXPECT_TRUE(binding.FindDecoderByMIMEType(u"IMAGE/PNG", &id));
  EXPECT_EQ(GdiplusBinding::FindRow(rows, count, id)->kind, platform::RasterKind::png);
  EXPECT_TRUE(binding.FindEncoderByMIMEType(u"Image/Jpeg", nullptr));
  EXPECT_FALSE(binding.FindEncoderByMIMEType(u"image/pngx", nullptr));
  EXPECT_FALSE(binding.FindEncoderByMIMEType(nullptr, nullptr));
  // Only ASCII letters fold: a fullwidth letter is another text.
  EXPECT_FALSE(binding.FindDecoderByMIMEType(u"image/\uFF50ng", nullptr));
  binding.Unload();
  EXPECT_EQ(binding.library, nullptr);
  EXPECT_FALSE(binding.FindDecoderByExtension(u"png", nullptr));

  // The empty table: nothing bound, nothing found, the codecs left out.
  GdiplusBinding::SetEmptyTableForTesting(true);
  MGLGdiplusImageDecoder decoder;
  MGLGdiplusImageEncoder encoder;
  GdiplusBinding::SetEmptyTableForTesting(false);
  EXPECT_EQ(decoder.GetLibraryHandle(), nullptr);
  EXPECT_EQ(encoder.GetLibraryHandle(), nullptr);
  EXPECT_FALSE(decoder.IsLoadableFileExtension(u"png"));
  MSystem::SString mime;
  EXPECT_FALSE(encoder.GetMIMETypeOfExtension(u"png", mime));
  CodecImage image;
  MemoryFile file(Fixture("grey8.png"));
  EXPECT_EQ(decoder.DecodeImage(&image, &file, 0), 1);
}

// --- stream ---------------------------------------------------------------

class TrackedFile : public MemoryFile {
 public:
  TrackedFile(Bytes data, bool seekable, bool* deleted) : MemoryFile(std::move(data), seekable), m_deleted(deleted) {}
  ~TrackedFile() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

TEST(StreamCOMInterface, MapsOntoTheFile) {
  MemoryFile file("0123456789");
  auto* stream = new SStreamCOMInterface(&file);
  EXPECT_EQ(stream->GetReferenceCount(), 1);
  char buffer[16] = {};
  uint32_t n = 99;
  EXPECT_EQ(stream->Read(buffer, 4, &n), platform::streamOK);
  EXPECT_EQ(n, 4u);
  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(-2, platform::streamSeekEnd, &position), platform::streamOK);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(stream->Read(buffer, 16, &n), platform::streamOK);
  EXPECT_EQ(n, 2u);
  // At the end: S_FALSE with nothing read.
  EXPECT_EQ(stream->Read(buffer, 4, &n), platform::streamFalse);
  EXPECT_EQ(n, 0u);
  // Any origin but 1 and 2 seeks from the start.
  EXPECT_EQ(stream->Seek(3, 7, &position), platform::streamOK);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(stream->Seek(2, platform::streamSeekCurrent, nullptr), platform::streamOK);
  EXPECT_EQ(file.GetPosition(), 5u);
  // SetSize keeps the position, even past the new end.
  file.Seek(9, 0);
  EXPECT_EQ(stream->SetSize(4), platform::streamOK);
  EXPECT_EQ(file.Data(), "0123");
  EXPECT_EQ(file.GetPosition(), 9u);
  platform::StreamStat stat;
  stat.size = 77;
  EXPECT_EQ(stream->Stat(&stat, 0), platform::streamOK);
  EXPECT_EQ(stat.size, 4u);
  EXPECT_EQ(stream->Stat(nullptr, 0), platform::streamFail);
  file.Seek(0, 0);
  EXPECT_EQ(stream->Write("ab", 2, &n), platform::streamOK);
  EXPECT_EQ(n, 2u);
  file.LimitWrites(0);
  EXPECT_EQ(stream->Write("cd", 2, &n), platform::streamFalse);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(file.Data(), "ab23");
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);  // deleted; the file is not owned

  // A stream that cannot seek: E_FAIL for Seek and SetSize.
  bool deleted = false;
  auto* pipe = new SStreamCOMInterface(new TrackedFile("xyz", false, &deleted), true);
  EXPECT_EQ(pipe->Seek(0, 0, &position), platform::streamFail);
  EXPECT_EQ(pipe->SetSize(1), platform::streamFail);
  EXPECT_EQ(pipe->Read(buffer, 3, nullptr), platform::streamOK);
  EXPECT_FALSE(deleted);
  pipe->Release();
  EXPECT_TRUE(deleted);  // an owned file goes with the stream
}

// --- decoding -------------------------------------------------------------

TEST(GdiplusDecoder, PngFormats) {
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t palette;  // entries the file's palette has
  } cases[] = {
      {"grey8.png", formatGray, 0},
      {"pal_trns.png", formatRGB | formatFlagPalette | formatFlagAlpha | formatFlagNoProductOfAlpha, 16},
      {"rgba.png", formatARGB | formatFlagNoProductOfAlpha, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MGLImage image;
    ASSERT_EQ(Decode(image, Fixture(c.name)), 0);
    MGLImageInfo info;
    ASSERT_EQ(image.GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.depth, (c.format & formatFlagPalette) || c.format == formatGray ? 8u : 32u);
    if (c.palette) {
      // The file's entries, with their alpha, lead the image's table.
      uint32_t table[256];
      ASSERT_GE(image.GetPaletteTable(table, 256), c.palette);
      EXPECT_EQ(table[0] >> 24, 255u);
      EXPECT_EQ(table[1] >> 24, 0u);
      EXPECT_EQ(table[2] >> 24, 128u);
    }
    EXPECT_EQ(image.GetFrameCount(), 1u);
    EXPECT_EQ(FrameRGBA(image, 0), Fixture(std::string(c.name) + ".rgba"));
  }
}

TEST(GdiplusDecoder, JpegMatchesDjpeg) {
  MGLImage color;
  ASSERT_EQ(Decode(color, Fixture("color.jpg")), 0);
  MGLImageInfo info;
  ASSERT_EQ(color.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatRGB);
  EXPECT_EQ(info.depth, 32u);
  const Bytes rgba = FrameRGBA(color, 0);
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgb += rgba.substr(i, 3);
    EXPECT_EQ(uint8_t(rgba[i + 3]), 255);
  }
  EXPECT_EQ(rgb, NetpbmPixels(Fixture("color.jpg.ppm")));

  MGLImage grey;
  ASSERT_EQ(Decode(grey, Fixture("grey.jpg")), 0);
  ASSERT_EQ(grey.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatGray);
  Bytes levels;
  const Bytes greyRGBA = FrameRGBA(grey, 0);
  for (size_t i = 0; i < greyRGBA.size(); i += 4) levels += greyRGBA[i];
  EXPECT_EQ(levels, NetpbmPixels(Fixture("grey.jpg.pgm")));
}

TEST(GdiplusDecoder, AnimatedGifFramesAndLimit) {
  const Bytes source = Fixture("anim12.gif.rgba");
  MGLImage all;
  ASSERT_EQ(Decode(all, Fixture("anim12.gif")), 0);
  ASSERT_EQ(all.GetFrameCount(), 12u);
  EXPECT_EQ(all.GetTotalTime(), 792);
  const size_t frameBytes = source.size() / 12;
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(FrameRGBA(all, i), source.substr(frameBytes * i, frameBytes)) << i;

  MGLImage five;
  ASSERT_EQ(Decode(five, Fixture("anim12.gif"), 5), 0);
  EXPECT_EQ(five.GetFrameCount(), 5u);
  EXPECT_EQ(five.GetTotalTime(), 330);
  EXPECT_EQ(FrameRGBA(five, 4), source.substr(frameBytes * 4, frameBytes));
}

int GifToString(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<Bytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
  return n;
}

// A 4 x 2 screen: frame 1 fills it with index 1 and is disposed to the
// background; frame 2 puts index 2 at (1, 0) and a transparent pixel at
// (2, 0). Index 0 is transparent in both frames.
Bytes DisposalGif() {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifToString, &error);
  GifColorType colors[4] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 2, 2, 3, map);
  auto control = [&](int disposal) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = disposal;
    gcb.TransparentColor = 0;
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
  };
  control(DISPOSE_BACKGROUND);
  EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
  GifPixelType ones[4] = {1, 1, 1, 1};
  EGifPutLine(gif, ones, 4);
  EGifPutLine(gif, ones, 4);
  control(DISPOSAL_UNSPECIFIED);
  EGifPutImageDesc(gif, 1, 0, 2, 1, false, nullptr);
  GifPixelType second[2] = {2, 0};
  EGifPutLine(gif, second, 2);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(GdiplusDecoder, GifDisposalAndTransparencyByHand) {
  MGLImage image;
  ASSERT_EQ(Decode(image, DisposalGif()), 0);
  MGLImageInfo info;
  ASSERT_EQ(image.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatRGB | formatFlagPalette | formatFlagAlpha | formatFlagNoProductOfAlpha);
  ASSERT_EQ(image.GetFrameCount(), 2u);
  const uint32_t clear = 0x000A141E, red = 0xFFC80000, green = 0xFF00C800;
  auto rgba = [](std::initializer_list<uint32_t> argb) {
    Bytes b;
    for (uint32_t v : argb) b += {char(v >> 16), char(v >> 8), char(v), char(v >> 24)};
    return b;
  };
  EXPECT_EQ(FrameRGBA(image, 0), rgba({red, red, red, red, red, red, red, red}));
  // Frame 1 went back to the transparent background; frame 2's own
  // transparent pixel shows what lies below.
  EXPECT_EQ(FrameRGBA(image, 1), rgba({clear, green, clear, clear, clear, clear, clear, clear}));
}

TEST(GdiplusDecoder, PipeIsBufferedFirst) {
  const Bytes data = Fixture("rgba.png");
  MGLImage image;
  MemoryFile pipe(data, false);
  ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&image, &pipe, 0), 0);
  EXPECT_EQ(pipe.bytesRead, data.size());
  EXPECT_EQ(FrameRGBA(image, 0), Fixture("rgba.png.rgba"));
}

TEST(GdiplusDecoder, BadInputFails) {
  for (const char* name : {"grey8.png", "pal_trns.png", "rgba.png", "color.jpg", "anim12.gif"}) {
    const Bytes whole = Fixture(name);
    for (size_t cut : {size_t(10), whole.size() / 2, whole.size() - 3}) {
      CodecImage image;
      EXPECT_EQ(Decode(image, whole.substr(0, cut)), 1) << name << " cut at " << cut;
    }
  }
  CodecImage image;
  EXPECT_EQ(Decode(image, ""), 1);
  EXPECT_EQ(Decode(image, "not a picture at all"), 1);
  EXPECT_EQ(Decode(image, Bytes("II*\0", 4) + Bytes(20, '\xFF')), 1);

  // Three 30000 x 30000 frames of a few bytes each: refused before any
  // pixel memory is taken.
  Bytes bomb("GIF89a", 6);
  Append16(bomb, 30000);
  Append16(bomb, 30000);
  bomb += Bytes("\x80\x00\x00" "\x00\x00\x00\xFF\xFF\xFF", 9);
  for (int i = 0; i < 3; ++i) {
    bomb += ',';
    Append32(bomb, 0);
    Append16(bomb, 30000);
    Append16(bomb, 30000);
    bomb += Bytes("\x00\x02\x02\x44\x01\x00", 6);  // clear code, end code
  }
  bomb += ';';
  EXPECT_EQ(Decode(image, bomb), 1);
  EXPECT_EQ(image.creates, 0);

  // A TIFF header claiming 32768 x 32768 RGBA pixels over one byte of data.
  Bytes tiff("II*\0", 4);
  Append32(tiff, 8);
  const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {262, 3}, {273, 4}, {277, 3}, {279, 4}};
  const uint32_t values[] = {32768, 32768, 8, 2, 200, 4, 1};
  Append16(tiff, 7);
  for (int i = 0; i < 7; ++i) {
    Append16(tiff, tags[i][0]);
    Append16(tiff, tags[i][1]);
    Append32(tiff, 1);
    Append32(tiff, values[i]);
  }
  Append32(tiff, 0);
  tiff += Bytes(120, '\x7F');
  EXPECT_EQ(Decode(image, tiff), 1);
  EXPECT_EQ(image.creates, 0);
}

// --- encoding -------------------------------------------------------------

// An image of the given format and depth filled from a pattern.
void MakeImage(MGLImageObject& image, uint32_t format, uint32_t depth, int32_t width, int32_t height,
               uint32_t frames = 1) {
  ASSERT_EQ(image.CreateImage(width, height, format, depth, 0, frames, frames * 100), 0);
  for (uint32_t f = 0; f < frames; ++f) {
    image.SelectFrame(f, 0);
    MGLImageInfo info;
    auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
    ASSERT_NE(pixels, nullptr);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < info.pitchPixel * width; ++x)
        pixels[int64_t(info.pitchLine) * y + x] = uint8_t(x * 7 + y * 13 + f * 50);
    image.UnlockBuffer(MGLImageObject::lockWrite);
  }
}

int32_t Encode(MGLImageObject& image, const char16_t* mime, Bytes* out, const ImageEncodeParam* param = nullptr,
               MGLGdiplusImageEncoder* encoder = nullptr) {
  MGLGdiplusImageEncoder own;
  MemoryFile file;
  const int32_t r = (encoder ? encoder : &own)->EncodeImage(&file, &image, mime, param);
  *out = file.Data();
  return r;
}

// A few hundred stored bytes cannot fill a picture of millions: such a TIFF
// is refused before its pixels are made (and so is quickly done with),
// whatever the compression's largest expansion.
TEST(GdiplusDecoder, SmallTiffsNamingLargePicturesMakeNoPixels) {
  struct Case {
    const char* what;
    uint32_t compression, width, height;
  } cases[] = {
      {"LZW", 5, 4000, 4000},
      {"PackBits", 32773, 2000, 2000},
      {"Deflate", 8, 4000, 4000},
      {"uncompressed", 1, 1000, 1000},
  };
  for (const Case& c : cases) {
    Bytes tiff("II*\0", 4);
    Append32(tiff, 8);
    constexpr uint32_t kStored = 300, kDataAt = 8 + 2 + 9 * 12 + 4;
    const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    const uint32_t values[] = {c.width, c.height, 8, c.compression, 1, kDataAt, 1, c.height, kStored};
    Append16(tiff, 9);
    for (int i = 0; i < 9; ++i) {
      Append16(tiff, tags[i][0]);
      Append16(tiff, tags[i][1]);
      Append32(tiff, 1);
      Append32(tiff, values[i]);
    }
    Append32(tiff, 0);
    ASSERT_EQ(tiff.size(), kDataAt);
    tiff += Bytes(kStored, '\x80');
    CodecImage image;
    EXPECT_EQ(Decode(image, tiff), 1) << c.what;
    EXPECT_EQ(image.creates, 0) << c.what;
  }
  // One colour compresses as far as LZW goes, and still decodes.
  MGLImage flat;
  ASSERT_EQ(flat.CreateImage(600, 600, formatRGB, 24, 0), 0);
  Bytes encoded;
  ASSERT_EQ(Encode(flat, u"image/tiff", &encoded), 0);
  CodecImage back;
  EXPECT_EQ(Decode(back, encoded), 0);
  EXPECT_EQ(back.creates, 1);
}

TEST(GdiplusEncoder, QualityAndPixelFormats) {
  struct Q {
    uint32_t flags, quality;
    int32_t expected;
  } qualities[] = {{1, 256, 100}, {1, 128, 50}, {1, 255, 99}, {1, 300, 100}, {1, 0, 0}, {0, 128, -1}};
  for (const Q& q : qualities) {
    const ImageEncodeParam param{q.flags, q.quality};
    EXPECT_EQ(MGLGdiplusImageEncoder::QualityOf(&param), q.expected) << q.quality;
  }
  EXPECT_EQ(MGLGdiplusImageEncoder::QualityOf(nullptr), -1);

  using F = platform::RasterPixelFormat;
  struct P {
    uint32_t format, depth;
    bool ok;
    F expected;
  } formats[] = {
      {formatRGB, 1, true, F::indexed1},       {formatGray, 4, true, F::indexed4}, {formatBGR, 8, true, F::indexed8},
      {formatRGB, 24, true, F::rgb24},         {formatRGB, 32, true, F::rgb32},
      // Converted to straight 32-bit words first.
      {formatYUV, 16, true, F::rgb32},         {formatHSB, 24, true, F::rgb32},    {formatRGB, 16, true, F::rgb32},
      {formatARGB, 16, true, F::argb32},
      {formatARGB, 32, true, F::argb32},       {formatZ, 7, true, F::argb32},      {formatRGB, 12, false, F::rgb32},
      {formatDefaultRGBA, 32, false, F::rgb32}, {5, 32, false, F::rgb32},
  };
  for (const P& p : formats) {
    F got = F::rgb32;
    EXPECT_EQ(MGLGdiplusImageEncoder::PixelFormatOf(p.format, p.depth, &got), p.ok) << p.format << "/" << p.depth;
    if (p.ok) {
      EXPECT_EQ(got, p.expected);
    }
  }

  // Palette rules.
  const uint32_t entries[3] = {0x11223344, 0x00556677, 0x80000000};
  uint32_t out[3];
  MGLImageInfo info;
  info.format = formatRGB | formatFlagPalette | formatFlagClipping;
  info.colorClip = 1;
  EXPECT_EQ(MGLGdiplusImageEncoder::BuildPalette(info, entries, 3, out), platform::rasterPaletteHasAlpha);
  EXPECT_EQ(out[0], 0xFF223344u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[2], 0xFF000000u);
  info.format = formatRGB | formatFlagPalette | formatFlagAlpha;
  EXPECT_EQ(MGLGdiplusImageEncoder::BuildPalette(info, entries, 3, out), platform::rasterPaletteHasAlpha);
  EXPECT_EQ(out[1], 0x00556677u);
  info.format = formatGray;
  EXPECT_EQ(MGLGdiplusImageEncoder::BuildPalette(info, entries, 3, out), platform::rasterPaletteGrayScale);
  EXPECT_EQ(out[1], 0xFF556677u);
}

TEST(GdiplusEncoder, UnsupportedDepthAndUnknownType) {
  MGLImage image;
  MakeImage(image, formatRGB, 32, 4, 4);
  image.GetBuffer()->info.depth = 12;
  Bytes out;
  EXPECT_EQ(Encode(image, u"image/png", &out), 1);
  EXPECT_TRUE(out.empty());
  image.GetBuffer()->info.depth = 32;
  // No pixels at all: refused, nothing written.
  CodecImage empty;
  EXPECT_EQ(Encode(empty, u"image/png", &out), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Encode(image, u"image/x-unknown", &out), 1);
  EXPECT_TRUE(out.empty());
  // GIF takes palette images only.
  EXPECT_EQ(Encode(image, u"image/gif", &out), 1);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("quillon_raster_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Every byte of the selected frame's block, padding included.
Bytes BlockBytes(MGLImageObject& image, MGLImageInfo* info) {
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(info, MGLImageObject::lockRead, nullptr));
  if (!pixels) return {};
  const Bytes out(reinterpret_cast<const char*>(pixels), size_t(info->pitchLine) * size_t(info->height));
  image.UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

// Leaves a released block of this shape full of 0xAB, so that a buffer
// made next of the same size would show it if it were not cleared.
void LeaveStaleBlock(uint32_t format, uint32_t depth, int32_t width, int32_t height) {
  MGLImage stale;
  ASSERT_EQ(stale.CreateImage(width, height, format, depth, 0), 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(stale.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(pixels, nullptr);
  std::memset(pixels, 0xAB, size_t(info.pitchLine) * size_t(info.height));
  stale.UnlockBuffer(MGLImageObject::lockWrite);
}

// JPEG rows go into a block that is not cleared first: what the codec did
// not write (padding past the width, rows after a cut) must still read as
// zero, never as an earlier picture's bytes. Blocks of a few hundred KiB,
// which come back from the range cache (large heap regions) as released.
TEST(GdiplusDecoder, JpegLeavesNoStalePixels) {
  struct Case {
    const char* name;
    uint32_t format, depth;
    int32_t width, height;
    Bytes jpeg;
  };
  std::vector<Case> cases;
  {
    MGLImage source;
    MakeImage(source, formatRGB, 32, 300, 250);
    Bytes jpeg;
    ASSERT_EQ(Encode(source, u"image/jpeg", &jpeg), 0);
    cases.push_back({"colour", formatRGB, 32, 300, 250, jpeg});
  }
  if (std::system("cjpeg -version > /dev/null 2>&1") == 0) {
    // Grey rows of 601 bytes in a pitch of 608.
    TempDir dir;
    Bytes pgm = "P5\n601 450\n255\n";
    for (int32_t y = 0; y < 450; ++y)
      for (int32_t x = 0; x < 601; ++x) pgm += char((x * 3 + y * 5) & 0xFF);
    std::ofstream(dir.path / "in.pgm", std::ios::binary) << pgm;
    const auto jpgPath = dir.path / "grey.jpg";
    ASSERT_EQ(std::system(("cjpeg -grayscale " + (dir.path / "in.pgm").string() + " > " + jpgPath.string()).c_str()), 0);
    std::ifstream in(jpgPath, std::ios::binary);
    cases.push_back({"grey", formatGray, 8, 601, 450,
                     Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MGLImageInfo info;
    Bytes whole;
    {
      MGLImage image;
      ASSERT_EQ(Decode(image, c.jpeg), 0);
      whole = BlockBytes(image, &info);
    }
    ASSERT_EQ(info.width, c.width);
    const size_t pitch = size_t(info.pitchLine), stride = size_t(c.width) * (c.depth / 8);
    for (size_t y = 0; y < size_t(c.height); ++y)
      ASSERT_EQ(whole.substr(y * pitch + stride, pitch - stride), Bytes(pitch - stride, '\0')) << "padding of row " << y;

    LeaveStaleBlock(c.format, c.depth, c.width, c.height);
    {
      MGLImage image;
      ASSERT_EQ(Decode(image, c.jpeg), 0);
      EXPECT_EQ(BlockBytes(image, &info), whole);
    }

    LeaveStaleBlock(c.format, c.depth, c.width, c.height);
    MGLImage cut;
    ASSERT_EQ(Decode(cut, c.jpeg.substr(0, c.jpeg.size() / 2)), 1);
    const Bytes part = BlockBytes(cut, &info);
    ASSERT_EQ(part.size(), whole.size());
    // Whole rows of the picture down to where the data ended, zero after.
    size_t decoded = 0;
    while (decoded < size_t(c.height) && part.compare(decoded * pitch, pitch, whole, decoded * pitch, pitch) == 0)
      ++decoded;
    EXPECT_GT(decoded, 0u);
    EXPECT_LT(decoded, size_t(c.height));
    EXPECT_EQ(part.substr(decoded * pitch), Bytes(part.size() - decoded * pitch, '\0'));
  }
}

TEST(GdiplusEncoder, JpegBytesEqualCjpeg) {
  if (std::system("cjpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  MGLImage image;
  MakeImage(image, formatRGB, 32, 37, 21);
  // The pixels as a PPM for cjpeg.
  const Bytes rgba = FrameRGBA(image, 0);
  Bytes ppm = "P6\n37 21\n255\n";
  for (size_t i = 0; i < rgba.size(); i += 4) ppm += rgba.substr(i, 3);
  const auto ppmPath = dir.path / "in.ppm";
  std::ofstream(ppmPath, std::ios::binary) << ppm;
  for (uint32_t quality : {256u, 128u, 40u}) {
    const ImageEncodeParam param{ImageEncodeParam::flagQuality, quality};
    Bytes ours;
    ASSERT_EQ(Encode(image, u"image/jpeg", &ours, &param), 0);
    const auto jpgPath = dir.path / "out.jpg";
    const std::string command = "cjpeg -baseline -quality " + std::to_string(quality * 100 / 256) + " " + ppmPath.string() +
                                " > " + jpgPath.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(jpgPath, std::ios::binary);
    const Bytes theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ours, theirs) << quality;
  }
  // Without a quality: cjpeg's default of 75.
  Bytes ours;
  ASSERT_EQ(Encode(image, u"image/jpeg", &ours), 0);
  ASSERT_EQ(std::system(("cjpeg " + ppmPath.string() + " > " + (dir.path / "d.jpg").string()).c_str()), 0);
  std::ifstream in(dir.path / "d.jpg", std::ios::binary);
  EXPECT_EQ(ours, Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// A photograph-like picture: soft light over textures, fine grain and
// hard edges, 32-bit formatRGB.
void MakePhoto(MGLImageObject& image, int32_t width, int32_t height) {
  ASSERT_EQ(image.CreateImage(width, height, formatRGB, 32, 0, 1, 0), 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(pixels, nullptr);
  uint32_t grain = 12345;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      grain = grain * 1103515245u + 12345u;
      const double light = 0.55 + 0.45 * std::sin(x * 0.05) * std::cos(y * 0.07);
      const double texture = 30.0 * std::sin(x * 0.9 + y * 0.4) + double((grain >> 16) % 17) - 8.0;
      const bool leaf = (x - 60) * (x - 60) + (y - 24) * (y - 24) < 300;
      const double r = leaf ? 40 : 200 * light + texture, g = leaf ? 170 + texture : 150 * light,
                   b = leaf ? 60 : 90 + 100 * light - texture;
      uint8_t* p = pixels + int64_t(info.pitchLine) * y + 4 * x;
      p[0] = uint8_t(std::clamp(b, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
      p[3] = 255;
    }
  image.UnlockBuffer(MGLImageObject::lockWrite);
}

// Mean difference of a JPEG file's pixels (decoded by libjpeg-turbo) from
// the red, green, blue, alpha bytes of the source; -1 when it fails.
double JpegMeanError(const Bytes& jpeg, const Bytes& rgba, int32_t width, int32_t height) {
  tjhandle d = tjInitDecompress();
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  const int r = tjDecompress2(d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), width,
                              width * 3, height, TJPF_RGB, 0);
  tjDestroy(d);
  if (r != 0) return -1;
  double sum = 0;
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(int(rgb[3 * i + c]) - int(uint8_t(rgba[4 * i + c])));
  return sum / (double(width) * height * 3);
}

// libjpeg-turbo as peer: at the same percentage (the encode quality runs 0
// to 256, the percentage is quality x 100 / 256) the engine's files are
// no worse than the peer's with its tables, 4:2:0 chroma and the accurate
// transform (Pillow's and cjpeg's settings), on a photograph-like picture;
// quality 90 of the engine's scale is 35 percent.
TEST(GdiplusEncoder, JpegNoWorseThanLibjpegTurboAtTheSamePercentage) {
  const int32_t w = 96, h = 64;
  MGLImage image;
  MakePhoto(image, w, h);
  const Bytes rgba = FrameRGBA(image, 0);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgb.push_back(uint8_t(rgba[i + c]));
  auto peer = [&](int percent) {
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(c, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, percent,
                             TJFLAG_ACCURATEDCT);
    Bytes file = r == 0 ? Bytes(reinterpret_cast<char*>(out), size) : Bytes();
    tjFree(out);
    tjDestroy(c);
    return file;
  };
  // Below 25 percent the standard tables scale past 255: kept to 255 (a
  // baseline file), as the peer keeps them. Percentage 0 is libjpeg's 1;
  // qualities past 256 are 100 percent.
  struct Case {
    uint32_t quality;
    int percent;
  } cases[] = {{256, 100}, {231, 90}, {192, 75}, {128, 50}, {90, 35}, {60, 23}, {26, 10}, {3, 1},
               {0, 0},     {257, 100}, {UINT32_MAX, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    const ImageEncodeParam param{ImageEncodeParam::flagQuality, c.quality};
    EXPECT_EQ(MGLGdiplusImageEncoder::QualityOf(&param), c.percent);
    Bytes ours;
    ASSERT_EQ(Encode(image, u"image/jpeg", &ours, &param), 0);
    const Bytes theirs = peer(std::max(c.percent, 1));
    // Same tables, same transform: the peer's bytes.
    EXPECT_TRUE(ours == theirs) << ours.size() << " bytes against " << theirs.size();
    ASSERT_FALSE(theirs.empty());
    const double a = JpegMeanError(ours, rgba, w, h), b = JpegMeanError(theirs, rgba, w, h);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_LE(a, b) << "ours " << a << ", libjpeg-turbo " << b;
  }
}

uint32_t TiffPages(const Bytes& data, const std::filesystem::path& folder) {
  const auto path = folder / "pages.tif";
  std::ofstream(path, std::ios::binary) << data;
  TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
  if (!tiff) return 0;
  const uint32_t pages = TIFFNumberOfDirectories(tiff);
  TIFFClose(tiff);
  return pages;
}

TEST(GdiplusEncoder, FramesAndPages) {
  TempDir dir;
  MGLGdiplusImageEncoder encoder;
  uint32_t flagCount = 0;

  MGLImage one;
  MakeImage(one, formatRGB, 24, 9, 5);
  Bytes out;
  ASSERT_EQ(Encode(one, u"image/tiff", &out, nullptr, &encoder), 0);
  EXPECT_EQ(TiffPages(out, dir.path), 1u);
  encoder.GetLastSaveFlags(&flagCount);
  EXPECT_EQ(flagCount, 0u);

  // Straight alpha: the pages hold the pixels as they are.
  MGLImage three;
  MakeImage(three, formatARGB | formatFlagNoProductOfAlpha, 32, 9, 5, 3);
  ASSERT_EQ(Encode(three, u"image/tiff", &out, nullptr, &encoder), 0);
  EXPECT_EQ(TiffPages(out, dir.path), 3u);
  const uint32_t* flags = encoder.GetLastSaveFlags(&flagCount);
  ASSERT_EQ(flagCount, 4u);
  EXPECT_EQ(flags[0], 18u);
  EXPECT_EQ(flags[1], 23u);
  EXPECT_EQ(flags[2], 23u);
  EXPECT_EQ(flags[3], 20u);
  // Each page holds its own frame.
  for (uint32_t page = 0; page < 3; ++page) {
    TIFF* tiff = TIFFOpen((dir.path / "pages.tif").string().c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tiff, uint16_t(page)));
    std::vector<uint8_t> line(9 * 4);
    for (uint32_t row = 0; row <= 2; ++row) ASSERT_GE(TIFFReadScanline(tiff, line.data(), row, 0), 0);
    TIFFClose(tiff);
    const Bytes expected = FrameRGBA(three, page).substr(2 * 9 * 4, 9 * 4);
    EXPECT_EQ(Bytes(line.begin(), line.end()), expected) << page;
  }

  // Pages are not time frames: decoding reads the first.
  MGLImage first;
  ASSERT_EQ(Decode(first, out), 0);
  EXPECT_EQ(first.GetFrameCount(), 1u);
  EXPECT_EQ(FrameRGBA(first, 0), FrameRGBA(three, 0));

  // Only TIFF has pages: a second PNG frame fails.
  MGLImage two;
  MakeImage(two, formatRGB, 32, 4, 4, 2);
  EXPECT_EQ(Encode(two, u"image/png", &out), 1);
}

TEST(GdiplusEncoder, ClippingIndexBecomesTransparent) {
  MGLImage image;
  MakeImage(image, formatRGB | formatFlagPalette, 8, 6, 3);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0x00101010u * (i % 16) + i;
  image.SetPaletteTable(palette, 256);
  MGLImageBuffer* buffer = image.GetBuffer();
  ASSERT_NE(buffer, nullptr);
  buffer->info.format |= formatFlagClipping;
  buffer->info.colorClip = 5;
  Bytes png;
  ASSERT_EQ(Encode(image, u"image/png", &png), 0);
  MGLImage back;
  ASSERT_EQ(Decode(back, png), 0);
  uint32_t table[256];
  ASSERT_EQ(back.GetPaletteTable(table, 256), 256u);
  EXPECT_EQ(table[5], 0u);
  EXPECT_EQ(table[4], 0xFF000000u | palette[4]);
  EXPECT_EQ(table[6], 0xFF000000u | palette[6]);
}

TEST(GdiplusEncoder, RoundTripsAreExact) {
  struct Case {
    const char* fixture;
    uint32_t limit;
    const char16_t* mime;
  } cases[] = {
      {"rgba.png", 0, u"image/png"},     {"pal_trns.png", 0, u"image/png"}, {"grey8.png", 0, u"image/png"},
      {"color.jpg", 0, u"image/png"},    {"rgba.png", 0, u"image/tiff"},    {"grey8.png", 0, u"image/tiff"},
      {"color.jpg", 0, u"image/tiff"},   {"anim12.gif", 1, u"image/tiff"},  {"anim12.gif", 1, u"image/gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.limit));
    MGLImage first;
    ASSERT_EQ(Decode(first, Fixture(c.fixture), c.limit), 0);
    Bytes encoded;
    ASSERT_EQ(Encode(first, c.mime, &encoded), 0);
    MGLImage second;
    ASSERT_EQ(Decode(second, encoded), 0);
    MGLImageInfo a, b;
    first.GetImageInfo(&a);
    second.GetImageInfo(&b);
    EXPECT_EQ(a.format, b.format);
    ASSERT_EQ(first.GetFrameCount(), second.GetFrameCount());
    for (uint32_t f = 0; f < first.GetFrameCount(); ++f) EXPECT_EQ(FrameRGBA(first, f), FrameRGBA(second, f)) << f;
  }
}

// A file's pixels as libpng's own simplified reader gives them: red, green,
// blue, alpha bytes, straight, top row first; empty when it fails.
Bytes LibpngRGBA(const Bytes& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return {};
  png.format = PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(png), '\0');
  if (!png_image_finish_read(&png, nullptr, out.data(), 0, nullptr)) out.clear();
  png_image_free(&png);
  return out;
}

// A palette PNG whose entries carry their own alpha, in no order (Pillow's
// file): read as Pillow reads it, and saved so that libpng (and Pillow)
// read the same colours and alpha at every pixel.
TEST(GdiplusEncoder, PaletteWithAlphaKeepsEveryEntry) {
  const Bytes source = ReadTestData("interop/png_palette_alpha.png");
  const Bytes pillow = ReadTestData("interop/png_palette_alpha.png.rgba");
  ASSERT_FALSE(pillow.empty());
  MGLImage image;
  ASSERT_EQ(Decode(image, source), 0);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  EXPECT_EQ(info.depth, 8u);
  EXPECT_EQ(FrameRGBA(image, 0), pillow);
  Bytes saved;
  ASSERT_EQ(Encode(image, u"image/png", &saved), 0);
  const Bytes back = LibpngRGBA(saved);
  ASSERT_EQ(back.size(), pillow.size());
  size_t off = 0;
  for (size_t i = 0; i < back.size(); i += 4) off += back.compare(i, 4, pillow, i, 4) != 0;
  EXPECT_EQ(off, 0u) << "of " << back.size() / 4 << " pixels";
}

// tRNS chunks shorter than the palette (the other entries opaque) and
// longer (invalid; libpng drops it): read as libpng reads them, and saved
// so that libpng reads the saved file the same.
TEST(GdiplusEncoder, PaletteAlphaOfOtherLengthsAsLibpngReadsIt) {
  for (const char* name : {"interop/png_trns_short.png", "interop/png_trns_long.png"}) {
    SCOPED_TRACE(name);
    const Bytes source = ReadTestData(name);
    ASSERT_FALSE(source.empty());
    const Bytes peer = LibpngRGBA(source);
    ASSERT_EQ(peer.size(), 6u * 2u * 4u);
    MGLImage image;
    ASSERT_EQ(Decode(image, source), 0);
    EXPECT_EQ(FrameRGBA(image, 0), peer);
    Bytes saved;
    ASSERT_EQ(Encode(image, u"image/png", &saved), 0);
    EXPECT_EQ(LibpngRGBA(saved), peer);
  }
}

// An image of one picture and no frame list (the smart image every render
// target is, an image class of its own) saves that picture, as libpng,
// libtiff and the decoder read it back.
TEST(GdiplusEncoder, AnImageWithoutFramesIsOnePicture) {
  MGLSmartImage smart;
  MakeImage(smart, formatARGB | formatFlagNoProductOfAlpha, 32, 7, 5);
  CodecImage plain;
  MakeImage(plain, formatARGB | formatFlagNoProductOfAlpha, 32, 7, 5);
  ASSERT_EQ(smart.GetFrameCount(), 0u);
  ASSERT_EQ(plain.GetFrameCount(), 0u);
  TempDir dir;
  for (MGLImageObject* image : {static_cast<MGLImageObject*>(&smart), static_cast<MGLImageObject*>(&plain)}) {
    const Bytes expected = FrameRGBA(*image, 0);
    for (const char16_t* mime : {u"image/png", u"image/tiff"}) {
      SCOPED_TRACE(image == &smart ? "smart image" : "image class of its own");
      Bytes out;
      ASSERT_EQ(Encode(*image, mime, &out), 0);
      if (mime[6] == u'p') {
        EXPECT_EQ(LibpngRGBA(out), expected);
      } else {
        EXPECT_EQ(TiffPages(out, dir.path), 1u);
      }
      MGLImage back;
      ASSERT_EQ(Decode(back, out), 0);
      EXPECT_EQ(back.GetFrameCount(), 1u);
      EXPECT_EQ(FrameRGBA(back, 0), expected);
    }
  }
}

// --- start-up -------------------------------------------------------------

TEST(GdiplusStartup, RegisteredAndRoundTripThroughFiles) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  MGLStartup();
  ASSERT_GE(MGLImageDecoderManager::GetDecoderCount(), 1u);
  EXPECT_TRUE(MGLImageDecoderManager::GetDecoderAt(0)->IsKindOf(&MGLGdiplusImageDecoder::m_RuntimeClass));
  uint32_t bmp = UINT32_MAX, gdiplus = UINT32_MAX;
  for (uint32_t i = 0; i < MGLImageEncoderManager::GetEncoderCount(); ++i) {
    MGLImageEncoderInterface* e = MGLImageEncoderManager::GetEncoderAt(i);
    if (e->IsKindOf(&MGLWindowsBitmapEncoder::m_RuntimeClass)) bmp = i;
    if (e->IsKindOf(&MGLGdiplusImageEncoder::m_RuntimeClass)) gdiplus = i;
  }
  EXPECT_NE(bmp, UINT32_MAX);
  EXPECT_EQ(gdiplus, MGLImageEncoderManager::GetEncoderCount() - 1);
  EXPECT_GT(gdiplus, bmp);

  TempDir dir;
  const std::string path = (dir.path / "x.png").string();
  const std::u16string wide(path.begin(), path.end());
  MGLImage image;
  MakeImage(image, formatARGB | formatFlagNoProductOfAlpha, 32, 11, 7);
  EXPECT_EQ(image.MGLImageObject::SaveImage(wide.c_str(), nullptr, nullptr), 0);
  std::ifstream in(path, std::ios::binary);
  char signature[4] = {};
  in.read(signature, 4);
  EXPECT_EQ(Bytes(signature + 1, 3), "PNG");
  MGLImage loaded;
  EXPECT_EQ(loaded.LoadImage(wide.c_str()), 0);
  EXPECT_EQ(FrameRGBA(loaded, 0), FrameRGBA(image, 0));
  // A smart image (a render target's kind) saves by name as well.
  const std::string target = (dir.path / "target.png").string();
  MGLSmartImage smart;
  MakeImage(smart, formatARGB | formatFlagNoProductOfAlpha, 32, 11, 7);
  EXPECT_EQ(smart.SaveImage(std::u16string(target.begin(), target.end()).c_str(), nullptr, nullptr), 0);
  std::ifstream saved(target, std::ios::binary);
  EXPECT_EQ(LibpngRGBA(Bytes(std::istreambuf_iterator<char>(saved), {})), FrameRGBA(smart, 0));
  MGLShutdown();
}

}  // namespace
