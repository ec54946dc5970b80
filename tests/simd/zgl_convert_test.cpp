/*
 * Converts small pictures between pixel depths and colour models and checks the result pixel by
 * pixel against values worked out in the tests. The ConvertTest cases create buffers through
 * Image, fill them with zglSetPixel, call zglConvertImageFormat with the target first, where 0
 * means done and 1 refused, and read back with zglGetPixel. They run under the parameterised
 * processor forms, while the ColourModelTest cases call the per-pixel routines directly. Colours
 * are held with blue in the lowest byte, then green, then red, and alpha or a passed-through byte
 * on top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_convert.h"
#include "simd/zgl_image_buffer.h"

namespace zgl_convert_test {

// A small deterministic generator for test pictures.
struct TestRandom {
  uint32_t state;
  // Returns the upper 24 bits of the state, so the value is a colour with a zero top byte. From
  // state 7 the first result is 4006077.
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Buffers made by the test, freed after it.
class ConvertTest : public FormsTest {
 protected:
  void TearDown() override {
    for (ZGL_IMAGE_INFO* image : m_images) zglDeleteImageBuffer(image);
  }
  ZGL_IMAGE_INFO* Image(uint32_t flags, int32_t width, int32_t height, uint32_t bits) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(flags, width, height, bits, 0);
    // Recorded at once, so the buffer is freed even when an ASSERT ends the test early. Tests must
    // not delete it themselves.
    m_images.push_back(image);
    return image;
  }
  // Owns its entries; views made directly by a test have to be pushed here too.
  std::vector<ZGL_IMAGE_INFO*> m_images;
};

// Byte i of a colour; the multiplication binds before the shift, so Channel(0x123456, 0) is 0x56
// and i = 2 gives 0x12.
uint32_t Channel(uint32_t colour, int i) { return (colour >> 8 * i) & 255; }

// The random rounding to 5 bits written out per pixel from its own
// description: one generator per conversion, three steps per pixel.
std::vector<uint16_t> RandomRoundingModel(const std::vector<uint32_t>& colours) {
  std::vector<uint16_t> out;
  // The generator restarts with each call, so the whole picture has to be passed in one call, row
  // by row, for the steps to line up with the conversion.
  uint32_t r = 0x87654321;
  for (uint32_t colour : colours) {
    // Reset per pixel: the threshold carries over between the channels of one pixel but not to the
    // next pixel.
    uint32_t previous = 0;
    uint16_t word = 0;
    for (int channel = 0; channel < 3; ++channel) {
      r = r * 9u - 0x7BC54AC7u;
      const uint32_t v = Channel(colour, channel);
      // The three bits lost in rounding become the top three bits of the threshold, so they set
      // the chance of rounding up. With v & 7 = 4 the threshold is at least 0x80000000, about half
      // the range of r; with 0 in the first channel it is 0 and r < t cannot hold.
      const uint32_t t = (v & 7) * 0x20000000u + (previous >> 3);
      previous = t;
      uint32_t q = v / 8 + (r < t);
      // 255 / 8 is already 31, and rounding that up would give 32, which spills into the next
      // channel's bits.
      if (q > 31) q = 31;
      word = static_cast<uint16_t>(word | q << (5 * channel));
    }
    out.push_back(word);
  }
  return out;
}


TEST_P(ConvertTest, SixteenBitTargetsRoundRandomly) {
  for (uint32_t bits : {24u, 32u}) {
    ZGL_IMAGE_INFO* source = Image(1, 7, 5, bits);
    ZGL_IMAGE_INFO* target = Image(1, 7, 5, 16);
    // These three pixels have one possible result whatever the generator gives. 0xF8 and 0 have no
    // low bits to round, and 0xFF is held at 31 either way.
    zglSetPixel(source, 0, 0, 0x00F8F8F8);
    zglSetPixel(source, 1, 0, 0);
    zglSetPixel(source, 2, 0, 0xFFFFFFFF);
    TestRandom random{bits};
    std::vector<uint32_t> colours;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        if (y > 0 || x > 2) zglSetPixel(source, x, y, random.Next());
        // Read back in picture order, which is the order the model steps its generator in, and
        // masked because a 32-bit source returns its top byte as well.
        colours.push_back(zglGetPixel(source, x, y) & 0xFFFFFF);
      }
    ASSERT_EQ(zglConvertImageFormat(target, source, nullptr), 0);
    EXPECT_EQ(zglGetPixel(target, 0, 0), 0x7FFFu);
    EXPECT_EQ(zglGetPixel(target, 1, 0), 0u);
    EXPECT_EQ(zglGetPixel(target, 2, 0), 0x7FFFu);
    const std::vector<uint16_t> model = RandomRoundingModel(colours);
    int roundedUp = 0;
    for (int32_t i = 0; i < 35; ++i) {
      const uint32_t got = zglGetPixel(target, i % 7, i / 7);
      ASSERT_EQ(got, model[i]) << bits << " bits, pixel " << i;
      // Counts blue values that differ from plain truncation, to show that this picture really
      // exercises rounding up.
      roundedUp += (got & 31) != Channel(colours[i], 0) >> 3;
    }
    EXPECT_GT(roundedUp, 0);
  }
}

TEST_P(ConvertTest, PalettedTargetsTakeTheNearestEntry) {
  ZGL_IMAGE_INFO* target = Image(ZGL_IMAGE_PALETTED | 1, 16, 4, 8);
  TestRandom random{7};
  for (uint32_t i = 0; i < 256; ++i) target->palette[i] = random.Next() & 0xFFFFFF;
  ZGL_IMAGE_INFO* source = Image(1, 16, 4, 32);
  // Rows 0 and 1 hold exact palette colours, rows 2 and 3 arbitrary ones.
  for (int32_t x = 0; x < 16; ++x) {
    // The factor 13 spreads the 16 pixels over entries 0 to 195, and the next row takes the last
    // 16 entries.
    zglSetPixel(source, x, 0, target->palette[x * 13 % 256]);
    zglSetPixel(source, x, 1, target->palette[255 - x]);
    zglSetPixel(source, x, 2, random.Next());
    zglSetPixel(source, x, 3, random.Next());
  }
  ASSERT_EQ(zglConvertImageFormat(target, source, nullptr), 0);
  for (int32_t x = 0; x < 16; ++x) {
    // Compares colours and not indices, since two entries may hold the same colour and either
    // would be right.
    EXPECT_EQ(target->palette[zglGetPixel(target, x, 0)], target->palette[x * 13 % 256]);
    EXPECT_EQ(target->palette[zglGetPixel(target, x, 1)], target->palette[255 - x]);
  }
  // Others get one of the two nearest entries.
  for (int32_t y = 2; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t colour = zglGetPixel(source, x, y);
      std::vector<uint32_t> distances;
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t d = 0;
        for (int c = 0; c < 3; ++c) {
          // The channels are made signed before subtracting; unsigned values would wrap when the
          // palette entry is the larger.
          const int32_t diff = static_cast<int32_t>(Channel(colour, c)) - static_cast<int32_t>(Channel(target->palette[i], c));
          d += static_cast<uint32_t>(diff * diff);
        }
        distances.push_back(d);
      }
      std::vector<uint32_t> sorted = distances;
      std::sort(sorted.begin(), sorted.end());
      // The second smallest distance is the limit, so either of the two nearest entries passes,
      // and so does one tied with them.
      EXPECT_LE(distances[zglGetPixel(target, x, y)], sorted[1]) << x << "," << y;
    }
}

TEST_P(ConvertTest, EightBitSourcesGoThroughThePaletteWithKeyAndAlpha) {
  ZGL_IMAGE_INFO* source = Image(ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 6, 2, 8);
  source->key = 3;
  source->paletteCount = 5;  // indices 5 and above read as 0
  // Each entry has its own top byte to show which targets keep it: entry 2 is 0x22306090 and entry
  // 4 is 0x4450A0F0.
  for (uint32_t i = 0; i < 5; ++i) source->palette[i] = 0x11000000u * i | 0x102030u * (i + 1);
  for (int32_t x = 0; x < 6; ++x) {
    zglSetPixel(source, x, 0, static_cast<uint32_t>(x));
    zglSetPixel(source, x, 1, static_cast<uint32_t>(200 + x));
  }
  ZGL_IMAGE_INFO* alpha = Image(ZGL_IMAGE_ALPHA | 1, 6, 2, 32);
  ZGL_IMAGE_INFO* plain32 = Image(1, 6, 2, 32);
  ZGL_IMAGE_INFO* plain24 = Image(1, 6, 2, 24);
  for (ZGL_IMAGE_INFO* target : {alpha, plain32, plain24}) ASSERT_EQ(zglConvertImageFormat(target, source, nullptr), 0);
  for (int32_t x = 0; x < 6; ++x) {
    const uint32_t entry = x < 5 ? source->palette[x] : 0;
    // The key matters only for the alpha target, where index 3 becomes 0 and the others get alpha
    // 255 in place of the entry's top byte. The plain 32-bit target copies the entry whole, index
    // 3 included, and the 24-bit one drops the top byte.
    EXPECT_EQ(zglGetPixel(alpha, x, 0), x == 3 ? 0 : entry | 0xFF000000u) << x;
    EXPECT_EQ(zglGetPixel(plain32, x, 0), entry) << x;
    EXPECT_EQ(zglGetPixel(plain24, x, 0), entry & 0xFFFFFF) << x;
    EXPECT_EQ(zglGetPixel(alpha, x, 1), 0xFF000000u);
  }
  source->palette = nullptr;
  // Without a palette the indices have no colours, so the conversion is refused.
  EXPECT_EQ(zglConvertImageFormat(alpha, source, nullptr), 1);
}

TEST_P(ConvertTest, SmallAndDeepDepthsConvertByTheirRules) {
  // 16 -> 24/32: each 5-bit channel c becomes (c << 3) | (c >> 2).
  ZGL_IMAGE_INFO* five = Image(1, 3, 1, 16);
  zglSetPixel(five, 0, 0, 0x7FFF);
  // Red 1 becomes 8 | 0 = 0x08, green 16 becomes 128 | 4 = 0x84 and blue 31 becomes 248 | 7 =
  // 0xFF, giving 0x0884FF.
  zglSetPixel(five, 1, 0, (1 << 10) | (16 << 5) | 31);
  ZGL_IMAGE_INFO* deep = Image(1, 3, 1, 32);
  // A non-zero top byte beforehand shows that the conversion writes 0 there and does not leave it
  // alone.
  zglFillImageBuffer(deep, 0xAB000000);
  ASSERT_EQ(zglConvertImageFormat(deep, five, nullptr), 0);
  EXPECT_EQ(zglGetPixel(deep, 0, 0), 0x00FFFFFFu);
  EXPECT_EQ(zglGetPixel(deep, 1, 0), 0x000884FFu);
  EXPECT_EQ(zglGetPixel(deep, 2, 0), 0u);

  // 4 and 1 bits: the key gives 0, deep targets take the palette entry (with
  // alpha 255 for an alpha target), shallow ones the index.
  ZGL_IMAGE_INFO* nibbles = Image(ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 5, 1, 4);
  nibbles->key = 2;
  for (int32_t x = 0; x < 5; ++x) zglSetPixel(nibbles, x, 0, static_cast<uint32_t>(x));
  ZGL_IMAGE_INFO* withAlpha = Image(ZGL_IMAGE_ALPHA | 1, 5, 1, 32);
  ZGL_IMAGE_INFO* bytes = Image(ZGL_IMAGE_PALETTED | 1, 5, 1, 8);
  ASSERT_EQ(zglConvertImageFormat(withAlpha, nibbles, nullptr), 0);
  ASSERT_EQ(zglConvertImageFormat(bytes, nibbles, nullptr), 0);
  for (int32_t x = 0; x < 5; ++x) {
    // The palette is not set here, so this relies on a new paletted buffer starting with the grey
    // ramp, entry x being x * 0x010101. Index 4 thus becomes 0xFF040404.
    EXPECT_EQ(zglGetPixel(withAlpha, x, 0), x == 2 ? 0 : 0xFF000000u | x * 0x010101u) << x;
    EXPECT_EQ(zglGetPixel(bytes, x, 0), x == 2 ? 0u : static_cast<uint32_t>(x)) << x;
  }
  ZGL_IMAGE_INFO* bits = Image(ZGL_IMAGE_PALETTED | 1, 9, 1, 1);
  // The ninth pixel is the first one in the second byte of the row.
  zglSetPixel(bits, 8, 0, 1);
  ZGL_IMAGE_INFO* wide = Image(1, 9, 1, 24);
  ASSERT_EQ(zglConvertImageFormat(wide, bits, nullptr), 0);
  EXPECT_EQ(zglGetPixel(wide, 8, 0), 0x010101u);
  EXPECT_EQ(zglGetPixel(wide, 7, 0), 0u);

  // 24 <-> 32: alpha 255 unless the source has an alpha channel.
  ZGL_IMAGE_INFO* rgb = Image(1, 2, 1, 24);
  zglSetPixel(rgb, 0, 0, 0x123456);
  ZGL_IMAGE_INFO* argb = Image(ZGL_IMAGE_ALPHA | 1, 2, 1, 32);
  zglSetPixel(argb, 1, 0, 0x80654321);
  ZGL_IMAGE_INFO* out = Image(1, 2, 1, 32);
  ASSERT_EQ(zglConvertImageFormat(out, rgb, nullptr), 0);
  EXPECT_EQ(zglGetPixel(out, 0, 0), 0xFF123456u);
  // The target has no alpha flag, yet the source's alpha value 0x80 is carried over unchanged.
  ASSERT_EQ(zglConvertImageFormat(out, argb, nullptr), 0);
  EXPECT_EQ(zglGetPixel(out, 1, 0), 0x80654321u);
  rgb->formatFlags |= ZGL_IMAGE_ALPHA;  // a 24-bit source "with alpha" gives alpha 0
  ASSERT_EQ(zglConvertImageFormat(out, rgb, nullptr), 0);
  EXPECT_EQ(zglGetPixel(out, 0, 0), 0x00123456u);
  ASSERT_EQ(zglConvertImageFormat(rgb, argb, nullptr), 0);
  EXPECT_EQ(zglGetPixel(rgb, 1, 0), 0x654321u);
}

TEST_P(ConvertTest, GreyTargets) {
  ZGL_IMAGE_INFO* colour = Image(1, 4, 1, 24);
  const uint32_t colours[4] = {0xFFFFFF, 0x000000, 0x0000FF, 0x123456};
  for (int32_t x = 0; x < 4; ++x) zglSetPixel(colour, x, 0, colours[x]);
  ZGL_IMAGE_INFO* grey = Image(ZGL_MODEL_GREY, 4, 1, 8);
  ASSERT_EQ(zglConvertImageFormat(grey, colour, nullptr), 0);
  for (int32_t x = 0; x < 4; ++x) {
    const uint32_t b = Channel(colours[x], 0), g = Channel(colours[x], 1), r = Channel(colours[x], 2);
    // The weights add up to 6 and 10922 is close to 65536 / 6, with 32768 added to round. White
    // gives 1530 * 10922 + 32768, which shifts down to 255; pure blue gives 42.
    EXPECT_EQ(zglGetPixel(grey, x, 0), ((3 * g + 2 * r + b) * 10922 + 32768) >> 16) << x;
  }
  // A 16-bit source takes the generic path: its raw value's bytes are
  // weighted (B + 3G + 2R) x 43 >> 8.
  ZGL_IMAGE_INFO* five = Image(1, 1, 1, 16);
  zglSetPixel(five, 0, 0, 0x0A05);
  ASSERT_EQ(zglConvertImageFormat(grey, colour, nullptr), 0);
  ZGL_IMAGE_INFO* one = Image(ZGL_MODEL_GREY, 1, 1, 8);
  ASSERT_EQ(zglConvertImageFormat(one, five, nullptr), 0);
  // The low byte 0x05 counts as blue and 0x0A as green, with no red: (5 + 30) * 43 = 1505, and
  // 1505 >> 8 is 5.
  EXPECT_EQ(zglGetPixel(one, 0, 0), ((0x05 + 3 * 0x0A) * 43u) >> 8);
}

TEST_P(ConvertTest, UnsupportedPairsAreRefusedBeforeAnyPixel) {
  ZGL_IMAGE_INFO* a = Image(ZGL_MODEL_YCBCR, 2, 2, 32);
  ZGL_IMAGE_INFO* b = Image(ZGL_MODEL_HLS, 2, 2, 32);
  // A known fill shows below that a refused conversion has not written to its target.
  zglFillImageBuffer(b, 0x11111111);
  EXPECT_EQ(zglConvertImageFormat(b, a, nullptr), 1);
  EXPECT_EQ(zglConvertImageFormat(a, b, nullptr), 1);
  EXPECT_EQ(zglGetPixel(b, 1, 1), 0x11111111u);
  ZGL_IMAGE_INFO* rgb16 = Image(1, 2, 2, 16);
  EXPECT_EQ(zglConvertImageFormat(a, rgb16, nullptr), 1);  // model pairs need 24/32 bits
  // 16 to 32 bits is a supported pair, so it is the different height that gets this one refused.
  ZGL_IMAGE_INFO* other = Image(1, 2, 3, 32);
  EXPECT_EQ(zglConvertImageFormat(other, rgb16, nullptr), 1);
  EXPECT_EQ(zglConvertImageFormat(nullptr, rgb16, nullptr), 1);
}

TEST_P(ConvertTest, ModelConversionsRunPerPixel) {
  ZGL_IMAGE_INFO* rgb = Image(1, 3, 1, 32);
  zglSetPixel(rgb, 0, 0, 0x77FF0000);  // pure red, byte 3 passes through
  zglSetPixel(rgb, 1, 0, 0x00000000);
  zglSetPixel(rgb, 2, 0, 0x12345678);
  ZGL_IMAGE_INFO* hls = Image(ZGL_MODEL_HLS, 3, 1, 32);
  ASSERT_EQ(zglConvertImageFormat(hls, rgb, nullptr), 0);
  EXPECT_EQ(zglGetPixel(hls, 0, 0), 0x7700FF80u);  // L 128, S 255, H 0
  ZGL_IMAGE_INFO* back = Image(1, 3, 1, 24);
  ASSERT_EQ(zglConvertImageFormat(back, hls, nullptr), 0);
  // The bytes of pixel 2, blue first. Running the two per-pixel routines on them must give what
  // the two picture conversions gave; the top byte 0x12 is lost in the 24-bit target.
  uint8_t p[4] = {0x78, 0x56, 0x34, 0};
  zglRGBToHLSPixel(p);
  zglHLSToRGBPixel(p);
  EXPECT_EQ(zglGetPixel(back, 2, 0), p[0] | p[1] << 8 | uint32_t{p[2]} << 16);
  ZGL_IMAGE_INFO* ycc = Image(ZGL_MODEL_YCBCR, 3, 1, 24);
  ASSERT_EQ(zglConvertImageFormat(ycc, rgb, nullptr), 0);
  uint8_t q[4] = {0x00, 0x00, 0xFF, 0x77};
  zglRGBToYCbCrPixel(q);
  EXPECT_EQ(zglGetPixel(ycc, 0, 0), q[0] | q[1] << 8 | uint32_t{q[2]} << 16);
  // The per-pixel routine takes its form from the SSE bit: on a colour where
  // the forms differ it gives the one the bit names.
  uint32_t value = 0;
  uint8_t plain[4], sse[4];
  // Steps through colours until the two forms disagree or the 24-bit range runs out.
  do {
    value += 997;
    std::memcpy(plain, &value, 4);
    std::memcpy(sse, &value, 4);
    zglRGBToYCbCrPlain(plain);
    zglRGBToYCbCrSse(sse);
  } while (std::memcmp(plain, sse, 4) == 0 && value < (1u << 24));
  uint8_t viaFlags[4];
  std::memcpy(viaFlags, &value, 4);
  zglRGBToYCbCrPixel(viaFlags);
  // Sse() tells which form the current test parameter has selected.
  EXPECT_EQ(std::memcmp(viaFlags, Sse() ? sse : plain, 4), 0) << std::hex << value;
  // Fails if the search found no differing colour, in which case the check above could not have
  // told the forms apart.
  EXPECT_NE(std::memcmp(plain, sse, 4), 0);
}

TEST(ColourModelTest, HlsOfPrimariesAndGreys) {
  // Inputs are in byte order, and so are the results: lightness, saturation, hue. A full turn of
  // hue is 256 steps, so green at a third is 85 and blue at two thirds is 171.
  struct Case {
    uint8_t b, g, r;
    uint8_t l, s, h;
  } cases[] = {
      {0, 0, 255, 128, 255, 0},     // red
      {0, 255, 0, 128, 255, 85},    // green
      {255, 0, 0, 128, 255, 171},   // blue
      {0, 0, 0, 0, 0, 0},           // black
      // Greys keep their channels; their hue follows the red rule.
      {255, 255, 255, 255, 0, 43},  // white
      {128, 128, 128, 128, 0, 22},  // grey
      {254, 255, 255, 255, 0, 43},  // lightness 255 without a full white
  };
  for (const Case& c : cases) {
    // The fourth byte is a marker that the conversion has to leave alone.
    uint8_t p[4] = {c.b, c.g, c.r, 0x5A};
    zglRGBToHLSPixel(p);
    EXPECT_EQ(p[0], c.l) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[1], c.s) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[2], c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[3], 0x5A);
  }
  // Green back from (128, 255, 85): the recipe's hue ramp leaves 5 in the
  // neighbouring channels and 254 in green.
  uint8_t green[4] = {128, 255, 85, 0x33};
  zglHLSToRGBPixel(green);
  EXPECT_EQ(green[0], 5);
  EXPECT_EQ(green[1], 254);
  EXPECT_EQ(green[2], 5);
  EXPECT_EQ(green[3], 0x33);
}

TEST(ColourModelTest, HlsRoundTripStaysClose) {
  int worst = 0;
  // The step is 3 short of 4096, so blue drops by 3 each time, modulo 256, while the other
  // channels move on. That samples about 4100 colours over the whole range.
  for (uint32_t rgb = 0; rgb < (1u << 24); rgb += 4093) {
    uint8_t p[4] = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 0};
    zglRGBToHLSPixel(p);
    zglHLSToRGBPixel(p);
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - static_cast<int>((rgb >> 8 * c) & 255)));
  }
  // Lightness, saturation and hue are each rounded to one byte, so the way back cannot be exact;
  // 16 is the largest error accepted in a single channel.
  EXPECT_LE(worst, 16);
}

TEST(ColourModelTest, YCbCrFormsFollowTheirFormulasForEveryColour) {
  auto clampByte = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  // SSE form: high halves of 16-bit products, saturating sums, >> 5.
  auto mulhi = [](int32_t a, int32_t b) { return (a * b) >> 16; };
  auto sat = [](int32_t v) { return std::clamp(v, -32768, 32767); };
  int differ = 0;
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    const int32_t b = rgb & 255, g = (rgb >> 8) & 255, r = rgb >> 16;
    uint8_t plain[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0xC3};
    uint8_t sse[4] = {plain[0], plain[1], plain[2], plain[3]};
    zglRGBToYCbCrPlain(plain);
    zglRGBToYCbCrSse(sse);
    // The first row's weights add up to 256, so white stays at 255. The other two rows add up to
    // 0, so a grey gives 32768 >> 8 = 128 in both.
    const uint8_t wantPlain[3] = {static_cast<uint8_t>((32 * b + 149 * g + 75 * r) >> 8),
                                  static_cast<uint8_t>((128 * b - 85 * g - 43 * r + 32768) >> 8),
                                  static_cast<uint8_t>((121 * r - 21 * b - 100 * g + 32768) >> 8)};
    // The same weights on a scale of 16384: the first row adds up to 16384 and the other two to 0.
    const int32_t coef[3][3] = {{2048, 9557, 4779}, {8192, -5461, -2731}, {-1365, -6372, 7737}};
    for (int k = 0; k < 3; ++k) {
      const int32_t sum =
          sat(sat(mulhi(b * 128, coef[k][0]) + mulhi(g * 128, coef[k][1])) + mulhi(r * 128, coef[k][2]));
      // Only the second and third channels are centred on 128. The shift comes before the offset
      // and rounds negative sums down.
      const uint8_t wantSse = clampByte((sum >> 5) + (k ? 128 : 0));
      if (plain[k] != wantPlain[k] || sse[k] != wantSse) {
        ADD_FAILURE() << std::hex << rgb << " channel " << k;
        // Stops at the first wrong colour, since a broken formula could otherwise report millions
        // of failures.
        return;
      }
      differ += plain[k] != sse[k];
    }
    if (plain[3] != 0xC3 || sse[3] != 0xC3) {
      ADD_FAILURE() << "byte 3 changed at " << std::hex << rgb;
      return;
    }
  }
  EXPECT_GT(differ, 0);  // the two forms round differently
}

TEST(ColourModelTest, YCbCrToRgbInvertsTheConversion) {
  int worst = 0;
  // An odd step keeps all three channels varying and samples roughly 67 thousand colours.
  for (uint32_t rgb = 0; rgb < (1u << 24); rgb += 251) {
    uint8_t p[4] = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 9};
    zglRGBToYCbCrPlain(p);
    zglYCbCrToRGBPixel(p);
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - static_cast<int>((rgb >> 8 * c) & 255)));
    ASSERT_EQ(p[3], 9);
  }
  // Both directions round to whole bytes, so a small error per channel is allowed.
  EXPECT_LE(worst, 6);
}

TEST_P(ConvertTest, ViewsOfShallowImagesAreConvertedCopies) {
  ZGL_IMAGE_INFO* source = Image(ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8, 6, 8);
  source->key = 9;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) zglSetPixel(source, x, y, static_cast<uint32_t>(x + 8 * y));
  // The right and bottom edges belong to the rectangle: columns 2 to 5 and rows 1 to 3 make the
  // view 4 by 3.
  ZGL_RECT rect(2, 1, 5, 3);
  ZGL_IMAGE_INFO* view = zglCreateImageBufferView(source, &rect, 0);
  ASSERT_NE(view, nullptr);
  m_images.push_back(view);
  EXPECT_EQ(view->bitsPerPixel, 32u);
  // The source has a key, so its view gets an alpha channel to mark keyed pixels with. The unkeyed
  // 24-bit source further down gives a view without the alpha flag.
  EXPECT_EQ(view->formatFlags, ZGL_IMAGE_ALPHA | 1);
  EXPECT_EQ(view->width, 4);
  EXPECT_EQ(view->height, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // Pixel (0, 0) of the view is (2, 1) in the source, index 10, and comes out as 0xFF0A0A0A
      // through the default grey palette.
      const uint32_t index = static_cast<uint32_t>(x + 2 + 8 * (y + 1));
      EXPECT_EQ(zglGetPixel(view, x, y), index == 9 ? 0 : 0xFF000000u | index * 0x010101u) << x << "," << y;
    }
  ZGL_IMAGE_INFO* rgb = Image(1, 3, 3, 24);
  zglSetPixel(rgb, 2, 2, 0xABCDEF);
  // A null rectangle takes the whole picture.
  ZGL_IMAGE_INFO* whole = zglCreateImageBufferView(rgb, nullptr, 0);
  ASSERT_NE(whole, nullptr);
  m_images.push_back(whole);
  EXPECT_EQ(whole->formatFlags, 1u);
  EXPECT_EQ(zglGetPixel(whole, 2, 2), 0xFFABCDEFu);
  // A source the conversion refuses gives no view.
  source->palette = nullptr;
  EXPECT_EQ(zglCreateImageBufferView(source, &rect, 0), nullptr);
}

// Needed for the TEST_P cases to run at all; the plain TEST cases above do not depend on it.
INSTANTIATE_FORMS(ConvertTest);

}  // namespace zgl_convert_test
