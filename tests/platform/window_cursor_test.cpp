// Standard cursors under SDL's offscreen driver.
#include "platform/window_cursor.h"

#include <gtest/gtest.h>

#include "platform/ui_thread.h"
#include "platform/window_icon.h"

using namespace platform;

TEST(WindowCursorTest, StandardNumbersShowTheirShapeOrTheArrowAndZeroHides) {
  ASSERT_TRUE(StartUiThread("offscreen"));
  const struct {
    uint32_t id, shown;
  } cases[] = {
      {kCursorIBeam, kCursorIBeam},   {kCursorCross, kCursorCross},     {kCursorSize, kCursorSize},
      {kCursorUpArrow, kCursorArrow}, {kCursorHelp, kCursorArrow},      {kCursorSizeNS, kCursorSizeNS},
      {12345, kCursorArrow},          {0, 0},                           {kCursorHand, kCursorHand},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SetStandardCursor(c.id)) << c.id;
    EXPECT_EQ(GetStandardCursor(), c.shown) << c.id;
  }
  StopUiThread();
  // The cursor goes with the UI thread; a new one starts from the arrow.
  EXPECT_FALSE(SetStandardCursor(kCursorWait));
  ASSERT_TRUE(StartUiThread("offscreen"));
  EXPECT_TRUE(SetStandardCursor(kCursorWait));
  EXPECT_EQ(GetStandardCursor(), kCursorWait);
  StopUiThread();
}

TEST(WindowCursorTest, TheCurrentCursorIsTheOneSetLast) {
  ASSERT_TRUE(StartUiThread("offscreen"));
  EXPECT_EQ(GetCurrentCursor(), LoadStandardCursor(kCursorArrow));
  ASSERT_TRUE(SetStandardCursor(kCursorCross));
  EXPECT_EQ(GetCurrentCursor(), LoadStandardCursor(kCursorCross));
  ASSERT_TRUE(SetStandardCursor(0));
  EXPECT_EQ(GetCurrentCursor(), 0u);

  // A cursor of the program's own, with its picture.
  PixelImage picture(4, 4, 0xFF112233);
  const uintptr_t own = CreateIconFromPixels(picture);
  ASSERT_TRUE(SetCursorHandle(own));
  EXPECT_EQ(GetCurrentCursor(), own);
  EXPECT_EQ(GetStandardCursor(), 0u);  // the standard number stays
  // A standard number shows again after it, even the one set before.
  ASSERT_TRUE(SetStandardCursor(0));
  EXPECT_EQ(GetCurrentCursor(), 0u);
  ASSERT_TRUE(SetCursorHandle(LoadStandardCursor(kCursorHand)));
  EXPECT_EQ(GetStandardCursor(), kCursorHand);
  EXPECT_EQ(GetCurrentCursor(), LoadStandardCursor(kCursorHand));
  ASSERT_TRUE(SetCursorHandle(0));
  EXPECT_EQ(GetCurrentCursor(), 0u);
  // Numbers that name no cursor change nothing.
  const uintptr_t bitmap = CreateBitmapFromPixels(picture);
  for (uintptr_t bad : {bitmap, uintptr_t(12345), ~uintptr_t(0)}) EXPECT_FALSE(SetCursorHandle(bad)) << bad;
  EXPECT_EQ(GetCurrentCursor(), 0u);
  DeleteBitmap(bitmap);
  ASSERT_TRUE(SetCursorHandle(own));
  StopUiThread();
  // The cursor goes with the UI thread.
  EXPECT_EQ(GetCurrentCursor(), LoadStandardCursor(kCursorArrow));
  EXPECT_FALSE(SetCursorHandle(own));
  EXPECT_TRUE(DestroyIcon(own));
}
