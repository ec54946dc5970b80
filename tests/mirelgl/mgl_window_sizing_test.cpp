// The aspect rule of a scaled display's window.
#include "common/mirelgl/window/mgl_window_sizing.h"

#include <gtest/gtest.h>

using namespace MirelGL;

// One client dimension leads, the other is recomputed from the display's ratio with the frame
// added back, and the side opposite the dragged one stays put. Right edge: 400 wide needs 400 *
// 480 / 640 = 300, plus 30 is 330, so the bottom becomes 100 + 330 = 430. Bottom edge: 400 high
// needs 533 wide, plus 10 is 543, so the right side becomes 643. The top edge takes the same 543
// off the right side: 510 - 543 = -33.
TEST(WindowSizingTest, DraggedRectangleKeepsTheDisplayAspect) {
  // Display 640 x 480, frame 10 x 30; the drag gives a 400 x 400 client
  // from (100, 100).
  const struct {
    const char* name;
    uint32_t edge;
    platform::WindowRect expected;
  } cases[] = {
      {"right edge: height follows", sizingRight, {100, 100, 510, 430}},
      {"left edge: top moves", sizingLeft, {100, 200, 510, 530}},
      {"bottom edge: width follows", sizingBottom, {100, 100, 643, 530}},
      {"top edge: left moves", sizingTop, {-33, 100, 510, 530}},
      // Square against 4:3 the height is relatively larger: it leads.
      {"bottom-right corner", sizingBottomRight, {100, 100, 643, 530}},
      {"top-left corner", sizingTopLeft, {-33, 100, 510, 530}},
      {"top-right corner", sizingTopRight, {100, 100, 643, 530}},
      {"bottom-left corner", sizingBottomLeft, {-33, 100, 510, 530}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::WindowRect rect{100, 100, 510, 530};
    ASSERT_TRUE(mglKeepAspectRatio(c.edge, &rect, 10, 30, 640, 480));
    EXPECT_EQ(rect.left, c.expected.left);
    EXPECT_EQ(rect.top, c.expected.top);
    EXPECT_EQ(rect.right, c.expected.right);
    EXPECT_EQ(rect.bottom, c.expected.bottom);
  }
  // A wide drag at a corner: the width leads.
  platform::WindowRect wide{0, 0, 810, 330};  // client 800 x 300
  // The top-left corner holds right and bottom, so the new height grows upwards: 600 plus the
  // frame's 30 is 630, and 330 - 630 = -300.
  ASSERT_TRUE(mglKeepAspectRatio(sizingTopLeft, &wide, 10, 30, 640, 480));
  EXPECT_EQ(wide.left, 0);
  EXPECT_EQ(wide.top, -300);  // 800 * 480 / 640 = 600 high
  EXPECT_EQ(wide.bottom, 330);
}

TEST(WindowSizingTest, NoDisplaySizeOrOutOfRangeLeavesTheRectangle) {
  const struct {
    int32_t dw, dh;
    platform::WindowRect rect;
  } cases[] = {
      {0, 480, {0, 0, 100, 100}},
      {640, 0, {0, 0, 100, 100}},
      {-1, 480, {0, 0, 100, 100}},
      {INT32_MAX, 1, {0, 0, 100, 100}},
  };
  // With INT32_MAX x 1 the 100 pixel height would ask for a width of 100 * 2147483647, which no
  // int32_t coordinate holds.
  for (const auto& c : cases) {
    platform::WindowRect rect = c.rect;
    EXPECT_FALSE(mglKeepAspectRatio(sizingBottom, &rect, 0, 0, c.dw, c.dh)) << c.dw << "x" << c.dh;
    EXPECT_EQ(rect.right, c.rect.right);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
  }
  EXPECT_FALSE(mglKeepAspectRatio(sizingBottom, nullptr, 0, 0, 640, 480));
}
