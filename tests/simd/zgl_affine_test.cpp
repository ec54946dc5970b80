/*
 * Checks the affine helpers: building a matrix from scales and angles, the sine and cosine behind
 * such angles, solving for the matrix between two triangles, and applying a matrix to points. A
 * matrix is four floats in column order, so x' = m[0]x + m[2]y + t[0] and y' = m[1]x + m[3]y +
 * t[1]. Each test runs once per processor form, and the expected values are the same in all three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "simd/processor_forms.h"
#include "simd/zgl_affine.h"

class AffineTest : public FormsTest {};

TEST_P(AffineTest, MakeAffineMatrixRotatesScalesAndCentres) {
  float m[4];
  int32_t translation[2] = {100, 50};
  EXPECT_EQ(zglMakeAffineMatrix(m, translation, nullptr, 1, 1, 0, 90, 0), 0);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_NEAR(m[2], 0.0f, 1e-6);  // cos of 90 degrees through the single-precision constant
  EXPECT_NEAR(m[3], 1.0f, 1e-9);
  EXPECT_EQ(translation[0], 100);

  // 90 degrees, scale 2 and 3, about the centre (10, 4): the centre lands on
  // the given translation.
  int32_t centre[2] = {10, 4};
  // The second angle is measured on from the first, so the y axis points at 90 + 90 = 180 degrees
  // and its column is 3 x (-1, 0). The translation is both input and output, and still holds (100,
  // 50) from the call above.
  EXPECT_EQ(zglMakeAffineMatrix(m, translation, centre, 2, 3, 90, 90, 0), 0);
  EXPECT_NEAR(m[0], 0.0f, 1e-5);
  EXPECT_NEAR(m[1], 2.0f, 1e-6);
  EXPECT_NEAR(m[2], -3.0f, 1e-6);
  EXPECT_NEAR(m[3], 0.0f, 1e-5);
  EXPECT_EQ(translation[0], 100 + 12);  // 100 - (0 x 10 - 3 x 4)
  EXPECT_EQ(translation[1], 50 - 20);   // 50 - (2 x 10 + 0 x 4)

  // Radians, and a shear (axis angle other than 90 degrees).
  int32_t t2[2] = {0, 0};
  // The y axis lies at 90 + 45 = 135 degrees, hence the negative m[2] and positive m[3].
  zglMakeAffineMatrix(m, t2, nullptr, 1, 1, static_cast<float>(M_PI / 2), static_cast<float>(M_PI / 4),
                      ZGL_AFFINE_RADIANS);
  EXPECT_NEAR(m[1], 1.0f, 1e-6);
  EXPECT_NEAR(m[2], -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(m[3], std::sqrt(0.5), 1e-6);
  // The translation is rounded to nearest, ties to even.
  int32_t t3[2] = {0, 0}, c3[2] = {3, 0}, t4[2] = {0, 0}, c4[2] = {5, 0};
  // Two centres are needed to pin the rule: -1.5 rules out truncation, which gives -1, and -2.5
  // rules out rounding down or away from zero, which gives -3.
  zglMakeAffineMatrix(m, t3, c3, 0.5f, 0.5f, 0, 90, 0);
  zglMakeAffineMatrix(m, t4, c4, 0.5f, 0.5f, 0, 90, 0);
  EXPECT_EQ(t3[0], -2);  // -1.5 to even
  EXPECT_EQ(t4[0], -2);  // -2.5 to even
  EXPECT_EQ(t4[1], 0);
}

TEST_P(AffineTest, SinCosEdgesAndReduction) {
  float out[2];
  // The result is the output pointer itself, with the cosine first and the sine second.
  EXPECT_EQ(zglSinCos(out, 0), out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  zglSinCos(out, static_cast<float>(M_PI / 2));
  EXPECT_NEAR(out[0], 0.0f, 1e-6);
  EXPECT_NEAR(out[1], 1.0f, 1e-6);
  zglSinCos(out, 7.0f);  // reduced by 2 pi before the series
  EXPECT_NEAR(out[0], std::cos(7.0), 1e-5);
  EXPECT_NEAR(out[1], std::sin(7.0), 1e-5);
}

TEST_P(AffineTest, SinCosWithinToleranceOverMinusTenToTen) {
  double worst = 0;
  for (int i = -20000; i <= 20000; ++i) {
    // Steps of 0.0005 from -10 to 10.
    const float x = static_cast<float>(i) / 2000.0f;
    float out[2];
    zglSinCos(out, x);
    worst = std::max({worst, std::fabs(out[0] - std::cos(double{x})), std::fabs(out[1] - std::sin(double{x}))});
  }
  EXPECT_LT(worst, 1e-5);
}

// Every finite angle gives a finite point on the unit circle, in both forms:
// far angles too, where the turn count no longer fits an integer.
TEST_P(AffineTest, SinCosFiniteForEveryFiniteAngle) {
  // 1.3e10 and 1.36e10 lie on either side of 2^31 turns, which is about 1.349e10 radians.
  const float angles[] = {1.0e7f, 3.0e8f, 1.0e9f, 1.3e10f, 1.36e10f, 1.0e11f, 1.0e20f, 1.0e30f,
                          std::numeric_limits<float>::max(), 8388608.5f, 16777216.0f};
  for (float a : angles)
    for (float x : {a, -a}) {
      float out[2];
      zglSinCos(out, x);
      ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << x;
      // Only the distance from the origin is checked, not which point of the circle comes back.
      EXPECT_NEAR(double(out[0]) * out[0] + double(out[1]) * out[1], 1.0, 1e-4) << x;
    }
}

TEST_P(AffineTest, TrianglesMapOntoEachOther) {
  const float source[6] = {1, 2, 11, 3, 4, 9}, target[6] = {100, 50, 80, 140, 30, 20};
  float m[4], t[2];
  ASSERT_EQ(zglAffineFromTriangles(m, t, target, source), 0);
  float mapped[6];
  zglTransformPoints(m, t, mapped, source, 3);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(mapped[i], target[i], 1e-5 * std::fabs(target[i]) + 1e-5) << i;

  const float collinear[6] = {0, 0, 1, 1, 5, 5};
  float untouched[4] = {7, 7, 7, 7};
  // These points enclose no area (1 x 5 - 1 x 5 = 0), so no matrix exists; the call returns 1 and
  // must leave the output alone.
  EXPECT_EQ(zglAffineFromTriangles(untouched, t, target, collinear), 1);
  EXPECT_EQ(untouched[0], 7.0f);
  const float identity[6] = {0, 0, 1, 0, 0, 1};
  ASSERT_EQ(zglAffineFromTriangles(m, t, identity, identity), 0);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[2], 0.0f);
  EXPECT_EQ(m[3], 1.0f);
  EXPECT_EQ(t[0], 0.0f);
}

TEST_P(AffineTest, TransformPointsOddCountsAndInPlace) {
  const float m[4] = {2, 0.5f, -1, 3}, t[2] = {10, -4};
  float points[10] = {1, 2, 3, 4, 5, 6, -7, 8, 0.25f, -0.5f};
  float expected[10];
  // Worked out beforehand, since the call overwrites its own input. The first point (1, 2) becomes
  // (2 - 2 + 10, 0.5 + 6 - 4) = (10, 2.5).
  for (int i = 0; i < 5; ++i) {
    expected[2 * i] = m[0] * points[2 * i] + m[2] * points[2 * i + 1] + t[0];
    expected[2 * i + 1] = m[1] * points[2 * i] + m[3] * points[2 * i + 1] + t[1];
  }
  EXPECT_EQ(zglTransformPoints(m, t, points, points, 5), 0);
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(points[i], expected[i]) << i;
  EXPECT_EQ(zglTransformPoints(m, t, points, points, 0), 0);
}

INSTANTIATE_FORMS(AffineTest);
