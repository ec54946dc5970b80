// The noise, level and ramp of the Perlin image as plain functions. The
// golden sums were also computed by a separate single-precision model of
// the same steps (each operation rounded to float), outside the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"

namespace s3d_perlin_noise_test {

using namespace MirelGL;

// FNV-1a over the bytes of the pixel words in memory order.
uint64_t PixelSum(const std::vector<uint32_t>& pixels) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const uint32_t p : pixels)
    for (int32_t shift = 0; shift < 32; shift += 8) {
      h ^= (p >> shift) & 0xFFu;
      h *= 0x100000001b3ull;
    }
  return h;
}

std::vector<uint32_t> Slices(int32_t w, int32_t h, int32_t d, S3DPerlinNoiseParam param, double alpha0 = 1.0,
                             double alpha3 = 1.0) {
  S3DPerlinSetRampAlphas(param.colors, alpha0, alpha3);
  const S3DPerlinNoise noise(param.seed, w, h, d);
  std::vector<uint32_t> pixels(size_t(w) * h * d);
  for (int32_t z = 0; z < d; ++z)
    S3DPerlinFillSlice(reinterpret_cast<uint8_t*>(pixels.data() + size_t(w) * h * z), w * 4, w, h, z, noise, param);
  return pixels;
}

TEST(PerlinNoise, TheTableIsDrawnFromTheSeedAndDoubled) {
  struct Case {
    int32_t seed;
    int32_t first[8];
    int32_t last;
    int32_t sum;
  } const cases[] = {
      {1, {4, 164, 88, 182, 125, 147, 71, 19}, 181, 32850},
      {0, {245, 133, 15, 153, 198, 120, 40, 225}, 123, 35338},
      {-7, {255, 127, 85, 134, 171, 105, 88, 127}, 42, 32978},
  };
  for (const Case& c : cases) {
    const S3DPerlinNoise noise(c.seed, 256, 256, 1);
    const int32_t* p = noise.Table();
    int32_t sum = 0;
    for (int32_t k = 0; k < 256; ++k) {
      EXPECT_EQ(p[k], p[k + 256]) << k;
      EXPECT_GE(p[k], 0);
      EXPECT_LE(p[k], 255);
      sum += p[k];
    }
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(p[k], c.first[k]) << c.seed << " " << k;
    EXPECT_EQ(p[255], c.last) << c.seed;
    EXPECT_EQ(sum, c.sum) << c.seed;
  }
}

TEST(PerlinNoise, GradientsAndFade) {
  // grad(h, 1, 10, 100) for every h & 15, as the improved-noise set lists.
  const float expected[16] = {11, 9, -9, -11, 101, 99, -99, -101, 110, 90, -90, -110, 11, 90, 9, -110};
  for (int32_t h = 0; h < 16; ++h) {
    EXPECT_EQ(S3DPerlinNoise::Grad(h, 1, 10, 100), expected[h]) << h;
    EXPECT_EQ(S3DPerlinNoise::Grad(h + 16 * 7, 1, 10, 100), expected[h]) << h;  // only h & 15 counts
  }
  EXPECT_EQ(S3DPerlinNoise::Fade(0.0f), 0.0f);
  EXPECT_EQ(S3DPerlinNoise::Fade(1.0f), 1.0f);
  EXPECT_EQ(S3DPerlinNoise::Fade(0.5f), 0.5f);
  EXPECT_NEAR(S3DPerlinNoise::Fade(0.25f), 0.103515625f, 1e-7f);
}

TEST(PerlinNoise, GoldenImagesOfTheDefaults) {
  struct Case {
    int32_t w, h, d;
    uint64_t sum;
  } const cases[] = {
      {256, 256, 1, 0x9c628587adf80e5full},  // the procedure's defaults
      {64, 64, 8, 0x1355e243bc04cbaeull},    // slices
      {100, 30, 1, 0x5e25857ca407cecfull},   // no multiple of the first cell
  };
  for (const Case& c : cases) EXPECT_EQ(PixelSum(Slices(c.w, c.h, c.d, {})), c.sum) << c.w << "x" << c.h << "x" << c.d;
}

// The largest step of the noise between neighbours along each axis, inside
// the image and across its edges (last to first column, row, slice).
struct Steps {
  float inside[3] = {0, 0, 0};
  float seam[3] = {0, 0, 0};
};
Steps NoiseSteps(int32_t w, int32_t h, int32_t d, int32_t seed) {
  const S3DPerlinNoise noise(seed, w, h, d);
  std::vector<float> n(size_t(w) * h * d);
  for (int32_t z = 0; z < d; ++z)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) n[(size_t(z) * h + y) * w + x] = noise.Tileable(x, y, z);
  const auto at = [&](int32_t x, int32_t y, int32_t z) { return n[(size_t(z) * h + y) * w + x]; };
  Steps s;
  for (int32_t z = 0; z < d; ++z)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const float v = at(x, y, z);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        const float step[3] = {std::fabs(at((x + 1) % w, y, z) - v), std::fabs(at(x, (y + 1) % h, z) - v),
                               std::fabs(at(x, y, (z + 1) % d) - v)};
        const bool edge[3] = {x + 1 == w, y + 1 == h, z + 1 == d};
        for (int32_t axis = 0; axis < 3; ++axis) {
          float& m = edge[axis] ? s.seam[axis] : s.inside[axis];
          m = std::fmax(m, step[axis]);
        }
      }
  return s;
}

TEST(PerlinNoise, TheNoiseTilesAcrossEveryEdge) {
  // Columns and rows: 255 continues into 0 within the step between any two
  // neighbours inside.
  const Steps flat = NoiseSteps(256, 256, 1, 1);
  for (int32_t axis = 0; axis < 2; ++axis) {
    EXPECT_GT(flat.inside[axis], 0.0f) << axis;
    EXPECT_LE(flat.seam[axis], flat.inside[axis]) << axis;
  }
  // Slices tile the same way when the stack spans whole cells of the
  // first octave (64 slices).
  const Steps deep = NoiseSteps(64, 64, 64, 5);
  for (int32_t axis = 0; axis < 3; ++axis) {
    EXPECT_GT(deep.inside[axis], 0.0f) << axis;
    EXPECT_LE(deep.seam[axis], deep.inside[axis]) << axis;
  }
  // A stack of 8 spans an eighth of the first cell: its last slice steps
  // back to the first by the drift of the coarse octaves over the stack,
  // more than between slices but within twice the in-plane step.
  const Steps thin = NoiseSteps(64, 64, 8, 1);
  const float own = std::fmax(thin.inside[0], thin.inside[1]);
  EXPECT_GT(thin.seam[2], thin.inside[2]);
  EXPECT_LE(thin.seam[2], 2.0f * own);
  EXPECT_LE(thin.seam[0], thin.inside[0]);
  EXPECT_LE(thin.seam[1], thin.inside[1]);
}

TEST(PerlinNoise, SeedsDecideTheImage) {
  S3DPerlinNoiseParam one, two;
  two.seed = 2;
  EXPECT_EQ(Slices(64, 64, 1, one), Slices(64, 64, 1, one));
  EXPECT_NE(Slices(64, 64, 1, one), Slices(64, 64, 1, two));
}

TEST(PerlinRamp, AlphaBytesRunFromTheFirstToTheLastColour) {
  struct Case {
    double a0, a3;
    uint32_t alphas[4];
  } const cases[] = {
      {1.0, 1.0, {255, 255, 255, 255}},
      {0.0, 1.0, {0, 85, 170, 255}},
      {1.0, 0.0, {255, 170, 85, 0}},
      {0.5, 0.5, {128, 128, 128, 128}},  // 127.5 rounds to even
      {-1.0, 2.0, {0, 0, 255, 255}},     // held to a byte
      {std::numeric_limits<double>::quiet_NaN(), 1.0, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    uint32_t colors[4] = {0xFF123456u, 0x00ABCDEFu, 0x7F000001u, 0x00FFFFFFu};
    S3DPerlinSetRampAlphas(colors, c.a0, c.a3);
    const uint32_t rgb[4] = {0x123456u, 0xABCDEFu, 0x000001u, 0xFFFFFFu};
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(colors[i], (c.alphas[i] << 24) | rgb[i]) << c.a0 << " " << c.a3 << " " << i;
  }
  // Through the image: colours 0 to 3 of the default ramp with these
  // alphas; every pixel's alpha is a blend of neighbouring ramp alphas.
  const std::vector<uint32_t> pixels = Slices(64, 64, 1, {}, 0.0, 1.0);
  for (const uint32_t p : pixels) EXPECT_EQ(p >> 24, p & 0xFF) << std::hex << p;  // grey ramp, alpha = level
}

TEST(PerlinRamp, LevelsPickAndBlendNeighbouringColours) {
  S3DPerlinNoiseParam param;
  param.colors[0] = 0xFF000000u;
  param.colors[1] = 0xFF0000FFu;
  param.colors[2] = 0xFF00FF00u;
  param.colors[3] = 0xFFFF0000u;
  param.colorPos1 = 0.25f;
  param.colorPos2 = 0.75f;
  struct Case {
    float level;
    uint32_t argb;
  } const cases[] = {
      // Halves scale 255 to 127 on both sides, so an opaque pair blends to
      // alpha 254.
      {0.0f, 0xFF000000u},   {-5.0f, 0xFF000000u}, {0.125f, 0xFE00007Fu}, {0.25f, 0xFF0000FFu},
      {0.5f, 0xFE007F7Fu},   {0.75f, 0xFF00FF00u}, {0.875f, 0xFE7F7F00u}, {1.0f, 0xFFFF0000u},
      {7.0f, 0xFFFF0000u},   {std::numeric_limits<float>::quiet_NaN(), 0xFF00FF00u},
      {std::numeric_limits<float>::infinity(), 0xFFFF0000u},
  };
  for (const Case& c : cases) EXPECT_EQ(S3DPerlinRampColor(c.level, param), c.argb) << c.level;
  // The last position at 1: a level of 1 divides 0 by 0; NaN counts as 0.
  param.colorPos2 = 1.0f;
  EXPECT_EQ(S3DPerlinRampColor(1.0f, param), 0xFF00FF00u);
  EXPECT_EQ(S3DPerlinScaleColor(0xFFFFFFFFu, 0.5), 0x7F7F7F7Fu);
  EXPECT_EQ(S3DPerlinScaleColor(0x80808080u, 2.0), 0x80808080u);
  EXPECT_EQ(S3DPerlinScaleColor(0x80808080u, -1.0), 0u);
}

TEST(PerlinLevel, EqualLevelsMakeAHardStepAndNoNaN) {
  const S3DPerlinLevel ramp(0.25, 0.75);
  EXPECT_EQ(ramp(0.5f), 0.5f);
  EXPECT_EQ(ramp(0.0f), -0.5f);  // the ramp clamps later
  for (const double level : {0.0, 0.4, 1.0}) {
    const S3DPerlinLevel step(level, level);
    for (int32_t i = 0; i <= 100; ++i) {
      const float n = float(i) / 100.0f;
      const float v = step(n);
      EXPECT_EQ(v, S3DPerlinNoise::Fade(n) > float(level) ? 1.0f : 0.0f) << level << " " << n;
    }
  }
  const S3DPerlinLevel close(0.5, 0.5 + 1e-13);
  EXPECT_EQ(close(1.0f), 1.0f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const S3DPerlinLevel& odd : {S3DPerlinLevel(nan, 1.0), S3DPerlinLevel(0.0, nan)})
    for (const float n : {0.0f, 0.5f, 1.0f}) EXPECT_FALSE(std::isnan(odd(n)));

  // High = low through the image: two colours only.
  S3DPerlinNoiseParam param;
  param.lowLevel = param.highLevel = 0.5;
  const std::vector<uint32_t> pixels = Slices(64, 64, 1, param);
  size_t black = 0, white = 0;
  for (const uint32_t p : pixels) {
    black += p == 0xFF000000u;
    white += p == 0xFFFFFFFFu;
  }
  EXPECT_EQ(black + white, pixels.size());
  EXPECT_GT(black, 0u);
  EXPECT_GT(white, 0u);
}

// Levels and positions from a document may be no numbers or infinite:
// every pixel is still one of the ramp's blends (here of black and white
// ramps, grey with the alpha of the level), never an undefined conversion.
TEST(PerlinLevel, LevelsAndPositionsThatAreNoNumbersStillMakeRampPixels) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double low, high;
    float p1, p2;
  } const cases[] = {
      {-inf, inf, 0.3333333f, 0.6666666f}, {0.0, 1e300, 0.3333333f, 0.6666666f}, {nan, nan, 0.3333333f, 0.6666666f},
      {0.0, 1.0, float(nan), float(nan)},  {0.0, 1.0, 0.0f, 0.0f},                {0.0, 1.0, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    S3DPerlinNoiseParam param;
    param.lowLevel = c.low;
    param.highLevel = c.high;
    param.colorPos1 = c.p1;
    param.colorPos2 = c.p2;
    for (const uint32_t p : Slices(16, 16, 1, param)) {
      const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      EXPECT_TRUE(r == g && g == b && (p >> 24) >= 253) << std::hex << p << " " << c.low << " " << c.p1;
    }
  }
}

}  // namespace
