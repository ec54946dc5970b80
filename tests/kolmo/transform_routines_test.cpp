// The shared transform routines at the sizes the sound codec uses: the float
// cosine transform pair up to 4096 points (FFTW's REDFT10/REDFT01 as the
// oracle), the 8x8 integer forward transform, and the lapped transform's
// inverse rotation walked as a literal reference.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kolmo/kolmo_int_transforms.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/kolmo_transform_helpers.h"
#include "simd/zsl_float_transforms.h"

namespace transform_routines_test {

class TransformRoutines : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

std::vector<float> Forward(std::vector<float> in, int degree) {
  std::vector<float> out(in.size()), work(in.size());
  zslFloatButterflyTransform(out.data(), 1, in.data(), work.data(), degree);
  return out;
}

std::vector<float> Inverse(const std::vector<float>& in, int degree) {
  std::vector<float> out(in.size()), work(in.size());
  zslFloatInverseButterflyTransform(out.data(), in.data(), 1, work.data(), degree);
  return out;
}

TEST_F(TransformRoutines, FourOnes) {
  EXPECT_EQ(Forward({1, 1, 1, 1}, 2), (std::vector<float>{2, 0, 0, 0}));
  EXPECT_EQ(Inverse({2, 0, 0, 0}, 2), (std::vector<float>{2, 2, 2, 2}));
}

TEST_F(TransformRoutines, RoundTripScalesByHalfTheSize) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int degree : {10, 12}) {
    const size_t n = size_t{1} << degree;
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    const std::vector<float> y = Inverse(Forward(x, degree), degree);
    // Relative to the largest output (n / 2 for inputs up to 1): float
    // rounding over the 2 log2 n stages keeps the mean error below 1e-5
    // (about 1.5e-6 at 1024) and the largest near it.
    double worst = 0.0, squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double e = std::fabs(y[i] - x[i] * (n / 2.0)) / (n / 2.0);
      worst = std::max(worst, e);
      squares += e * e;
    }
    EXPECT_LT(worst, degree == 10 ? 2e-5 : 5e-5) << degree;
    EXPECT_LT(std::sqrt(squares / n), 1e-5) << degree;
  }
}

TEST_F(TransformRoutines, MatchesFftwAt4096) {
  constexpr int kDegree = 12, kN = 1 << kDegree;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> x(kN), X(kN), back(kN);
  for (auto& v : x) v = d(rng);
  fftw_plan plan = fftw_plan_r2r_1d(kN, x.data(), X.data(), FFTW_REDFT10, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  // REDFT10 gives 2 sum x cos(...): 2X[k] for k > 0 and 4X[0] with the halved DC term.
  const std::vector<float> ours = Forward(std::vector<float>(x.begin(), x.end()), kDegree);
  double worst = 0.0;
  for (int k = 0; k < kN; ++k) worst = std::max(worst, std::fabs(ours[k] - X[k] / (k == 0 ? 4.0 : 2.0)));
  EXPECT_LT(worst, 2e-3);
  // REDFT01 gives X[0] + 2 sum X[k] cos(...): with Y[0] = X[0], Y[k] = X[k] / 2 it is ours.
  std::vector<double> Y(kN);
  for (int k = 0; k < kN; ++k) Y[k] = k == 0 ? x[0] : x[k] / 2.0;
  plan = fftw_plan_r2r_1d(kN, Y.data(), back.data(), FFTW_REDFT01, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  const std::vector<float> inv = Inverse(std::vector<float>(x.begin(), x.end()), kDegree);
  worst = 0.0;
  for (int i = 0; i < kN; ++i) worst = std::max(worst, std::fabs(inv[i] - back[i]));
  EXPECT_LT(worst, 2e-3);
}

TEST_F(TransformRoutines, SizesOutsideTheRangeLeaveTheOutput) {
  std::vector<float> in(8192, 1.0f), out(8192, 7.0f), work(8192);
  zslFloatButterflyTransform(out.data(), 1, in.data(), work.data(), 13);
  zslFloatInverseButterflyTransform(out.data(), in.data(), 1, work.data(), 1);
  EXPECT_EQ(out, std::vector<float>(8192, 7.0f));
}

using Block = std::vector<int16_t>;

TEST_F(TransformRoutines, IntForwardOfAFlatBlockAndBack) {
  for (auto* fdct : {kolmoForwardDCT8x8Int16Plain, kolmoForwardDCT8x8Int16SSE2, kolmoForwardDCT8x8Int16}) {
    Block b(64, 100);
    fdct(b.data());
    Block expected(64, 0);
    expected[0] = 400;
    ASSERT_EQ(b, expected);
    kolmoInverseDCT8x8Int16(b.data());
    EXPECT_EQ(b, Block(64, 100));
  }
}

TEST_F(TransformRoutines, IntForwardIsTheFloatTransformOverFour) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-255, 255);
  for (int n = 0; n < 50; ++n) {
    Block b(64);
    std::vector<float> f(64);
    for (int i = 0; i < 64; ++i) f[i] = b[i] = static_cast<int16_t>(d(rng));
    kolmoForwardDCT8x8Int16(b.data());
    kolmoFloatDCT8x8(f.data());
    // Two floor steps lose at most about one unit each.
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(b[i], f[i] / 4.0f, 2.0f) << n << " " << i;
  }
}

TEST_F(TransformRoutines, IntForwardPlainAndSSE2GiveEqualBits) {
  std::mt19937 rng(9);
  for (int range : {256, 4096, 32768}) {  // the last saturates
    std::uniform_int_distribution<int> d(-range, range - 1);
    for (int n = 0; n < 300; ++n) {
      Block a(64);
      for (auto& v : a) v = static_cast<int16_t>(d(rng));
      Block b = a;
      kolmoForwardDCT8x8Int16Plain(a.data());
      kolmoForwardDCT8x8Int16SSE2(b.data());
      ASSERT_EQ(a, b) << range << " #" << n;
    }
  }
  for (int16_t v : {int16_t(32767), int16_t(-32768)}) {
    Block a(64, v), b(64, v);
    kolmoForwardDCT8x8Int16Plain(a.data());
    kolmoForwardDCT8x8Int16SSE2(b.data());
    EXPECT_EQ(a, b);
  }
}

// The odd-Givens inverse rotation as a literal walk: a top pass over the
// group ends, then every level's groups of eight from the widest stride
// down, each pair (a, b) -> (a cos + b sin, b cos - a sin). Records the
// index pairs it rotates.
void ReferenceInverseRevolve(std::vector<float>& x, const KolmoRevolvePair* table, int degree,
                             std::vector<std::pair<int, int>>* walk) {
  const int n = 1 << degree, c = n / 16;
  // The table's level of a stride: 2, 16, 128, ... = 2 x 8^level.
  auto level = [&](int stride) {
    int l = 0;
    for (int s = 2; s < stride; s *= 8) ++l;
    return table + 7 * l;
  };
  auto rotate = [&](int lo, int hi, const KolmoRevolvePair& p) {
    const float a = x[lo], b = x[hi];
    x[lo] = a * p.cosine + b * p.sine;
    x[hi] = b * p.cosine - a * p.sine;
    walk->push_back({lo, hi});
  };
  int d = 16, count = c;
  if (n >= 144) {
    for (int e = c;;) {
      d *= 8;
      count = e / 8;
      if (e < 72) break;
      e = count;
    }
  }
  for (int i = count - 2; i >= 0; --i) rotate(d * (i + 1) - 1, d * (i + 2) - 1, level(d)[i]);
  for (int t0 = d - 1; c >= count; count *= 8) {
    const int dp = d / 8;
    for (int g = 0; g < count; ++g) {
      const int top = t0 + g * d;
      for (int k = 6; k >= 0; --k) rotate(top - (7 - k) * dp, top - (6 - k) * dp, level(dp)[k]);
    }
    t0 -= 7 * dp;
    d = dp;
  }
}

TEST_F(TransformRoutines, InverseRotationWalk) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  for (int degree = 6; degree <= 12; ++degree) {
    const int n = 1 << degree;
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    std::vector<float> ours = x;
    std::vector<std::pair<int, int>> walk;
    const KolmoRevolvePair* table = kolmoGetRevolveTable(degree - 1);
    ReferenceInverseRevolve(x, table, degree, &walk);
    kolmoInverseRevolve(ours.data(), table, degree);
    ASSERT_EQ(ours, x) << degree;
    // Every odd element is rotated as the upper of a pair, the top one
    // first: it is reached by the top pass or by its group's chain.
    if (degree == 10) {
      ASSERT_EQ(walk.size(), 7u + 8u * 7u + 64u * 7u);
      EXPECT_EQ(walk[0], std::make_pair(895, 1023));
      EXPECT_EQ(walk[6], std::make_pair(127, 255));
      EXPECT_EQ(walk[7], std::make_pair(111, 127));   // stride 16, top 127
      EXPECT_EQ(walk[13], std::make_pair(15, 31));
      EXPECT_EQ(walk[7 + 8 * 7], std::make_pair(13, 15));  // stride 2, top 15
      EXPECT_EQ(walk.back(), std::make_pair(1009, 1011));
    }
    // Forward then inverse restores.
    std::vector<float> y(n);
    for (auto& v : y) v = d(rng);
    std::vector<float> z = y;
    kolmoRevolve(z.data(), table, degree);
    kolmoInverseRevolve(z.data(), table, degree);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(z[i], y[i], 1e-3f) << degree << " " << i;
  }
}

// Groups of four take the packed path, single values the plain one: both
// round ties to even and saturate, NaN giving -32768.
TEST_F(TransformRoutines, FloatTo16BitsPackedAndPlainAgree) {
  const float specials[] = {NAN, INFINITY, -INFINITY, 32767.4f, 32767.5f, 1e10f,     -1e10f, -32768.5f,
                            0.5f, 1.5f,    -1.5f,     -0.5f,    2.5f,     -32767.5f, 7.49f,  -7.51f};
  std::vector<int16_t> packed(16), plain(16);
  kolmoRoundFloatToInt16(packed.data(), 1, specials, 16);
  for (int i = 0; i < 16; ++i) kolmoRoundFloatToInt16(&plain[i], 1, &specials[i], 1);
  EXPECT_EQ(packed, plain);
  EXPECT_EQ(packed, (std::vector<int16_t>{-32768, 32767, -32768, 32767, 32767, 32767, -32768, -32768, 0, 2, -2, 0, 2,
                                          -32768, 7, -8}));
}

}  // namespace
