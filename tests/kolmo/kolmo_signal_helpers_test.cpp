// Shared transform tables, sample conversion, scaling and Kaiser windows.
#include "kolmo/kolmo_signal_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kolmo_signal_helpers_test {

// Tests the shared signal helpers against formulas worked in double here, against literal values
// and against each other. The fixture's SetUp runs kolmoInitializeTransformTables before each
// test, so the table getters are used only after that call. Floats are compared exactly where a
// table or window must reproduce a value bit for bit, and with a tolerance where rounding adds up,
// as in the rotation round trip and the window sums.
constexpr double kPi = 3.141592653589793;

class SignalHelpers : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

TEST_F(SignalHelpers, CosineTablesMatchTheDoubleFormulaEntryForEntry) {
  EXPECT_EQ(kolmoCosPiQuarter, static_cast<float>(std::cos(kPi / 4.0)));
  EXPECT_EQ(kolmoTwoCosPiQuarter, 2.0f * static_cast<float>(std::cos(kPi / 4.0)));
  // The table for log2 holds n = 2^log2 entries: log2 = 1 gives cos(pi/8) and cos(3 pi/8). Only 1
  // to 11 have a table; 0 and 12 give null.
  for (int log2 = 1; log2 <= 11; ++log2) {
    const int n = 1 << log2;
    const float* table = kolmoGetCosineTable(log2);
    ASSERT_NE(table, nullptr);
    // The expected value is worked in double and rounded to float once, so a table built in float
    // arithmetic could miss it by the last bit.
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(table[i], static_cast<float>(std::cos((2.0 * i + 1.0) * kPi / (4.0 * n)))) << n << " " << i;
  }
  EXPECT_EQ(kolmoGetCosineTable(0), nullptr);
  EXPECT_EQ(kolmoGetCosineTable(12), nullptr);
}

TEST_F(SignalHelpers, RevolveTablesByLevel) {
  EXPECT_EQ(kolmoGetRevolveTable(13), nullptr);
  EXPECT_EQ(kolmoGetRevolveTable(-1), nullptr);
  // Level 12 is still accepted but holds only zero pairs, while 13 and -1 give null.
  const KolmoRevolvePair* zero = kolmoGetRevolveTable(12);
  ASSERT_NE(zero, nullptr);
  for (int i = 0; i < KOLMO_REVOLVE_TABLE_PAIRS; ++i) {
    EXPECT_EQ(zero[i].sine, 0.0f);
    EXPECT_EQ(zero[i].cosine, 0.0f);
  }
  // Level 0 (N = 2) still has its first group.
  const KolmoRevolvePair* level0 = kolmoGetRevolveTable(0);
  EXPECT_NEAR(double(level0[0].sine) * level0[0].sine + double(level0[0].cosine) * level0[0].cosine, 1.0, 1e-6);
  for (int level = 0; level < 12; ++level) {
    KolmoRevolvePair computed[KOLMO_REVOLVE_TABLE_PAIRS] = {};
    // A table's level is one below the degree, hence level + 1 here. Only the returned number of
    // pairs is compared, not the whole array.
    const int pairs = kolmoComputeRevolveParameters(computed, level + 1);
    const KolmoRevolvePair* table = kolmoGetRevolveTable(level);
    for (int i = 0; i < pairs; ++i) {
      EXPECT_EQ(computed[i].sine, table[i].sine) << level << " " << i;
      EXPECT_EQ(computed[i].cosine, table[i].cosine) << level << " " << i;
    }
  }
}

TEST_F(SignalHelpers, RevolveWithSharedTableThenInverseRestores) {
  for (int level : {3, 6, 9, 11}) {
    const int degree = level + 1;
    std::vector<float> x(size_t{1} << degree);
    // The cast to int comes before the subtraction because size_t would wrap: i = 0 must give -11.
    // Values run from -11 to 11.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i % 23) - 11);
    const std::vector<float> input = x;
    kolmoRevolve(x.data(), kolmoGetRevolveTable(level), degree);
    // Without this check, two functions that do nothing would pass the round trip.
    EXPECT_NE(x, input);
    kolmoInverseRevolve(x.data(), kolmoGetRevolveTable(level), degree);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], input[i], 1e-4) << level << " " << i;
  }
}

TEST_F(SignalHelpers, RevolveParameterSize) {
  // These sizes grow by 8 for every three steps of n, rounded up, and never fall below 8: n = 7
  // needs three steps, so 24.
  const struct {
    int n;
    int size;
  } cases[] = {{0, 8}, {3, 8}, {4, 16}, {6, 16}, {7, 24}, {9, 24}, {10, 32}, {13, 40}};
  for (const auto& c : cases) EXPECT_EQ(kolmoGetRevolveParameterSize(c.n), c.size) << c.n;
}

TEST_F(SignalHelpers, RoundFloatToInt16TiesToEvenSaturatesAndStrides) {
  // 2.5 and 3.5 are both ties and go to the even neighbours 2 and 4; rounding halves up would give
  // 3 for the first.
  const float source[] = {2.5f, 3.5f, -2.5f, 40000.0f, -40000.0f, 1.49f, -0.5f};
  const int16_t expected[] = {2, 4, -2, 32767, -32768, 1, 0};
  const int count = 7;
  std::vector<int16_t> out(count * 3, 99);
  kolmoRoundFloatToInt16(out.data(), 3, source, count);
  // With stride 3 only indices 0, 3, 6 and so on are written; the gaps must keep their 99.
  for (int i = 0; i < count * 3; ++i) EXPECT_EQ(out[i], i % 3 == 0 ? expected[i / 3] : 99) << i;
}

TEST_F(SignalHelpers, SaturateAndClampBytes) {
  // Each value takes both paths: 200 is cut to 127 as signed but fits unsigned, and -5 survives
  // signed but becomes 0 unsigned.
  const int16_t source[] = {200, -300, 127, -128, 0, 300, -5, 255};
  int8_t signedOut[8];
  uint8_t unsignedOut[8];
  kolmoSaturateInt16ToInt8(signedOut, source, 8);
  kolmoClampInt16ToUInt8(unsignedOut, source, 8);
  const int8_t signedExpected[] = {127, -128, 127, -128, 0, 127, -5, 127};
  const uint8_t unsignedExpected[] = {200, 0, 127, 0, 0, 255, 0, 255};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(signedOut[i], signedExpected[i]) << i;
    EXPECT_EQ(unsignedOut[i], unsignedExpected[i]) << i;
  }
}

TEST_F(SignalHelpers, ScaleMultiplyFactorialBessel) {
  float v[3] = {1, -2, 4};
  kolmoScaleFloats(v, 3, 0.5f);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0.5f, -1, 2}));
  const float m[3] = {2, 3, -1};
  // Works in place on the scaled values: 0.5 x 2 = 1, -1 x 3 = -3, 2 x -1 = -2.
  kolmoMultiplyFloats(v, m, 3);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, -3, -2}));
  EXPECT_EQ(kolmoFactorial(-3), 1.0);
  EXPECT_EQ(kolmoFactorial(0), 1.0);
  EXPECT_EQ(kolmoFactorial(5), 120.0);
  EXPECT_EQ(kolmoBesselI0(0.0), 1.0);
  EXPECT_NEAR(kolmoBesselI0(1.0), 1.2660658777520082, 1e-12);
  EXPECT_NEAR(kolmoBesselI0(5.0), 27.239871823604442, 1e-9);
}

TEST_F(SignalHelpers, KaiserWindows) {
  std::vector<float> w(65);
  // A window of order n has n + 1 points, so 64 needs 65 floats.
  kolmoKaiserWindow(w.data(), 64, 0.0f);
  for (float value : w) EXPECT_EQ(value, 1.0f);
  for (float alpha : {1.0f, 4.0f}) {
    for (int n : {63, 64}) {
      std::vector<float> window(n + 1);
      kolmoKaiserWindow(window.data(), n, alpha);
      // For n = 63 this compares the two middle points 32 and 31; for n = 64 both indices are 32.
      EXPECT_EQ(window[n / 2 + (n % 2)], window[n / 2]) << "middle";
      for (int i = 0; i <= n; ++i) ASSERT_EQ(window[i], window[n - i]) << alpha << " " << n << " " << i;
      EXPECT_NEAR(window[0], 1.0 / kolmoBesselI0(kPi * alpha), 1e-6);

      // The scratch buffer needs one float more than the result. After the call it holds the
      // window values whose running sum, divided by their total, forms the result.
      std::vector<float> cumulative(n), scratch(n + 1);
      kolmoCumulativeKaiserWindow(cumulative.data(), scratch.data(), alpha, n);
      double total = 0;
      for (float x : scratch) total += x;
      EXPECT_NEAR(cumulative[0], scratch[0] / total, 1e-6);
      // The last entry stops one window value short of the full sum, so it stays below 1.
      EXPECT_NEAR(cumulative[n - 1], 1.0 - scratch[n] / total, 1e-6);
      for (int i = 1; i < n; ++i) ASSERT_GT(cumulative[i], cumulative[i - 1]);
    }
  }
}

}  // namespace
