/*
 * Checks how an 8-bit mask is joined to a colour image as its alpha channel, and how the two are
 * split again. Attaching is compared with a per-pixel model over many widths and depths, with
 * values worked by hand, and with pixman. The SSE and plain forms round differently, so the
 * expected value often depends on the form, the colour depth and whether a pixel falls in a whole
 * group of four. Images made through the fixture are freed by it; the pixman test frees its own.
 */
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_alpha_mask.h"
#include "simd/zgl_image_buffer.h"

namespace zgl_alpha_mask_test {

// Buffers made by the test, freed after it.
class AlphaMaskTest : public FormsTest {
 protected:
  // Runs before the fixture's members are destroyed, so the images are deleted while the library
  // is still open.
  void TearDown() override {
    for (ZGL_IMAGE_INFO* image : m_images) zglDeleteImageBuffer(image);
  }
  // The fixture keeps ownership, so a test must not delete the image it gets.
  ZGL_IMAGE_INFO* Image(uint32_t flags, int32_t width, int32_t height, uint32_t bits) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(flags, width, height, bits, 0);
    m_images.push_back(image);
    return image;
  }
  std::vector<ZGL_IMAGE_INFO*> m_images;
};

// Takes a signed 64-bit value so that a negative offset can bring the sum below zero and still
// clamp to 0.
uint32_t Clamp255(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); }

// The attach routines written out per pixel. simdGroup: the pixel is part
// of a whole group of four that the SSE form handles.
enum class Routine { Copy, Premultiply, Scaled, SourceAlpha };

// simd32 holds for a whole row (SSE form, 32-bit colour), while simdGroup is false for the one to
// three pixels left over at its end. Premultiply goes by the first, and the scaled routines by the
// second.
uint32_t ModelPixel(Routine routine, bool simdGroup, bool simd32, uint32_t colour, uint32_t colourBytes, uint8_t m,
                    int32_t offset, int32_t scale) {
  // Channels in the order blue, green, red, alpha. A 24-bit colour has no alpha byte and counts as
  // opaque.
  const uint32_t c[4] = {colour & 255, (colour >> 8) & 255, (colour >> 16) & 255,
                         colourBytes == 4 ? colour >> 24 : 255};
  auto pack = [](uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; };
  switch (routine) {
    case Routine::Copy: return pack(c[0], c[1], c[2], m);
    case Routine::Premultiply: {
      // Using m + 1 makes a mask of 255 keep the colour exactly (c x 256 >> 8) and a mask of 0
      // give 0, so neither needs its own branch.
      if (simd32) return pack((c[0] * (m + 1)) >> 8, (c[1] * (m + 1)) >> 8, (c[2] * (m + 1)) >> 8, m);
      if (m == 0) return 0;
      // Multiplying by 257 and shifting by 16 comes close to dividing by 255, with 32768 added to
      // round. Colour 1 under mask 128 gives 65664 >> 16 = 1 here, but 129 >> 8 = 0 in the SSE
      // form.
      auto mul = [m](uint32_t v) { return (v * m * 257 + 32768) >> 16; };
      return pack(mul(c[0]), mul(c[1]), mul(c[2]), m);
    }
    case Routine::Scaled:
    case Routine::SourceAlpha: {
      // The scale is in sixteenths. The group form truncates and the other rounds: mask 100, scale
      // 15 and offset 7 give 93 + 7 = 100 in a group and 94 + 7 = 101 outside it. Clamping comes
      // after the offset.
      const uint32_t a = simdGroup ? Clamp255(((int64_t{m} * scale) >> 4) + offset)
                                   : Clamp255(((int64_t{m} * scale + 8) >> 4) + offset);
      if (simdGroup) {
        // Adding 255 before the shift keeps every colour unchanged at alpha 255: 128 gives 32895
        // >> 8 = 128.
        auto mul = [a](uint32_t v) { return (v * a + 255) >> 8; };
        // Scaled stores the computed alpha itself, while SourceAlpha multiplies the colour's own
        // alpha by it like a fourth channel.
        return pack(mul(c[0]), mul(c[1]), mul(c[2]), routine == Routine::Scaled ? a : mul(c[3]));
      }
      if (a == 0) return 0;
      // Full alpha needs its own branch, because the rounding formula below would turn 255 into
      // 65153 >> 8 = 254.
      if (a == 255) return pack(c[0], c[1], c[2], routine == Routine::Scaled ? 255 : c[3]);
      auto mul = [a](uint32_t v) { return (v * a + 128) >> 8; };
      uint32_t alpha = a;
      if (routine == Routine::SourceAlpha && colourBytes == 4) {
        const uint32_t sa = c[3] * a;
        // Adding sa >> 8 brings the shift close to a division by 255: an opaque source with a =
        // 128 gives 32895 >> 8 = 128, the same as a 24-bit colour gets.
        alpha = (sa + (sa >> 8) + 128) >> 8;
      }
      return pack(mul(c[0]), mul(c[1]), mul(c[2]), alpha);
    }
  }
  return 0;
}


// Widths one to nine cover rows with no whole group, rows with one or two, and tails of zero to
// three pixels.
TEST_P(AlphaMaskTest, EveryRowRoutineFollowsItsFormulaAtWidthsOneToNine) {
  // The offsets and scales of 99 are passed without their flag, so a routine that used them anyway
  // would fail.
  struct Case {
    Routine routine;
    uint32_t flags;
    bool colourAlpha;
    int32_t offset, scale;
  } cases[] = {
      {Routine::Copy, 0, false, 0, 0},
      {Routine::Premultiply, ZGL_ALPHA_PREMULTIPLY, false, 0, 0},
      {Routine::Scaled, ZGL_ALPHA_SCALE, false, 99, 23},  // offset not given: 0
      {Routine::Scaled, ZGL_ALPHA_OFFSET | ZGL_ALPHA_SCALE | ZGL_ALPHA_PREMULTIPLY, false, -40, 21},
      {Routine::Scaled, ZGL_ALPHA_OFFSET, false, 13, 99},  // scale not given: 16
      {Routine::SourceAlpha, 0, true, 0, 0},  // scale 16, offset 0
      {Routine::SourceAlpha, ZGL_ALPHA_OFFSET | ZGL_ALPHA_SCALE, true, 7, 15},
  };
  uint32_t seed = 12345;
  // The seed is constant, so every run and every form sees the same sequence of pixels.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (const Case& k : cases) {
    for (uint32_t bits : {24u, 32u}) {
      for (int32_t width = 1; width <= 9; ++width) {
        // With flags 0, the alpha flag on the colour image is what selects SourceAlpha instead of
        // Copy.
        ZGL_IMAGE_INFO* colour = Image(k.colourAlpha ? ZGL_IMAGE_ALPHA | 1 : 1, width, 2, bits);
        ZGL_IMAGE_INFO* mask = Image(ZGL_IMAGE_PALETTED | 2, width, 2, 8);
        ZGL_IMAGE_INFO* dest = Image(1, width, 2, 32);
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < width; ++x) {
            zglSetPixel(colour, x, y, next());
            // About a quarter of the masks are forced to 0 or 255, the values that have branches
            // of their own.
            const uint32_t r = next() % 8;
            zglSetPixel(mask, x, y, r == 0 ? 0 : r == 1 ? 255 : next() & 255);
          }
        // One group of four with every mask 255, and one with every mask 0.
        if (width >= 8)
          for (int32_t x = 0; x < 4; ++x) {
            zglSetPixel(mask, x, 0, 255);
            zglSetPixel(mask, x + 4, 1, 0);
          }
        ASSERT_EQ(zglAttachAlphaMask(dest, colour, mask, k.flags, k.offset, k.scale), 0);
        EXPECT_EQ(dest->formatFlags, ZGL_ALPHA_IMAGE_FLAGS);
        const bool simd32 = Sse() && bits == 32;
        const int32_t scale = (k.flags & ZGL_ALPHA_SCALE) ? k.scale : 16;
        const int32_t offset = (k.flags & ZGL_ALPHA_OFFSET) ? k.offset : 0;
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < width; ++x) {
            // At width 9 the first eight pixels are groups and pixel 8 is the tail. A 24-bit
            // colour has no groups in any form.
            const bool group = simd32 && x < width / 4 * 4;
            const uint32_t want =
                ModelPixel(k.routine, group, simd32, zglGetPixel(colour, x, y), bits / 8,
                           static_cast<uint8_t>(zglGetPixel(mask, x, y)), offset, scale);
            ASSERT_EQ(zglGetPixel(dest, x, y), want)
                << "case " << (&k - cases) << ", " << bits << " bits, width " << width << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST_P(AlphaMaskTest, ScaleAndOffsetClampTheAlpha) {
  for (uint32_t bits : {24u, 32u}) {
    ZGL_IMAGE_INFO* colour = Image(1, 4, 1, bits);
    ZGL_IMAGE_INFO* mask = Image(2, 4, 1, 8);
    // The destination starts out keyed, so the flag check at the end shows that attaching replaces
    // the old format flags.
    ZGL_IMAGE_INFO* dest = Image(ZGL_IMAGE_KEYED | 1, 4, 1, 32);
    zglFillImageBuffer(colour, 0xFF808080);
    const uint8_t masks[4] = {255, 127, 0, 200};
    for (int32_t x = 0; x < 4; ++x) zglSetPixel(mask, x, 0, masks[x]);
    // Scale 32 doubles the mask without a fraction, so truncating and rounding agree and one set
    // of values serves all forms.
    ASSERT_EQ(zglAttachAlphaMask(dest, colour, mask, ZGL_ALPHA_OFFSET | ZGL_ALPHA_SCALE, -255, 32), 0);
    // 255 x 2 - 255 = 255.
    EXPECT_EQ(zglGetPixel(dest, 0, 0) >> 24, 255u) << bits;
    EXPECT_EQ(zglGetPixel(dest, 1, 0), 0u) << bits;  // 127 x 32 >> 4 = 254, - 255: 0
    EXPECT_EQ(zglGetPixel(dest, 2, 0), 0u) << bits;
    // 200 x 2 - 255 = 145.
    EXPECT_EQ(zglGetPixel(dest, 3, 0) >> 24, 145u) << bits;
    EXPECT_EQ(dest->formatFlags, ZGL_ALPHA_IMAGE_FLAGS);
  }
}

TEST_P(AlphaMaskTest, PlainAndTruncatingAlphaDifferAtHalves) {
  // 3 x 24 = 72: 72 / 16 = 4.5 rounds to 5 in the plain form, 4 otherwise.
  ZGL_IMAGE_INFO* colour = Image(1, 5, 1, 32);
  // Five pixels make one whole group and a tail of one. The colours are never set, as only the
  // alpha is read.
  ZGL_IMAGE_INFO* mask = Image(2, 5, 1, 8);
  ZGL_IMAGE_INFO* dest = Image(1, 5, 1, 32);
  for (int32_t x = 0; x < 5; ++x) zglSetPixel(mask, x, 0, 3);
  ASSERT_EQ(zglAttachAlphaMask(dest, colour, mask, ZGL_ALPHA_SCALE, 0, 24), 0);
  EXPECT_EQ(zglGetPixel(dest, 0, 0) >> 24, Sse() ? 4u : 5u);
  EXPECT_EQ(zglGetPixel(dest, 4, 0) >> 24, 5u);  // the tail is plain in every form
}

TEST_P(AlphaMaskTest, InPlacePremultiplyUsesTheImagesOwnAlpha) {
  ZGL_IMAGE_INFO* image = Image(ZGL_ALPHA_IMAGE_FLAGS, 6, 1, 32);
  const uint32_t pixels[6] = {0x80FF8040, 0x00FFFFFF, 0xFF123456, 0x01FFFFFF, 0x7F7F7F7F, 0xC0102030};
  for (int32_t x = 0; x < 6; ++x) zglSetPixel(image, x, 0, pixels[x]);
  // With no colour and no mask, each pixel is multiplied by its own alpha, which stays as it was.
  // The first pixel, 0x80FF8040, becomes 0x80804020 in every form.
  ASSERT_EQ(zglAttachAlphaMask(image, nullptr, nullptr, 0, 0, 0), 0);
  for (int32_t x = 0; x < 6; ++x) {
    const uint32_t a = pixels[x] >> 24;
    uint32_t want = a << 24;
    for (int k = 0; k < 3; ++k) {
      // The SSE formula is expected for all six pixels, including the two after the group of four.
      const uint32_t c = (pixels[x] >> 8 * k) & 255;
      want |= (Sse() ? (c * (a + 1)) >> 8 : (c * a * 257 + 32768) >> 16) << 8 * k;
    }
    EXPECT_EQ(zglGetPixel(image, x, 0), want) << x;
  }
  // Only images with flags exactly 0x04000001, 32-bit.
  ZGL_IMAGE_INFO* keyed = Image(ZGL_ALPHA_IMAGE_FLAGS | ZGL_IMAGE_KEYED, 2, 1, 32);
  EXPECT_EQ(zglAttachAlphaMask(keyed, nullptr, nullptr, 0, 0, 0), 1);
  ZGL_IMAGE_INFO* mask = Image(2, 2, 1, 8);
  EXPECT_EQ(zglAttachAlphaMask(image, nullptr, mask, 0, 0, 0), 0);  // no colour: in place
}

TEST_P(AlphaMaskTest, DepthsThatDoNotFitAreRefused) {
  ZGL_IMAGE_INFO* dest = Image(1, 4, 4, 32);
  ZGL_IMAGE_INFO* mask = Image(2, 4, 4, 8);
  ZGL_IMAGE_INFO* colour16 = Image(1, 4, 4, 16);
  ZGL_IMAGE_INFO* colour32 = Image(1, 4, 4, 32);
  // The refusals in turn: a 16-bit colour, a 32-bit mask, an 8-bit destination and a null
  // destination.
  EXPECT_EQ(zglAttachAlphaMask(dest, colour16, mask, 0, 0, 0), 1);
  EXPECT_EQ(zglAttachAlphaMask(dest, colour32, colour32, 0, 0, 0), 1);
  EXPECT_EQ(zglAttachAlphaMask(mask, colour32, mask, 0, 0, 0), 1);
  EXPECT_EQ(zglAttachAlphaMask(nullptr, colour32, mask, 0, 0, 0), 1);
  // A refused call must not have changed the destination's format.
  EXPECT_EQ(dest->formatFlags, 1u);

  // Sizes differ: the smallest width and height of the three are used.
  ZGL_IMAGE_INFO* small = Image(2, 2, 3, 8);
  zglFillImageBuffer(small, 255);
  zglFillImageBuffer(colour32, 0x00ABCDEF);
  zglFillImageBuffer(dest, 0x11111111);
  ASSERT_EQ(zglAttachAlphaMask(dest, colour32, small, 0, 0, 0), 0);
  // The common area is 2 wide and 3 high, so (1, 2) is its last pixel; the next two checks look
  // just right of it and just below it.
  EXPECT_EQ(zglGetPixel(dest, 1, 2), 0xFFABCDEFu);
  EXPECT_EQ(zglGetPixel(dest, 2, 2), 0x11111111u);
  EXPECT_EQ(zglGetPixel(dest, 1, 3), 0x11111111u);
}

TEST_P(AlphaMaskTest, SplitUndoesThePremultiplication) {
  ZGL_IMAGE_INFO* source = Image(ZGL_ALPHA_IMAGE_FLAGS, 4, 1, 32);
  const uint32_t pixels[4] = {0x80402010, 0xFF123456, 0x00FFFFFF, 0x10FF8008};
  for (int32_t x = 0; x < 4; ++x) zglSetPixel(source, x, 0, pixels[x]);
  ZGL_IMAGE_INFO* colour = Image(1, 4, 1, 32);
  ZGL_IMAGE_INFO* colour24 = Image(1, 4, 1, 24);
  ZGL_IMAGE_INFO* mask = Image(2, 4, 1, 8);
  // The top byte 0x77 shows that splitting into a 32-bit image writes the three colour channels
  // and leaves the fourth alone.
  zglFillImageBuffer(colour, 0x77000000);
  ASSERT_EQ(zglSplitAlphaMask(colour, mask, source, ZGL_SPLIT_UNPREMULTIPLY), 0);
  // Each channel is multiplied by 255 / 128 and rounded: 0x40 gives 127.5, so 0x80; 0x20 gives
  // 63.75, so 0x40; 0x10 gives 31.9, so 0x20.
  EXPECT_EQ(zglGetPixel(colour, 0, 0), 0x77804020u);
  EXPECT_EQ(zglGetPixel(mask, 0, 0), 0x80u);
  EXPECT_EQ(zglGetPixel(colour, 1, 0), 0x77123456u);  // alpha 255 keeps the colour
  EXPECT_EQ(zglGetPixel(colour, 2, 0), 0x77000000u);  // alpha 0 gives 0
  // Alpha 16 takes 0x80 to 2040, which is capped, and 8 to 127.5, which rounds to 0x80.
  EXPECT_EQ(zglGetPixel(colour, 3, 0), 0x77FFFF80u);  // capped at 255
  // Without the flag the colours are copied as they stand, so the pixel with alpha 0 stays white.
  ASSERT_EQ(zglSplitAlphaMask(colour24, nullptr, source, 0), 0);
  EXPECT_EQ(zglGetPixel(colour24, 0, 0), 0x402010u);
  EXPECT_EQ(zglGetPixel(colour24, 2, 0), 0xFFFFFFu);
  // The mask still holds the result of the first split, as the second was given none.
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(zglGetPixel(mask, x, 0), pixels[x] >> 24);

  ZGL_IMAGE_INFO* wrongSize = Image(2, 3, 1, 8);
  ZGL_IMAGE_INFO* wrongDepth = Image(1, 4, 1, 16);
  // Splitting refuses a size that differs from the source, where attaching would use the common
  // area.
  EXPECT_EQ(zglSplitAlphaMask(nullptr, wrongSize, source, 0), 1);
  EXPECT_EQ(zglSplitAlphaMask(wrongDepth, nullptr, source, 0), 1);
  EXPECT_EQ(zglSplitAlphaMask(colour, colour, source, 0), 1);
  EXPECT_EQ(zglSplitAlphaMask(nullptr, mask, colour24, 0), 1);
  // Both outputs are optional; with neither there is nothing to do, and that counts as success.
  EXPECT_EQ(zglSplitAlphaMask(nullptr, nullptr, source, 0), 0);
}

// Not parameterised, so it narrows the processor flags itself and covers the plain form alone.
TEST(AlphaMaskOracleTest, PlainPremultiplyAgreesWithPixmanWithinOne) {
  // pixman's SRC through an a8 mask multiplies by m / 255 rounded exactly;
  // the plain form's (c x m x 257 + 32768) >> 16 may differ by one.
  ScopedForms forms(Forms::Plain);
  constexpr int kSize = 256;
  ZGL_IMAGE_INFO* colour = zglCreateImageBuffer(1, kSize, kSize, 32, 0);
  ZGL_IMAGE_INFO* mask = zglCreateImageBuffer(2, kSize, kSize, 8, 0);
  ZGL_IMAGE_INFO* dest = zglCreateImageBuffer(1, kSize, kSize, 32, 0);
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      // The column sets a grey level and the row sets the mask, so each of the 65536 pairs of
      // colour and mask occurs once.
      zglSetPixel(colour, x, y, static_cast<uint32_t>(x * 0x010101));
      zglSetPixel(mask, x, y, static_cast<uint32_t>(y));
    }
  ASSERT_EQ(zglAttachAlphaMask(dest, colour, mask, ZGL_ALPHA_PREMULTIPLY, 0, 0), 0);

  std::vector<uint32_t> out(kSize * kSize);
  // The pixman images wrap the existing pixel memory, and their strides are in bytes. The x8
  // format ignores the top byte and reads as opaque, so the composited alpha is the mask value and
  // all four channels can be compared.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(colour->pixels), colour->pitch);
  pixman_image_t* msk =
      pixman_image_create_bits(PIXMAN_a8, kSize, kSize, reinterpret_cast<uint32_t*>(mask->pixels), mask->pitch);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, out.data(), kSize * 4);
  pixman_image_composite32(PIXMAN_OP_SRC, src, msk, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
  int differing = 0;
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      const uint32_t ours = zglGetPixel(dest, x, y), theirs = out[y * kSize + x];
      for (int k = 0; k < 4; ++k) {
        const int d = static_cast<int>((ours >> 8 * k) & 255) - static_cast<int>((theirs >> 8 * k) & 255);
        ASSERT_LE(std::abs(d), 1) << x << "," << y;
        differing += d != 0;
      }
    }
  // Counts single channels, so fewer than 100 of 262144 may be off by one.
  EXPECT_LT(differing, 100);
  // The pixman images go first, since they refer to pixels that the buffers below own.
  pixman_image_unref(src);
  pixman_image_unref(msk);
  pixman_image_unref(dst);
  zglDeleteImageBuffer(colour);
  zglDeleteImageBuffer(mask);
  zglDeleteImageBuffer(dest);
}

// Runs each AlphaMaskTest case once per form; the pixman test is outside this suite.
INSTANTIATE_FORMS(AlphaMaskTest);

}  // namespace zgl_alpha_mask_test
