// The sprite cursor (pointer following, idle hiding, the cursor's picture)
// and the image buffers made from icons, cursors and bitmaps.
#include "common/mirelgl/window/mgl_sprite_cursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_cursor.h"
#include "platform/window_icon.h"


namespace mgl_sprite_cursor_test {
using namespace MirelGL;

// All three colour bytes set and the top byte clear, which stands for a set bit in a mask bitmap.
constexpr uint32_t kSet = 0x00FFFFFF;

// Works for 32-bit buffers alone: the row is found in bytes through pitchLine, then x counts whole
// 4-byte pixels. The row offset is widened to 64 bits before it is multiplied.
uint32_t PixelOf(const MGLImageBuffer* b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(b->pixels + int64_t(y) * b->info.pitchLine)[x];
}

// A 32 x 32 monochrome cursor whose quadrants show the four AND/XOR pairs:
// top left AND clear XOR clear, top right AND clear XOR set, bottom left
// AND set XOR clear, bottom right AND set XOR set.
uintptr_t MakeMonochromeCursor(int32_t hotX, int32_t hotY) {
  // One bitmap holds both masks, so it is twice the cursor's height: rows 0 to 31 are the AND mask
  // and rows 32 to 63 the XOR mask.
  platform::PixelImage masks(32, 64, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // AND depends on y alone and XOR on x alone, which gives each quadrant its own pair. Cursor
      // pixel (20, 3) reads row 3 for AND, which is clear, and row 35 for XOR, which is set.
      masks.pixels[size_t(y) * 32 + x] = y >= 16 ? kSet : 0;
      masks.pixels[size_t(32 + y) * 32 + x] = x >= 16 ? kSet : 0;
    }
  // No colour bitmap is given; the double-height mask by itself describes the cursor.
  platform::IconInfo info;
  info.icon = false;
  info.xHotspot = hotX;
  info.yHotspot = hotY;
  info.mask = platform::CreateBitmapFromPixels(masks);
  const uintptr_t cursor = platform::CreateIconIndirect(info);
  // The tests go on using the cursor after this deletion, so they rely on it not needing the
  // bitmap any more. The caller owns the returned handle and ends it with DestroyIcon.
  platform::DeleteBitmap(info.mask);
  return cursor;
}

TEST(CursorImageBuffers, AMonochromeCursorTakesItsAndAndXorMasks) {
  const uintptr_t cursor = MakeMonochromeCursor(7, 9);
  ASSERT_NE(cursor, 0u);
  MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(cursor);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->info.width, 32);
  EXPECT_EQ(buffer->info.height, 32);
  EXPECT_EQ(buffer->info.depth, 32u);
  EXPECT_EQ(buffer->info.ptOrigin, MGLPoint(7, 9));
  struct Case {
    int32_t x, y;
    uint32_t pixel;
  };
  // In order: AND 0 XOR 0 is opaque black, 0/1 opaque white, 1/0 fully transparent. The pair 1/1
  // would invert the screen, which a stored pixel cannot express, and is expected as opaque black.
  for (const Case c : {Case{3, 3, 0xFF000000u}, Case{20, 3, 0xFFFFFFFFu}, Case{3, 20, 0u}, Case{20, 20, 0xFF000000u}})
    EXPECT_EQ(PixelOf(buffer, c.x, c.y), c.pixel) << c.x << ", " << c.y;
  mglReleaseImageBuffer(buffer);
  EXPECT_TRUE(platform::DestroyIcon(cursor));
  // Gone, never made, or no icon: no buffer.
  EXPECT_EQ(mglCreateImageBufferFromIcon(cursor), nullptr);
  EXPECT_EQ(mglCreateImageBufferFromIcon(0), nullptr);
  EXPECT_EQ(mglCreateImageBufferFromIcon(12345), nullptr);
}

TEST(CursorImageBuffers, AColourCursorsAlphaComesFromItsMask) {
  // Opaque colour everywhere; the mask says how transparent.
  platform::PixelImage color(3, 1, 0xFFC08040), mask(3, 1);
  // Gives m = 255, 127 and 0, so the three pixels cover opaque, half transparent and clear.
  mask.pixels = {0, 0x808080, 0xFFFFFF};
  platform::IconInfo info;
  info.icon = false;
  info.xHotspot = 2;
  info.yHotspot = 0;
  info.color = platform::CreateBitmapFromPixels(color);
  info.mask = platform::CreateBitmapFromPixels(mask);
  const uintptr_t cursor = platform::CreateIconIndirect(info);
  platform::DeleteBitmap(info.color);
  platform::DeleteBitmap(info.mask);
  MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(cursor);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->info.ptOrigin, MGLPoint(2, 0));
  // m = 255 - mask; each channel c * (m + 1) >> 8, alpha m.
  EXPECT_EQ(PixelOf(buffer, 0, 0), 0xFFC08040u);
  // With m = 127 each channel is halved: 0xC0 * 128 >> 8 = 0x60, 0x80 becomes 0x40 and 0x40
  // becomes 0x20. The alpha is 0x7F and not the colour bitmap's 0xFF, so the result is
  // premultiplied by the mask's alpha.
  EXPECT_EQ(PixelOf(buffer, 1, 0), 0x7F604020u);
  EXPECT_EQ(PixelOf(buffer, 2, 0), 0u);
  mglReleaseImageBuffer(buffer);
  platform::DestroyIcon(cursor);
}

TEST(CursorImageBuffers, BitmapsBecome32BitBuffersAndOnlyBitmapsDo) {
  platform::PixelImage image(2, 2);
  // Every byte is different, so a swapped channel, column or row changes at least one compared
  // value.
  image.pixels = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
  const uintptr_t bitmap = platform::CreateBitmapFromPixels(image);
  MGLImageBuffer* buffer = mglCreateImageBufferFromBitmap(bitmap);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->info.format, formatRGB);
  EXPECT_EQ(buffer->info.depth, 32u);
  EXPECT_EQ(buffer->info.pitchPixel, 4);
  EXPECT_EQ(buffer->info.pitchLine, 8);
  // The top byte comes through unchanged although the format is plain RGB without alpha.
  EXPECT_EQ(PixelOf(buffer, 1, 0), 0x05060708u);
  EXPECT_EQ(PixelOf(buffer, 0, 1), 0x090A0B0Cu);
  mglReleaseImageBuffer(buffer);
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  // A null handle, a live handle of the wrong kind, and a value with all bits set. The icon must
  // still exist here, or the case would only test a dead handle.
  for (uintptr_t none : {uintptr_t(0), icon, ~uintptr_t(0)}) EXPECT_EQ(mglCreateImageBufferFromBitmap(none), nullptr);
  platform::DestroyIcon(icon);
  // The largest the store keeps converts.
  const uintptr_t tall = platform::CreateBitmapFromPixels(platform::PixelImage(4, platform::kMaxBitmapHeight));
  buffer = mglCreateImageBufferFromBitmap(tall);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->info.height, platform::kMaxBitmapHeight);
  mglReleaseImageBuffer(buffer);
  platform::DeleteBitmap(tall);
  platform::DeleteBitmap(bitmap);
}

TEST(CursorImageBuffers, ImageObjectsTakeIconsCursorsAndBitmaps) {
  const uintptr_t cursor = MakeMonochromeCursor(3, 4);
  const uintptr_t bitmap = platform::CreateBitmapFromPixels(platform::PixelImage(5, 2, 0xFF112233));
  MGLImage image;
  // The same image object is used for all the calls below, so each successful one also has to
  // replace the picture made before it.
  ASSERT_EQ(image.CreateImageFromCursor(reinterpret_cast<void*>(cursor), MGLImageObject::bufferOnMemory), 0);
  MGLImageInfo info{};
  ASSERT_EQ(image.GetImageInfo(&info), 0);
  EXPECT_EQ(image.GetImageSize(), MGLSize(32, 32));
  EXPECT_EQ(info.ptOrigin, MGLPoint(3, 4));
  // The icon call accepts a cursor handle as well; the two share one kind of handle, while bitmaps
  // are another.
  ASSERT_EQ(image.CreateImageFromIcon(reinterpret_cast<void*>(cursor), MGLImageObject::bufferOnMemory), 0);
  ASSERT_EQ(image.CreateImageFromBitmap(reinterpret_cast<void*>(bitmap), MGLImageObject::bufferOnMemory), 0);
  EXPECT_EQ(image.GetImageSize(), MGLSize(5, 2));
  // Handles of the other kind give nothing.
  EXPECT_EQ(image.CreateImageFromBitmap(reinterpret_cast<void*>(cursor), 0), 1);
  EXPECT_EQ(image.CreateImageFromIcon(reinterpret_cast<void*>(bitmap), 0), 1);
  platform::DestroyIcon(cursor);
  platform::DeleteBitmap(bitmap);
}

TEST(CursorImageBuffers, MasksApplyOnlyBetween32BitBuffers) {
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 32;
  info.width = 2;
  info.height = 1;
  info.pitchPixel = 4;
  info.pitchLine = 8;
  MGLImageBuffer* color = mglAllocateImageBuffer(info, 0);
  // The same info is changed step by step for the three buffers. The mask is one pixel wide, so
  // only column 0 of the two-pixel colour buffer has a mask value.
  info.width = 1;
  info.pitchLine = 4;
  MGLImageBuffer* mask = mglAllocateImageBuffer(info, 0);  // narrower: one column
  // A 24-bit pixel takes 3 bytes; pitchLine stays at 4, which still holds the one pixel of the
  // line.
  info.depth = 24;
  info.pitchPixel = 3;
  MGLImageBuffer* mask24 = mglAllocateImageBuffer(info, 0);
  ASSERT_TRUE(color && mask && mask24);
  auto* c = reinterpret_cast<uint32_t*>(color->pixels);
  // The alpha byte starts at 0, so a pixel that the mask wrongly touched as opaque would show up
  // as 0xFF808080.
  c[0] = c[1] = 0x00808080;
  reinterpret_cast<uint32_t*>(mask->pixels)[0] = 0xFF;  // transparent
  // Three calls that must do nothing: a mask of another depth, no mask, and no colour buffer. They
  // come before the valid call because that one changes c[0].
  mglApplyIconMask(color, mask24);
  mglApplyIconMask(color, nullptr);
  mglApplyIconMask(nullptr, mask);
  EXPECT_EQ(c[0], 0x00808080u);
  mglApplyIconMask(color, mask);
  // The mask's low byte is 0xFF, so m = 255 - 255 = 0 and both colour and alpha become 0.
  EXPECT_EQ(c[0], 0u);
  EXPECT_EQ(c[1], 0x00808080u);  // past the mask's width
  for (MGLImageBuffer* b : {color, mask, mask24}) mglReleaseImageBuffer(b);
}

// ---- The sprite ----

class SpriteCursorTest : public ::testing::Test {
 protected:
  // Each test starts with its own UI thread and with the arrow as system cursor, so a cursor set
  // by an earlier test cannot leak in.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_TRUE(platform::SetStandardCursor(platform::kCursorArrow));
  }
  // Runs after the test body's locals are destroyed, so the sprites are gone before the UI thread
  // stops.
  void TearDown() override { platform::StopUiThread(); }
  // Has to return void, since a failing ASSERT_TRUE leaves the function with a plain return.
  static void MovePointer(int32_t x, int32_t y) { ASSERT_TRUE(platform::SetCursorPosition(x, y)); }
};

TEST_F(SpriteCursorTest, StartsWithTheDefaultsAndNeverCatchesThePointer) {
  MGLSpriteCursor cursor;
  // All four flags are on: 1 + 2 + 4 + 8.
  EXPECT_EQ(cursor.GetCursorFlags(), 15u);
  EXPECT_EQ(cursor.GetIdleDelay(), 3000u);
  EXPECT_EQ(cursor.GetWindowSprite(), nullptr);
  // The cursor sprite lies under the pointer all the time; if it took hits, the sprites beneath it
  // would get none.
  EXPECT_NE(cursor.GetUIFlag() & MGLSprite::uiFlagHitTransparent, 0u);
  EXPECT_EQ(cursor.GetDefaultCursor(), platform::LoadStandardCursor(platform::kCursorArrow));
  // The system cursor is first looked up in UpdateFrame, so there is none before the first frame.
  EXPECT_EQ(cursor.GetCurrentCursor(), 0u);
  // The first argument is added and the second removed, and the new flags are returned: 15 | 0x10
  // = 0x1F, and without 8 that is 0x17.
  EXPECT_EQ(cursor.ModifyCursorFlags(0x10, MGLSpriteCursor::flagAutoHide), 0x17u);
  cursor.SetCursorFlags(3);
  EXPECT_EQ(cursor.GetCursorFlags(), 3u);
}

TEST_F(SpriteCursorTest, FollowsThePointerHidesWhenStillAndReappearsAtTheNextMove) {
  MGLSprite root;
  MGLSpriteCursor cursor;
  // The cursor is declared after its parent, so it is destroyed first and leaves the tree while
  // root still exists.
  root.AddChild(&cursor);
  MovePointer(100, 50);
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetPosition2D().x, 100.0);
  EXPECT_EQ(cursor.GetPosition2D().y, 50.0);
  EXPECT_TRUE(cursor.IsVisible());
  // The frame that notices a move sets the idle time to 0; its own 16 ms are not counted.
  EXPECT_EQ(cursor.GetIdleTime(), 0u);
  // The limit is inclusive: 2999 is still below the delay of 3000, and one more millisecond
  // reaches it and hides the sprite.
  cursor.UpdateFrame(2999);
  EXPECT_TRUE(cursor.IsVisible());
  cursor.UpdateFrame(1);
  EXPECT_FALSE(cursor.IsVisible());
  EXPECT_TRUE(cursor.IsIdleHidden());
  // Time alone never brings the sprite back; only the move below does.
  cursor.UpdateFrame(5000);
  EXPECT_FALSE(cursor.IsVisible());
  MovePointer(101, 52);
  cursor.UpdateFrame(16);
  EXPECT_TRUE(cursor.IsVisible());
  EXPECT_FALSE(cursor.IsIdleHidden());
  EXPECT_EQ(cursor.GetPosition2D().x, 101.0);
  EXPECT_EQ(cursor.GetPosition2D().y, 52.0);

  // Without flag 2 it stays where it is; without flag 8 it never hides; a
  // huge elapsed time does not wrap the idle time.
  cursor.SetCursorFlags(MGLSpriteCursor::flagShowPicture);
  MovePointer(140, 60);
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetPosition2D().x, 101.0);
  // The idle time stops at its maximum. A plain 32-bit sum of these two values would wrap to
  // 0xFFFFFFFE.
  cursor.UpdateFrame(UINT32_MAX);
  cursor.UpdateFrame(UINT32_MAX);
  EXPECT_EQ(cursor.GetIdleTime(), UINT32_MAX);
  EXPECT_TRUE(cursor.IsVisible());
  // A shorter delay.
  cursor.SetCursorFlags(15);
  cursor.SetIdleDelay(10);
  // The move is needed to clear the idle time left at its maximum; the next frame sets it to 0 and
  // the 10 ms after that reach the new delay exactly.
  MovePointer(141, 60);
  cursor.UpdateFrame(1);
  cursor.UpdateFrame(10);
  EXPECT_FALSE(cursor.IsVisible());
}

TEST_F(SpriteCursorTest, ShowsTheSystemCursorsPictureAndRebuildsItOnlyOnChange) {
  MGLSpriteCursor cursor;
  cursor.UpdateFrame(16);
  const uintptr_t arrow = platform::LoadStandardCursor(platform::kCursorArrow);
  EXPECT_EQ(cursor.GetCurrentCursor(), arrow);
  EXPECT_EQ(cursor.GetAttachedImage(), &cursor.GetCursorImage());
  EXPECT_EQ(cursor.GetImageSize(), MGLSize(32, 32));
  EXPECT_EQ(cursor.GetPictureCount(), 1u);
  // The handle is the same in every frame, so the picture built in the first one is kept.
  for (int i = 0; i < 5; ++i) cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetPictureCount(), 1u);

  // The program's own cursor: its picture with the hot spot as origin.
  const uintptr_t own = MakeMonochromeCursor(7, 9);
  ASSERT_TRUE(platform::SetCursorHandle(own));
  cursor.UpdateFrame(16);
  // A second frame with the same handle: the count rises by one for the change, not by one per
  // frame.
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetCurrentCursor(), own);
  EXPECT_EQ(cursor.GetPictureCount(), 2u);
  MGLImageInfo info{};
  ASSERT_EQ(cursor.GetCursorImage().GetImageInfo(&info), 0);
  EXPECT_EQ(info.ptOrigin, MGLPoint(7, 9));
  // The hot spot also becomes the sprite's centre, so the point of the picture that marks the
  // pointer lies at the sprite's position.
  EXPECT_EQ(cursor.GetImageCenter().x, 7.0);
  EXPECT_EQ(cursor.GetImageCenter().y, 9.0);

  // Hidden: with flag 1 the arrow, without it the picture stays.
  ASSERT_TRUE(platform::SetStandardCursor(0));
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetCurrentCursor(), arrow);
  EXPECT_EQ(cursor.GetPictureCount(), 3u);
  // Back to the program's cursor, which is the fourth build. Hiding it without the arrow flag must
  // then leave handle, picture and count as they are.
  ASSERT_TRUE(platform::SetCursorHandle(own));
  cursor.UpdateFrame(16);
  cursor.ModifyCursorFlags(0, MGLSpriteCursor::flagUseArrow);
  ASSERT_TRUE(platform::SetStandardCursor(0));
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetCurrentCursor(), own);
  EXPECT_EQ(cursor.GetPictureCount(), 4u);
  ASSERT_EQ(cursor.GetCursorImage().GetImageInfo(&info), 0);
  EXPECT_EQ(info.ptOrigin, MGLPoint(7, 9));

  // A cursor destroyed while shown: no picture, and no crash.
  ASSERT_TRUE(platform::SetCursorHandle(own));
  ASSERT_TRUE(platform::DestroyIcon(own));
  cursor.ModifyCursorFlags(MGLSpriteCursor::flagUseArrow, 0);
  ASSERT_TRUE(platform::SetStandardCursor(platform::kCursorCross));
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetCurrentCursor(), platform::LoadStandardCursor(platform::kCursorCross));
  // Without flag 4 nothing is looked at.
  cursor.SetCursorFlags(0);
  // The system cursor changes, but the sprite still reports the cross from the frame before.
  ASSERT_TRUE(platform::SetStandardCursor(platform::kCursorIBeam));
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetCurrentCursor(), platform::LoadStandardCursor(platform::kCursorCross));
}

TEST_F(SpriteCursorTest, AWindowSpritesPositionsGoThroughTheAncestorsBelowIt) {
  // Declared from the root of the tree down, so the destructors run from the cursor up to the
  // window.
  MGLWindowSprite window;
  MGLSprite outer, inner;
  MGLSpriteCursor cursor;
  window.AddChild(&outer);
  outer.AddChild(&inner);
  inner.AddChild(&cursor);
  outer.SetPosition(10, 20);
  inner.SetPosition(5, 6);
  inner.SetZoom(2, 2);
  // Without a window sprite: unchanged.
  MGLDoublePoint p = cursor.PointerToParent(40, 50);
  EXPECT_EQ(p.x, 40.0);
  EXPECT_EQ(p.y, 50.0);
  cursor.SetWindowSprite(&window);
  MGLDoublePoint expected{40, 50};
  // Outermost ancestor first, and the window itself is not applied. In the reverse order x would
  // be (40 - 5) / 2 - 10 = 7.5 and not 12.5.
  outer.GlobalToLocal(&expected);
  inner.GlobalToLocal(&expected);
  p = cursor.PointerToParent(40, 50);
  EXPECT_DOUBLE_EQ(p.x, expected.x);
  EXPECT_DOUBLE_EQ(p.y, expected.y);
  EXPECT_DOUBLE_EQ(p.x, 12.5);  // (40 - 10 - 5) / 2
  EXPECT_DOUBLE_EQ(p.y, 12.0);  // (50 - 20 - 6) / 2
  // The window (not created) reports the screen position: moved there.
  MovePointer(40, 50);
  // UpdateFrame has to use the same conversion as PointerToParent, since a position is relative to
  // the parent, here inner.
  cursor.UpdateFrame(16);
  EXPECT_DOUBLE_EQ(cursor.GetPosition2D().x, 12.5);
  EXPECT_DOUBLE_EQ(cursor.GetPosition2D().y, 12.0);
}

TEST_F(SpriteCursorTest, AWindowSpriteThatGoesLeavesScreenCoordinates) {
  MGLSpriteCursor cursor;
  {
    // Lives shorter than the cursor that refers to it. Its destruction must clear the cursor's
    // pointer, or the next frame would use a dead window.
    MGLWindowSprite window;
    cursor.SetWindowSprite(&window);
    EXPECT_EQ(cursor.GetWindowSprite(), &window);
  }
  EXPECT_EQ(cursor.GetWindowSprite(), nullptr);
  MovePointer(33, 44);
  cursor.UpdateFrame(16);
  EXPECT_EQ(cursor.GetPosition2D().x, 33.0);
  EXPECT_EQ(cursor.GetPosition2D().y, 44.0);
  // A cursor deleted in a tree leaves it, also after waiting for another
  // thread that holds the tree's lock for a while.
  MGLSprite root;
  auto* lone = new MGLSpriteCursor;
  root.AddChild(lone);
  delete lone;
  EXPECT_EQ(root.GetChildCount(), 0u);
  lone = new MGLSpriteCursor;
  root.AddChild(lone);
  // Tells this thread that the lock is taken, so the deletion below cannot start before there is
  // something to wait for.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    ASSERT_EQ(root.LockSync(-1), 0);
    held = true;
    // Long enough for the other thread to reach the deletion while the lock is still held.
    platform::Sleep(250);
    root.UnlockSync();
  });
  while (!held) platform::Sleep(1);
  // Must wait for the holder and then still remove itself; giving up would leave root with a
  // dangling child. Joining the holder first would take away the contention under test.
  delete lone;
  holder.join();
  EXPECT_EQ(root.GetChildAt(0), nullptr);
}

}  // namespace
