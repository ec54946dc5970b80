/*
 * Checks the bitmap section store that stands between an image buffer and painting. Pixels move
 * two ways: Flush copies the buffer into a bottom-up section, and Reload copies the section back
 * into the buffer. Both work on the dirty state built up by InvalidateRect and InvalidateAll, and
 * both clear it when done. A new store is wholly dirty but has no section, so the tests that use a
 * store directly flush it before they touch section pixels. The last test goes through a smart
 * image instead, where PaintToDC has to bring the store up to date.
 */
#include "common/mirelgl/window/mgl_image_dib_section.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_smart_image.h"
#include "image_test_support.h"
#include "platform/canvas.h"


namespace mgl_image_dib_section_test {
using namespace MirelGL;
using namespace image_test;

class DIBSectionTest : public ImageMemoryTest {};

// Reads a section pixel by image coordinates, with y = 0 at the top. The line pitch is negative
// and pixels points at the top line, so a growing y walks back towards the start of the block.
// Works for 32-bit sections that have been flushed; the step of 4 bytes is fixed.
uint32_t SectionPx(const MGLImageWin32DIBitmap& store, int32_t x, int32_t y) {
  const MGLImageBuffer& s = store.GetSectionBuffer();
  return *reinterpret_cast<const uint32_t*>(s.pixels + int64_t(s.info.pitchLine) * y + 4 * x);
}

TEST_F(DIBSectionTest, SectionLayoutIsBottomUpWithPaddedLines) {
  struct Case {
    int32_t width, height;
    uint32_t depth;
    int32_t pitchLine;
  };
  // Lines are padded to a multiple of 4 bytes, and the minus sign marks bottom-up order. Width 3
  // at 24 bits needs 9 bytes and gets 12, width 5 at 8 bits gets 8, and one 16-bit pixel gets 4.
  // Widths 4 and 7 need no padding.
  const Case cases[] = {{3, 2, 24, -12}, {4, 3, 24, -12}, {5, 2, 8, -8}, {7, 4, 32, -28}, {1, 1, 16, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.depth);
    MGLImageBuffer* buffer = NewBuffer(c.width, c.height, c.depth, 0, c.depth == 8 ? formatGray : formatRGB);
    ASSERT_NE(buffer, nullptr);
    MGLImageWin32DIBitmap store;
    EXPECT_EQ(store.GetKey(), 256u);
    EXPECT_EQ(store.Flush(buffer), 0);
    ASSERT_NE(store.GetSectionPixels(), nullptr);
    const MGLImageBuffer& s = store.GetSectionBuffer();
    EXPECT_EQ(s.info.pitchLine, c.pitchLine);
    EXPECT_EQ(s.info.pitchPixel, int32_t(c.depth / 8));
    // The top line sits last in the block: for the 3x2 case it starts (2 - 1) * 12 = 12 bytes in.
    EXPECT_EQ(s.pixels, store.GetSectionPixels() + int64_t(c.height - 1) * -c.pitchLine);
    const MGLDIBitmapHeader& h = store.GetHeader();
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.width, c.width);
    // In a DIB header a positive height means bottom-up lines, so the sign has to agree with the
    // negative pitch.
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.planes, 1u);
    EXPECT_EQ(h.bitCount, c.depth);
    EXPECT_EQ(h.compression, 0u);
    mglReleaseImageBuffer(buffer);
  }
}

TEST_F(DIBSectionTest, FirstFlushCopiesAllThenOnlyTheDirtyUnion) {
  MGLImageBuffer* buffer = NewBuffer(40, 30);
  // Each pixel carries its own coordinates, y in byte 1 and x in byte 0, so a misplaced copy
  // shows. Pixel (39, 29) becomes 0xFF001D27.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) Px(buffer, x, y) = 0xFF000000u | uint32_t(y << 8 | x);
  MGLImageWin32DIBitmap store;
  EXPECT_TRUE(store.IsWholeDirty());
  store.Flush(buffer);
  EXPECT_FALSE(store.IsWholeDirty());
  EXPECT_FALSE(store.IsRectDirty());
  EXPECT_EQ(SectionPx(store, 0, 0), 0xFF000000u);
  EXPECT_EQ(SectionPx(store, 39, 29), 0xFF001D27u);
  // Bottom-up: the top line is the last line of the block.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(store.GetSectionPixels()), 0xFF001D00u);

  // One flat colour replaces the coordinates, so a section pixel that still holds coordinates was
  // not copied by the next flush.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) Px(buffer, x, y) = 0x11223344;
  // Rectangles are x, y, width, height. The first ends before 10 and the second before 25, so the
  // union is 25 by 25 from the origin.
  const MGLImageRect a(0, 0, 10, 10), b(20, 20, 5, 5);
  store.InvalidateRect(buffer, &a);
  store.InvalidateRect(buffer, &b);
  EXPECT_TRUE(store.IsRectDirty());
  EXPECT_EQ(store.GetDirtyRect(), MGLImageRect(0, 0, 25, 25));
  store.Flush(buffer);
  EXPECT_EQ(SectionPx(store, 24, 24), 0x11223344u);
  // Lies in neither rectangle but inside their bounding box. It is copied because one enclosing
  // rectangle is kept, not a list.
  EXPECT_EQ(SectionPx(store, 12, 3), 0x11223344u);
  EXPECT_EQ(SectionPx(store, 25, 0), 0xFF000019u);  // outside the union: untouched
  EXPECT_EQ(SectionPx(store, 0, 25), 0xFF001900u);

  // No rectangle: whole dirty again, and a later rectangle keeps it so.
  store.InvalidateAll(buffer, 0);
  store.InvalidateRect(buffer, &a);
  EXPECT_TRUE(store.IsWholeDirty());
  store.Flush(buffer);
  // This corner is outside the small rectangle, so it changes only if the whole-dirty state
  // survived the later InvalidateRect.
  EXPECT_EQ(SectionPx(store, 39, 29), 0x11223344u);
  mglReleaseImageBuffer(buffer);
}

TEST_F(DIBSectionTest, BGRSourceIsSwappedIntoAnRGBSection) {
  MGLImageBuffer* buffer = NewBuffer(3, 2, 24, 0, formatBGR);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint8_t* p = buffer->pixels + int64_t(buffer->info.pitchLine) * y + 3 * x;
      p[0] = 0x10;
      p[1] = 0x20;
      // Runs from 0x30 to 0x35 over the six pixels, so the test catches swapped positions as well
      // as swapped channels.
      p[2] = uint8_t(0x30 + x + 3 * y);
    }
  MGLImageWin32DIBitmap store;
  store.Flush(buffer);
  const MGLImageBuffer& s = store.GetSectionBuffer();
  EXPECT_EQ(s.info.format, formatRGB);
  EXPECT_EQ(s.info.pitchLine, -12);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const uint8_t* q = s.pixels + int64_t(s.info.pitchLine) * y + 3 * x;
      // The first and third bytes trade places: source bytes 10 20 35 at (2, 1) arrive as 35 20
      // 10.
      EXPECT_EQ(q[0], 0x30 + x + 3 * y);
      EXPECT_EQ(q[1], 0x20);
      EXPECT_EQ(q[2], 0x10);
    }
  mglReleaseImageBuffer(buffer);
}

TEST_F(DIBSectionTest, ReloadWritesTheDirtyRectangleBack) {
  MGLImageBuffer* buffer = NewBuffer(8, 8);
  MGLImageWin32DIBitmap store;
  EXPECT_EQ(store.Reload(buffer, nullptr), 0);  // no section yet: nothing
  store.Flush(buffer);
  const MGLImageBuffer& s = store.GetSectionBuffer();
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      *reinterpret_cast<uint32_t*>(s.pixels + int64_t(s.info.pitchLine) * y + 4 * x) = 0xCAFEF00D;
  // The whole section was overwritten, but just x 2 to 3 and y 3 to 4 are marked. The checks below
  // take two corners inside and two pixels directly beside the rectangle, which must keep their
  // zero.
  const MGLImageRect r(2, 3, 2, 2);
  store.InvalidateRect(buffer, &r);
  store.Reload(buffer, nullptr);
  EXPECT_FALSE(store.IsRectDirty());
  EXPECT_EQ(Px(buffer, 2, 3), 0xCAFEF00Du);
  EXPECT_EQ(Px(buffer, 3, 4), 0xCAFEF00Du);
  EXPECT_EQ(Px(buffer, 4, 4), 0u);
  EXPECT_EQ(Px(buffer, 1, 3), 0u);
  mglReleaseImageBuffer(buffer);
}

// The whole section dirty (no rectangle given) writes every pixel back, at
// once or after a rectangle had been marked; a BGR target is converted.
TEST_F(DIBSectionTest, ReloadWithTheWholeSectionDirtyWritesEveryPixel) {
  for (const bool rectFirst : {false, true}) {
    SCOPED_TRACE(rectFirst ? "after a rectangle" : "alone");
    MGLImageBuffer* buffer = NewBuffer(5, 4);
    MGLImageWin32DIBitmap store;
    // Builds the section and clears the initial whole-dirty state, so the state asserted below
    // comes from InvalidateAll.
    store.Flush(buffer);
    const MGLImageBuffer& s = store.GetSectionBuffer();
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x)
        *reinterpret_cast<uint32_t*>(s.pixels + int64_t(s.info.pitchLine) * y + 4 * x) = 0xFF000000u | uint32_t(y << 8 | x);
    const MGLImageRect r(1, 1, 1, 1);
    if (rectFirst) store.InvalidateRect(buffer, &r);
    store.InvalidateAll(buffer, 0);
    ASSERT_TRUE(store.IsWholeDirty());
    EXPECT_EQ(store.Reload(buffer, nullptr), 0);
    EXPECT_FALSE(store.IsWholeDirty());
    EXPECT_FALSE(store.IsRectDirty());
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Px(buffer, x, y), 0xFF000000u | uint32_t(y << 8 | x)) << x << "," << y;
    mglReleaseImageBuffer(buffer);
  }

  // The section of a BGR buffer is RGB, so Reload must swap the first and third bytes on the way
  // back, the reverse of what Flush does.
  MGLImageBuffer* bgr = NewBuffer(3, 2, 24, 0, formatBGR);
  MGLImageWin32DIBitmap store;
  store.Flush(bgr);
  const MGLImageBuffer& s = store.GetSectionBuffer();
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint8_t* q = s.pixels + int64_t(s.info.pitchLine) * y + 3 * x;
      q[0] = uint8_t(0x30 + x + 3 * y);
      q[1] = 0x20;
      q[2] = 0x10;
    }
  store.InvalidateAll(bgr, 0);
  store.Reload(bgr, nullptr);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const uint8_t* p = bgr->pixels + int64_t(bgr->info.pitchLine) * y + 3 * x;
      EXPECT_EQ(p[0], 0x10);
      EXPECT_EQ(p[1], 0x20);
      EXPECT_EQ(p[2], 0x30 + x + 3 * y);
    }
  mglReleaseImageBuffer(bgr);
}

TEST_F(DIBSectionTest, FindAttachesOnceAndPaintsAtOwnAndDoubleSize) {
  EXPECT_EQ(mglFindImageWin32DIBitmap(nullptr), nullptr);
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(2, 2, formatARGB, 32, 0), 0);
  MGLImageBuffer* b = image.GetBuffer();
  Px(b, 0, 0) = 0xFF0000FF;
  Px(b, 1, 0) = 0xFF00FF00;
  Px(b, 0, 1) = 0xFFFF0000;
  Px(b, 1, 1) = 0xFFFFFFFF;
  MGLImageWin32DIBitmap* store = mglFindImageWin32DIBitmap(&image);
  ASSERT_NE(store, nullptr);
  // A second lookup returns the same store, so repeated paints share one section and its dirty
  // state.
  EXPECT_EQ(mglFindImageWin32DIBitmap(&image), store);

  // The fill value occurs nowhere in the image, so a target pixel that still has it was not
  // painted. The 2x2 image at (1, 1) must leave (0, 0) and (3, 1) alone.
  platform::PixelImage target(6, 5, 0x80808080);
  ASSERT_EQ(image.PaintToDC(&target, 1, 1, nullptr, nullptr, mglRasterCopy), 0);
  EXPECT_EQ(target.At(1, 1), 0xFF0000FFu);
  EXPECT_EQ(target.At(2, 1), 0xFF00FF00u);
  EXPECT_EQ(target.At(1, 2), 0xFFFF0000u);
  EXPECT_EQ(target.At(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(target.At(0, 0), 0x80808080u);
  EXPECT_EQ(target.At(3, 1), 0x80808080u);

  // Changed pixels reach the store once the image reports them.
  Px(b, 0, 0) = 0xFF123456;
  const MGLImageRect r(0, 0, 1, 1);
  image.InvalidateBufferInterfaces(&r);
  platform::PixelImage twice(6, 5, 0);
  // Doubling makes each source pixel a 2x2 block. Placed at (3, 2) on a 6x5 target, only columns 3
  // to 5 and rows 2 to 4 fit, so the last column and row of the 4x4 result are cut off.
  const MGLSize size(4, 4);
  ASSERT_EQ(image.PaintToDC(&twice, 3, 2, &size, nullptr, 0), 0);  // clipped at the right edge
  const uint32_t expected[4][3] = {{0xFF123456, 0xFF123456, 0xFF00FF00},
                                   {0xFF123456, 0xFF123456, 0xFF00FF00},
                                   {0xFFFF0000, 0xFFFF0000, 0xFFFFFFFF}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(twice.At(3 + x, 2 + y), expected[y][x]) << x << "," << y;
  EXPECT_EQ(twice.At(2, 2), 0u);
  EXPECT_EQ(twice.At(3, 1), 0u);

  // Starts beyond the 2x2 image, so no source pixels are left and PaintToDC answers 1 rather than
  // 0.
  const MGLImageRect outside(5, 5, 2, 2);
  EXPECT_EQ(image.PaintToDC(&twice, 0, 0, nullptr, &outside, 0), 1);
  EXPECT_EQ(image.PaintToDC(&twice, 0, 0, nullptr, nullptr, 0x00EE0086), 1);  // not a copy
  EXPECT_EQ(image.PaintToDC(nullptr, 0, 0, nullptr, nullptr, 0), 1);
}

}  // namespace
