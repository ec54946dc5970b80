/*
 * Checks the scalar reciprocal and reciprocal square root estimates against their four-lane SSE
 * forms, bit for bit. Fixed special inputs come first, then random bit patterns, where finite
 * values of moderate size must also stay within a relative error bound.
 */
#include "simd/zgl_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace zgl_estimate_test {

// Comparing bits rather than floats tells -0 from +0 and lets a NaN equal itself.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float Float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

TEST(Estimate, SpecialInputs) {
  const float inf = INFINITY;
  // For 3.0e38 the reciprocal, about 3.3e-39, is below the smallest normal float, so 0 is
  // expected. The mask on its square root clears the low 11 mantissa bits.
  struct Case {
    uint32_t in, rcp, rsqrt;
  } cases[] = {
      {Bits(0.0f), Bits(inf), Bits(inf)},
      {Bits(-0.0f), Bits(-inf), Bits(-inf)},
      {0x00000001u, Bits(inf), Bits(inf)},          // denormal counts as +0
      {0x80400000u, Bits(-inf), Bits(-inf)},        // negative denormal
      {Bits(inf), 0u, 0u},
      {Bits(-inf), 0x80000000u, 0xffc00000u},
      {Bits(-4.0f), Bits(-0.25f), 0xffc00000u},
      {Bits(4.0f), Bits(0.25f), Bits(0.5f)},
      {Bits(3.0e38f), 0u, Bits(1.0f / std::sqrt(3.0e38f)) & 0xfffff800u},  // tiny reciprocal flushed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Bits(zglRcpEstimate(Float(c.in))), c.rcp);
    EXPECT_EQ(Bits(zglRsqrtEstimate(Float(c.in))), c.rsqrt);
    float lanes[4];
    _mm_storeu_ps(lanes, zglRcpEstimatePs(_mm_set1_ps(Float(c.in))));
    EXPECT_EQ(Bits(lanes[0]), c.rcp);
    _mm_storeu_ps(lanes, zglRsqrtEstimatePs(_mm_set1_ps(Float(c.in))));
    EXPECT_EQ(Bits(lanes[0]), c.rsqrt);
  }
  EXPECT_TRUE(std::isnan(zglRsqrtEstimate(NAN)));
  EXPECT_TRUE(std::isnan(zglRcpEstimate(NAN)));
}

TEST(Estimate, FormsAgreeAndStayWithinHardwareError) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t u = rng();
    // Two lanes have the sign bit cleared, so the square root gets plenty of positive inputs.
    float in[4] = {Float(u), Float(rng()), Float(rng() & 0x7fffffffu), Float(rng() & 0x7fffffffu)};
    float rcp[4], rsq[4];
    _mm_storeu_ps(rcp, zglRcpEstimatePs(_mm_loadu_ps(in)));
    _mm_storeu_ps(rsq, zglRsqrtEstimatePs(_mm_loadu_ps(in)));
    for (int k = 0; k < 4; ++k) {
      const float r = zglRcpEstimate(in[k]);
      const float s = zglRsqrtEstimate(in[k]);
      ASSERT_EQ(Bits(rcp[k]), Bits(r));
      ASSERT_EQ(Bits(rsq[k]), Bits(s));
      const double x = in[k];
      // Within this range 1 / x is still a normal float, so flushing to zero cannot spoil the
      // relative error.
      if (std::isfinite(x) && std::fabs(x) > 1e-37 && std::fabs(x) < 1e37) {
        EXPECT_LE(std::fabs(r * x - 1.0), 1.5 / 4096);
        if (x > 0) {
          EXPECT_LE(std::fabs(s * std::sqrt(x) - 1.0), 1.5 / 4096);
        }
      }
    }
  }
}

}  // namespace
