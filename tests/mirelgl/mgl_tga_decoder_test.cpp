/*
 * Builds TGA files in memory and checks what the decoder makes of them. A Header and the bytes
 * after it become a file in Tga, Decode runs it into a CodecImage, and the tests compare that
 * image's info, palette and lines. A result of 0 means decoded and 1 refused; where creates is
 * checked, a refused file must not even have created a picture. The last test decodes stored files
 * and compares them with RGBA dumps.
 */
#include "common/mirelgl/mgl_tga_decoder.h"

#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "support/test_data.h"


namespace mgl_tga_decoder_test {
using namespace MirelGL;
using namespace codec_test;
using codec_test::Bytes;  // over the heap balance's text Bytes

// The defaults describe the smallest plain file: one uncompressed 24-bit pixel, no ID, no colour
// map, bottom line first. Tests set just the fields they are about.
struct Header {
  uint8_t idLength = 0, mapType = 0, type = 2;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 1, height = 1;
  uint8_t depth = 24, descriptor = 0;
};

// Writes the 18-byte TGA header field by field, as the struct's own layout may contain padding.
// The ID, colour map and pixels all go into rest, in that order.
Bytes Tga(const Header& h, const Bytes& rest) {
  Bytes b;
  b += char(h.idLength);
  b += char(h.mapType);
  b += char(h.type);
  // The index of the first colour map entry; mapLength after it counts entries, not bytes.
  Append16(b, 0);
  Append16(b, h.mapLength);
  b += char(h.mapBits);
  // Both 16-bit origin coordinates at once, as zero.
  Append32(b, 0);
  Append16(b, h.width);
  Append16(b, h.height);
  b += char(h.depth);
  b += char(h.descriptor);
  return b + rest;
}

int32_t Decode(CodecImage& image, const Bytes& data) {
  MemoryFile file(data);
  return MGLTGAImageDecoder().DecodeImage(&image, &file, 0);
}

Bytes Pixels(CodecImage& image, int32_t y) {
  const MGLImageInfo info = image.Info();
  // Takes the pixels without any padding at the line's end: two 24-bit pixels give 6 bytes. The
  // explicit length keeps zero bytes.
  return Bytes(reinterpret_cast<char*>(image.Line(y)), size_t(info.pitchPixel) * info.width);
}

TEST(MGLTGAImageDecoder, Names) {
  MGLTGAImageDecoder decoder;
  EXPECT_TRUE(decoder.IsSupportedExtension(u"TGA"));
  EXPECT_TRUE(decoder.IsSupportedMIMEType(u"image/TGA"));
  EXPECT_FALSE(decoder.IsSupportedMIMEType(u"image/bmp"));
}

TEST(MGLTGAImageDecoder, TwoByThreeTrueColourBottomLineFirst) {
  Header h;
  h.width = 2;
  h.height = 3;
  const Bytes lines = "ABCDEF" "GHIJKL" "MNOPQR";
  CodecImage image;
  ASSERT_EQ(Decode(image, Tga(h, lines)), 0);
  const MGLImageInfo info = image.Info();
  EXPECT_EQ(info.format, formatRGB);
  EXPECT_EQ(info.depth, 24u);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 3);
  // The first stored line is the bottom one, so it lands at y = 2.
  EXPECT_EQ(Pixels(image, 2), "ABCDEF");
  EXPECT_EQ(Pixels(image, 1), "GHIJKL");
  EXPECT_EQ(Pixels(image, 0), "MNOPQR");

  // The top-left origin bit, and an image ID to skip.
  h.descriptor = 0x20;
  // The five ID bytes stand between header and pixels; if they were not skipped, every pixel would
  // be shifted.
  h.idLength = 5;
  CodecImage top;
  ASSERT_EQ(Decode(top, Tga(h, "12345" + lines)), 0);
  EXPECT_EQ(Pixels(top, 0), "ABCDEF");
  EXPECT_EQ(Pixels(top, 2), "MNOPQR");
}

TEST(MGLTGAImageDecoder, ThirtyTwoBitsAreARGBAndTrueColourMapsAreSkipped) {
  Header h;
  h.depth = 32;
  h.mapType = 1;
  h.mapLength = 3;
  h.mapBits = 24;
  CodecImage image;
  // The map takes 3 entries * 3 bytes = 9 bytes. True-colour pixels do not use it, but reading has
  // to start behind it.
  ASSERT_EQ(Decode(image, Tga(h, Bytes(9, '\x77') + "wxyz")), 0);
  // Straight alpha, as the format stores it.
  EXPECT_EQ(image.Info().format, formatARGB | formatFlagNoProductOfAlpha);
  EXPECT_EQ(Pixels(image, 0), "wxyz");
}

TEST(MGLTGAImageDecoder, RunLengthPacketsCutAtTheLastPixel) {
  Header h;
  h.type = 10;
  h.width = 3;
  h.height = 2;
  // A literal packet of 2, then a run of 128 that must stop after 4.
  const Bytes packets = Bytes("\x01" "abcdef", 7) + Bytes("\xFF" "xyz", 4) + Bytes("\x00" "!!!", 4);
  CodecImage image;
  // 0x01 is a literal of 1 + 1 pixels and 0xFF a run of 127 + 1. With 3 * 2 = 6 pixels in all, 4
  // remain for the run; the packet after it is left unread.
  ASSERT_EQ(Decode(image, Tga(h, packets)), 0);
  // The run goes on across the end of a line: one xyz completes the bottom line and three fill the
  // line above.
  EXPECT_EQ(Pixels(image, 1), "abcdefxyz");
  EXPECT_EQ(Pixels(image, 0), "xyzxyzxyz");
}

TEST(MGLTGAImageDecoder, RunLengthInputEndingEarly) {
  Header h;
  h.type = 10;
  h.width = 4;
  h.height = 1;
  struct Case {
    const char* what;
    // Hex escapes stand in literals of their own, since a following letter such as a would be read
    // as another hex digit. The lengths are given because the data contains zero bytes.
    Bytes packets;
    // Four pixels of 3 bytes. Whole pixels read before the end are kept, a partial one is dropped
    // and the rest stays 0: of abcdefgh, the bytes gh are lost.
    Bytes line;
  } cases[] = {
      {"literal cut inside a pixel", Bytes("\x03" "abcdefgh", 9), Bytes("abcdef") + Bytes(6, '\0')},
      {"run without its value", Bytes("\x00" "abc" "\x82" "xy", 7), Bytes("abc") + Bytes(9, '\0')},
      {"header byte only", Bytes("\x80" "abc" "\x01", 5), Bytes("abc") + Bytes(9, '\0')},
  };
  for (const Case& c : cases) {
    CodecImage image;
    ASSERT_EQ(Decode(image, Tga(h, c.packets)), 0) << c.what;
    EXPECT_EQ(Pixels(image, 0), c.line) << c.what;
  }
  // A picture far larger than its packets could fill is refused outright.
  h.width = 30000;
  h.height = 30000;
  CodecImage huge;
  // One run packet yields at most 128 pixels against 900 million wanted, so the file is refused
  // before memory is taken for the picture.
  EXPECT_EQ(Decode(huge, Tga(h, Bytes("\xFF" "abc", 4))), 1);
  EXPECT_EQ(huge.creates, 0);
}

TEST(MGLTGAImageDecoder, ColourMaps) {
  Header h;
  h.type = 1;
  h.mapType = 1;
  h.depth = 8;
  h.width = 3;
  struct Case {
    uint8_t bits;
    // Entry 0 of the 24-bit map is the bytes 10 11 12, read low byte first as 0x121110. Five-bit
    // channels repeat their top bits below: 4 becomes 4 * 8 + 1 = 0x21.
    uint32_t expected0, expected1;
  } cases[] = {{8, 0x00000010u, 0x00000011u},
               {24, 0x00121110u, 0x00131211u},
               {32, 0x13121110u, 0x14131211u},
               // A1R5G5B5: 0x1110 -> alpha 0, red 4, green 8, blue 16.
               {16, 0x00214284u, 0x0021848Cu}};
  for (const Case& c : cases) {
    h.mapBits = c.bits;
    h.mapLength = 256;
    Bytes map;
    // Whole bytes per entry: 1, 3, 4 and 2 for the four cases.
    const int e = (c.bits + 7) / 8;
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < e; ++k) map += char(0x10 + i + k);
    CodecImage image;
    // The pixels are the indices 0, 1 and 255, the last one needing the full map; they are stored
    // as they are, not turned into colours.
    ASSERT_EQ(Decode(image, Tga(h, map + Bytes("\x00\x01\xFF", 3))), 0) << int(c.bits);
    EXPECT_EQ(image.Info().format, formatRGB | formatFlagPalette);
    EXPECT_EQ(image.paletteEntries, 256u);
    EXPECT_EQ(image.Palette()[0], c.expected0) << int(c.bits);
    EXPECT_EQ(image.Palette()[1], c.expected1) << int(c.bits);
    EXPECT_EQ(Pixels(image, 0), Bytes("\x00\x01\xFF", 3));
  }
}

TEST(MGLTGAImageDecoder, SixteenBitPixelsBecomeARGB) {
  Header h;
  h.depth = 16;
  h.width = 2;
  h.descriptor = 1;  // one attribute bit: bit 15 is alpha
  Bytes pixels;
  Append16(pixels, 0xFC00);  // alpha set, full red
  Append16(pixels, 0x001F);  // no alpha, full blue
  CodecImage image;
  ASSERT_EQ(Decode(image, Tga(h, pixels)), 0);
  EXPECT_EQ(image.Info().format, formatARGB | formatFlagNoProductOfAlpha);
  EXPECT_EQ(image.Info().depth, 32u);
  uint32_t p[2];
  std::memcpy(p, image.Line(0), 8);
  EXPECT_EQ(p[0], 0xFFFF0000u);
  // The colour is kept although the pixel is fully transparent.
  EXPECT_EQ(p[1], 0x000000FFu);

  // Without attribute bits bit 15 means nothing: every pixel is opaque.
  h.descriptor = 0;
  CodecImage opaque;
  ASSERT_EQ(Decode(opaque, Tga(h, pixels)), 0);
  std::memcpy(p, opaque.Line(0), 8);
  EXPECT_EQ(p[0], 0xFFFF0000u);
  EXPECT_EQ(p[1], 0xFF0000FFu);
  h.descriptor = 1;

  // Run-length 16-bit: one run across the line.
  h.type = 10;
  CodecImage rle;
  // 0x81 is a run of two pixels; the value bytes 00 FC are 0xFC00, low byte first.
  ASSERT_EQ(Decode(rle, Tga(h, Bytes("\x81\x00\xFC", 3))), 0);
  std::memcpy(p, rle.Line(0), 8);
  EXPECT_EQ(p[0], 0xFFFF0000u);
  EXPECT_EQ(p[1], 0xFFFF0000u);
}

TEST(MGLTGAImageDecoder, Rejected) {
  struct Case {
    const char* what;
    uint8_t type, depth;
  } cases[] = {{"type 0", 0, 24}, {"type 3", 3, 8}, {"type 11", 11, 8}, {"depth 15", 2, 15}, {"depth 1", 2, 1}};
  for (const Case& c : cases) {
    Header h;
    h.type = c.type;
    h.depth = c.depth;
    CodecImage image;
    // Sixteen bytes are more than one pixel needs at any of these depths, so the refusal comes
    // from type or depth and not from missing data.
    EXPECT_EQ(Decode(image, Tga(h, Bytes(16, 'p'))), 1) << c.what;
    EXPECT_EQ(image.creates, 0) << c.what;
  }
  Header h;
  h.width = 4;
  h.height = 4;
  const Bytes whole = Tga(h, Bytes(48, 'p'));
  // Cuts the 18 + 48 = 66 bytes at 0, 5 and so on up to 65, through the header and the pixels.
  // Unlike run-length data, uncompressed data even one byte short is refused.
  for (size_t n = 0; n < whole.size(); n += 5) {
    CodecImage image;
    EXPECT_EQ(Decode(image, whole.substr(0, n)), 1) << n;
    EXPECT_EQ(image.creates, 0) << n;
  }
  Header mapped;
  mapped.type = 1;
  mapped.depth = 8;
  CodecImage noMap;
  // Indexed pixels without a colour map have no colours to refer to.
  EXPECT_EQ(Decode(noMap, Tga(mapped, "p")), 1);
  mapped.mapType = 1;
  mapped.mapLength = 300;
  mapped.mapBits = 24;
  CodecImage shortMap;
  // The map would need 300 * 3 = 900 bytes, but 100 follow.
  EXPECT_EQ(Decode(shortMap, Tga(mapped, Bytes(100, 'm'))), 1);
  Header zero;
  zero.width = 0;
  CodecImage empty;
  EXPECT_EQ(Decode(empty, Tga(zero, "")), 1);
}

TEST(MGLTGAImageDecoder, PillowFixtures) {
  struct Case {
    const char* name;
    uint32_t format;
  } cases[] = {{"tga_rgb24.tga", formatRGB},
               {"tga_rgba32_rle.tga", formatARGB | formatFlagNoProductOfAlpha},
               {"tga_rgb24_rle_top.tga", formatRGB},
               {"tga_pal8.tga", formatRGB | formatFlagPalette},
               {"tga_pal8_rle_id.tga", formatRGB | formatFlagPalette},
               {"tga_rgb16.tga", formatARGB | formatFlagNoProductOfAlpha}};
  for (const Case& c : cases) {
    const Bytes data = ReadTestData(std::string("images/") + c.name);
    const Bytes expected = ReadTestData(std::string("images/") + c.name + ".rgba");
    // Stops at an empty file here, before its decoding could fail for a less obvious reason.
    ASSERT_FALSE(data.empty()) << c.name;
    CodecImage image;
    ASSERT_EQ(Decode(image, data), 0) << c.name;
    EXPECT_EQ(image.Info().format, c.format) << c.name;
    // Brings RGB, ARGB and palette images into one layout, so a single comparison serves all the
    // cases.
    const Bytes ours = ToRGBA(image);
    ASSERT_EQ(ours.size(), expected.size()) << c.name;
    // Pillow reads 16-bit files without alpha and scales five bits by
    // 255 / 31: compare those on their five stored bits.
    const bool sixteen = std::string(c.name).find("16") != std::string::npos;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (sixteen && i % 4 == 3) continue;
      uint8_t a = uint8_t(ours[i]), b = uint8_t(expected[i]);
      // For the five-bit value 16 the decoder gives 132 and 16 * 255 / 31 is about 131.6; shifted
      // right by 3, both are 16 again.
      if (sixteen) a >>= 3, b >>= 3;
      ASSERT_EQ(a, b) << c.name << " byte " << i;
    }
  }
}

}  // namespace
