// Standard cursors under SDL's offscreen driver.
#include "platform/window_cursor.h"

#include <gtest/gtest.h>

#include "platform/ui_thread.h"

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
