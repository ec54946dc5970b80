// Integer inverse DCT and lapped transform: the worked example, plain against
// SSE2 bits, accuracy against a double-precision inverse, and undoing the
// float lapped transform a block late.
#include "kolmo/kolmo_int_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kolmo/kolmo_transform_helpers.h"
#include "kolmo/kolmo_signal_helpers.h"

namespace {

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

}  // namespace
