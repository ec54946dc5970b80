// Hostile cursors, icons and bitmaps for the image buffers the sprite cursor
// shows: masks whose words carry alpha, odd and tiny sizes, handles gone.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/window/mgl_cursor_image.h"
#include "platform/window_cursor.h"
#include "platform/window_icon.h"
#include "tests/support/heap_balance.h"


namespace mgl_sprite_cursor_attack_test {
using namespace MirelGL;

uint32_t PixelOf(const MGLImageBuffer* b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(b->pixels + int64_t(y) * b->info.pitchLine)[x];
}

// A monochrome cursor of width x height: AND rows above XOR rows, each word
// "set" or "clear" as given (the caller picks whether the words carry alpha).
uintptr_t MonochromeCursor(int32_t width, int32_t height, uint32_t set, uint32_t clear) {
  platform::PixelImage masks(width, 2 * height, clear);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Columns alternate AND, rows alternate XOR: all four pairs show.
      masks.pixels[size_t(y) * width + x] = (x & 1) ? set : clear;
      masks.pixels[size_t(height + y) * width + x] = (y & 1) ? set : clear;
    }
  platform::IconInfo info;
  info.icon = false;
  info.mask = platform::CreateBitmapFromPixels(masks);
  const uintptr_t cursor = platform::CreateIconIndirect(info);
  platform::DeleteBitmap(info.mask);
  return cursor;
}

class CursorImageAttack : public HeapBalancedTest {};

// The buffer shows what the platform's own picture of the cursor shows,
// whether or not the mask bitmaps' words carry alpha (opaque white is how
// a picture usually comes).
TEST_F(CursorImageAttack, MonochromeMasksWithAlphaGiveThePlatformsPicture) {
  struct Case {
    int32_t width, height;
    uint32_t set, clear;
  };
  for (const Case c : {Case{2, 2, 0x00FFFFFF, 0}, Case{2, 2, 0xFFFFFFFF, 0xFF000000}, Case{3, 5, 0xFFFFFFFF, 0},
                       Case{1, 1, 0xFFFFFFFF, 0xFF000000}, Case{5, 3, 0x80FFFFFF, 0x80000000}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " set " << std::hex << c.set);
    const uintptr_t cursor = MonochromeCursor(c.width, c.height, c.set, c.clear);
    ASSERT_NE(cursor, 0u);
    platform::PixelImage picture;
    ASSERT_TRUE(platform::GetIconPixels(cursor, &picture));
    MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(cursor);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->info.width, c.width);
    ASSERT_EQ(buffer->info.height, c.height);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const uint32_t pixel = PixelOf(buffer, x, y);
        // Transparent pixels may keep any colour; the rest match exactly.
        if ((picture.At(x, y) >> 24) == 0)
          EXPECT_EQ(pixel >> 24, 0u) << x << ", " << y;
        else
          EXPECT_EQ(pixel, picture.At(x, y)) << x << ", " << y;
      }
    mglReleaseImageBuffer(buffer);
    EXPECT_TRUE(platform::DestroyIcon(cursor));
  }
}

// Odd mask heights, lopsided colour/mask pairs, sizes past the store and
// handles used after they went: no buffer, nothing left behind.
TEST_F(CursorImageAttack, BadCursorsIconsAndBitmapsGiveNoBuffer) {
  // A monochrome mask of odd height is refused where it is made.
  platform::PixelImage odd(4, 5, 0);
  platform::IconInfo info;
  info.icon = false;
  info.mask = platform::CreateBitmapFromPixels(odd);
  ASSERT_NE(info.mask, 0u);
  EXPECT_EQ(platform::CreateIconIndirect(info), 0u);
  // A colour picture with a mask of another size is refused too.
  platform::PixelImage color(4, 4, 0xFF112233);
  info.color = platform::CreateBitmapFromPixels(color);
  EXPECT_EQ(platform::CreateIconIndirect(info), 0u);
  MGLImageBuffer* made = mglCreateImageBufferFromBitmap(info.color);
  ASSERT_NE(made, nullptr);
  mglReleaseImageBuffer(made);
  platform::DeleteBitmap(info.color);
  // A deleted bitmap is no bitmap any more.
  EXPECT_EQ(mglCreateImageBufferFromBitmap(info.color), nullptr);
  EXPECT_TRUE(platform::DeleteBitmap(info.mask));
  EXPECT_FALSE(platform::DeleteBitmap(info.mask));
  EXPECT_EQ(mglCreateImageBufferFromBitmap(info.mask), nullptr);
  // A bitmap larger than the store keeps is never made.
  EXPECT_EQ(platform::CreateBitmapFromPixels(platform::PixelImage(platform::kMaxIconSide + 1, 1)), 0u);
  EXPECT_EQ(platform::CreateBitmapFromPixels(platform::PixelImage(1, platform::kMaxBitmapHeight + 1)), 0u);
  // A destroyed cursor gives no picture, twice over.
  const uintptr_t cursor = MonochromeCursor(3, 1, 0xFFFFFFFF, 0);
  ASSERT_NE(cursor, 0u);
  EXPECT_TRUE(platform::DestroyIcon(cursor));
  EXPECT_FALSE(platform::DestroyIcon(cursor));
  EXPECT_EQ(mglCreateImageBufferFromIcon(cursor), nullptr);
  MGLImage image;
  EXPECT_NE(image.CreateImageFromCursor(reinterpret_cast<void*>(cursor), 0), 0);
  EXPECT_NE(image.CreateImageFromBitmap(reinterpret_cast<void*>(info.mask), 0), 0);
  // The standard arrow is never destroyed.
  const uintptr_t arrow = platform::LoadStandardCursor(platform::kCursorArrow);
  EXPECT_FALSE(platform::DestroyIcon(arrow));
  MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(arrow);
  ASSERT_NE(buffer, nullptr);
  mglReleaseImageBuffer(buffer);
}

// The mask pass on buffers that disagree with the picture: narrower, wider,
// one line more than the picture, not 32-bit. Only what both hold is read.
TEST_F(CursorImageAttack, MaskPassReadsOnlyWhatBothBuffersHold) {
  struct Case {
    int32_t colorW, colorH, maskW, maskH;
    uint32_t maskDepth;
  };
  for (const Case c : {Case{4, 4, 2, 8, 32}, Case{2, 2, 5, 5, 32}, Case{3, 3, 3, 4, 32}, Case{1, 1, 1, 64, 32},
                       Case{4, 4, 4, 8, 8}, Case{3, 1, 3, 2, 32}}) {
    SCOPED_TRACE(testing::Message() << c.colorW << "x" << c.colorH << " mask " << c.maskW << "x" << c.maskH);
    MGLImageInfo ci;
    ci.format = formatRGB;
    ci.depth = 32;
    ci.width = c.colorW;
    ci.height = c.colorH;
    ci.pitchPixel = 4;
    ci.pitchLine = c.colorW * 4;
    MGLImageInfo mi = ci;
    mi.depth = c.maskDepth;
    mi.width = c.maskW;
    mi.height = c.maskH;
    mi.pitchPixel = int32_t(c.maskDepth / 8);
    mi.pitchLine = c.maskW * mi.pitchPixel;
    MGLImageBuffer* color = mglAllocateImageBuffer(ci, 0);
    MGLImageBuffer* mask = mglAllocateImageBuffer(mi, 0);
    ASSERT_TRUE(color && color->pixels && mask && mask->pixels);
    for (int32_t y = 0; y < c.colorH; ++y)
      for (int32_t x = 0; x < c.colorW; ++x) reinterpret_cast<uint32_t*>(color->pixels + y * ci.pitchLine)[x] = 0xFF000000;
    std::fill_n(mask->pixels, size_t(mi.pitchLine) * c.maskH, uint8_t(0xFF));
    mglApplyIconMask(color, mask);
    mglApplyIconMask(color, nullptr);
    mglApplyIconMask(nullptr, mask);
    mglReleaseImageBuffer(color);
    mglReleaseImageBuffer(mask);
  }
}

}  // namespace
