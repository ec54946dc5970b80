/*
 * Checks the float cosine transforms and the float array kernels against results worked out
 * separately. The transform tests call the plain and SSE forms directly through two tables of
 * function pointers and hold both to the same tolerances. They need the cosine tables, which the
 * fixture fills before each test. The kernel tests call the dispatching functions instead and run
 * under the parameterised processor forms.
 */
#include "simd/zsl_float_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/simd/processor_forms.h"
#include "zsl/qln_cosine_tables.h"

namespace zsl_float_transforms_test {

using Transform = void (*)(float*, int32_t, float*, float*, int32_t);
using InverseTransform = void (*)(float*, const float*, int32_t, float*, int32_t);

// Both tables use the same order, plain then SSE, so one index selects a matching forward and
// inverse pair.
const Transform kForward[] = {zslFloatButterflyTransformPlain, zslFloatButterflyTransformSSE};
const InverseTransform kInverse[] = {zslFloatInverseButterflyTransformPlain, zslFloatInverseButterflyTransformSSE};

// Repeatable values from -10 to 10 in steps of 0.01. The shift leaves 24 bits, so the remainder is
// never negative.
std::vector<float> Signal(int n, int seed) {
  std::vector<float> x(n);
  uint32_t s = 12345u + seed;
  for (float& v : x) {
    s = s * 1103515245u + 12345u;
    v = float(int32_t(s >> 8) % 2001 - 1000) / 100.0f;
  }
  return x;
}

class ButterflyTransform : public ::testing::Test {
 protected:
  void SetUp() override { qlnInitCosineTables(); }
};

TEST_F(ButterflyTransform, FourPointCases) {
  for (int form = 0; form < 2; ++form) {
    // Four ones add up to 4 and output 0 is half the sum, hence 2, while the other cosine sums
    // cancel. The -1 fill makes an output that was never written show up.
    std::vector<float> x = {1, 1, 1, 1}, y(4, -1), w(4);
    kForward[form](y.data(), 1, x.data(), w.data(), 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(y[k], k == 0 ? 2.0f : 0.0f, 1e-6f) << form;
    const std::vector<float> X = {2, 0, 0, 0};
    std::vector<float> out(4);
    kInverse[form](out.data(), X.data(), 1, w.data(), 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 2.0f, 1e-6f) << form;
  }
}

TEST_F(ButterflyTransform, MatchesNaiveDctForEveryDegree) {
  for (int degree = 2; degree <= 11; ++degree) {
    const int n = 1 << degree;
    const std::vector<float> x = Signal(n, degree);
    std::vector<double> want(n), wantInverse(n);
    double largest = 0, largestInverse = 0;
    for (int k = 0; k < n; ++k) {
      // The inverse takes coefficient 0 at full weight, so inv starts from it and the loop begins
      // at 1.
      double sum = 0, inv = x[0];
      for (int i = 0; i < n; ++i) sum += x[i] * std::cos(M_PI * (2 * i + 1) * k / (2.0 * n));
      for (int j = 1; j < n; ++j) inv += x[j] * std::cos(M_PI * (2 * k + 1) * j / (2.0 * n));
      // Only output 0 is halved, which is the scaling the forward transform uses.
      want[k] = k == 0 ? sum / 2 : sum;
      wantInverse[k] = inv;
      largest = std::max(largest, std::fabs(want[k]));
      largestInverse = std::max(largestInverse, std::fabs(inv));
    }
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(testing::Message() << "degree " << degree << " form " << form);
      // Output with a step of 3, input with a step of 2, to cover the strides.
      std::vector<float> src = x, y(3 * n, 0.0f), w(n), out(n);
      kForward[form](y.data(), 3, src.data(), w.data(), degree);
      // The tolerance follows the largest output, because rounding errors grow with the size of
      // the sums and not with each single result.
      for (int k = 0; k < n; ++k) ASSERT_NEAR(y[3 * k], want[k], 1e-5 * largest) << k;
      std::vector<float> strided(2 * n);
      for (int k = 0; k < n; ++k) strided[2 * k] = x[k];
      kInverse[form](out.data(), strided.data(), 2, w.data(), degree);
      for (int k = 0; k < n; ++k) ASSERT_NEAR(out[k], wantInverse[k], 1e-5 * largestInverse) << k;
    }
  }
}

// The pair is not normalised: a round trip multiplies by n / 2. Four ones become 2, 0, 0, 0 and
// then 2, 2, 2, 2, which is 1 * 4 / 2.
TEST_F(ButterflyTransform, RoundTripScalesByHalfLength) {
  for (int degree : {3, 6, 9}) {
    const int n = 1 << degree;
    for (int form = 0; form < 2; ++form) {
      const std::vector<float> x = Signal(n, 7);
      std::vector<float> src = x, y(n), w(n), back(n);
      kForward[form](y.data(), 1, src.data(), w.data(), degree);
      kInverse[form](back.data(), y.data(), 1, w.data(), degree);
      for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], x[i] * n / 2, 1e-3 * n) << degree << " " << i;
    }
  }
}

// Degrees 0 and 1 are accepted but do nothing, so the destination keeps its nines.
TEST_F(ButterflyTransform, DegreeBelowTwoLeavesDestination) {
  for (int form = 0; form < 2; ++form) {
    std::vector<float> x = {1, 2}, y = {9, 9}, w(2);
    kForward[form](y.data(), 1, x.data(), w.data(), 1);
    kInverse[form](y.data(), x.data(), 1, w.data(), 0);
    EXPECT_EQ(y, (std::vector<float>{9, 9}));
  }
}

class FloatKernels : public FormsTest {};

TEST_P(FloatKernels, DispatchedTransformMatchesPlain) {
  const std::vector<float> x = Signal(64, 3);
  // Both calls get their own copy of the input, since the source pointer isn't const. The work
  // array can be shared, as nothing is carried over in it.
  std::vector<float> a = x, b = x, ya(64), yb(64), w(64);
  zslFloatButterflyTransform(ya.data(), 1, a.data(), w.data(), 6);
  zslFloatButterflyTransformPlain(yb.data(), 1, b.data(), w.data(), 6);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(ya[k], yb[k], 1e-3f);
}

// Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. The 5e12 case is a tie beyond
// the 32-bit range, and -7.6 tells rounding from truncation.
TEST_P(FloatKernels, Rounding) {
  EXPECT_EQ(zslRoundFloatToInt(2.5f), 2);
  EXPECT_EQ(zslRoundFloatToInt(3.5f), 4);
  EXPECT_EQ(zslRoundFloatToInt(-2.5f), -2);
  EXPECT_EQ(zslRoundDoubleToInt64(5e12 + 0.5), int64_t(5e12));
  EXPECT_EQ(zslRoundDoubleToInt64(-7.6), -8);
}

TEST_P(FloatKernels, Int16Interleaved) {
  const float src[] = {40000.0f, -40000.0f, 2.5f, -0.5f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<int16_t> d(12, 99);
  // A destination step of 2 must leave the odd slots at 99. Values out of range saturate, even
  // 1e30, which doesn't fit in an int32 either, and NaN becomes the minimum.
  zslConvertFloatToInt16(d.data(), 2, src, 6);
  EXPECT_EQ(d, (std::vector<int16_t>{32767, 99, -32768, 99, 2, 99, 0, 99, 32767, 99, -32768, 99}));
}

TEST_P(FloatKernels, BytesAgainstPlainForAnyCount) {
  std::vector<float> src;
  for (int i = 0; i < 27; ++i) src.push_back(float(i * 23 % 400) - 70.5f + (i % 3) * 0.25f);
  src[0] = -0.4f;
  src[1] = 255.6f;
  src[2] = 127.5f;
  src[3] = 1e20f;
  src[4] = -1e20f;
  // The counts lie around multiples of 8, so whole blocks, leftovers and the empty case are all
  // covered.
  for (int count : {0, 1, 7, 8, 9, 16, 27}) {
    std::vector<uint8_t> u(30, 0xAA);
    std::vector<int8_t> s(30, 0x55);
    // Writing from element 1 leaves a guard byte in front as well as one behind, and shifts the
    // destination off the buffer's own alignment.
    zslConvertFloatToUInt8(u.data() + 1, src.data(), count);
    zslConvertFloatToInt8(s.data() + 1, src.data(), count);
    for (int i = 0; i < count; ++i) {
      // Clamping first keeps the cast to int32 defined for 1e20. The bound of 1000 lies outside
      // both byte ranges, so it changes no expected value.
      const int32_t r = int32_t(std::nearbyint(std::clamp(src[i], -1000.0f, 1000.0f)));
      ASSERT_EQ(u[i + 1], std::clamp(r, 0, 255)) << count << " " << i;
      ASSERT_EQ(s[i + 1], std::clamp(r, -128, 127)) << count << " " << i;
    }
    EXPECT_EQ(u[0], 0xAA);
    EXPECT_EQ(u[count + 1], 0xAA);
    EXPECT_EQ(s[count + 1], 0x55);
  }
  uint8_t b[2];
  zslConvertFloatToUInt8(b, src.data(), 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 255);
  int8_t c;
  zslConvertFloatToInt8(&c, &src[2], 1);
  // 127.5 rounds to 128, which is still a valid unsigned byte but must saturate here.
  EXPECT_EQ(c, 127);
}

TEST_P(FloatKernels, BytesToFloatScaleAndMultiply) {
  std::vector<uint8_t> u(19);
  std::vector<int8_t> s(19);
  for (int i = 0; i < 19; ++i) {
    // The products wrap: i = 4 gives 148, which is -108 as a signed byte, so both signs occur.
    u[i] = uint8_t(i * 37);
    s[i] = int8_t(i * 37);
  }
  std::vector<float> fu(19), fs(19);
  zslConvertUInt8ToFloat(fu.data(), u.data(), 19);
  zslConvertInt8ToFloat(fs.data(), s.data(), 19);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(fu[i], float(u[i]));
    EXPECT_EQ(fs[i], float(s[i]));
  }
  std::vector<float> a = fu;
  zslScaleFloatArray(a.data(), 0.5f, 19);
  // Exact comparison is sound here, since bytes, their halves and these products all fit in a
  // float without rounding.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(a[i], fu[i] * 0.5f);
  zslMultiplyFloatArray(a.data(), fs.data(), 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(a[i], fu[i] * 0.5f * fs[i]);
  zslScaleFloatArray(a.data(), 0.0f, 0);
  EXPECT_EQ(a[0], fu[0] * 0.5f * fs[0]);
  std::vector<float> sum = a;
  zslAddFloatArray(sum.data(), fs.data(), 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(sum[i], a[i] + fs[i]);
}

INSTANTIATE_FORMS(FloatKernels);

}  // namespace
