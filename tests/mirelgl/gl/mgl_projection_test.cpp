// Projection builders: the perspective depth modes, the orthographic rows,
// flip-y, the screen transform and the final shift.
#include "common/mirelgl/gl/mgl_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mgl_projection_test {

using MirelGL::MakeOrthographicProjection;
using MirelGL::MakePerspectiveProjection;
using MirelGL::S4DFloatMatrix;

// Compares a whole matrix: a cell is numbered row * 4 + column, so 11 is row 2, column 3, and
// every cell not listed must be 0. Stray terms are caught as well as wrong ones.
void ExpectOnlyThese(const S4DFloatMatrix& m, const std::initializer_list<std::pair<int, float>>& cells) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float want = 0.0f;
      for (const auto& [at, value] : cells)
        if (at == i * 4 + j) want = value;
      EXPECT_NEAR(m.m[i][j], want, 1e-6f) << "m" << i << j;
    }
  }
}

TEST(ProjectionTest, PerspectiveDepthModes) {
  struct Case {
    int mode;
    // With near 1 and far 100, mode 1 maps the range to -1..1: (101 - 200) / 99 = -1 at z = 1.
    // Mode 2 maps it to 0..1: (100 - 100) / 99 = 0 there. Mode 7 ignores both planes and gives 1 -
    // 512 / z, which is 0 at the focal distance of 512.
    float m22, m23;
  } cases[] = {{1, 101.0f / 99.0f, -200.0f / 99.0f}, {2, 100.0f / 99.0f, -100.0f / 99.0f}, {7, 1.0f, -512.0f}};
  for (const Case& c : cases) {
    S4DFloatMatrix m;
    MakePerspectiveProjection(c.mode, nullptr, 320, 240, 0, 0, 512, 640, 480, 0, 0, 1, 100, m);
    // The scales are 512 / 320 = 1.6 and -512 / 240, negative because view y runs downwards. Cell
    // 14 copies z into w for the perspective divide.
    ExpectOnlyThese(m, {{0, 1.6f}, {5, -2.1333333f}, {10, c.m22}, {11, c.m23}, {14, 1.0f}});
  }
}

TEST(ProjectionTest, PerspectiveOffCentreAndScreenTransform) {
  S4DFloatMatrix m;
  // The offset is added to the centre, 100 + 20 = 120 and 40 + 20 = 60, before it is measured from
  // the middle of the view.
  MakePerspectiveProjection(1, nullptr, 100, 40, 20, 20, 512, 640, 480, 0, 0, 1, 100, m);
  EXPECT_NEAR(m.m[0][2], (120.0 - 320.0) / 320.0, 1e-6);
  EXPECT_NEAR(m.m[1][2], -(60.0 - 240.0) / 240.0, 1e-6);
  // A quarter turn {0, 1, -1, 0, 480, 0}: the halves swap and the linear
  // part is multiplied on the right.
  const float t[6] = {0, 1, -1, 0, 480, 0};
  MakePerspectiveProjection(1, t, 240, 320, 0, 0, 512, 640, 480, 0, 0, 1, 100, m);
  // Centre (240, 320) maps to x' = -320 + 480 = 160, y' = 240.
  const double m00 = 512.0 / 240, m02 = (160.0 - 240) / 240, m11 = -512.0 / 320, m12 = -(240.0 - 320) / 320;
  // Right product with rows (0, -1, 0, 0), (1, 0, 0, 0).
  EXPECT_NEAR(m.m[0][0], 0.0, 1e-6);
  EXPECT_NEAR(m.m[0][1], -m00, 1e-5);
  EXPECT_NEAR(m.m[0][2], m02, 1e-6);
  EXPECT_NEAR(m.m[1][0], m11, 1e-5);
  EXPECT_NEAR(m.m[1][1], 0.0, 1e-6);
  EXPECT_NEAR(m.m[1][2], m12, 1e-6);
  // The turn mixes only x and y, so w must still be z.
  EXPECT_EQ(m.m[3][2], 1.0f);
}

TEST(ProjectionTest, OrthographicFlipTransformAndShift) {
  S4DFloatMatrix m;
  MakeOrthographicProjection(false, nullptr, 0, 640, 0, 480, -1, 1, 0, 0, m);
  ExpectOnlyThese(m, {{0, 2.0f / 640}, {3, -1.0f}, {5, 2.0f / 480}, {7, -1.0f}, {10, 1.0f}, {11, 0.0f}, {15, 1.0f}});
  // Flipping negates the whole y row, offset included, so y = 0 lands at 1 and y = 480 at -1.
  MakeOrthographicProjection(true, nullptr, 0, 640, 0, 480, -1, 1, 0, 0, m);
  ExpectOnlyThese(m, {{0, 2.0f / 640}, {3, -1.0f}, {5, -2.0f / 480}, {7, 1.0f}, {10, 1.0f}, {15, 1.0f}});
  // The shift by (-320, -240) moves the centre to the left-top corner.
  MakeOrthographicProjection(false, nullptr, 0, 640, 0, 480, -1, 1, -320, -240, m);
  EXPECT_NEAR(m.m[0][3], -2.0f, 1e-6f);
  EXPECT_NEAR(m.m[1][3], -2.0f, 1e-6f);
  // A translating screen transform lands in column 3 before the shift.
  const float t[6] = {1, 0, 0, 1, 64, 48};
  MakeOrthographicProjection(false, t, 0, 640, 0, 480, -1, 1, 0, 0, m);
  // 64 * 2 / 640 adds 0.2, giving -0.8.
  EXPECT_NEAR(m.m[0][3], -1.0f + 64.0f * 2 / 640, 1e-6f);
  EXPECT_NEAR(m.m[1][3], -1.0f + 48.0f * 2 / 480, 1e-6f);
}

TEST(ProjectionTest, DegenerateInputGivesNonFiniteNotCrash) {
  S4DFloatMatrix m;
  // Left equals right, so the x scale is 2 / 0, which in floating point is infinite and does not
  // trap.
  MakeOrthographicProjection(false, nullptr, 5, 5, 0, 0, 1, 1, 0, 0, m);
  EXPECT_FALSE(std::isfinite(m.m[0][0]));
  MakePerspectiveProjection(1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, m);
  EXPECT_FALSE(std::isfinite(m.m[0][0]));
}

}  // namespace
