/*
 * Checks the pixel conversion code at three levels: whole image buffers through
 * mglConvertImageBuffer and mglSwapImageRedAndBlue, single lines through the line procedures, and
 * single pixels through the scalar helpers. Buffer tests wrap literal bytes in a PixelImage,
 * convert, and compare both the result code and the destination bytes. Here 0 means done, 1 means
 * clipped away and 3 means refused. The line and vector forms are compared with simpler scalar or
 * plain forms, which are themselves tested by formula, round trip or exhaustive search. The
 * selector test pins which procedures are chosen for a format pair, destination format first. The
 * tests share no state, so they can run in any order.
 */
#include "common/mirelgl/mgl_pixel_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_pixel_line_forms.h"
#include "simd/zgl_convert.h"
#include "tests/mirelgl/pixel_test_image.h"

namespace mgl_pixel_convert_test {

using namespace MirelGL;
using mirelgl_test::PixelImage;
using mirelgl_test::TestRandom;

// Marks color channels that are not multiplied by alpha. Going from a flagged ARGB source to an
// unflagged destination multiplies by alpha, and the opposite direction divides.
constexpr uint32_t kNoProduct = formatFlagNoProductOfAlpha;

// One single-line conversion. The byte lists are in memory order, which for 32-bit RGB types is
// blue, green, red, alpha, and each must fill exactly one line of the given width and depth.
struct ConvertCase {
  const char* name;
  uint32_t formatDst, depthDst;
  uint32_t formatSrc, depthSrc;
  int32_t width;
  std::vector<uint8_t> src;
  std::vector<uint8_t> expected;
  // Expected return code; a case that leaves it out expects success.
  int32_t result = 0;
};

// Table of one-line conversions covering alpha fill, channel swaps, alpha multiply and divide,
// 16-bit packing, 4:2:2 layouts and the raw copy taken when no converter exists.
TEST(PixelConvert, ConverterTable) {
  // Worked entries: with alpha 200, level 199 divides to 199 * 255 / 200 = 253.7, so 254, and 100
  // gives 127.5, so 128. The bytes 0x10, 0x84 are the code 0x8410 with red 16, green 32 and blue
  // 16, widened to 132, 130 and 132. The code 0x1234 keeps alpha in its lowest nibble, so 4
  // becomes 4 * 17 = 68 and blue 3 becomes 51. Alpha 0 leaves the channels alone when dividing but
  // clears them when multiplying.
  const ConvertCase cases[] = {
      {"grey gives alpha = level", formatARGB, 32, formatGray, 8, 1, {0x40}, {0x40, 0x40, 0x40, 0x40}},
      {"grey into RGB without alpha", formatRGB, 32, formatGray, 8, 1, {0x40}, {0x40, 0x40, 0x40, 0x40}},
      {"24 to 32 fills alpha", formatARGB, 32, formatRGB, 24, 1, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33, 0xFF}},
      {"32 to 24", formatRGB, 24, formatARGB, 32, 1, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33}},
      {"BGR 24 to ARGB", formatARGB, 32, formatBGR, 24, 1, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11, 0xFF}},
      {"ABGR to ARGB keeps alpha", formatARGB, 32, formatABGR, 32, 1, {0x11, 0x22, 0x33, 0x44}, {0x33, 0x22, 0x11, 0x44}},
      {"BGR to YUV through RGB", formatYUV, 32, formatBGR, 32, 1, {200, 100, 50, 255}, {123, 86, 179, 255}},
      {"YUV to RGB", formatRGB, 32, formatYUV, 32, 1, {123, 86, 179, 255}, {49, 101, 199, 255}},
      {"divide by alpha 1", formatARGB | kNoProduct, 32, formatARGB, 32, 1, {1, 0, 2, 1}, {255, 0, 255, 1}},
      {"divide by alpha 128", formatARGB | kNoProduct, 32, formatARGB, 32, 1, {64, 128, 0, 128}, {128, 255, 0, 128}},
      {"divide rounds to the nearest level", formatARGB | kNoProduct, 32, formatARGB, 32, 2,
       {199, 100, 1, 200, 254, 250, 127, 254}, {254, 128, 1, 200, 255, 251, 128, 254}},
      {"divide leaves 0 and 255", formatARGB | kNoProduct, 32, formatARGB, 32, 2, {9, 9, 9, 0, 7, 8, 9, 255},
       {9, 9, 9, 0, 7, 8, 9, 255}},
      {"multiply by alpha", formatARGB, 32, formatARGB | kNoProduct, 32, 3, {200, 100, 50, 128, 9, 9, 9, 0, 1, 2, 3, 255},
       {100, 50, 25, 128, 0, 0, 0, 0, 1, 2, 3, 255}},
      {"565 widened", formatRGB, 32, formatRGB, 16, 2, {0x10, 0x84, 0x00, 0xF8}, {132, 130, 132, 255, 0, 0, 255, 255}},
      {"4444 widened", formatARGB, 32, formatARGB, 16, 1, {0x34, 0x12}, {51, 34, 17, 68}},
      {"565 keeps top bits", formatRGB, 16, formatRGB, 32, 1, {0xFF, 0x80, 0x7F, 0xFF}, {0x1F, 0x7C}},
      {"4444 keeps top nibbles", formatARGB, 16, formatARGB, 32, 1, {0x12, 0x34, 0x56, 0x78}, {0x17, 0x53}},
      {"8-bit writer", formatGray, 8, formatRGB, 32, 1, {0, 0, 255, 0}, {74}},
      {"4:2:2 layout 1", formatYUV, 32, formatYUV | 0x100, 16, 2, {10, 20, 30, 40},
       {10, 20, 40, 255, 30, 20, 40, 255}},
      {"4:2:2 layout 2", formatYUV, 32, formatYUV | 0x200, 16, 2, {10, 20, 30, 40},
       {10, 20, 40, 255, 30, 20, 40, 255}},
      {"4:2:2 layout 3", formatYUV, 32, formatYUV | 0x300, 16, 2, {10, 40, 30, 20},
       {10, 20, 40, 255, 30, 20, 40, 255}},
      {"4:2:2 layout 4", formatYUV, 32, formatYUV | 0x400, 16, 2, {20, 10, 40, 30},
       {10, 20, 40, 255, 30, 20, 40, 255}},
      {"4:2:2 layout 5 has no reader", formatYUV, 32, formatYUV | 0x500, 16, 2, {1, 2, 3, 4},
       {0, 0, 0, 0, 0, 0, 0, 0}, 3},
      {"grey into YUV of equal size is a raw copy", formatYUV, 32, formatGray, 32, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"same format is a raw copy", formatRGB, 24, formatRGB, 24, 1, {1, 2, 3}, {1, 2, 3}},
      {"24 and 32 without a converter differ in size", formatYUV, 32, formatGray, 24, 1, {5, 6, 7},
       {5, 6, 7, 255}},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    PixelImage src(c.formatSrc, c.depthSrc, c.width, 1);
    // The destination has to start zero-filled: the layout 5 case expects zeros, which shows that
    // a refused conversion writes nothing.
    PixelImage dst(c.formatDst, c.depthDst, c.width, 1);
    // A wrong list length ends the whole test here, because the buffer record would no longer
    // describe the bytes assigned below.
    ASSERT_EQ(src.bytes.size(), c.src.size());
    ASSERT_EQ(dst.bytes.size(), c.expected.size());
    src.bytes = c.src;
    // Assigning to the vector may replace its storage, so the record's pixel pointer is taken
    // again afterwards. The other tests that assign bytes do the same.
    src.buffer.pixels = src.bytes.data();
    EXPECT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 0, 0, nullptr), c.result);
    EXPECT_EQ(dst.bytes, c.expected);
  }
}

// Into plain RGB a palette entry arrives whole, including its top byte. Into ARGB the top byte is
// overwritten with 255, whatever the entry held: 0x00A0B0C0 becomes 0xFFA0B0C0.
TEST(PixelConvert, PaletteExpandsWithAndWithoutAlpha) {
  PixelImage src(formatRGB | formatFlagPalette, 8, 3, 1);
  src.palette[5] = 0x80102030;
  src.palette[6] = 0x00A0B0C0;
  src.bytes = {5, 6, 7};
  src.buffer.pixels = src.bytes.data();
  PixelImage plain(formatRGB, 32, 3, 1);
  ASSERT_EQ(mglConvertImageBuffer(plain.b(), src.b(), 0, 0, nullptr), 0);
  EXPECT_EQ(plain.Get32(0, 0), 0x80102030u);
  EXPECT_EQ(plain.Get32(1, 0), 0x00A0B0C0u);
  EXPECT_EQ(plain.Get32(2, 0), 0x07070707u);  // the grey ramp
  PixelImage withAlpha(formatARGB, 32, 3, 1);
  ASSERT_EQ(mglConvertImageBuffer(withAlpha.b(), src.b(), 0, 0, nullptr), 0);
  EXPECT_EQ(withAlpha.Get32(0, 0), 0xFF102030u);
  EXPECT_EQ(withAlpha.Get32(1, 0), 0xFFA0B0C0u);
  // Into 24 bits (reader and writer, no converter) the palette applies too.
  PixelImage rgb24(formatRGB, 24, 3, 1);
  ASSERT_EQ(mglConvertImageBuffer(rgb24.b(), src.b(), 0, 0, nullptr), 0);
  // The 24-bit writer drops the top byte and stores blue first, so 0x80102030 becomes 0x30, 0x20,
  // 0x10.
  EXPECT_EQ(rgb24.bytes, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xC0, 0xB0, 0xA0, 7, 7, 7}));
}

TEST(PixelConvert, AlphaFillOfEqualPixelSizesConverts) {
  // 24-bit pixels stored 4 bytes apart: the same pixel size as the 32-bit
  // destination, yet converted (alpha filled), not copied raw.
  PixelImage src(formatRGB, 24, 2, 1, 4, 8);
  src.bytes = {1, 2, 3, 9, 4, 5, 6, 9};
  src.buffer.pixels = src.bytes.data();
  PixelImage dst(formatARGB, 32, 2, 1);
  ASSERT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 0, 0, nullptr), 0);
  EXPECT_EQ(dst.Get32(0, 0), 0xFF030201u);
  EXPECT_EQ(dst.Get32(1, 0), 0xFF050409u);  // the reader steps by 3 bytes
}

// An HSB pixel holds lightness in bits 0 to 7, saturation in bits 8 to 15, hue in bits 16 to 23
// and alpha on top.
TEST(PixelConvert, HuesOfThePrimaries) {
  // RGB to HSB: red, green and blue give hues 0, 85 and 171; full
  // saturation, lightness 128.
  const uint32_t primaries[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  const uint32_t hues[3] = {0, 85, 171};
  for (int i = 0; i < 3; ++i) {
    const uint32_t hsb = mglPixelRGBToHSB(primaries[i]);
    EXPECT_EQ((hsb >> 16) & 255, hues[i]) << i;
    EXPECT_EQ(hsb & 255, 128u) << i;
    // The integer arithmetic gives 254 for a pure primary, not 255, so the exact value is pinned.
    EXPECT_EQ((hsb >> 8) & 255, 254u) << i;
    EXPECT_EQ(hsb >> 24, 255u);
  }
  // HSB to RGB: hues 0, 85, 170 make red, green, blue the largest channel.
  // Pixels {lightness 128, saturation 255, hue}.
  const uint32_t back[3] = {mglPixelHSBToRGB(0xFF00FF80), mglPixelHSBToRGB(0xFF00FF80 | (85u << 16)),
                            mglPixelHSBToRGB(0xFF00FF80 | (170u << 16))};
  EXPECT_EQ(mglPixelHSBToRGB(0xFF00FF80), 0xFFFE0500u);  // hue 0: {b 0, g 5, r 254}
  // Bit shift of the channel that should win for each hue: red at 16, green at 8, blue at 0. The
  // loop below requires it to be strictly larger than both others.
  const int dominant[3] = {16, 8, 0};
  for (int i = 0; i < 3; ++i) {
    const uint32_t p = back[i];
    const uint32_t top = (p >> dominant[i]) & 255;
    for (int c = 0; c < 24; c += 8)
      if (c != dominant[i]) {
        EXPECT_GT(top, (p >> c) & 255) << i;
      }
  }
  // Grey stays grey: no saturation, lightness kept.
  EXPECT_EQ(mglPixelRGBToHSB(0x40808080) & 0xFFFF, 0x0080u);
  // Alpha passes through unchanged. The hue of a grey pixel is masked out above and so is left
  // unchecked.
  EXPECT_EQ(mglPixelRGBToHSB(0x40808080) >> 24, 0x40u);
}

TEST(PixelConvert, YUVMatchesTheDrawKernelsFormula) {
  // The draw kernels' plain RGB to YCbCr is the same formula: an oracle.
  TestRandom random(7);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t p = random.Next();
    // The kernel works in place on bytes, so the pixel is split lowest byte first and put together
    // in the same order for the comparison, whatever the byte order of the machine.
    uint8_t bytes[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    zglRGBToYCbCrPlain(bytes);
    const uint32_t ours = mglPixelRGBToYUV(p);
    ASSERT_EQ(ours & 0xFFFFFF, bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) << std::hex << p;
    // The comparison above masks off the top byte, so alpha needs its own check: it must come
    // through unchanged.
    ASSERT_EQ(ours >> 24, p >> 24);
  }
}

TEST(PixelConvert, LineConvertersMatchTheirPixelForms) {
  TestRandom random(11);
  // 257 is one more than a multiple of 2, 4, 8 and 16, so a procedure working in groups of such a
  // size has a leftover pixel to handle.
  std::vector<uint32_t> in(257), out(257), inPlace;
  for (uint32_t& p : in) p = random.Next();
  struct Pair {
    MGLPixelLineProc line;
    uint32_t (*pixel)(uint32_t);
  };
  const Pair pairs[] = {{mglConvertLineRGBToYUV, mglPixelRGBToYUV},
                        {mglConvertLineYUVToRGB, mglPixelYUVToRGB},
                        {mglConvertLineRGBToHSB, mglPixelRGBToHSB},
                        {mglConvertLineHSBToRGB, mglPixelHSBToRGB}};
  for (const Pair& pair : pairs) {
    pair.line(out.data(), in.data(), uint32_t(in.size()));
    inPlace = in;
    // Source and destination are the same memory here. A procedure that wrote a pixel before
    // reading all the input it still needs from that place would differ from the separate-buffer
    // result.
    pair.line(inPlace.data(), inPlace.data(), uint32_t(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out[i], pair.pixel(in[i]));
      ASSERT_EQ(inPlace[i], out[i]);
    }
  }
}

// Runs through all 65536 codes. Widening and packing again must return the same code, for example
// red code 16 to level 132 and back to 16, and the unpacked alpha must be 255.
TEST(PixelConvert, RGB565HelpersRoundTripTheTopBits) {
  for (uint32_t code = 0; code < 0x10000; ++code) {
    const uint32_t p = mglUnpackPixelRGB565(code);
    ASSERT_EQ(p >> 24, 255u);
    ASSERT_EQ(mglPackPixelRGB565(p), code);
  }
}

// Every level of every channel, through the plain and the vector 5-6-5
// writer, on lines of 1 to 17 pixels from any pixel of a working line
// (32-bit aligned) into 16-bit lines at every byte misalignment: the code whose widened level (top bits repeated, as
// ImageMagick reads it) comes nearest, whatever the alpha byte holds.
TEST(PixelConvert, Write565GivesTheNearestCodeInBothForms) {
  // Repeating the top bits maps the lowest code to 0 and the highest to 255: 5-bit code 31 gives
  // 248 | 7 = 255, and 6-bit code 32 gives 128 | 2 = 130.
  auto widen = [](uint32_t code, uint32_t bits) { return bits == 5 ? (code << 3) | (code >> 2) : (code << 2) | (code >> 4); };
  // How far the code's widened levels lie from the pixel's beyond the
  // nearest codes' (0: nearest; a level halfway between takes either).
  auto excess = [&](uint32_t p, uint32_t code) {
    const uint32_t shift[3] = {11, 5, 0}, bits[3] = {5, 6, 5}, level[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
    int worse = 0;
    for (int k = 0; k < 3; ++k) {
      int best = 255;
      // Brute force over all 32 or 64 codes of the channel, so the reference does not depend on
      // the packing arithmetic under test.
      for (uint32_t c = 0; c < (1u << bits[k]); ++c) best = std::min(best, std::abs(int(widen(c, bits[k])) - int(level[k])));
      const uint32_t own = (code >> shift[k]) & ((1u << bits[k]) - 1);
      // Each term is at least 0 because best is the minimum over the same codes. Errors in
      // different channels therefore cannot cancel, and a sum of 0 means every channel is nearest.
      worse += std::abs(int(widen(own, bits[k])) - int(level[k])) - best;
    }
    return worse;
  };
  // 768 pixels: each level in each channel, with a second channel at level * 7 + 3 and the third
  // at 0. Level 2 with turn 1 gives green 2, red 17, blue 0 and alpha 0x3B. Alpha varies too, so a
  // writer that lets it leak into the code is caught.
  std::vector<uint32_t> pixels;
  for (uint32_t level = 0; level < 256; ++level)
    for (uint32_t turn = 0; turn < 3; ++turn)
      pixels.push_back(uint32_t(level * 0x9Du + turn) << 24 | level << (8 * turn) |
                       ((level * 7 + 3) & 255) << (8 * ((turn + 1) % 3)));
  // The scalar packer is proved against the search first, since the line forms below are compared
  // only with it.
  for (uint32_t p : pixels) ASSERT_EQ(excess(p, mglPackPixelRGB565(p)), 0) << std::hex << p;
  size_t count = 0;
  const MirelGL::MGLPixelLineFormPair* pairs = MirelGL::mglPixelLineFormPairs(&count);
  const MirelGL::MGLPixelLineFormPair* write565 = nullptr;
  for (size_t k = 0; k < count; ++k)
    if (std::strcmp(pairs[k].name, "write 565") == 0) write565 = &pairs[k];
  // The pair is found by its name, so renaming or dropping that entry stops the test here instead
  // of dereferencing null.
  ASSERT_NE(write565, nullptr);
  // The start index steps by 97, which is 1 modulo 4, so successive starts of 0, 97, 194 and 291
  // pixels cover all four positions within a 16-byte group.
  for (uint32_t n = 1; n <= 17; ++n)
    for (uint32_t skew = 0; skew < 4; ++skew)
      for (size_t start = 0; start + n <= pixels.size(); start += 97) {
        // Skew is at most 3, so at least 5 filler bytes follow the 2 * n written ones. Comparing
        // the whole buffers also exposes a stray write by one form, before or after the line.
        std::vector<uint8_t> plain(2 * n + 8, 0xAB), vector(2 * n + 8, 0xAB);
        const uint32_t* in = pixels.data() + start;
        write565->plain(plain.data() + skew, in, n);
        write565->vector(vector.data() + skew, in, n);
        ASSERT_EQ(plain, vector) << n << " pixels, skew " << skew;
        for (uint32_t i = 0; i < n; ++i)
          ASSERT_EQ(plain[skew + 2 * i] | plain[skew + 2 * i + 1] << 8, mglPackPixelRGB565(pixels[start + i])) << i;
        ASSERT_EQ(plain[skew + 2 * n], 0xAB);  // nothing past the line
      }
}

// A null converter means no conversion step was found or needed. A pair that takes two steps is
// reported only if the caller passes somewhere to store the second procedure, which must run after
// the returned one.
TEST(PixelConvert, Selectors) {
  MGLPixelLineProc second = nullptr;
  EXPECT_EQ(mglSelectPixelConverter(formatARGB, formatRGB), mglConvertLineSetAlpha);
  EXPECT_EQ(mglSelectPixelConverter(formatRGB, formatRGB), nullptr);
  EXPECT_EQ(mglSelectPixelConverter(formatARGB, formatARGB | kNoProduct), mglConvertLineMultiplyAlpha);
  EXPECT_EQ(mglSelectPixelConverter(formatARGB | kNoProduct, formatARGB), mglConvertLineDivideAlpha);
  EXPECT_EQ(mglSelectPixelConverter(formatRGB, formatGray), mglConvertLineGrayToRGB);
  EXPECT_EQ(mglSelectPixelConverter(formatGray, formatYUV), nullptr);
  // Two steps only through the out-parameter.
  EXPECT_EQ(mglSelectPixelConverter(formatYUV, formatBGR), nullptr);
  EXPECT_EQ(mglSelectPixelConverter(formatYUV, formatBGR, &second), mglConvertLineSwapRB);
  EXPECT_EQ(second, mglConvertLineRGBToYUV);
  EXPECT_EQ(mglSelectPixelConverter(formatBGR, formatHSB, &second), mglConvertLineHSBToRGB);
  EXPECT_EQ(second, mglConvertLineSwapRB);
  EXPECT_EQ(mglSelectPixelConverter(formatGray, formatHSB, &second), nullptr);
  // The variable still held the swap procedure from the call before, so null here shows that the
  // selector clears it when it finds nothing.
  EXPECT_EQ(second, nullptr);

  // Depth 32 is already the working pixel form, so null there means that no reader or writer step
  // is needed, while for depths below 8 it means the lines cannot be handled. The lists place 7
  // against 8 and 31 against 32 to pin both ends of the supported range.
  for (uint32_t depth : {1u, 2u, 4u, 7u, 32u, 33u, 39u, 40u, 64u}) {
    EXPECT_EQ(mglSelectPixelReader(formatRGB, depth), nullptr) << depth;
    EXPECT_EQ(mglSelectPixelWriter(formatARGB, depth), nullptr) << depth;
  }
  for (uint32_t depth : {8u, 15u, 16u, 24u, 31u}) {
    EXPECT_NE(mglSelectPixelReader(formatRGB, depth), nullptr) << depth;
    EXPECT_NE(mglSelectPixelWriter(formatARGB, depth), nullptr) << depth;
  }
  // Bits 8 to 15: 4:2:2 layouts of YUV only.
  EXPECT_NE(mglSelectPixelReader(formatYUV | 0x400, 16), nullptr);
  EXPECT_EQ(mglSelectPixelReader(formatYUV | 0x500, 16), nullptr);
  EXPECT_EQ(mglSelectPixelReader(formatRGB | 0x100, 16), nullptr);
  EXPECT_EQ(mglSelectPixelReader(formatRGB | formatFlagBC1, 8), nullptr);
}

// Offsets may be negative. The source is numbered from 1, so each expected pixel tells which
// source bytes it came from.
TEST(PixelConvert, ClipsLikeTheOtherPrimitives) {
  PixelImage src(formatRGB, 24, 4, 2);
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(i + 1);
  PixelImage dst(formatARGB, 32, 4, 2);
  ASSERT_EQ(mglConvertImageBuffer(dst.b(), src.b(), -2, 1, nullptr), 0);
  // Columns 2 and 3 of source line 0 land at (0, 1) and (1, 1).
  EXPECT_EQ(dst.Get32(0, 1), 0xFF090807u);
  EXPECT_EQ(dst.Get32(1, 1), 0xFF0C0B0Au);
  EXPECT_EQ(dst.Get32(2, 1), 0u);
  EXPECT_EQ(dst.Get32(0, 0), 0u);
  // A source rectangle.
  const MGLImageRect rect(1, 1, 1, 1);
  ASSERT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 3, 0, &rect), 0);
  EXPECT_EQ(dst.Get32(3, 0), 0xFF060504u + 0x0C0C0Cu);
  // Wholly outside: the clipping step's 1, nothing written.
  const std::vector<uint8_t> before = dst.bytes;
  // Offset 4 equals the destination width and offset -2 the negated source height, the nearest
  // positions at which nothing overlaps.
  EXPECT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 4, 0, nullptr), 1);
  EXPECT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 0, -2, nullptr), 1);
  EXPECT_EQ(dst.bytes, before);
}

// Every refusal here returns 3, reached in turn by missing pixels, a source without a reader, a
// destination without a writer, and a raw copy between unequal pixel sizes.
TEST(PixelConvert, RefusesWhatItCannotAddress) {
  PixelImage dst(formatARGB, 32, 8, 2);
  PixelImage src(formatARGB, 32, 8, 2);
  // Missing pixels: 3 before anything.
  src.buffer.pixels = nullptr;
  EXPECT_EQ(mglConvertImageBuffer(dst.b(), src.b(), 0, 0, nullptr), 3);
  // A 4-bit grey source has a converter into RGB but no reader: its lines
  // are not working pixels, so it is refused rather than read past.
  PixelImage grey4(formatGray, 4, 8, 2);
  // Eight pixels take 4 bytes at 4 bits each but 32 bytes as working pixels, so using the line
  // directly would run far past its end.
  EXPECT_EQ(mglConvertImageBuffer(dst.b(), grey4.b(), 0, 0, nullptr), 3);
  // ...and into a 4-bit destination likewise.
  PixelImage out4(formatGray, 4, 8, 2);
  PixelImage rgb(formatRGB, 32, 8, 2);
  EXPECT_EQ(mglConvertImageBuffer(out4.b(), rgb.b(), 0, 0, nullptr), 3);
  // Without a converter, 4-bit into 32-bit falls to the raw copy, which
  // refuses different pixel sizes.
  PixelImage rgb4(formatRGB, 4, 8, 2);
  EXPECT_EQ(mglConvertImageBuffer(dst.b(), rgb4.b(), 0, 0, nullptr), 3);
}

// Relies on the allocation failing before any pixel access: the records claim 800000000 bytes per
// line, while each array behind them has 16.
TEST(PixelConvert, FailedScratchAllocationReturns3) {
  // Lines too wide for any scratch block: refused before a line is
  // touched (the records point at a few bytes only).
  uint32_t a[4] = {}, b[4] = {};
  MGLImageBuffer dst, src;
  dst.info.format = formatRGB;
  dst.info.depth = 32;
  dst.info.width = 200000000;
  dst.info.height = 1;
  dst.info.pitchPixel = 4;
  // 200000000 pixels of 4 bytes; the product still fits a signed 32-bit integer, so the line pitch
  // itself does not overflow.
  dst.info.pitchLine = 800000000;
  dst.pixels = reinterpret_cast<uint8_t*>(a);
  src.info = dst.info;
  // Only the format differs between the two records. Grey into RGB has a converter, so the equal
  // depths do not lead to a raw copy.
  src.info.format = formatGray;
  src.pixels = reinterpret_cast<uint8_t*>(b);
  EXPECT_EQ(mglConvertImageBuffer(&dst, &src, 0, 0, nullptr), 3);
  EXPECT_EQ(a[0], 0u);
}

// The swap works in place and also switches the format in the record between RGB and BGR order, so
// a second call restores both: 0x11223344 becomes 0x11443322 and then returns.
TEST(PixelConvert, SwapRedAndBlue) {
  PixelImage img(formatARGB, 32, 2, 2);
  img.Fill32(0x11223344);
  EXPECT_EQ(mglSwapImageRedAndBlue(img.b()), 0);
  EXPECT_EQ(img.buffer.info.format, formatABGR);
  EXPECT_EQ(img.Get32(1, 1), 0x11443322u);
  EXPECT_EQ(mglSwapImageRedAndBlue(img.b()), 0);
  EXPECT_EQ(img.buffer.info.format, formatARGB);
  EXPECT_EQ(img.Get32(0, 0), 0x11223344u);

  PixelImage rgb24(formatBGR, 24, 2, 1);
  rgb24.bytes = {1, 2, 3, 4, 5, 6};
  rgb24.buffer.pixels = rgb24.bytes.data();
  EXPECT_EQ(mglSwapImageRedAndBlue(rgb24.b()), 0);
  EXPECT_EQ(rgb24.buffer.info.format, formatRGB);
  EXPECT_EQ(rgb24.bytes, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));

  // Other types: 3, nothing changed. Shallow pixels: 3 after the type.
  PixelImage yuv(formatYUV, 32, 1, 1);
  yuv.Fill32(0x01020304);
  EXPECT_EQ(mglSwapImageRedAndBlue(yuv.b()), 3);
  EXPECT_EQ(yuv.buffer.info.format, formatYUV);
  EXPECT_EQ(yuv.Get32(0, 0), 0x01020304u);
  PixelImage rgb16(formatRGB, 16, 1, 1);
  rgb16.bytes = {1, 2};
  rgb16.buffer.pixels = rgb16.bytes.data();
  EXPECT_EQ(mglSwapImageRedAndBlue(rgb16.b()), 3);
  EXPECT_EQ(rgb16.buffer.info.format, formatBGR);
  EXPECT_EQ(rgb16.bytes, (std::vector<uint8_t>{1, 2}));
}

}  // namespace

namespace mgl_pixel_convert_test {

// Every vector form gives its plain form's bytes, on random lines of every
// length around the group sizes, and touches no byte past the line.
TEST(PixelConvert, VectorFormsEqualPlainForms) {
  size_t count = 0;
  const MirelGL::MGLPixelLineFormPair* pairs = MirelGL::mglPixelLineFormPairs(&count);
  // Keeps the test from passing on an empty or shortened table, where the loop below would check
  // little or nothing.
  ASSERT_GE(count, 7u);
  mirelgl_test::TestRandom random(31);
  for (size_t k = 0; k < count; ++k) {
    const MirelGL::MGLPixelLineFormPair& pair = pairs[k];
    // Running such a form on a processor without SSSE3 would execute an illegal instruction, so
    // the pair is skipped there.
    if (pair.needsSSSE3 && !MirelGL::mglHasSSSE3()) continue;
    SCOPED_TRACE(pair.name);
    // Starts at 0, so both forms must also accept an empty line, for which the vectors' data
    // pointers may be null.
    for (uint32_t n = 0; n < 70; ++n) {
      std::vector<uint8_t> in(n * pair.inputBytes);
      for (uint8_t& b : in) b = uint8_t(random.Next());
      // The buffers are exactly as long as the line, with no filler, so any access past the line
      // falls outside the vector's elements.
      std::vector<uint8_t> plain(n * pair.outputBytes), vector(n * pair.outputBytes);
      pair.plain(plain.data(), in.data(), n);
      pair.vector(vector.data(), in.data(), n);
      ASSERT_EQ(plain, vector) << n;
    }
  }
}

}  // namespace
