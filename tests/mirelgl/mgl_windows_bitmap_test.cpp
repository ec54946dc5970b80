/*
 * Checks the BMP decoder and encoder with bitmaps built byte by byte, with round trips, and with
 * pixels as other programs read them. Bitmap() lays out a file, Decode() and Encode() carry it
 * between a MemoryFile and a CodecImage, and the tests then look at the image's format, lines,
 * palette and the returned codes. Header fields sit at fixed offsets, so tests patch single fields
 * with Put16 and Put32 to reach one rejection at a time. CodecImage can also act as a failing
 * image through failCreate and failLock, while its creates and locks counters show how far the
 * codec went.
 */
#include "common/mirelgl/mgl_windows_bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "codec_test_support.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "support/temp_dir.h"
#include "support/test_data.h"


namespace mgl_windows_bitmap_test {
using namespace MirelGL;
using namespace codec_test;
using codec_test::Bytes;  // over the heap balance's text Bytes

// A plain bitmap: headers, an optional table, then the lines as given
// (bottom line first unless height < 0).
Bytes Bitmap(int32_t width, int32_t height, uint32_t bits, const Bytes& pixels, const std::vector<uint32_t>& table = {},
             uint32_t colorsUsed = 0) {
  // Fields are appended strictly in file order, because other tests patch them by offset: pixel
  // offset at 10, header size at 14, width at 18, height at 22, bits at 28, compression at 30.
  Bytes b = "BM";
  // 14 bytes of file header plus 40 of info header, then 4 bytes per table entry: a 256-entry
  // table puts the pixels at 1078.
  const uint32_t offset = 54 + 4 * uint32_t(table.size());
  Append32(b, offset + uint32_t(pixels.size()));
  Append32(b, 0);
  Append32(b, offset);
  Append32(b, 40);
  Append32(b, uint32_t(width));
  // A negative height keeps its two's complement bits, so -2 is stored as 0xFFFFFFFE and marks a
  // file with its top line first.
  Append32(b, uint32_t(height));
  Append16(b, 1);
  Append16(b, bits);
  Append32(b, 0);
  Append32(b, uint32_t(pixels.size()));
  Append32(b, 0);
  Append32(b, 0);
  Append32(b, colorsUsed);
  Append32(b, 0);
  for (uint32_t e : table) Append32(b, e);
  // No padding is added here: the caller must pass lines already filled up to a multiple of four
  // bytes.
  return b + pixels;
}

std::vector<uint32_t> GreyRamp() {
  std::vector<uint32_t> t(256);
  // Blue, green and red all equal the index and the top byte stays 0, for example entry 0x7F is
  // 0x007F7F7F.
  for (uint32_t i = 0; i < 256; ++i) t[i] = i * 0x010101u;
  return t;
}

// Returns the decoder's own code, 0 for success. Each call uses a new decoder, so nothing carries
// over from one bitmap to the next.
int32_t Decode(CodecImage& image, const Bytes& data) {
  MemoryFile file(data);
  return MGLWindowsBitmapDecoder().DecodeImage(&image, &file, 0);
}

Bytes Encode(CodecImage& image) {
  MemoryFile file;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns Bytes.
  EXPECT_EQ(MGLWindowsBitmapEncoder().EncodeImage(&file, &image, u"image/bmp", 0), 0);
  return file.Data();
}

// A w x h image of the given layout filled with a byte pattern.
void Fill(CodecImage& image, uint32_t format, uint32_t depth, int32_t w, int32_t h) {
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = w;
  info.height = h;
  // A failure here leaves only Fill(); the calling test goes on running.
  ASSERT_EQ(image.CreateBuffer(info, 0, 1, 0), 0);
  // Only bytes that belong to pixels are filled, not the padding of a line. The pattern wraps at
  // 256: y = 2, i = 20 gives 299, stored as 43.
  const int32_t bytes = image.Info().pitchPixel * w;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < bytes; ++i) image.Line(y)[i] = uint8_t(y * 37 + i * 11 + 5);
}

// Compares pixel bytes only, so line padding may differ. The format is left out as well, because a
// 32-bit image comes back from a file with other alpha flags.
bool SamePixels(CodecImage& a, CodecImage& b) {
  const MGLImageInfo ia = a.Info(), ib = b.Info();
  // Must come before the loop, which uses the first image's size and pixel pitch to read both
  // images.
  if (ia.width != ib.width || ia.height != ib.height || ia.depth != ib.depth) return false;
  for (int32_t y = 0; y < ia.height; ++y)
    if (std::memcmp(a.Line(y), b.Line(y), size_t(ia.pitchPixel) * ia.width) != 0) return false;
  return true;
}

TEST(MGLWindowsBitmap, NamesFoldCase) {
  MGLWindowsBitmapDecoder decoder;
  MGLWindowsBitmapEncoder encoder;
  EXPECT_TRUE(decoder.IsSupportedExtension(u"BmP"));
  EXPECT_TRUE(decoder.IsSupportedMIMEType(u"IMAGE/BMP"));
  // Starts with a valid extension, so a match on the prefix alone would wrongly accept it.
  EXPECT_FALSE(decoder.IsSupportedExtension(u"bmpx"));
  EXPECT_FALSE(decoder.IsSupportedExtension(nullptr));
  MSystem::SString type;
  EXPECT_TRUE(encoder.GetMIMETypeOfExtension(u"BMP", type));
  EXPECT_TRUE(type == u"image/bmp");
  EXPECT_FALSE(encoder.GetMIMETypeOfExtension(u"tga", type));
  EXPECT_TRUE(encoder.IsSupportedMIMEType(u"Image/Bmp"));
  EXPECT_EQ(decoder.DecodeInto(nullptr, nullptr), mglDecodeNotSupported);
}

TEST(MGLWindowsBitmap, TwentyFourBitsBottomLineFirstWithPadding) {
  // 2 x 2: each file line 6 bytes of pixels and 2 of padding.
  Bytes pixels = Bytes("\x01\x02\x03\x04\x05\x06\0\0", 8) + Bytes("\x11\x12\x13\x14\x15\x16\0\0", 8);
  CodecImage image;
  ASSERT_EQ(Decode(image, Bitmap(2, 2, 24, pixels)), 0);
  const MGLImageInfo info = image.Info();
  EXPECT_EQ(info.format, formatRGB);
  EXPECT_EQ(info.depth, 24u);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
  // The first line in the file is the bottom line of the image, and the bytes within a pixel keep
  // their order.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(image.Line(1)), 6), Bytes("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(image.Line(0)), 6), Bytes("\x11\x12\x13\x14\x15\x16", 6));
  EXPECT_EQ(image.locks, 0);
}

TEST(MGLWindowsBitmap, TopDownFileAndTheMostNegativeHeight) {
  Bytes pixels = Bytes("\x01\x02\x03\0", 4) + Bytes("\x11\x12\x13\0", 4);
  CodecImage image;
  ASSERT_EQ(Decode(image, Bitmap(1, -2, 24, pixels)), 0);
  EXPECT_EQ(image.Info().height, 2);
  EXPECT_EQ(image.Line(0)[0], 0x01);
  EXPECT_EQ(image.Line(1)[0], 0x11);

  CodecImage other;
  // INT32_MIN has no positive counterpart in 32 bits, so it cannot simply be negated into a line
  // count. It has to be refused before a buffer is created.
  EXPECT_EQ(Decode(other, Bitmap(1, INT32_MIN, 24, pixels)), 1);
  EXPECT_EQ(other.creates, 0);
}

TEST(MGLWindowsBitmap, GreyRampAndPaletteTables) {
  const Bytes pixels("\x00\x7F\xFF\x10", 4);
  CodecImage grey;
  ASSERT_EQ(Decode(grey, Bitmap(4, 1, 8, pixels, GreyRamp())), 0);
  // With a full grey ramp the index already is the level, so the image is plain grey and needs no
  // palette.
  EXPECT_EQ(grey.Info().format, formatGray);
  EXPECT_EQ(grey.paletteEntries, 0u);

  // One entry off the ramp: an indexed image with the table as stored.
  auto table = GreyRamp();
  // None of the four pixels uses index 7: the table alone decides between grey and indexed, not
  // the entries in use.
  table[7] = 0x00123456;
  CodecImage indexed;
  ASSERT_EQ(Decode(indexed, Bitmap(4, 1, 8, pixels, table)), 0);
  EXPECT_EQ(indexed.Info().format, formatRGB | formatFlagPalette);
  EXPECT_EQ(indexed.paletteEntries, 256u);
  EXPECT_EQ(indexed.Palette()[7], 0x00123456u);
  EXPECT_EQ(indexed.Palette()[200], 200u * 0x010101u);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(indexed.Line(0)), 4), pixels);

  // Colours used 16: a 16-entry table.
  std::vector<uint32_t> small(16);
  // The last entry is 0x00010203 * 16 = 0x00102030, so no byte carries into the next.
  for (uint32_t i = 0; i < 16; ++i) small[i] = 0x00010203u * (i + 1);
  CodecImage sixteen;
  ASSERT_EQ(Decode(sixteen, Bitmap(4, 1, 8, Bytes("\x00\x01\x0E\x0F", 4), small, 16)), 0);
  EXPECT_EQ(sixteen.paletteEntries, 16u);
  EXPECT_EQ(sixteen.Palette()[15], small[15]);
  EXPECT_EQ(sixteen.Line(0)[3], 0x0F);

  CodecImage tooMany;
  // An 8-bit index reaches 256 entries at most, so a count of 257 is refused.
  EXPECT_EQ(Decode(tooMany, Bitmap(4, 1, 8, pixels, GreyRamp(), 257)), 1);
}

TEST(MGLWindowsBitmap, SixteenBitFilesAreFiveFiveFive) {
  // 0x7FFF white, 0x03E0 full green, 0x001F full blue, 0x7C00 full red.
  Bytes pixels;
  for (uint32_t v : {0x7FFFu, 0x03E0u, 0x001Fu, 0x7C00u}) Append16(pixels, v);
  CodecImage image;
  ASSERT_EQ(Decode(image, Bitmap(4, 1, 16, pixels)), 0);
  const uint8_t* p = image.Line(0);
  // The result is 5-6-5, so green grows from five bits to six and full must stay full: 31 becomes
  // 63, or 0x07E0. A plain shift would give 62, or 0x07C0, and white would turn into 0xFFDF.
  const uint16_t expected[] = {0xFFFF, 0x07E0, 0x001F, 0xF800};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[2 * i] | (p[2 * i + 1] << 8), expected[i]) << i;
}

// Compression 3: masks after the header name 5-6-5 (taken as they are) or
// 5-5-5 lines; other masks are refused.
TEST(MGLWindowsBitmap, SixteenBitFilesWithBitFields) {
  Bytes pixels;
  // 0x0020 sets only the lowest of the six green bits, which a detour through 5-5-5 would lose.
  for (uint32_t v : {0xFFFFu, 0x07E0u, 0x0020u, 0xF800u}) Append16(pixels, v);
  auto withMasks = [&](uint32_t r, uint32_t g, uint32_t b) {
    Bytes masks;
    for (uint32_t m : {r, g, b}) Append32(masks, m);
    // The masks travel at the front of the pixel argument, so they land at byte 54, right behind
    // the headers. The pixel offset then has to move 12 bytes on, to 66.
    Bytes file = Bitmap(4, 1, 16, masks + pixels);
    Put32(file, 10, 54 + 12);
    Put32(file, 30, 3);
    return file;
  };
  CodecImage image;
  ASSERT_EQ(Decode(image, withMasks(0xF800, 0x07E0, 0x001F)), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(image.Line(0)), 8), pixels);
  CodecImage five;
  ASSERT_EQ(Decode(five, withMasks(0x7C00, 0x03E0, 0x001F)), 0);
  // The top bit of 0xFFFF lies outside the 5-5-5 masks; the other fifteen are all set, so the
  // pixel is white and widens to 0xFFFF.
  EXPECT_EQ(five.Line(0)[0] | (five.Line(0)[1] << 8), 0xFFFF);
  CodecImage other;
  // Red and blue are swapped here: the masks cover the same bits as 5-6-5 but in an order that is
  // not accepted.
  EXPECT_EQ(Decode(other, withMasks(0x001F, 0x07E0, 0xF800)), 1);
  EXPECT_EQ(other.creates, 0);
  // Masks cut off by the pixel offset.
  Bytes early = withMasks(0xF800, 0x07E0, 0x001F);
  // Pixels that start at 54 leave no room for the 12 bytes of masks.
  Put32(early, 10, 54);
  CodecImage cut;
  EXPECT_EQ(Decode(cut, early), 1);
}

TEST(MGLWindowsBitmap, BitmapInsideALargerFile) {
  Bytes pixels("\x0A\x0B\x0C\0", 4);
  const Bytes prefix(37, 'x');
  MemoryFile file(prefix + Bitmap(1, 1, 24, pixels) + "tail");
  // The decoder must take the current position as the start of the bitmap: the stored pixel offset
  // 54 then means byte 37 + 54 = 91 of the file.
  file.Seek(prefix.size(), 0);
  CodecImage image;
  ASSERT_EQ(MGLWindowsBitmapDecoder().DecodeImage(&image, &file, 0), 0);
  EXPECT_EQ(image.Line(0)[0], 0x0A);
  EXPECT_EQ(image.Line(0)[2], 0x0C);
}

TEST(MGLWindowsBitmap, RejectedHeaders) {
  // Two lines of 6 pixel bytes and 2 of padding, 16 bytes in all. A height of 3 would need 24,
  // which is how the "lines past the file" case fails.
  const Bytes good = Bitmap(2, 2, 24, Bytes(16, '\x55'));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    // Size in bytes of the patched field, which selects Put16 or Put32; it is not the width of the
    // picture.
    int width;
  } cases[] = {
      {"signature", 0, 'B' | ('X' << 8), 2}, {"reserved", 6, 1, 2},         {"pixel offset", 10, 53, 4},
      {"header size 108", 14, 108, 4},       {"1 bit", 28, 1, 2},           {"4 bits", 28, 4, 2},
      {"15 bits", 28, 15, 2},                {"RLE8", 30, 1, 4},            {"bit fields", 30, 3, 4},
      {"width 0", 18, 0, 4},                 {"negative width", 18, 0xFFFFFFFE, 4},
      {"height 0", 22, 0, 4},                {"huge width", 18, 40000, 4},  {"lines past the file", 22, 3, 4},
  };
  for (const Case& c : cases) {
    // Each case starts from the valid file again, so just one field is wrong at a time.
    Bytes data = good;
    if (c.width == 2)
      Put16(data, c.at, c.value);
    else
      Put32(data, c.at, c.value);
    CodecImage image;
    EXPECT_EQ(Decode(image, data), 1) << c.what;
    // A bad header must be found before the image is asked for a buffer.
    EXPECT_EQ(image.creates, 0) << c.what;
  }
  // Every truncation of the headers, and of the table.
  const Bytes paletted = Bitmap(2, 1, 8, Bytes(4, '\1'), std::vector<uint32_t>(256, 0x00FF0000));
  // The longest prefix tried is 1071 bytes, still short of the 1078 that headers and table take; n
  // = 0 is an empty file.
  for (size_t n = 0; n < 54 + 1024; n += 7) {
    CodecImage image;
    EXPECT_EQ(Decode(image, paletted.substr(0, n)), 1) << n;
  }
}

TEST(MGLWindowsBitmap, FailuresOfTheImage) {
  const Bytes data = Bitmap(1, 1, 24, Bytes(4, '\1'));
  CodecImage refusing;
  refusing.failCreate = 7;
  // The image's own error code is passed through, whereas a failed lock is reported as 1.
  EXPECT_EQ(Decode(refusing, data), 7);
  CodecImage unlockable;
  unlockable.failLock = true;
  EXPECT_EQ(Decode(unlockable, data), 1);
}

TEST(MGLWindowsBitmap, RoundTrips) {
  struct Case {
    uint32_t format, depth;
    int32_t w, h;
  } cases[] = {{formatRGB, 24, 5, 3},
               {formatRGB, 24, 4, 2},
               {formatARGB | formatFlagNoProductOfAlpha, 32, 3, 4},
               {formatGray, 8, 7, 3},
               {formatRGB | formatFlagPalette, 8, 6, 2}};
  for (const Case& c : cases) {
    CodecImage source;
    Fill(source, c.format, c.depth, c.w, c.h);
    uint32_t palette[256];
    // An odd factor keeps all 256 entries distinct in the low 24 bits. Entry 1 is already
    // 0x3779B1, off the grey ramp, so the decoder has to choose the indexed format.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i * 0x9E3779B1u) & 0xFFFFFF;
    if (c.format & formatFlagPalette) source.SetPaletteTable(palette, 256);
    const Bytes file = Encode(source);
    // Rounds the line up to four bytes: 5 pixels of 24 bits take 15 bytes and become 16, while 4
    // pixels take 12 and need no padding.
    const uint32_t pitch = (c.w * (c.depth / 8) + 3) & ~3u;
    // Grey images are written with a full 256-entry table too, hence 1024 bytes for either 8-bit
    // format.
    const uint32_t table = c.depth == 8 ? 1024 : 0;
    EXPECT_EQ(file.size(), 54 + table + pitch * c.h);
    EXPECT_EQ(uint8_t(file[30]), 0) << c.depth;  // plain lines
    CodecImage back;
    ASSERT_EQ(Decode(back, file), 0) << c.depth;
    EXPECT_TRUE(SamePixels(source, back)) << c.depth;
    // 32-bit files come back as formatRGB: the format keeps no alpha flag.
    EXPECT_EQ(back.Info().format & ~(formatFlagAlpha | formatFlagNoProductOfAlpha),
              c.format & ~(formatFlagAlpha | formatFlagNoProductOfAlpha))
        << c.depth;
    if (c.format & formatFlagPalette) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(back.Palette()[i], palette[i]);
    }
  }
}

// 16-bit images are written as 5-6-5 bit fields: nothing is lost.
TEST(MGLWindowsBitmap, SixteenBitRoundTripIsExact) {
  CodecImage source;
  Fill(source, formatRGB, 16, 5, 3);
  const Bytes file = Encode(source);
  // Headers, 12 bytes of masks, then three lines of 10 pixel bytes padded to 12: 102 bytes.
  EXPECT_EQ(file.size(), 54 + 12 + 12 * 3u);
  EXPECT_EQ(uint8_t(file[30]), 3);
  CodecImage back;
  ASSERT_EQ(Decode(back, file), 0);
  EXPECT_TRUE(SamePixels(source, back));
}

// Colours multiplied by alpha are written straight, as readers take them.
TEST(MGLWindowsBitmap, PremultipliedColoursAreWrittenStraight) {
  CodecImage source;
  MGLImageInfo info;
  // Without formatFlagNoProductOfAlpha the colours count as already multiplied by alpha, unlike
  // the 32-bit case in RoundTrips.
  info.format = formatARGB;
  info.depth = 32;
  info.width = 3;
  info.height = 1;
  ASSERT_EQ(source.CreateBuffer(info, 0, 1, 0), 0);
  const uint8_t pixels[12] = {12, 60, 100, 128, 1, 2, 3, 0, 9, 8, 7, 255};
  std::memcpy(source.Line(0), pixels, 12);
  CodecImage back;
  ASSERT_EQ(Decode(back, Encode(source)), 0);
  // Each colour is multiplied by 255 / alpha and rounded: at alpha 128, 12 gives 23.9 and so 24,
  // 60 gives 119.5 and so 120, 100 gives 199.2 and so 199. Alpha 0 allows no division and its
  // colours stay as they are; alpha 255 changes nothing.
  const uint8_t straight[12] = {24, 120, 199, 128, 1, 2, 3, 0, 9, 8, 7, 255};
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(back.Line(0)), 12), Bytes(reinterpret_cast<const char*>(straight), 12));
  EXPECT_EQ(source.locks, 0);
}

TEST(MGLWindowsBitmap, EncoderFailures) {
  CodecImage empty;
  MemoryFile file;
  EXPECT_EQ(MGLWindowsBitmapEncoder().EncodeImage(&file, &empty, nullptr, 0), 1);

  CodecImage image;
  Fill(image, formatRGB, 24, 8, 8);
  // Short header write, short pixel write.
  for (uint64_t limit : {10u, 54u + 40u}) {
    MemoryFile limited;
    limited.LimitWrites(limit);
    EXPECT_EQ(MGLWindowsBitmapEncoder().EncodeImage(&limited, &image, nullptr, 0), 1) << limit;
    // The lock has to be given back on the failing paths as well.
    EXPECT_EQ(image.locks, 0);
  }
  image.failLock = true;
  MemoryFile other;
  EXPECT_EQ(MGLWindowsBitmapEncoder().EncodeImage(&other, &image, nullptr, 0), 1);
}

// Pillow's own reading of each fixture; 16-bit channels are compared on
// their five stored bits, and Pillow drops a 32-bit bitmap's fourth byte.
TEST(MGLWindowsBitmap, PillowFixtures) {
  struct Case {
    const char* name;
    uint32_t format;
  } cases[] = {{"bmp_pal8.bmp", formatRGB | formatFlagPalette},
               {"bmp_grey8.bmp", formatGray},
               {"bmp_rgb24.bmp", formatRGB},
               {"bmp_rgb24_topdown.bmp", formatRGB},
               {"bmp_rgba32.bmp", formatRGB},
               {"bmp_rgb16.bmp", formatRGB}};
  for (const Case& c : cases) {
    const Bytes data = ReadTestData(std::string("images/") + c.name);
    const Bytes expected = ReadTestData(std::string("images/") + c.name + ".rgba");
    ASSERT_FALSE(data.empty()) << c.name;
    CodecImage image;
    ASSERT_EQ(Decode(image, data), 0) << c.name;
    EXPECT_EQ(image.Info().format, c.format) << c.name;
    const Bytes ours = ToRGBA(image);
    ASSERT_EQ(ours.size(), expected.size()) << c.name;
    const bool sixteen = image.Info().depth == 16;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (i % 4 == 3 && image.Info().depth == 32) continue;
      uint8_t a = uint8_t(ours[i]), b = uint8_t(expected[i]);
      // Dropping three bits removes differences in how five bits are widened to eight: 0xF8 and
      // 0xFF both become 31.
      if (sixteen) a >>= 3, b >>= 3;
      ASSERT_EQ(a, b) << c.name << " byte " << i;
    }
  }
}

// A 16-bit image's pixels through the engine's conversion to 32-bit
// formatRGB, as red, green, blue, alpha bytes.
Bytes ConvertedRGBA(CodecImage& image) {
  MGLImageInfo wide;
  wide.format = formatRGB;
  wide.depth = 32;
  wide.width = image.Info().width;
  wide.height = image.Info().height;
  CodecImage target;
  // An empty result on failure cannot equal the caller's non-empty expected bytes, so the
  // comparison there fails.
  if (target.CreateBuffer(wide, 0, 1, 0) != 0) return {};
  if (mglConvertImageBuffer(target.GetBuffer(), image.GetBuffer(), 0, 0, nullptr) != mglResultOK) return {};
  return ToRGBA(target);
}

// ImageMagick as peer of 5-6-5 bitmaps. Its reading of every 5- and 6-bit
// code (fixture bmp_565_codes.bmp) is the engine's; an image saved in 5-6-5
// after the engine's conversion of each level 0-255 reads back in
// ImageMagick as the nearest level a code has (at most 4 off for red and
// blue, 2 for green), and a level that a code reads as comes back exactly.
TEST(MGLWindowsBitmap, FiveSixFiveAsImageMagickReadsIt) {
  const Bytes codes = ReadTestData("interop/bmp_565_codes.bmp");
  const Bytes peer = ReadTestData("interop/bmp_565_codes.bmp.rgba");
  ASSERT_EQ(peer.size(), 64u * 4);
  CodecImage decoded;
  ASSERT_EQ(Decode(decoded, codes), 0);
  ASSERT_EQ(decoded.Info().depth, 16u);
  EXPECT_EQ(ConvertedRGBA(decoded), peer);
  // The levels ImageMagick reads for each code, by channel bits.
  std::vector<int> five(32), six(64);
  for (int i = 0; i < 64; ++i) {
    // Pixel i of the fixture carries green code i, and for i below 32 also red code i, so its
    // position serves as the code.
    six[i] = uint8_t(peer[4 * i + 1]);
    if (i < 32) five[i] = uint8_t(peer[4 * i]);
  }

  // Comes after the fixture checks, so those still run where the tool is not installed.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert (imagemagick) missing";
  CodecImage levels;
  Fill(levels, formatRGB, 32, 256, 1);
  for (int v = 0; v < 256; ++v) {
    uint8_t* p = levels.Line(0) + 4 * v;
    // Bytes are blue, green, red: blue falls while the others rise, so a swap of red and blue
    // would show up.
    p[0] = uint8_t(255 - v), p[1] = uint8_t(v), p[2] = uint8_t(v), p[3] = 255;
  }
  MGLImageInfo narrow;
  narrow.format = formatRGB;
  narrow.depth = 16;
  narrow.width = 256;
  narrow.height = 1;
  CodecImage packed;
  ASSERT_EQ(packed.CreateBuffer(narrow, 0, 1, 0), 0);
  ASSERT_EQ(mglConvertImageBuffer(packed.GetBuffer(), levels.GetBuffer(), 0, 0, nullptr), mglResultOK);
  TempDir dir;
  const std::string bmp = dir.Path() + "/levels.bmp", raw = dir.Path() + "/levels.rgba";
  {
    const Bytes file = Encode(packed);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // convert opens it.
    std::ofstream(bmp, std::ios::binary) << file;
  }
  ASSERT_EQ(std::system(("convert " + bmp + " -depth 8 rgba:" + raw).c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(back.size(), 256u * 4);
  // Distance from v to the closest level in the table, not the level itself: with levels 0 and 8,
  // v = 5 gives 3.
  auto nearest = [](const std::vector<int>& table, int v) {
    int best = 255;
    for (int level : table) best = std::min(best, std::abs(level - v));
    return best;
  };
  for (int v = 0; v < 256; ++v) {
    const int r = uint8_t(back[4 * v]), g = uint8_t(back[4 * v + 1]), b = uint8_t(back[4 * v + 2]);
    // Distances are compared rather than levels, so a value halfway between two levels may go to
    // either one.
    EXPECT_EQ(std::abs(r - v), nearest(five, v)) << "red " << v << " read as " << r;
    EXPECT_EQ(std::abs(g - v), nearest(six, v)) << "green " << v << " read as " << g;
    EXPECT_EQ(std::abs(b - (255 - v)), nearest(five, 255 - v)) << "blue " << 255 - v << " read as " << b;
  }
}

}  // namespace
