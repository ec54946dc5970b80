/*
 * Checks the tone tables, per-pixel filters, channel copies and Gaussian blur against bytes worked
 * out by hand or recomputed with plain loops. Small images are filled, passed to a filter through
 * their buffer, then read back pixel by pixel. Return codes are checked as closely as pixels: 0
 * for done, 1 for nothing to work on or a pixel format the simple filters refuse, 3 for unusable
 * arguments, and -1 where the blur refuses a format. Filters work in place, so later steps in a
 * test often start from what earlier ones left behind, and reordering them changes the expected
 * values.
 */
#include "common/mirelgl/mgl_image_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "system/s_system.h"
#include "tests/mirelgl/pixel_test_image.h"

namespace mgl_image_filter_test {

using namespace MirelGL;
using mirelgl_test::PixelImage;
using mirelgl_test::TestRandom;

// The maker fills the table through a bare pointer, so the vector must already hold 256 entries.
// Returning it by value lets a whole table be compared with one EXPECT_EQ.
std::vector<uint8_t> Tone(void (*maker)(uint8_t*, int32_t), int32_t v) {
  std::vector<uint8_t> t(256);
  maker(t.data(), v);
  return t;
}

// The cast to a byte wraps instead of limiting, so a lambda that can pass 255 has to clamp by
// itself, as the std::min ones do. Only lambdas without captures convert to this plain function
// pointer.
std::vector<uint8_t> Ramp(int32_t (*f)(int32_t)) {
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(f(i));
  return t;
}

TEST(ToneMakers, Tables) {
  EXPECT_EQ(Tone(mglMakeBrightnessTone, 0), Ramp([](int32_t i) { return i; }));
  EXPECT_EQ(Tone(mglMakeBrightnessTone, -256), Ramp([](int32_t) { return 0; }));
  EXPECT_EQ(Tone(mglMakeBrightnessTone, -1000), Ramp([](int32_t) { return 0; }));
  EXPECT_EQ(Tone(mglMakeBrightnessTone, 256), Ramp([](int32_t) { return 255; }));
  EXPECT_EQ(Tone(mglMakeBrightnessTone, 1000), Ramp([](int32_t) { return 255; }));
  // Halfway to white squeezes the ramp into the upper half: entry 0 becomes 127 and entry 255
  // becomes 127 + 127 = 254, because i / 2 drops the remainder.
  EXPECT_EQ(Tone(mglMakeBrightnessTone, 128), Ramp([](int32_t i) { return 127 + i / 2; }));
  EXPECT_EQ(Tone(mglMakeBrightnessTone, -128), Ramp([](int32_t i) { return i / 2; }));
  EXPECT_EQ(Tone(mglMakeGammaTone, 256), Ramp([](int32_t i) { return i; }));
  // The exponent is 256 / v, applied to i / 255 and scaled back by 255. The 127.75 shows that
  // results are rounded, since cutting off the fraction would give 127.
  EXPECT_EQ(Tone(mglMakeGammaTone, 512)[64], 128);  // square root: 127.75
  EXPECT_EQ(Tone(mglMakeGammaTone, 128)[128], 64);  // square: 64.25
  EXPECT_EQ(Tone(mglMakeGammaTone, 0)[0], 0);       // exponent infinite
  EXPECT_EQ(Tone(mglMakeGammaTone, 0)[255], 255);
  EXPECT_EQ(Tone(mglMakeGammaTone, -256)[128], 255);  // a negative power: clamped
  // The multiplier works around 128, as (i - 128) x v / 256 + 128. With 512, entry 140 gives 12 x
  // 2 + 128 = 152, entry 64 lands exactly on 0, and entry 192 reaches 256 and is limited to 255.
  const std::vector<uint8_t> offset = Tone(mglMakeOffsetMultipleTone, 512);
  EXPECT_EQ(offset[64], 0);
  EXPECT_EQ(offset[192], 255);
  EXPECT_EQ(offset[128], 128);
  EXPECT_EQ(offset[140], 152);
  EXPECT_EQ(Tone(mglMakeOffsetMultipleTone, 256), Ramp([](int32_t i) { return i; }));
  EXPECT_EQ(Tone(mglMakeMultipleTone, 512), Ramp([](int32_t i) { return std::min(i * 2, 255); }));
  // Entry 255 times this multiplier does not fit in 32 bits, so the table comes out right only if
  // the product is kept wider or limited before it wraps.
  EXPECT_EQ(Tone(mglMakeMultipleTone, 0x7FFFFFFF), Ramp([](int32_t i) { return i ? 255 : 0; }));
  EXPECT_EQ(Tone(mglMakeMultipleTone, -1), Ramp([](int32_t) { return 0; }));
  EXPECT_EQ(Tone(mglMakeAdditionalTone, 10), Ramp([](int32_t i) { return std::min(i + 10, 255); }));
  EXPECT_EQ(Tone(mglMakeAdditionalTone, -0x7FFFFFFF), Ramp([](int32_t) { return 0; }));

  // mglMakeToneFilter by kind; other kinds make brightness tones.
  void (*const makers[5])(uint8_t*, int32_t) = {mglMakeBrightnessTone, mglMakeMultipleTone, mglMakeAdditionalTone,
                                                mglMakeOffsetMultipleTone, mglMakeGammaTone};
  // The position in makers is the kind number, so the array order is part of what is tested. Kinds
  // -1, 5 and 6 lie just outside it and must fall back to brightness.
  for (int32_t kind = -1; kind <= 6; ++kind) {
    std::vector<uint8_t> t(256);
    mglMakeToneFilter(t.data(), 300, kind);
    EXPECT_EQ(t, Tone(kind >= 0 && kind < 5 ? makers[kind] : mglMakeBrightnessTone, 300)) << kind;
  }
}

TEST(ImageFilter, ApplyTone) {
  PixelImage img(formatARGB, 32, 2, 2);
  img.Fill32(0x40302010);
  const std::vector<uint8_t> invert = Ramp([](int32_t i) { return 255 - i; });
  const std::vector<uint8_t> plus1 = Ramp([](int32_t i) { return std::min(i + 1, 255); });
  // The rectangle sticks out above, below and to the right. Clipped to the 2 x 2 image it leaves
  // column 1 in both rows, which is why (0, 0) stays untouched.
  const MGLImageRect column(1, -5, 4, 10);
  // Tables come in the order red, green, blue, alpha, and a null one leaves its channel alone. Red
  // 0x30 is inverted to 0xCF and blue 0x10 becomes 0x11, while green and alpha stay.
  ASSERT_EQ(mglApplyToneImageFilter(img.b(), &column, invert.data(), nullptr, plus1.data(), nullptr), 0);
  EXPECT_EQ(img.Get32(0, 0), 0x40302010u);
  EXPECT_EQ(img.Get32(1, 0), 0x40CF2011u);
  EXPECT_EQ(img.Get32(1, 1), 0x40CF2011u);
  ASSERT_EQ(mglApplyToneImageFilter(img.b(), nullptr, nullptr, invert.data(), nullptr, invert.data()), 0);
  EXPECT_EQ(img.Get32(0, 1), 0xBF30DF10u);
  const MGLImageRect outside(2, 0, 1, 1);
  EXPECT_EQ(mglApplyToneImageFilter(img.b(), &outside, invert.data(), nullptr, nullptr, nullptr), 1);
  PixelImage rgb24(formatRGB, 24, 2, 2);
  EXPECT_EQ(mglApplyToneImageFilter(rgb24.b(), nullptr, invert.data(), nullptr, nullptr, nullptr), 1);
  img.buffer.pixels = nullptr;
  EXPECT_EQ(mglApplyToneImageFilter(img.b(), nullptr, invert.data(), nullptr, nullptr, nullptr), 3);
}

TEST(ImageFilter, AlphaGreyAndBackground) {
  PixelImage img(formatARGB, 32, 4, 1);
  const uint32_t in[4] = {0x80C86432, 0x00FFFFFF, 0xFF123456, 0x01FFFFFF};
  for (int x = 0; x < 4; ++x) img.Set32(x, 0, in[x]);
  ASSERT_EQ(mglMultiplyImageRGBAlpha(img.b()), 0);
  // Colours are scaled by (alpha + 1) / 256 and cut down: alpha 0x80 gives 200 x 129 >> 8 = 100,
  // or 0x64. The added 1 lets alpha 255 keep a colour exactly, and alpha 0 still clears it because
  // 255 x 1 >> 8 is 0.
  EXPECT_EQ(img.Get32(0, 0), 0x80643219u);
  EXPECT_EQ(img.Get32(1, 0), 0x00000000u);
  EXPECT_EQ(img.Get32(2, 0), 0xFF123456u);
  EXPECT_EQ(img.Get32(3, 0), 0x01010101u);

  img.Set32(0, 0, 0x40FF0000);
  img.Set32(1, 0, 0x1000FF00);
  ASSERT_EQ(mglMakeGrayImageFromRGB(img.b()), 0);
  EXPECT_EQ(img.Get32(0, 0), 0x404A4A4Au);
  EXPECT_EQ(img.Get32(1, 0), 0x10949494u);

  const uint32_t over[4] = {0, 0xFF010203, 0x80402010, 0x00202020};
  for (int x = 0; x < 4; ++x) img.Set32(x, 0, over[x]);
  ASSERT_EQ(mglBlendImageBackgroundColor(img.b(), 0x80808080), 0);
  EXPECT_EQ(img.Get32(0, 0), 0x80808080u);  // 0 becomes the colour
  EXPECT_EQ(img.Get32(1, 0), 0xFF010203u);  // opaque stays
  // The pixel's colours are already multiplied by alpha, so they are added as they are. The
  // background brings 128 x 128 >> 8 = 0x40, which turns red 0x40 into 0x80, green 0x20 into 0x60
  // and blue 0x10 into 0x50.
  EXPECT_EQ(img.Get32(2, 0), 0xC0806050u);  // alpha 255 - ((127 x 128) >> 8)
  EXPECT_EQ(img.Get32(3, 0), 0x80A0A0A0u);  // additive light over the colour
  // The line form starts from the same untouched inputs and must agree with the buffer form, so a
  // change to one has to be made in both.
  uint32_t line[4];
  for (int x = 0; x < 4; ++x) line[x] = over[x];
  mglBlendBackgroundColorLine(line, 4, 0x80808080);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(line[x], img.Get32(x, 0));

  PixelImage rgb24(formatRGB, 24, 2, 2);
  EXPECT_EQ(mglMultiplyImageRGBAlpha(rgb24.b()), 1);
  EXPECT_EQ(mglMakeGrayImageFromRGB(rgb24.b()), 1);
  EXPECT_EQ(mglBlendImageBackgroundColor(rgb24.b(), 0), 1);
  EXPECT_EQ(mglMultiplyImageRGBAlpha(nullptr), 3);
}

TEST(ImageFilter, ChannelMoves) {
  PixelImage dst(formatARGB, 32, 3, 2);
  dst.Fill32(0x11223344);
  PixelImage grey(formatGray, 8, 3, 2);
  for (size_t i = 0; i < grey.bytes.size(); ++i) grey.bytes[i] = uint8_t(0xA0 + i);
  // Source placed at x = -1: its columns 1 and 2 reach destination 0 and 1.
  ASSERT_EQ(mglPutImageChannelTo(dst.b(), 3, grey.b(), 0, -1, 0, nullptr), 0);
  EXPECT_EQ(dst.Get32(0, 0), 0xA1223344u);
  EXPECT_EQ(dst.Get32(1, 1), 0xA5223344u);
  EXPECT_EQ(dst.Get32(2, 1), 0x11223344u);
  // A channel number beyond the pixel's bytes answers 3, on either side. A placement that leaves
  // no overlap answers 1.
  EXPECT_EQ(mglPutImageChannelTo(dst.b(), 4, grey.b(), 0, 0, 0, nullptr), 3);
  EXPECT_EQ(mglPutImageChannelTo(dst.b(), 0, grey.b(), 1, 0, 0, nullptr), 3);
  EXPECT_EQ(mglPutImageChannelTo(dst.b(), 0, grey.b(), 0, 3, 0, nullptr), 1);
  // Channels of one buffer into another channel of itself.
  ASSERT_EQ(mglPutImageChannelTo(dst.b(), 0, dst.b(), 2, 0, 0, nullptr), 0);
  EXPECT_EQ(dst.Get32(2, 0), 0x11223322u);

  // Weighted sum: (w + 1) x byte, one shift of the whole sum.
  PixelImage src(formatARGB, 32, 3, 1);
  src.Set32(0, 0, 0x28 << 24 | 0x1E << 16 | 0x14 << 8 | 0x0A);  // bytes 10, 20, 30, 40
  src.Set32(1, 0, 0x28 << 24 | 0x1E << 16 | 0x14 << 8 | 0x0A);
  src.Set32(2, 0, 0xFFFFFFFF);
  PixelImage out(formatGray, 8, 3, 1);
  ASSERT_EQ(mglPutImageMAddChannelTo(out.b(), 0, src.b(), 0x000000FF, 0, 0, nullptr), 0);
  // The lowest weight byte belongs to the lowest pixel byte. Weight 0xFF counts as 256 and weight
  // 0 still counts as 1, so the sum is 2650 and the result 10.
  EXPECT_EQ(out.bytes[0], (256 * 10 + 20 + 30 + 40) >> 8);
  const MGLImageRect second(1, 0, 2, 1);
  // The rectangle picks source columns 1 and 2, and the position puts its left edge at destination
  // 1, so out.bytes[0] keeps the earlier result.
  ASSERT_EQ(mglPutImageMAddChannelTo(out.b(), 0, src.b(), 0xFFFFFFFF, 1, 0, &second), 0);
  EXPECT_EQ(out.bytes[1], 100);
  EXPECT_EQ(out.bytes[2], 255);  // 1020 limited
  PixelImage rgb24(formatRGB, 24, 3, 1);
  EXPECT_EQ(mglPutImageMAddChannelTo(out.b(), 0, rgb24.b(), 0, 0, 0, nullptr), 3);
  EXPECT_EQ(mglPutImageMAddChannelTo(out.b(), 1, src.b(), 0, 0, 0, nullptr), 3);
}

TEST(ImageFilter, HalfBlend) {
  PixelImage dst(formatARGB, 32, 2, 1);
  dst.Fill32(0xFF00FF01);
  PixelImage src(formatARGB, 32, 1, 1);
  src.Fill32(0x01FF0003);
  ASSERT_EQ(mglHalfBlendImageBuffer(dst.b(), src.b(), 1, 0, nullptr), 0);
  EXPECT_EQ(dst.Get32(0, 0), 0xFF00FF01u);
  // Each byte is the sum halved downwards: 0xFF and 0x01 give 0x80, 0x00 and 0xFF give 0x7F. The
  // lowest byte, 1 with 3, must give 2; halving each before adding would lose a carry and give 1.
  EXPECT_EQ(dst.Get32(1, 0), 0x807F7F02u);
  PixelImage rgb24(formatRGB, 24, 2, 1);
  EXPECT_EQ(mglHalfBlendImageBuffer(rgb24.b(), src.b(), 0, 0, nullptr), 3);
  EXPECT_EQ(mglHalfBlendImageBuffer(dst.b(), src.b(), 2, 0, nullptr), 1);
}

TEST(ImageFilter, BlendWithAlphaChannel) {
  PixelImage img(formatARGB, 32, 4, 1);
  PixelImage alpha(formatGray, 8, 4, 1);
  alpha.bytes = {0, 1, 100, 255};
  // Assigning the list may move the vector's storage, so the buffer is pointed at the bytes again.
  alpha.buffer.pixels = alpha.bytes.data();
  // Defaults: a hard mask.
  img.Fill32(0xC8C8C8C8);
  // With the defaults an alpha of 1 already keeps the whole pixel and only 0 clears it. Alpha is
  // scaled along with the colours, so a cleared pixel is 0 in all four bytes.
  ASSERT_EQ(mglBlendWithAlphaChannel(img.b(), alpha.b()), 0);
  EXPECT_EQ(img.Get32(0, 0), 0u);
  EXPECT_EQ(img.Get32(1, 0), 0xC8C8C8C8u);
  EXPECT_EQ(img.Get32(3, 0), 0xC8C8C8C8u);
  // Coefficient 1: scaled by (a + 1) / 256, cleared at 0, kept at 255.
  img.Fill32(0xC8C8C8C8);
  ASSERT_EQ(mglBlendWithAlphaChannel(img.b(), alpha.b(), 1, 0), 0);
  EXPECT_EQ(img.Get32(0, 0), 0u);
  EXPECT_EQ(img.Get32(1, 0), 0x01010101u);  // 200 x 2 >> 8
  EXPECT_EQ(img.Get32(2, 0), 0x4E4E4E4Eu);  // 200 x 101 >> 8 = 78
  EXPECT_EQ(img.Get32(3, 0), 0xC8C8C8C8u);
  // The coefficient is limited to 0xFFFF before the intercept applies.
  img.Fill32(0xC8C8C8C8);
  // Alpha 1 gives 0xFFFF - 0xFFFF + 100 = 100, hence the same 0x4E as above. Without the limit the
  // product would dwarf the intercept and the pixel would be kept whole. Alpha 0 leaves a negative
  // value, which counts as 0.
  ASSERT_EQ(mglBlendWithAlphaChannel(img.b(), alpha.b(), 0x7FFFFFFF, -0xFFFF + 100, 0, 0, nullptr), 0);
  EXPECT_EQ(img.Get32(0, 0), 0u);
  EXPECT_EQ(img.Get32(1, 0), 0x4E4E4E4Eu);
  PixelImage wide(formatGray, 16, 4, 1);
  EXPECT_EQ(mglBlendWithAlphaChannel(img.b(), wide.b()), 3);
  EXPECT_EQ(mglBlendWithAlphaChannel(img.b(), alpha.b(), 0x100, 0, 4, 0, nullptr), 1);
}

TEST(ImageFilter, LineFormsMatchOnRandomPixels) {
  TestRandom random(21);
  std::vector<uint32_t> pixels(1000);
  for (uint32_t& p : pixels) p = random.Next();
  uint8_t tables[4][256];
  for (auto& t : tables)
    for (uint8_t& e : t) e = uint8_t(random.Next());
  std::vector<uint32_t> mapped = pixels;
  // The line form takes its tables lowest byte first, so blue leads here, whereas
  // mglApplyToneImageFilter takes red first. The null fourth table leaves alpha as it was.
  mglApplyToneLine(mapped.data(), uint32_t(mapped.size()), tables[0], tables[1], tables[2], nullptr);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i];
    ASSERT_EQ(mapped[i], tables[0][p & 255] | tables[1][(p >> 8) & 255] << 8 | tables[2][(p >> 16) & 255] << 16 |
                             (p & 0xFF000000));
  }
  std::vector<uint32_t> multiplied = pixels;
  mglMultiplyRGBAlphaLine(multiplied.data(), uint32_t(multiplied.size()));
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i], k = (p >> 24) + 1;
    uint32_t expected = p & 0xFF000000;
    // The largest product, 255 x 256, shifts back to 255, so no channel spills into its neighbour.
    for (int c = 0; c < 24; c += 8) expected |= ((((p >> c) & 255) * k) >> 8) << c;
    ASSERT_EQ(multiplied[i], expected);
  }
}

// ---- Gaussian blur ----

TEST(GaussianBlur, Kernel) {
  MGLGaussianKernel k;
  mglMakeGaussianKernel(&k, 8.0f, 3);
  EXPECT_EQ(k.radius, 3);
  // The array holds the centre and one side, the other side being its mirror. The full sum is 92 +
  // 2 x (56 + 20 + 4) = 252.
  EXPECT_EQ(std::vector<int32_t>(k.k, k.k + 4), (std::vector<int32_t>{92, 56, 20, 4}));
  // One tap: limit 0, a spread that is not positive or a number, a
  // negative limit.
  const std::pair<float, int32_t> single[] = {{8.0f, 0},
                                              {0.0f, 10},
                                              {-3.0f, 10},
                                              {std::numeric_limits<float>::quiet_NaN(), 10},
                                              {-std::numeric_limits<float>::infinity(), 10},
                                              {8.0f, -1},
                                              {8.0f, std::numeric_limits<int32_t>::min()},
                                              {1e-30f, 126}};
  // A single tap of 256 multiplies by exactly one after the shift by 8, so these inputs make the
  // blur a plain copy.
  for (const auto& [v, limit] : single) {
    mglMakeGaussianKernel(&k, v, limit);
    EXPECT_EQ(k.radius, 0) << v << " " << limit;
    EXPECT_EQ(k.k[0], 256) << v << " " << limit;
  }
  // A small spread with a long limit: the radius is cut to the taps that
  // carry weight, and they keep (nearly) all of it.
  mglMakeGaussianKernel(&k, 1.0f, 126);
  EXPECT_EQ(k.radius, 1);
  EXPECT_EQ(k.k[0] + 2 * k.k[1], 254);
  // No kernel ever sums above 256; none drops much below.
  for (float v : {0.01f, 0.3f, 1.0f, 2.5f, 10.0f, 100.0f, 1000.0f, 1e5f, 1e9f,
                  std::numeric_limits<float>::infinity()}) {
    for (int32_t limit : {0, 1, 2, 5, 20, 126, 127, 1000}) {
      mglMakeGaussianKernel(&k, v, limit);
      // Limits 127 and 1000 check that the radius stops at 126 whatever the caller asks for.
      ASSERT_LE(k.radius, std::min(limit, 126));
      int32_t sum = k.k[0];
      for (int32_t i = 1; i <= k.radius; ++i) {
        // A tap of zero inside the radius would cost work without changing a pixel, so the radius
        // must end at the last tap with weight.
        ASSERT_GT(k.k[i], 0);
        sum += 2 * k.k[i];
      }
      ASSERT_LE(sum, 256) << v << " " << limit;
      // The bound allows each of the 2 x radius + 1 taps to lose one unit to rounding. At radius 3
      // the sum may fall to 249.
      ASSERT_GE(sum, 256 - 2 * k.radius - 1) << v << " " << limit;
    }
  }
}

// Straightforward two-pass reference: floor(sum of c x k / 256), edges
// repeated, each channel limited to 255.
std::vector<uint32_t> ReferenceBlur(const std::vector<uint32_t>& in, int w, int h, const MGLGaussianKernel& k) {
  auto pass = [&](const std::vector<uint32_t>& src, bool horizontal) {
    std::vector<uint32_t> out(src.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t result = 0;
        for (int c = 0; c < 32; c += 8) {
          uint32_t sum = 0;
          for (int t = -k.radius; t <= k.radius; ++t) {
            // Clamping the coordinate repeats the edge pixel, so kernels wider than the image
            // still read inside it.
            const int xx = horizontal ? std::clamp(x + t, 0, w - 1) : x;
            const int yy = horizontal ? y : std::clamp(y + t, 0, h - 1);
            sum += ((src[yy * w + xx] >> c) & 255) * uint32_t(k.k[std::abs(t)]);
          }
          result |= std::min<uint32_t>(sum >> 8, 255) << c;
        }
        out[y * w + x] = result;
      }
    return out;
  };
  // Each pass cuts its result back to whole bytes, so horizontal first and vertical second is part
  // of the expected result; swapping them can change the low bits.
  return pass(pass(in, true), false);
}

// Random pixels shared by the blur tests. A source line takes 160 bytes of which pixels fill 148,
// so code that steps by width instead of line pitch reads the wrong pixels. The input copy is
// packed without padding, in the y * kW + x order that ReferenceBlur indexes.
class GaussianBlurImage : public ::testing::Test {
 protected:
  static constexpr int kW = 37, kH = 23;
  PixelImage src{formatARGB, 32, kW, kH, 4, kW * 4 + 12};  // padded lines
  PixelImage tmp{formatARGB, 32, kW, kH};
  PixelImage dst{formatARGB, 32, kW, kH};
  std::vector<uint32_t> input;

  void SetUp() override {
    TestRandom random(99);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t p = random.Next();
        src.Set32(x, y, p);
        input.push_back(p);
      }
  }
  std::vector<uint32_t> Pixels(PixelImage& img) {
    std::vector<uint32_t> v;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) v.push_back(img.Get32(x, y));
    return v;
  }
};

TEST_F(GaussianBlurImage, MatchesTheReference) {
  for (const auto& [v, limit] : std::vector<std::pair<float, int32_t>>{{8.0f, 3}, {50.0f, 30}, {400.0f, 126}, {3.0f, 0}}) {
    MGLGaussianKernel k;
    // The reference uses the library's own kernel, so this test judges how the kernel is applied;
    // its values are checked in the Kernel test.
    mglMakeGaussianKernel(&k, v, limit);
    ASSERT_EQ(mglGaussianBlur(dst.b(), src.b(), v, tmp.b(), limit), 0);
    EXPECT_EQ(Pixels(dst), ReferenceBlur(input, kW, kH, k)) << v << " " << limit;
  }
  // Limit 0: the image itself.
  ASSERT_EQ(mglGaussianBlur(dst.b(), src.b(), 100.0f, tmp.b(), 0), 0);
  EXPECT_EQ(Pixels(dst), input);
}

TEST_F(GaussianBlurImage, InPlaceAndAnyThreadCount) {
  ASSERT_EQ(mglGaussianBlur(dst.b(), src.b(), 30.0f, tmp.b(), 20), 0);
  const std::vector<uint32_t> expected = Pixels(dst);
  const uint32_t processors = MSystem::g_cpuLogicalCount;
  // 40 is more than the image's 23 lines, so there are more processors than lines to hand out.
  for (uint32_t count : {1u, 2u, 3u, 16u, 40u}) {
    MSystem::g_cpuLogicalCount = count;
    PixelImage again{formatARGB, 32, kW, kH};
    const bool ok = mglGaussianBlur(again.b(), src.b(), 30.0f, tmp.b(), 20) == 0;
    // The count is global and must be put back before the assertion, because a failing ASSERT
    // leaves the test at once and later tests would run with the changed value.
    MSystem::g_cpuLogicalCount = processors;
    ASSERT_TRUE(ok);
    EXPECT_EQ(Pixels(again), expected) << count;
  }
  // Source and destination may be the same buffer. This comes last because it overwrites the
  // source that the loop reads.
  ASSERT_EQ(mglGaussianBlur(src.b(), src.b(), 30.0f, tmp.b(), 20), 0);
  EXPECT_EQ(Pixels(src), expected);
}

TEST_F(GaussianBlurImage, UniformImagesNeverBrighten) {
  for (uint32_t colour : {0xFFFFFFFFu, 0x80808080u, 0x01020304u}) {
    src.Fill32(colour);
    for (float v : {0.5f, 4.0f, 100.0f, 5000.0f}) {
      ASSERT_EQ(mglGaussianBlur(dst.b(), src.b(), v, tmp.b(), 126), 0);
      // Each pass scales by the kernel's sum (256 or a little less).
      MGLGaussianKernel k;
      mglMakeGaussianKernel(&k, v, 126);
      uint32_t sum = k.k[0];
      for (int32_t i = 1; i <= k.radius; ++i) sum += 2 * k.k[i];
      for (uint32_t p : Pixels(dst))
        for (int c = 0; c < 32; c += 8) {
          const uint32_t before = (colour >> c) & 255, after = (p >> c) & 255;
          ASSERT_LE(after, before);
          // Repeated edges make border pixels follow the same formula as inner ones. Both passes
          // round down: with a sum of 252, 255 becomes 251 and then 247.
          ASSERT_EQ(after, (((before * sum) >> 8) * sum) >> 8) << v;
        }
    }
  }
}

TEST_F(GaussianBlurImage, Refusals) {
  PixelImage rgb24(formatRGB, 24, kW, kH);
  EXPECT_EQ(mglGaussianBlur(dst.b(), rgb24.b(), 4.0f, tmp.b(), 4), -1);
  EXPECT_EQ(mglGaussianBlur(rgb24.b(), src.b(), 4.0f, tmp.b(), 4), -1);
  PixelImage smaller(formatARGB, 32, kW - 1, kH);
  EXPECT_EQ(mglGaussianBlur(dst.b(), src.b(), 4.0f, smaller.b(), 4), 3);
  EXPECT_EQ(mglGaussianBlur(smaller.b(), src.b(), 4.0f, tmp.b(), 4), 3);
  // The temporary buffer may not be either end.
  EXPECT_EQ(mglGaussianBlur(dst.b(), src.b(), 4.0f, src.b(), 4), 3);
  EXPECT_EQ(mglGaussianBlur(dst.b(), src.b(), 4.0f, dst.b(), 4), 3);
  tmp.buffer.pixels = nullptr;
  EXPECT_EQ(mglGaussianBlur(dst.b(), src.b(), 4.0f, tmp.b(), 4), 3);
}

}  // namespace
