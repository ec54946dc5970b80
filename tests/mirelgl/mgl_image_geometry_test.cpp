/*
 * Checks the small value types that describe an image: an image info starts zeroed, copying one
 * leaves the target's own reserved field alone, and bounds, rectangles, sizes and points keep
 * their arithmetic. Bounds hold inclusive corners while rectangles hold a position and a size, so
 * the same four numbers name different areas in the two types. The tests share no state.
 */
#include "common/mirelgl/mgl_image_geometry.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image_buffer.h"

using namespace MirelGL;

TEST(MGLImageGeometry, InfoZeroedAndCopyKeepsReserved) {
  MGLImageInfo a;
  EXPECT_EQ(a.format | a.depth | a.reserved | uint32_t(a.width | a.pitchLine | a.ptOrigin.x), 0u);
  a.format = formatARGB;
  a.depth = 32;
  a.ptOrigin = MGLPoint(3, 4);
  a.pitchLine = 12;
  a.reserved = 7;
  MGLImageInfo b;
  b.reserved = 9;
  b = a;
  EXPECT_EQ(b.format, formatARGB);
  EXPECT_EQ(b.ptOrigin, MGLPoint(3, 4));
  EXPECT_EQ(b.pitchLine, 12);
  EXPECT_EQ(b.reserved, 9u);
}

TEST(MGLImageGeometry, IntersectTable) {
  struct Case {
    // Corners are inclusive, so {9, 9, 9, 9} is one pixel and still overlaps, while a box starting
    // at x = 10 misses. A miss leaves {0, 0, -1, -1}, whose right edge lies left of its left edge.
    MGLImageBounds a, b, expect;
    bool overlap;
  } cases[] = {
      {{0, 0, 9, 9}, {5, 5, 20, 20}, {5, 5, 9, 9}, true},
      {{0, 0, 9, 9}, {-5, -5, 3, 4}, {0, 0, 3, 4}, true},
      {{0, 0, 9, 9}, {2, 3, 4, 5}, {2, 3, 4, 5}, true},
      {{0, 0, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}, true},
      {{0, 0, 9, 9}, {10, 0, 12, 9}, {0, 0, -1, -1}, false},   // right of
      {{0, 0, 9, 9}, {-5, 0, -1, 9}, {0, 0, -1, -1}, false},   // left of
      {{0, 0, 9, 9}, {0, -5, 9, -1}, {0, 0, -1, -1}, false},   // above
      {{0, 0, 9, 9}, {0, 10, 9, 12}, {0, 0, -1, -1}, false},   // below
      {{0, 0, 9, 9}, {5, 5, 3, 3}, {0, 0, -1, -1}, false},     // empty operand
  };
  for (const Case& c : cases) {
    MGLImageBounds r = c.a;
    EXPECT_EQ(r.Intersect(c.b), c.overlap);
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(c.a.IntersectionWith(c.b), c.expect);
  }
  MGLImageBounds o(1, 2, 3, 4);
  o.Offset(MGLPoint(10, -2));
  EXPECT_EQ(o, MGLImageBounds(11, 0, 13, 2));
}

TEST(MGLImageGeometry, RectAndPointOperations) {
  MGLImageRect r(3, 4, 5, 6);
  EXPECT_EQ(r.GetSize(), MGLSize(5, 6));
  EXPECT_EQ(r.GetRect(), MGLImageRect(0, 0, 5, 6));
  EXPECT_EQ(MGLSize(7, 8).GetRect(), MGLImageRect(0, 0, 7, 8));
  EXPECT_TRUE(r != MGLImageRect(3, 4, 5, 7));
  EXPECT_FALSE(r != MGLImageRect(3, 4, 5, 6));
  EXPECT_TRUE(MGLImageRect(0, 0, 0, 5).IsEmpty());
  EXPECT_TRUE(MGLImageRect(0, 0, 5, -1).IsEmpty());
  EXPECT_EQ(MGLPoint(1, 2) + MGLPoint(3, 4), MGLPoint(4, 6));
}
