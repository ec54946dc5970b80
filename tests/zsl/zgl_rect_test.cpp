#include <gtest/gtest.h>

#include <tuple>

#include "zsl/zgl_rect.h"

namespace {
auto Fields(const ZGL_RECT& r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); }
auto Fields(const ZGL_IMAGE_RECT& r) { return std::make_tuple(r.x, r.y, r.width, r.height); }
}  // namespace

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
  EXPECT_EQ(Fields(a), std::make_tuple(0, 0, 20, 20));
  a.Union(ZGL_RECT(5, -7, 30, 3));
  EXPECT_EQ(Fields(a), std::make_tuple(0, -7, 30, 20));
}

TEST(ZGLRect, PositionAndSizeAndPointAddition) {
  EXPECT_EQ(Fields(ZGL_IMAGE_RECT(ZGL_RECT(2, 3, 2, 3))), std::make_tuple(2, 3, 1, 1));
  EXPECT_EQ(Fields(ZGL_IMAGE_RECT(ZGL_RECT(0, 0, -1, -1))), std::make_tuple(0, 0, 0, 0));
  ZGL_IMAGE_RECT r(9, 9, 9, 9);
  r = ZGL_RECT(-4, 1, 5, 10);
  EXPECT_EQ(Fields(r), std::make_tuple(-4, 1, 10, 10));

  ZGL_POINT p(3, -4);
  const ZGL_POINT q(10, 20);
  ZGL_POINT& same = (p += q);
  EXPECT_EQ(&same, &p);
  EXPECT_EQ(std::make_tuple(p.x, p.y, q.x, q.y), std::make_tuple(13, 16, 10, 20));
}
