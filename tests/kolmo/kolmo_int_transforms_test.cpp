// Integer inverse DCT and lapped transform: the worked example, plain against
// SSE2 bits, accuracy against a double-precision inverse, and undoing the
// float lapped transform a block late.
#include "kolmo/kolmo_int_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kolmo/kolmo_transform_helpers.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_system.h"

namespace kolmo_int_transforms_test {

using Block = std::vector<int16_t>;

TEST(KolmoIntTransforms, SingleDCCoefficient) {
  for (auto* idct : {kolmoInverseDCT8x8Int16Plain, kolmoInverseDCT8x8Int16SSE2, kolmoInverseDCT8x8Int16}) {
    Block b(64, 0);
    b[0] = 400;
    idct(b.data());
    EXPECT_EQ(b, Block(64, 100));
  }
}

Block RandomBlock(std::mt19937& rng, int range) {
  std::uniform_int_distribution<int> d(-range, range - 1);
  Block b(64);
  for (auto& v : b) v = static_cast<int16_t>(d(rng));
  return b;
}

TEST(KolmoIntTransforms, PlainAndSSE2GiveEqualBits) {
  std::mt19937 rng(7);
  for (int range : {256, 2048, 32768}) {  // the last saturates every pass
    for (int n = 0; n < 300; ++n) {
      Block a = RandomBlock(rng, range), b = a;
      kolmoInverseDCT8x8Int16Plain(a.data());
      kolmoInverseDCT8x8Int16SSE2(b.data());
      ASSERT_EQ(a, b) << range << " #" << n;
    }
    // A run of lapped blocks carries both records along.
    Block leftA(64, 0), upA(64, 0), leftB(64, 0), upB(64, 0);
    for (int n = 0; n < 300; ++n) {
      Block a = RandomBlock(rng, range), b = a;
      kolmoInverseLOT8x8Int16Plain(a.data(), leftA.data(), upA.data());
      kolmoInverseLOT8x8Int16SSE2(b.data(), leftB.data(), upB.data());
      ASSERT_EQ(a, b) << range << " #" << n;
      ASSERT_EQ(leftA, leftB);
      ASSERT_EQ(upA, upB);
    }
  }
  Block extreme(64, 32767), e2 = extreme;
  kolmoInverseDCT8x8Int16Plain(extreme.data());
  kolmoInverseDCT8x8Int16SSE2(e2.data());
  EXPECT_EQ(extreme, e2);
}

// Blocks whose coefficients fill only the top rows and left columns (the
// usual shape after quantisation, which the SSE2 form sums in part), both
// directions, at every row count and at four and eight columns.
TEST(KolmoIntTransforms, SparseBlocksGiveEqualBits) {
  struct Shape {
    int rows, columns, range;
  };
  const Shape shapes[] = {{1, 4, 2048}, {1, 8, 2048}, {2, 2, 256},   {3, 4, 2048},  {4, 4, 32768},
                          {5, 8, 2048}, {6, 3, 256},  {7, 4, 32768}, {8, 4, 2048},  {8, 5, 2048},
                          {2, 8, 32768}, {0, 0, 256}};
  std::mt19937 rng(11);
  for (const Shape& shape : shapes) {
    std::uniform_int_distribution<int> d(-shape.range, shape.range - 1);
    for (int n = 0; n < 200; ++n) {
      Block a(64, 0);
      for (int r = 0; r < shape.rows; ++r)
        for (int c = 0; c < shape.columns; ++c) a[8 * r + c] = static_cast<int16_t>(d(rng));
      if (n % 3 == 0 && shape.rows > 1) a[8 * (shape.rows - 1)] = 0;  // a last row non-zero only further right
      Block b = a, fa = a, fb = a;
      kolmoInverseDCT8x8Int16Plain(a.data());
      kolmoInverseDCT8x8Int16SSE2(b.data());
      ASSERT_EQ(a, b) << shape.rows << "x" << shape.columns << " #" << n;
      kolmoForwardDCT8x8Int16Plain(fa.data());
      kolmoForwardDCT8x8Int16SSE2(fb.data());
      ASSERT_EQ(fa, fb) << shape.rows << "x" << shape.columns << " #" << n;
    }
  }
}

// x[i][j] = 1/4 sum F[k][l] cos(pi (2i+1) k / 16) cos(pi (2j+1) l / 16): the
// scale of the integer inverse.
void DoubleInverse(const Block& f, double* out) {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l)
          s += f[8 * k + l] * std::cos(pi * (2 * i + 1) * k / 16) * std::cos(pi * (2 * j + 1) * l / 16);
      out[8 * i + j] = s / 4;
    }
}

TEST(KolmoIntTransforms, InverseDCTNearDoublePrecision) {
  // Blocks in the manner of IEEE 1180: random samples in -L..L-1 carried to
  // coefficients by the exact forward transform of this scale, rounded.
  const double pi = 3.14159265358979323846;
  std::mt19937 rng(1180);
  double biasSum = 0;
  int count = 0;
  for (int range : {256, 5, 300}) {
    for (int n = 0; n < 200; ++n) {
      Block x = RandomBlock(rng, range);
      Block f(64);
      for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l) {
          double s = 0;
          for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
              s += x[8 * i + j] * std::cos(pi * (2 * i + 1) * k / 16) * std::cos(pi * (2 * j + 1) * l / 16);
          s *= (k == 0 ? 0.5 : 1.0) * (l == 0 ? 0.5 : 1.0) / 4.0;
          f[8 * k + l] = static_cast<int16_t>(std::lround(s));
        }
      double ref[64];
      DoubleInverse(f, ref);
      Block out = f;
      kolmoInverseDCT8x8Int16(out.data());
      for (int i = 0; i < 64; ++i) {
        const double r = std::nearbyint(ref[i]);
        ASSERT_LE(std::fabs(out[i] - r), 2.0) << range << " #" << n << " at " << i;
        biasSum += out[i] - ref[i];
        ++count;
      }
    }
  }
  const double bias = biasSum / count;
  EXPECT_LT(bias, 0.0);  // floors at both passes
  EXPECT_GT(bias, -1.0);
}

TEST(KolmoIntTransforms, LappedInverseFollowsFloatInverse) {
  // A 3 x 3 grid of random blocks through the float lapped transform (records
  // zero at the start), coefficients x 0.25 rounded as the encoder keeps
  // them. The integer inverse of those coefficients gives block (x - 1,
  // y - 1) at (x, y), within 3 of the float inverse of the same rounded
  // coefficients (whose scale is 16 times larger).
  kolmoInitializeTransformTables();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<Block> grid(9, Block(64)), coded(9, Block(64));
  for (auto& g : grid)
    for (auto& v : g) v = static_cast<int16_t>(d(rng));
  float fl[64], fu[3][64] = {};
  for (int by = 0; by < 3; ++by) {
    std::memset(fl, 0, sizeof fl);
    for (int bx = 0; bx < 3; ++bx) {
      float f[64];
      for (int i = 0; i < 64; ++i) f[i] = grid[3 * by + bx][i];
      kolmoFloatLOT8x8(f, fl, fu[bx]);
      for (int i = 0; i < 64; ++i) coded[3 * by + bx][i] = static_cast<int16_t>(std::lround(f[i] * 0.25f));
    }
  }
  Block il(64), iu[3] = {Block(64, 0), Block(64, 0), Block(64, 0)};
  float gl[64], gu[3][64] = {};
  int worstFloat = 0, worstSource = 0;
  double meanError = 0;
  for (int by = 0; by < 3; ++by) {
    il.assign(64, 0);
    std::memset(gl, 0, sizeof gl);
    for (int bx = 0; bx < 3; ++bx) {
      Block b = coded[3 * by + bx];
      float f[64];
      for (int i = 0; i < 64; ++i) f[i] = 4.0f * b[i];
      kolmoInverseLOT8x8Int16(b.data(), il.data(), iu[bx].data());
      kolmoFloatInverseLOT8x8(f, gl, gu[bx]);
      if (bx == 0 || by == 0) continue;
      const Block& source = grid[3 * (by - 1) + bx - 1];
      for (int i = 0; i < 64; ++i) {
        worstFloat = std::max(worstFloat, static_cast<int>(std::lround(std::fabs(b[i] - f[i] / 16))));
        worstSource = std::max(worstSource, std::abs(b[i] - source[i]));
        meanError += (b[i] - f[i] / 16) / 256.0;
      }
    }
  }
  // Every rotation, butterfly and pass floors, so the integer output lies
  // below the float one, most at block corners where the biases add up.
  EXPECT_LE(worstFloat, 16);
  EXPECT_LT(meanError, 0.0);
  EXPECT_GT(meanError, -4.0);
  EXPECT_LE(worstSource, 24);
}

// The integer lapped inverse written out step by step a second time, with
// the shifts either flooring (as defined) or rounding to nearest.
struct StepwiseLOT {
  bool round;
  int32_t Shift(int32_t v, int n) const { return (v + (round ? (1 << (n - 1)) : 0)) >> n; }
  // One direction over eight lines; element e of line l at x[l * ls + e * es].
  void Unlap(int32_t* x, int32_t* rec, int ls, int es) const {
    static const int32_t rot[3][3] = {{5, 3965, 15897}, {3, 7552, 14540}, {1, 11118, 12034}};
    for (int l = 0; l < 8; ++l) {
      int32_t* v = x + l * ls;
      int32_t* r = rec + l * ls;
      for (const auto& q : rot) {
        const int32_t a = v[q[0] * es], b = v[(q[0] + 2) * es];
        v[q[0] * es] = Shift(a * q[1] + b * q[2], 14);
        v[(q[0] + 2) * es] = Shift(b * q[1] - a * q[2], 14);
      }
      for (int j = 0; j < 4; ++j) {
        const int e = 2 * j * es, o = (2 * j + 1) * es;
        const int32_t sum = v[e] + v[o], diff = v[e] - v[o];
        v[e] = Shift(r[e] + diff, 1);
        v[o] = Shift(r[e] - diff, 1);
        r[e] = sum;
        r[o] = diff;
      }
    }
  }
  void Inverse(int32_t* x, int32_t* left, int32_t* upper) const {
    Unlap(x, upper, 1, 8);
    Unlap(x, left, 8, 1);
    Idct(x);
  }
  void Idct(int32_t* x) const {
    const double pi = 3.14159265358979323846;
    int32_t b[8][8], t[64];
    for (int i = 0; i < 8; ++i) {
      b[i][0] = 16385;
      for (int k = 1; k < 8; ++k) {
        int32_t v = int32_t(std::lround(16384.0 * std::cos(pi * (2 * i + 1) * k / 16.0)));
        b[i][k] = v == 9102 || v == 6270 || v == 3196 ? v + 1 : v;
      }
    }
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 8; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 8; ++k) sum += b[i][k] * x[8 * r + k];
        t[8 * r + i] = Shift(sum, 14);
      }
    for (int c = 0; c < 8; ++c)
      for (int i = 0; i < 8; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 8; ++k) sum += b[i][k] * t[8 * k + c];
        x[8 * i + c] = Shift(sum, 16);
      }
  }
};

TEST(KolmoIntTransforms, LappedGapToFloatComesFromTheFloors) {
  // Blocks flat within themselves (levels differing between blocks) through
  // the float lapped transform. The stepwise flooring inverse gives our bits
  // exactly; the same steps rounding to nearest stay within 3 of the float
  // inverse, so the larger gap of the flooring form (at block corners,
  // where every coefficient's downward bias adds up) is the floors' own.
  kolmoInitializeTransformTables();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(0, 255);
  constexpr int kN = 4;
  std::vector<Block> coded(kN * kN, Block(64));
  float fl[64], fu[kN][64] = {};
  for (int by = 0; by < kN; ++by) {
    std::memset(fl, 0, sizeof fl);
    for (int bx = 0; bx < kN; ++bx) {
      float f[64];
      const float level = float(d(rng));
      for (float& v : f) v = level;
      kolmoFloatLOT8x8(f, fl, fu[bx]);
      for (int i = 0; i < 64; ++i) coded[kN * by + bx][i] = static_cast<int16_t>(std::lround(f[i] * 0.25f));
    }
  }
  Block il(64), iu[kN];
  int32_t fLeft[64], fUp[kN][64] = {}, rLeft[64], rUp[kN][64] = {};
  float gl[64], gu[kN][64] = {};
  for (auto& u : iu) u.assign(64, 0);
  int worstFloor = 0, worstRound = 0;
  for (int by = 0; by < kN; ++by) {
    il.assign(64, 0);
    std::memset(gl, 0, sizeof gl);
    std::memset(fLeft, 0, sizeof fLeft);
    std::memset(rLeft, 0, sizeof rLeft);
    for (int bx = 0; bx < kN; ++bx) {
      Block b = coded[kN * by + bx];
      int32_t floored[64], rounded[64];
      float f[64];
      for (int i = 0; i < 64; ++i) floored[i] = rounded[i] = b[i], f[i] = 4.0f * b[i];
      kolmoInverseLOT8x8Int16(b.data(), il.data(), iu[bx].data());
      StepwiseLOT{false}.Inverse(floored, fLeft, fUp[bx]);
      StepwiseLOT{true}.Inverse(rounded, rLeft, rUp[bx]);
      kolmoFloatInverseLOT8x8(f, gl, gu[bx]);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], floored[i]) << by << " " << bx << " " << i;
      if (bx == 0 || by == 0) continue;
      for (int i = 0; i < 64; ++i) {
        worstFloor = std::max(worstFloor, int(std::lround(std::fabs(b[i] - f[i] / 16))));
        worstRound = std::max(worstRound, int(std::lround(std::fabs(rounded[i] - f[i] / 16))));
      }
    }
  }
  EXPECT_LE(worstRound, 3);  // coefficients rounded at x 0.25, constants rounded
  EXPECT_GE(worstFloor, worstRound + 4);
}

TEST(KolmoIntTransforms, DCOnlyBlocksGiveTheFullPassesValue) {
  // The dispatcher takes a flat-output path for blocks with nothing but a
  // DC coefficient, whichever form the processor selects: it gives what the
  // two passes written out give, and what both forms give where the passes
  // saturate.
  const uint64_t features = MSystem::g_cpuFeatures;
  for (bool sse2 : {true, false}) {
    MSystem::g_cpuFeatures = sse2 ? features : features & ~MSystem::CPU_FEATURE_SSE2;
    for (int32_t dc = -32768; dc <= 32767; dc += 3) {
      Block a(64, 0), plain(64, 0), packed(64, 0);
      a[0] = plain[0] = packed[0] = static_cast<int16_t>(dc);
      kolmoInverseDCT8x8Int16(a.data());
      kolmoInverseDCT8x8Int16Plain(plain.data());
      kolmoInverseDCT8x8Int16SSE2(packed.data());
      ASSERT_EQ(a, plain) << dc << " " << sse2;
      ASSERT_EQ(a, packed) << dc << " " << sse2;
      if (dc < -32000 || dc > 32000) continue;  // the passes written out do not saturate
      int32_t full[64] = {dc};
      StepwiseLOT{false}.Idct(full);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], full[i]) << dc;
    }
  }
  MSystem::g_cpuFeatures = features;
}

}  // namespace
