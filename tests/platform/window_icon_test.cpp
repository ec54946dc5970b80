// Icons made from pixels, kept by the platform.
#include "platform/window_icon.h"

#include <gtest/gtest.h>

#include "platform/window_cursor.h"

namespace window_icon_test {

using platform::PixelImage;

// Checks the icons, bitmaps and cursors that the platform keeps and callers hold by number.
// Pictures go in through the Create functions, which answer 0 for what they refuse, and are read
// back through the Get functions. A number works only with the calls of its own kind and only
// until it is destroyed. GetIconInfo hands out new bitmaps that the caller has to delete, while
// standard cursors are shared and cannot be destroyed.
TEST(PlatformWindowIconTest, IconsFromPixels) {
  platform::PixelImage image(2, 2, 0xFF00FF00);
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  ASSERT_NE(icon, 0u);
  platform::PixelImage back;
  ASSERT_TRUE(platform::GetIconPixels(icon, &back));
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(platform::CreateIconFromPixels(platform::PixelImage()), 0u);
  EXPECT_EQ(platform::CreateIconFromPixels(platform::PixelImage(platform::kMaxIconSide + 1, 1)), 0u);
  platform::PixelImage mismatched(2, 2);
  // Leaves three pixels in a 2x2 picture; the pixel count must equal width times height.
  mismatched.pixels.pop_back();
  EXPECT_EQ(platform::CreateIconFromPixels(mismatched), 0u);
  EXPECT_FALSE(platform::ShowWindowIcon(nullptr, icon));
  EXPECT_TRUE(platform::DestroyIcon(icon));
  EXPECT_FALSE(platform::DestroyIcon(icon));
  EXPECT_FALSE(platform::GetIconPixels(icon, &back));
}

TEST(PlatformWindowIconTest, BitmapsKeepTheirPixelsWithinTheLimits) {
  PixelImage image(3, 2, 0x11223344);
  // Makes the last of the six pixels differ, so a cut or reordered copy would not compare equal.
  image.pixels[5] = 0x55667788;
  const uintptr_t bitmap = platform::CreateBitmapFromPixels(image);
  ASSERT_NE(bitmap, 0u);
  PixelImage back;
  ASSERT_TRUE(platform::GetBitmapPixels(bitmap, &back));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.pixels, image.pixels);
  // Not an icon, and an icon is no bitmap.
  EXPECT_FALSE(platform::GetIconPixels(bitmap, &back));
  EXPECT_FALSE(platform::DestroyIcon(bitmap));
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  EXPECT_FALSE(platform::GetBitmapPixels(icon, &back));
  EXPECT_FALSE(platform::DeleteBitmap(icon));
  EXPECT_TRUE(platform::DestroyIcon(icon));
  EXPECT_TRUE(platform::DeleteBitmap(bitmap));
  EXPECT_FALSE(platform::DeleteBitmap(bitmap));
  EXPECT_FALSE(platform::GetBitmapPixels(bitmap, &back));

  struct Case {
    int w, h;
    bool kept;
  };
  // The first case lies exactly on both limits and is kept; each of the others breaks a single
  // rule. Bitmaps share the icons' width limit but have a height limit of their own.
  for (const Case c :
       {Case{platform::kMaxIconSide, platform::kMaxBitmapHeight, true}, Case{platform::kMaxIconSide + 1, 1, false},
        Case{1, platform::kMaxBitmapHeight + 1, false}, Case{0, 4, false}, Case{4, 0, false}}) {
    const uintptr_t made = platform::CreateBitmapFromPixels(PixelImage(c.w, c.h));
    EXPECT_EQ(made != 0, c.kept) << c.w << " x " << c.h;
    platform::DeleteBitmap(made);
  }
  PixelImage lying(4, 4);
  // The picture now claims 8x4, which is 32 pixels, but holds 16.
  lying.width = 8;
  EXPECT_EQ(platform::CreateBitmapFromPixels(lying), 0u);
}

TEST(PlatformWindowIconTest, IconsKeepTheirMasksAndHotSpot) {
  // A colour icon from pixels: its mask holds the transparency.
  PixelImage image(2, 1);
  image.pixels = {0xFF102030, 0x40A0B0C0};
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  platform::IconInfo info;
  ASSERT_TRUE(platform::GetIconInfo(icon, &info));
  EXPECT_TRUE(info.icon);
  // The middle of the picture: half of the width 2.
  EXPECT_EQ(info.xHotspot, 1);
  PixelImage color, mask;
  ASSERT_TRUE(platform::GetBitmapPixels(info.color, &color));
  ASSERT_TRUE(platform::GetBitmapPixels(info.mask, &mask));
  EXPECT_EQ(color.pixels, image.pixels);
  // Each mask channel is 255 less the alpha: alpha 0xFF gives 0, and alpha 0x40 gives 0xBF in all
  // three channels.
  EXPECT_EQ(mask.pixels, (std::vector<uint32_t>{0, 0xBFBFBF}));
  // The bitmaps are the caller's copies.
  EXPECT_TRUE(platform::DeleteBitmap(info.color));
  EXPECT_TRUE(platform::DeleteBitmap(info.mask));
  EXPECT_TRUE(platform::DestroyIcon(icon));
  EXPECT_FALSE(platform::GetIconInfo(icon, &info));

  // A monochrome cursor: AND above XOR; the picture shows the XOR where the
  // AND is clear, nothing where only the AND is set, black where both are.
  PixelImage masks(2, 4, 0);
  // Pixel by pixel as AND, XOR: clear, white shows white; white, clear shows nothing; clear, clear
  // shows black; white, white shows black. That is the order of the four values expected below.
  masks.pixels = {0, 0x00FFFFFF, 0, 0x00FFFFFF, /* XOR */ 0x00FFFFFF, 0, 0, 0x00FFFFFF};
  const uintptr_t maskBitmap = platform::CreateBitmapFromPixels(masks);
  platform::IconInfo made;
  // Makes it a cursor with the hot spot given here; with no colour bitmap set, the mask alone
  // supplies the picture.
  made.icon = false;
  made.xHotspot = 1;
  made.yHotspot = 0;
  made.mask = maskBitmap;
  const uintptr_t cursor = platform::CreateIconIndirect(made);
  ASSERT_NE(cursor, 0u);
  PixelImage picture;
  ASSERT_TRUE(platform::GetIconPixels(cursor, &picture));
  EXPECT_EQ(picture.width, 2);
  // The mask's four rows hold two halves of two rows each, so the cursor is half as high as its
  // mask.
  EXPECT_EQ(picture.height, 2);
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0, 0xFF000000, 0xFF000000}));
  ASSERT_TRUE(platform::GetIconInfo(cursor, &info));
  EXPECT_FALSE(info.icon);
  // There is no colour bitmap, so the mask is the only copy to delete.
  EXPECT_EQ(info.color, 0u);
  EXPECT_EQ(info.xHotspot, 1);
  ASSERT_TRUE(platform::GetBitmapPixels(info.mask, &mask));
  EXPECT_EQ(mask.pixels, masks.pixels);
  platform::DeleteBitmap(info.mask);
  EXPECT_TRUE(platform::DestroyIcon(cursor));

  // Refused: no mask, a colour of another size, an odd monochrome mask, a
  // colour above the icon side.
  const uintptr_t odd = platform::CreateBitmapFromPixels(PixelImage(2, 3));
  const uintptr_t wide = platform::CreateBitmapFromPixels(PixelImage(3, 4));
  const uintptr_t tall = platform::CreateBitmapFromPixels(PixelImage(2, platform::kMaxIconSide + 2));
  // Has the same size as tall, so a size mismatch cannot be what gets that pair refused.
  const uintptr_t tallMask = platform::CreateBitmapFromPixels(PixelImage(2, platform::kMaxIconSide + 2));
  struct Case {
    uintptr_t mask, color;
  };
  // The last case goes beyond the list above: its colour is the number of the cursor destroyed
  // earlier, which names no bitmap.
  for (const Case c :
       {Case{0, maskBitmap}, Case{maskBitmap, wide}, Case{odd, 0}, Case{tallMask, tall}, Case{maskBitmap, cursor}}) {
    platform::IconInfo bad;
    bad.mask = c.mask;
    bad.color = c.color;
    EXPECT_EQ(platform::CreateIconIndirect(bad), 0u);
  }
  // CreateIconIndirect leaves its input bitmaps with the caller, whether it succeeds or refuses,
  // so all five can still be deleted.
  for (uintptr_t b : {maskBitmap, odd, wide, tall, tallMask}) EXPECT_TRUE(platform::DeleteBitmap(b));
}

TEST(PlatformWindowIconTest, StandardCursorsAreArrowsThatStay) {
  const uintptr_t arrow = platform::LoadStandardCursor(platform::kCursorArrow);
  ASSERT_NE(arrow, 0u);
  // Loading again gives the same number, not a new copy, so callers can compare cursors by number.
  EXPECT_EQ(platform::LoadStandardCursor(platform::kCursorArrow), arrow);
  const uintptr_t beam = platform::LoadStandardCursor(platform::kCursorIBeam);
  EXPECT_NE(beam, arrow);
  EXPECT_EQ(platform::StandardCursorOf(beam), platform::kCursorIBeam);
  EXPECT_EQ(platform::StandardCursorOf(arrow), platform::kCursorArrow);
  // Unknown numbers give 0 here, whereas SetStandardCursor accepts them and shows the arrow.
  EXPECT_EQ(platform::LoadStandardCursor(12345), 0u);
  EXPECT_EQ(platform::LoadStandardCursor(0), 0u);
  // A shared cursor refuses to be destroyed, and the calls below still read it.
  EXPECT_FALSE(platform::DestroyIcon(arrow));

  platform::IconInfo info;
  ASSERT_TRUE(platform::GetIconInfo(arrow, &info));
  EXPECT_FALSE(info.icon);
  EXPECT_EQ(info.color, 0u);
  EXPECT_EQ(info.xHotspot, 0);
  EXPECT_EQ(info.yHotspot, 0);
  PixelImage mask, picture, beamPicture;
  ASSERT_TRUE(platform::GetBitmapPixels(info.mask, &mask));
  platform::DeleteBitmap(info.mask);
  EXPECT_EQ(mask.width, 32);
  // Twice the picture's 32 rows, because a monochrome cursor's mask stacks the AND half above the
  // XOR half.
  EXPECT_EQ(mask.height, 64);
  ASSERT_TRUE(platform::GetIconPixels(arrow, &picture));
  ASSERT_TRUE(platform::GetIconPixels(beam, &beamPicture));
  // The beam keeps the arrow's picture, so only its number tells it apart; use StandardCursorOf to
  // learn the shape.
  EXPECT_EQ(picture.pixels, beamPicture.pixels);
  // The tip is black outline, inside white, the far corner transparent.
  EXPECT_EQ(picture.At(0, 0), 0xFF000000u);
  EXPECT_EQ(picture.At(1, 5), 0xFFFFFFFFu);
  // The top byte is the alpha: 0xFF above is opaque, and 0 here is fully transparent.
  EXPECT_EQ(picture.At(31, 31), 0u);
  EXPECT_EQ(picture.At(20, 2), 0u);
}

}  // namespace
