/*
 * Checks the rectangle, point, vector and matrix helpers against results worked out by hand.
 * Corner rectangles include their right and bottom edges, so a width is right - left + 1 and {0,
 * 0, -1, -1} has size zero. The Fields overloads turn both rectangle types into tuples, so that
 * one comparison covers four members.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "zsl/zgl_rect.h"
#include "zsl/zsl_vector_helpers.h"

namespace zgl_rect_test {
auto Fields(const ZGL_RECT& r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); }
auto Fields(const ZGL_IMAGE_RECT& r) { return std::make_tuple(r.x, r.y, r.width, r.height); }

TEST(ZGLRect, IntersectClipsOrEmpties) {
  struct Case {
    ZGL_RECT a, b;
    bool overlap;
    ZGL_RECT result;
  };
  const Case cases[] = {
      {{0, 0, 9, 9}, {9, 0, 19, 9}, true, {9, 0, 9, 9}},           // one shared column
      {{0, 0, 9, 9}, {10, 0, 19, 9}, false, {0, 0, -1, -1}},       // touching edges only
      {{0, 0, -1, -1}, {-5, -5, 5, 5}, true, {0, 0, -1, -1}},      // the empty rectangle is not special
      {{0, 0, 20, 20}, {10, 10, 5, 5}, true, {10, 10, 5, 5}},      // nor is an inverted one
      {{-10, -10, 10, 10}, {-3, 2, 30, 4}, true, {-3, 2, 10, 4}},
      {{5, 5, 6, 6}, {0, 7, 10, 9}, false, {0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    ZGL_RECT a = c.a;
    const ZGL_RECT b = c.b;
    EXPECT_EQ(a.Intersect(b), c.overlap);
    EXPECT_EQ(Fields(a), Fields(c.result));
    EXPECT_EQ(Fields(b), Fields(c.b));  // the argument is unchanged
  }
}

TEST(ZGLRect, UnionCoversBothFieldByField) {
  ZGL_RECT a(10, 10, 20, 20);
  a.Union(ZGL_RECT(0, 0, -1, -1));
  // The empty rectangle takes part as plain numbers: min(10, 0) and max(20, -1) give 0 and 20, so
  // the union stretches to the origin.
  EXPECT_EQ(Fields(a), std::make_tuple(0, 0, 20, 20));
  a.Union(ZGL_RECT(5, -7, 30, 3));
  EXPECT_EQ(Fields(a), std::make_tuple(0, -7, 30, 20));
}

TEST(ZGLRect, PositionAndSizeAndPointAddition) {
  EXPECT_EQ(Fields(ZGL_IMAGE_RECT(ZGL_RECT(2, 3, 2, 3))), std::make_tuple(2, 3, 1, 1));
  EXPECT_EQ(Fields(ZGL_IMAGE_RECT(ZGL_RECT(0, 0, -1, -1))), std::make_tuple(0, 0, 0, 0));
  ZGL_IMAGE_RECT r(9, 9, 9, 9);
  r = ZGL_RECT(-4, 1, 5, 10);
  // Inclusive edges give 5 - (-4) + 1 = 10 for the width and 10 - 1 + 1 = 10 for the height.
  EXPECT_EQ(Fields(r), std::make_tuple(-4, 1, 10, 10));

  ZGL_POINT p(3, -4);
  const ZGL_POINT q(10, 20);
  ZGL_POINT& same = (p += q);
  EXPECT_EQ(&same, &p);
  EXPECT_EQ(std::make_tuple(p.x, p.y, q.x, q.y), std::make_tuple(13, 16, 10, 20));
}

TEST(ZSLVectorHelpers, RoundThroughTheTableAndLeaveTheirOperandsAlone) {
  ZSLVector a{}, b{};
  EXPECT_EQ(zslSetVector(&a, 0.1, -2.5, 1e-50), &a);
  EXPECT_EQ(a.x, 0.1f);
  EXPECT_EQ(a.y, -2.5f);
  // 1e-50 is smaller than the smallest positive float, so it is stored as 0.
  EXPECT_EQ(a.z, 0.0f);
  zslSetVector(&a, 5, 7, 9);
  zslSetVector(&b, 1, 2, 3);
  ZSLVector d = zslVectorDifference(a, b);
  EXPECT_EQ(std::make_tuple(d.x, d.y, d.z), std::make_tuple(4.0f, 5.0f, 6.0f));
  EXPECT_EQ(std::make_tuple(a.x, a.y, a.z), std::make_tuple(5.0f, 7.0f, 9.0f));

  ZSLMatrix m = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  EXPECT_EQ(zslMatrixRotateRows(&m, 1.0, 0.0), &m);  // sine 1: (x, y) -> (y, -x)
  EXPECT_EQ(std::make_tuple(m.m[0][0], m.m[0][1], m.m[0][2]), std::make_tuple(2.0f, -1.0f, 3.0f));
  // Row 2 starts as 9, 10, 11: y moves to the front, x follows negated, and the third column is
  // untouched.
  EXPECT_EQ(std::make_tuple(m.m[2][0], m.m[2][1], m.m[2][2]), std::make_tuple(10.0f, -9.0f, 11.0f));
}

}  // namespace zgl_rect_test
