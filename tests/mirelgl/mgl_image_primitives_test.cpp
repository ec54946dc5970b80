/*
 * Tests the pixel routines that work on whole image buffers: clipping, copying, filling, blending,
 * masking, halving, quarter turns and bitmap coverage. Each test makes its buffers through the
 * fixture, which keeps them in a list and releases them at the end, then runs a routine and
 * compares single pixels with values worked out by hand or by a plain per-pixel rule. In these
 * tests 0 means done, 1 mostly means that nothing overlaps or the shape is wrong, and 3 that the
 * pixel formats or bit positions do not fit.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/mirelgl/mgl_image_buffer.h"
#include "image_test_support.h"


namespace mgl_image_primitives_test {
using namespace MirelGL;
using namespace image_test;

class ImagePrimitivesTest : public ImageMemoryTest {
 protected:
  void TearDown() override {
    // The buffers are released before the base fixture is torn down, while its set-up still
    // stands.
    for (MGLImageBuffer* b : m_owned) mglReleaseImageBuffer(b);
    ImageMemoryTest::TearDown();
  }
  // The fixture owns the result, so a test must not release it. Tests rely on new buffers being
  // zeroed, as many of them check that untouched pixels are still 0.
  MGLImageBuffer* Make(int32_t w, int32_t h, uint32_t depth = 32, uint64_t flags = 0) {
    MGLImageBuffer* b = NewBuffer(w, h, depth, flags);
    EXPECT_NE(b, nullptr);
    m_owned.push_back(b);
    return b;
  }
  // A 32-bit image whose pixel (x, y) is Tag(x, y).
  MGLImageBuffer* Tagged(int32_t w, int32_t h) {
    MGLImageBuffer* b = Make(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Px(b, x, y) = Tag(x, y);
    return b;
  }
  // Opaque, with y in bits 8 to 15 and x in the low byte, so a pixel tells where it came from:
  // Tag(29, 3) is 0xFF00031D. This is unique while both coordinates stay below 256.
  static uint32_t Tag(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(y << 8) | uint32_t(x); }
  std::vector<MGLImageBuffer*> m_owned;
};

TEST_F(ImagePrimitivesTest, ClipMovesNegativePositions) {
  MGLImageBuffer* dst = Make(20, 10);
  MGLImageBuffer* src = Make(30, 30);
  MGLImageBuffer vd, vs;
  // A negative position moves the start of the source instead: columns 10 to 29 and rows 2 to 11
  // land at (0, 0), filling the 20 x 10 target.
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, -10, -2, nullptr), 0);
  EXPECT_EQ(vd.placement, MGLImageRect(0, 0, 20, 10));
  EXPECT_EQ(vs.placement, MGLImageRect(10, 2, 20, 10));
  MGLImageRect r(5, 5, 4, 4);
  // From (18, 8) only 2 x 2 pixels are left in the 20 x 10 target, so the 4 x 4 source part
  // shrinks with it.
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, 18, 8, &r), 0);
  EXPECT_EQ(vd.placement, MGLImageRect(18, 8, 2, 2));
  EXPECT_EQ(vs.placement, MGLImageRect(5, 5, 2, 2));
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, 20, 0, nullptr), 1);
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, -30, 0, nullptr), 1);
  MGLImageRect miss(40, 0, 5, 5);
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, 0, 0, &miss), 1);
  // Extreme positions must count as no overlap; a sum that wrapped around could look like a valid
  // one.
  EXPECT_EQ(mglClipImageBuffers(&vd, &vs, dst, src, INT32_MAX, INT32_MIN, nullptr), 1);
}

TEST_F(ImagePrimitivesTest, CopyClipsAndRefusesMismatches) {
  MGLImageBuffer* src = Tagged(30, 4);
  MGLImageBuffer* dst = Make(30, 4);
  // Source columns 10 to 29 land on 0 to 19, so column 20 and beyond keep their zeros.
  EXPECT_EQ(mglCopyImageBuffer(dst, src, -10, 0, nullptr), 0);
  EXPECT_EQ(Px(dst, 0, 0), Tag(10, 0));
  EXPECT_EQ(Px(dst, 19, 3), Tag(29, 3));
  EXPECT_EQ(Px(dst, 20, 3), 0u);
  MGLImageBuffer* untouched = Make(30, 4);
  EXPECT_EQ(mglCopyImageBuffer(untouched, src, -30, 0, nullptr), 1);
  EXPECT_EQ(mglCopyImageBuffer(untouched, src, 0, 4, nullptr), 1);
  for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(Px(untouched, x, 0), 0u);
  MGLImageBuffer* b24 = Make(30, 4, 24);
  EXPECT_EQ(mglCopyImageBuffer(b24, src, 0, 0, nullptr), 3);
  EXPECT_EQ(mglCopyImageBuffer(dst, b24, 0, 0, nullptr), 3);
  MGLImageRect r(2, 1, 3, 2);
  // A 3 x 2 part starting at source (2, 1) covers columns 25 to 27 and rows 2 to 3, so its last
  // pixel, (4, 2), arrives at (27, 3).
  EXPECT_EQ(mglCopyImageBuffer(dst, src, 25, 2, &r), 0);
  EXPECT_EQ(Px(dst, 25, 2), Tag(2, 1));
  EXPECT_EQ(Px(dst, 27, 3), Tag(4, 2));
}

TEST_F(ImagePrimitivesTest, SubByteCopiesStayInTheirLines) {
  // Packed lines: 64 pixels of 1 bit are 8 bytes, of 4 bits 32 bytes; a
  // copy that moved a byte per pixel would run past the block (ASan).
  for (uint32_t depth : {1u, 4u}) {
    MGLImageBuffer* src = Make(64, 4, depth, bufFlagPacked);
    MGLImageBuffer* dst = Make(64, 4, depth, bufFlagPacked);
    // 8 bytes at depth 1 and 32 at depth 4, with no padding, which lets the whole image be
    // compared as one block.
    const int32_t lineBytes = 64 * int32_t(depth) / 8;
    ASSERT_EQ(src->info.pitchLine, lineBytes);
    for (int32_t i = 0; i < lineBytes * 4; ++i) src->pixels[i] = uint8_t(i * 7 + 1);
    EXPECT_EQ(mglCopyImageBuffer(dst, src, 0, 0, nullptr), 0);
    EXPECT_EQ(std::memcmp(dst->pixels, src->pixels, size_t(lineBytes) * 4), 0);
    // Byte-aligned positions work; the partial last byte keeps the rest.
    std::memset(dst->pixels, 0, size_t(lineBytes) * 4);
    const int32_t perByte = 8 / int32_t(depth);
    // 12 pixels at depth 1 or 3 at depth 4, both of them 12 bits.
    MGLImageRect r(0, 0, perByte + perByte / 2, 1);  // one and a half bytes
    EXPECT_EQ(mglCopyImageBuffer(dst, src, 2 * perByte, 1, &r), 0);
    EXPECT_EQ(dst->pixels[lineBytes + 2], src->pixels[0]);
    // Only the high half of this byte belongs to the copy; the low half keeps the 0 set by the
    // memset above.
    EXPECT_EQ(dst->pixels[lineBytes + 3], src->pixels[1] & 0xF0);
    // Off a byte boundary: refused.
    EXPECT_EQ(mglCopyImageBuffer(dst, src, 1, 0, nullptr), 3);
    MGLImageRect off(1, 0, 8, 1);
    EXPECT_EQ(mglCopyImageBuffer(dst, src, 0, 0, &off), 3);
    // Negative positions clip by whole pixels, then must land on bytes.
    EXPECT_EQ(mglCopyImageBuffer(dst, src, -perByte, 0, nullptr), 0);
    // Shifting left by one byte's worth of pixels puts source byte 1 into byte 0.
    EXPECT_EQ(dst->pixels[0], src->pixels[1]);
  }
  MGLImageBuffer* one = Make(16, 2, 1, bufFlagPacked);
  MGLImageBuffer* four = Make(16, 2, 4, bufFlagPacked);
  // Both lines could be copied as bytes, but the depths differ, so the copy is refused.
  EXPECT_EQ(mglCopyImageBuffer(four, one, 0, 0, nullptr), 3);
}

TEST_F(ImagePrimitivesTest, FillEveryPixelSize) {
  // In memory, lowest byte first, this is 11 22 33 44. Smaller pixels take the leading bytes:
  // three at 24 bits, two at 16, and one repeated at depth 1.
  const uint32_t value = 0x44332211;
  MGLImageBuffer* b32 = Make(5, 3);
  // Reaches past the 5 x 3 image and is clipped to the 4 x 2 pixels from (1, 1).
  MGLImageRect r(1, 1, 10, 10);
  EXPECT_EQ(mglFillImageBuffer(b32, &value, &r), 0);
  EXPECT_EQ(Px(b32, 0, 0), 0u);
  EXPECT_EQ(Px(b32, 4, 2), value);
  MGLImageBuffer* b24 = Make(5, 3, 24);
  EXPECT_EQ(mglFillImageBuffer(b24, &value, nullptr), 0);
  EXPECT_EQ(b24->pixels[3 * 4 + 2], 0x33);
  // Five 3-byte pixels end at byte 14, so byte 15 is the first that must stay untouched.
  EXPECT_EQ(b24->pixels[3 * 5], 0);  // padding after the line
  MGLImageBuffer* b16 = Make(5, 3, 16);
  EXPECT_EQ(mglFillImageBuffer(b16, &value, nullptr), 0);
  EXPECT_EQ(b16->pixels[8], 0x11);
  EXPECT_EQ(b16->pixels[9], 0x22);
  MGLImageBuffer* b1 = Make(12, 2, 1, bufFlagPacked);  // 2 bytes a line
  EXPECT_EQ(mglFillImageBuffer(b1, &value, nullptr), 0);
  // The last byte of the second line. Only 4 of its bits belong to the 12-pixel line, yet the
  // whole byte is written.
  EXPECT_EQ(b1->pixels[3], 0x11);
  MGLImageRect outside(20, 0, 5, 5);
  EXPECT_EQ(mglFillImageBuffer(b32, &value, &outside), 1);
}

TEST_F(ImagePrimitivesTest, BlendResults) {
  MGLImageBuffer* dst = Make(6, 1);
  MGLImageBuffer* src = Make(6, 1);
  // Read the two arrays by column: each pair tries one case of source over destination. Colours
  // are premultiplied, so black at alpha 0x80 simply halves 0x20, 0x40 and 0x60 to 0x10, 0x20 and
  // 0x30.
  const uint32_t d[6] = {0xFF204060, 0xFF204060, 0xFF204060, 0x00000000, 0x80404040, 0x12345678};
  const uint32_t s[6] = {0x80000000, 0xFF010203, 0x00000000, 0x40102030, 0x00000000, 0x80000000};
  for (int i = 0; i < 6; ++i) {
    Px(dst, i, 0) = d[i];
    Px(src, i, 0) = s[i];
  }
  EXPECT_EQ(mglBlendImageBuffer(dst, src, 0, 0, nullptr), 0);
  EXPECT_EQ(Px(dst, 0, 0), 0xFF102030u);
  EXPECT_EQ(Px(dst, 1, 0), 0xFF010203u);   // alpha 255 replaces
  EXPECT_EQ(Px(dst, 2, 0), 0xFF204060u);   // zero skipped
  EXPECT_EQ(Px(dst, 3, 0), mglBlendPixel(0, 0x40102030));
  EXPECT_EQ(Px(dst, 4, 0), 0x80404040u);

  MGLImageBuffer* b24 = Make(6, 1, 24);
  EXPECT_EQ(mglBlendImageBuffer(b24, b24, 0, 0, nullptr), 3);
  EXPECT_EQ(mglBlendBackImageBuffer(dst, b24, 0, 0, nullptr), 3);
  EXPECT_EQ(mglAdditionalBlendImageBuffer(b24, src, 0, 0, nullptr), 3);
  EXPECT_EQ(mglMultiplierBlendImageBuffer(b24, src, 0, 0, nullptr), 3);
}

TEST_F(ImagePrimitivesTest, BlendBackAndMultiplier) {
  MGLImageBuffer* dst = Make(3, 1);
  MGLImageBuffer* src = Make(3, 1);
  Px(dst, 0, 0) = 0;
  Px(dst, 1, 0) = 0xFF112233;
  // Half-covered black: drawn over the source it halves the colours, the mirror image of the plain
  // blend.
  Px(dst, 2, 0) = 0x80000000;
  for (int i = 0; i < 3; ++i) Px(src, i, 0) = 0xFF204060;
  EXPECT_EQ(mglBlendBackImageBuffer(dst, src, 0, 0, nullptr), 0);
  EXPECT_EQ(Px(dst, 0, 0), 0xFF204060u);  // empty destination takes the source
  EXPECT_EQ(Px(dst, 1, 0), 0xFF112233u);  // opaque destination stays
  EXPECT_EQ(Px(dst, 2, 0), 0xFF102030u);  // destination drawn over the source

  for (int i = 0; i < 3; ++i) Px(src, i, 0) = 0xFFFFFFFF;
  Px(dst, 0, 0) = 0x12345678;
  EXPECT_EQ(mglMultiplierBlendImageBuffer(dst, src, 0, 0, nullptr), 0);
  EXPECT_EQ(Px(dst, 0, 0), 0x12345678u);  // white keeps
  Px(src, 0, 0) = 0x80808080;
  EXPECT_EQ(mglMultiplierBlendImageBuffer(dst, src, 0, 0, nullptr), 0);
  // For the top byte, (0x12 + 1) * 128 = 2432, and 2432 >> 8 = 9. Alpha is scaled like the
  // colours.
  EXPECT_EQ(Px(dst, 0, 0), 0x091A2B3Cu);  // ((d + 1) x 128) >> 8
}

// The vector forms against the per-pixel rules, on lines of every length
// modulo four and positions that clip.
TEST_F(ImagePrimitivesTest, BlendsMatchThePixelRules) {
  // A fixed seed makes every run use the same pixels, so a failure can be repeated.
  std::mt19937 rng(43);
  auto pick = [&rng]() -> uint32_t {
    // Half of the draws go to three special kinds, zero, white and opaque, so the shortcut cases
    // turn up often among the ordinary pixels.
    switch (rng() % 6) {
      case 0: return 0;
      case 1: return 0xFFFFFFFF;
      case 2: return 0xFF000000u | (rng() & 0xFFFFFF);
      default: {  // premultiplied
        uint32_t a = rng() & 0xFF, p = a << 24;
        // Each colour is drawn from 0 to alpha, as premultiplied pixels require.
        for (int s = 0; s < 24; s += 8) p |= (a ? rng() % (a + 1) : 0) << s;
        return p;
      }
    }
  };
  auto blend = [](uint32_t d, uint32_t s) { return s == 0 ? d : (s >> 24) == 255 ? s : mglBlendPixel(d, s); };
  // The same mixing function with its arguments exchanged: here the destination lies on top, so
  // the shortcuts test the destination and not the source.
  auto back = [](uint32_t d, uint32_t s) { return d == 0 ? s : (d >> 24) == 255 ? d : mglBlendPixel(s, d); };
  auto add = [](uint32_t d, uint32_t s) { return s == 0 ? d : mglAddPixelsSaturated(d, s); };
  auto mul = [](uint32_t d, uint32_t s) {
    // Agrees with the formula below, since the added 1 makes 255 exact: (0x12 + 1) * 255 >> 8 is
    // 0x12 again.
    if (s == 0xFFFFFFFF) return d;
    uint32_t o = 0;
    for (int k = 0; k < 32; k += 8) o |= (((((d >> k) & 0xFF) + 1) * ((s >> k) & 0xFF)) >> 8) << k;
    return o;
  };
  using Op = int32_t (*)(MGLImageBuffer*, const MGLImageBuffer*, int32_t, int32_t, const MGLImageRect*);
  struct { Op op; uint32_t (*rule)(uint32_t, uint32_t); } ops[] = {
      {mglBlendImageBuffer, +blend}, {mglBlendBackImageBuffer, +back},
      {mglAdditionalBlendImageBuffer, +add}, {mglMultiplierBlendImageBuffer, +mul}};
  for (auto& o : ops) {
    // Widths 1 to 11 give every remainder modulo four, both with and without full groups of four
    // before it.
    for (int32_t w = 1; w <= 11; ++w) {
      MGLImageBuffer* dst = Make(w, 3);
      MGLImageBuffer* src = Make(w + 2, 3);
      // The routines write over the destination, so its old pixels are kept here as input for the
      // rule.
      std::vector<uint32_t> before(size_t(w) * 3);
      for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < w; ++x) before[size_t(y * w + x)] = Px(dst, x, y) = pick();
        for (int32_t x = 0; x < w + 2; ++x) Px(src, x, y) = pick();
      }
      // At x = -2 the first two source columns are clipped, and source column x + 2 meets
      // destination column x. The source is two pixels wider, so the whole destination line is
      // still covered.
      ASSERT_EQ(o.op(dst, src, -2, 0, nullptr), 0);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(Px(dst, x, y), o.rule(before[size_t(y * w + x)], Px(src, x + 2, y))) << w << " " << x;
    }
  }
}

TEST_F(ImagePrimitivesTest, MaskMultipliesEveryChannel) {
  MGLImageBuffer* dst = Make(3, 1);
  // Larger than the destination in both directions; only the overlapping part is used.
  MGLImageBuffer* mask = Make(4, 2, 8);
  for (int i = 0; i < 3; ++i) Px(dst, i, 0) = 0xFF804020;
  Byte(mask, 0, 0) = 255;
  Byte(mask, 1, 0) = 128;
  Byte(mask, 2, 0) = 0;
  EXPECT_EQ(mglMultiplyMaskImageBuffer(dst, mask), 0);
  EXPECT_EQ(Px(dst, 0, 0), 0xFF804020u);
  // 128 out of 255 halves all four bytes, alpha included, which keeps the pixel premultiplied.
  EXPECT_EQ(Px(dst, 1, 0), 0x80402010u);
  EXPECT_EQ(Px(dst, 2, 0), 0u);
  EXPECT_EQ(mglMultiplyMaskImageBuffer(mask, dst), 3);
}

TEST_F(ImagePrimitivesTest, HalvingFiveByThree) {
  MGLImageBuffer* src = Make(5, 3);
  MGLImageBuffer* dst = Make(8, 8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) Px(src, x, y) = 0x01010101u * uint32_t(10 * y + 3 * x + 1);
  EXPECT_EQ(mglEnlargeHalfImageBuffer(dst, src), 0);
  auto v = [](int32_t x, int32_t y) { return uint32_t(10 * y + 3 * x + 1); };
  auto avg = [](uint32_t a, uint32_t b) { return (a + b) >> 1; };
  // Pairs are averaged along each row, then the two rows, rounding down each time: 1 and 4 give 2,
  // 11 and 14 give 12, and 2 and 12 give 7.
  EXPECT_EQ(Px(dst, 0, 0), 0x01010101u * avg(avg(v(0, 0), v(1, 0)), avg(v(0, 1), v(1, 1))));
  EXPECT_EQ(Px(dst, 2, 0), 0x01010101u * avg(v(4, 0), v(4, 1)));  // last column: two rows
  EXPECT_EQ(Px(dst, 1, 1), 0x01010101u * avg(v(2, 2), v(3, 2)));  // last row: two columns
  EXPECT_EQ(Px(dst, 2, 1), 0x01010101u * v(4, 2));                // corner copied
  // Odd sizes round up, 5 x 3 to 3 x 2, and the rest of the larger target is left alone.
  EXPECT_EQ(Px(dst, 3, 0), 0u);                                   // 3 x 2 written
  EXPECT_EQ(Px(dst, 0, 2), 0u);

  MGLImageBuffer* g = Make(3, 3, 8);
  MGLImageBuffer* gh = Make(2, 2, 8);
  const uint8_t grey[9] = {10, 20, 30, 41, 50, 61, 70, 80, 90};
  for (int i = 0; i < 9; ++i) Byte(g, i % 3, i / 3) = grey[i];
  EXPECT_EQ(mglEnlargeHalfImageBuffer(gh, g), 0);
  // Grey adds all four pixels and rounds once: 121 >> 2 = 30.
  EXPECT_EQ(Byte(gh, 0, 0), (10 + 20 + 41 + 50) >> 2);
  EXPECT_EQ(Byte(gh, 1, 0), (30 + 61) >> 1);
  EXPECT_EQ(Byte(gh, 0, 1), (70 + 80) >> 1);
  EXPECT_EQ(Byte(gh, 1, 1), 90);
  EXPECT_EQ(mglEnlargeHalfImageBuffer(gh, src), 3);
}

TEST_F(ImagePrimitivesTest, QuarterTurns) {
  MGLImageBuffer* src = Tagged(3, 2);
  MGLImageBuffer* same = Make(3, 2);
  MGLImageBuffer* turned = Make(2, 3);
  const int32_t W = 3, H = 2;
  // Angles are in degrees and go to the nearest quarter turn, so 44 still means none, while 45 and
  // -45 already turn.
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(same, src, 44), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(Px(same, x, y), Tag(x, y));
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(turned, src, 45), 0);  // r = 1
  for (int32_t y = 0; y < W; ++y)
    for (int32_t x = 0; x < H; ++x) EXPECT_EQ(Px(turned, x, y), Tag(W - 1 - y, x));
  // The left source column, read upwards, becomes the top row: (0, 0) of the result shows source
  // (0, 1).
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(turned, src, -45), 0);  // r = 3
  for (int32_t y = 0; y < W; ++y)
    for (int32_t x = 0; x < H; ++x) EXPECT_EQ(Px(turned, x, y), Tag(y, H - 1 - x));
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(same, src, 180), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(Px(same, x, y), Tag(W - 1 - x, H - 1 - y));
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(same, src, 90), 1);    // wrong shape
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(turned, src, 0), 1);
  MGLImageBuffer* b24 = Make(2, 3, 24);
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(b24, src, 90), 1);     // depths differ
  MGLImageBuffer* s24 = Make(3, 2, 24);
  for (int i = 0; i < 6; ++i) std::memcpy(s24->pixels + (i / 3) * s24->info.pitchLine + 3 * (i % 3), "\x01\x02\x03", 3);
  // Marks the first byte of source pixel (0, 0), so that this pixel can be told from the other
  // five.
  s24->pixels[0] = 9;
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(b24, s24, 270), 0);  // r = 3, moved as 3 bytes
  EXPECT_EQ(b24->pixels[1 * 3], 9);                              // source (0, 0) at (1, 0)
  EXPECT_EQ(b24->pixels[1 * 3 + 2], 3);
  // The smallest integer must not overflow. It lies 38 degrees past 23860929 backward quarter
  // turns, which leaves r = 3, so the 2 x 3 target fits.
  EXPECT_EQ(mglOrthogonalRotateImageBuffer(turned, src, INT32_MIN), 0);
}

TEST_F(ImagePrimitivesTest, BitmapCoverage) {
  // Every target byte stands for a block of 8 x 8 source bits: one source byte across, one band of
  // lines down. The second band has only 2 lines and counts just those.
  MGLImageBuffer* src = Make(16, 10, 1);  // two byte columns, two bands (8 + 2 lines)
  MGLImageBuffer* dst = Make(2, 2, 8);
  for (int32_t y = 0; y < 8; ++y) src->pixels[y * src->info.pitchLine] = 0xFF;           // 64 bits set
  src->pixels[1 * src->info.pitchLine + 1] = 0x0F;                                     // 4 bits
  src->pixels[8 * src->info.pitchLine + 1] = 0x01;                                     // 1 bit, band 1
  src->pixels[9 * src->info.pitchLine] = 0x03;                                         // 2 bits, band 1
  Byte(dst, 0, 0) = 10;
  EXPECT_EQ(mglAddBitmapCoverage(dst, src), 0);
  // A full block of 64 bits adds 255, not 64 * 255 / 63 = 259. On top of the 10 already there that
  // makes 265, stored as 9.
  EXPECT_EQ(Byte(dst, 0, 0), uint8_t(10 + 255));   // modulo 256
  // Counts scale by 255 / 63 and round down, so 4 bits give 1020 / 63 = 16.
  EXPECT_EQ(Byte(dst, 1, 0), 4 * 255 / 63);
  EXPECT_EQ(Byte(dst, 1, 1), 255 / 63);
  EXPECT_EQ(Byte(dst, 0, 1), 2 * 255 / 63);
  MGLImageBuffer* wrong = Make(3, 2, 8);
  // Three columns do not match the two byte columns of the source.
  EXPECT_EQ(mglAddBitmapCoverage(wrong, src), 3);
  EXPECT_EQ(mglAddBitmapCoverage(dst, dst), 3);
}

}  // namespace
