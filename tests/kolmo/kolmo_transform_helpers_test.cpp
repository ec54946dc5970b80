// Rotation tables and cascades, butterflies, 8x8 DCT and lapped transform,
// colour transform.
#include "kolmo/kolmo_transform_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "zsl/zsl_heap.h"

namespace kolmo_transform_helpers_test {

// Tests the rotation cascades, butterflies, 8x8 transforms and colour conversion by round trips,
// small hand-worked vectors and a double-precision reference. The transforms work in place, so the
// tests keep a copy of the input to compare with. Rotation tables made by
// kolmoCreateRevolveParameters belong to the caller, and each test that makes one frees it through
// the global heap. The shared tables are initialised before every test.
class TransformHelpers : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// Gives a repeatable scrambled signal from -12.5 to 12.5 in steps of 0.25, which float holds
// exactly: i = 0 gives -12.5 and i = 1 gives (37 - 50) x 0.25 = -3.25. As 37 and 101 share no
// factor, values repeat only after 101 samples.
std::vector<float> Ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>(i * 37 % 101) - 50) * 0.25f;
  return v;
}

TEST_F(TransformHelpers, RevolveParametersHaveOneLevelPerEightfoldSize) {
  const struct {
    int degree;
    int levels;
  } cases[] = {{4, 1}, {7, 2}, {10, 3}, {3, 1}, {5, 2}};
  // The listed counts follow (degree + 1) / 3 in whole numbers: degree 4 gives 1, degree 5 already
  // 2.
  for (const auto& c : cases) {
    EXPECT_EQ(kolmoRevolveLevelCount(c.degree), c.levels) << c.degree;
    KolmoRevolvePair* table = kolmoCreateRevolveParameters(c.degree);
    ASSERT_NE(table, nullptr);
    // Each level contributes seven sine and cosine pairs. Each pair must have unit length, or the
    // rotation would scale the data.
    for (int i = 0; i < 7 * c.levels; ++i) {
      const double norm = double(table[i].sine) * table[i].sine + double(table[i].cosine) * table[i].cosine;
      EXPECT_NEAR(norm, 1.0, 1e-6) << c.degree << " " << i;
    }
    zslHeapFree(zslGetGlobalHeap(), table, 0);
  }
  // Degrees outside the supported range give null, so there is nothing to free here.
  EXPECT_EQ(kolmoCreateRevolveParameters(0), nullptr);
  EXPECT_EQ(kolmoCreateRevolveParameters(25), nullptr);
}

TEST_F(TransformHelpers, RevolveThenInverseRestores) {
  for (int degree : {3, 4, 5, 7, 8, 10, 11}) {
    KolmoRevolvePair* table = kolmoCreateRevolveParameters(degree);
    ASSERT_NE(table, nullptr);
    const std::vector<float> input = Ramp(size_t{1} << degree);
    std::vector<float> x = input;
    kolmoRevolve(x.data(), table, degree);
    // A change is demanded only from degree 4 up; for degree 3 only the round trip is checked.
    if (degree >= 4) {
      EXPECT_NE(x, input) << degree;
    }
    kolmoInverseRevolve(x.data(), table, degree);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], input[i], 1e-4) << degree << " " << i;
    zslHeapFree(zslGetGlobalHeap(), table, 0);
  }
}

TEST_F(TransformHelpers, RevolveTouchesOnlyOddPositionsAndKeepsEnergy) {
  const int degree = 7;
  KolmoRevolvePair* table = kolmoCreateRevolveParameters(degree);
  std::vector<float> x = Ramp(128);
  const std::vector<float> input = x;
  kolmoRevolve(x.data(), table, degree);
  double before = 0, after = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(x[i], input[i]) << i;
    }
    // Rotating a pair keeps the sum of its squares, so the total energy must stay the same up to
    // float rounding, hence the relative tolerance below.
    before += double(input[i]) * input[i];
    after += double(x[i]) * x[i];
  }
  EXPECT_NEAR(after, before, before * 1e-5);
  zslHeapFree(zslGetGlobalHeap(), table, 0);
}

TEST_F(TransformHelpers, Butterflies) {
  float x[4] = {5, 3, -1, 2};
  // The count is in pairs, not floats. Each pair becomes its sum and difference: (5, 3) gives 8
  // and 2, (-1, 2) gives 1 and -3. The half form below also multiplies by 0.5.
  kolmoOddEvenButterfly(x, 2);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{8, 2, 1, -3}));
  float h[4] = {5, 3, -1, 2};
  kolmoHalfOddEvenButterfly(h, 2);
  EXPECT_EQ(std::vector<float>(h, h + 4), (std::vector<float>{4, 1, 0.5f, -1.5f}));
  // The merge takes even positions from a and odd ones from b: 1 and 10 give 11 and -9. The values
  // 100 and 200 sit where it must not read, so a wrong index shows at once.
  const float a[4] = {1, 100, 2, 200};
  const float b[4] = {100, 10, 200, 20};
  float out[4];
  kolmoMergeButterfly(out, a, b, 2);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{11, -9, 22, -18}));
  kolmoHalfMergeButterfly(out, a, b, 2);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5.5f, -4.5f, 11, -9}));
}

TEST_F(TransformHelpers, RotateFloatPairsUsesStride) {
  float first[6] = {1, 9, 2, 9, 3, 9};
  float second[6] = {0, 9, 1, 9, 0, 9};
  // Stride 2, three pairs, sine 1 and cosine 0: the pair (2, 1) becomes (-1, 2). The 9s between
  // the samples must stay.
  kolmoRotateFloatPairs(first, second, 2, 3, 1.0f, 0.0f);  // quarter turn
  EXPECT_EQ(std::vector<float>(first, first + 6), (std::vector<float>{0, 9, -1, 9, 0, 9}));
  EXPECT_EQ(std::vector<float>(second, second + 6), (std::vector<float>{1, 9, 2, 9, 3, 9}));
}

// Double-precision 1D transform of the butterflies' scale: DCT-II with the
// DC term halved.
void ReferenceDct8(const double* in, double* out) {
  for (int k = 0; k < 8; ++k) {
    double s = 0;
    for (int i = 0; i < 8; ++i) s += in[i] * std::cos(M_PI * (2 * i + 1) * k / 16.0);
    // Eight samples of 1 thus give a DC of 4, not 8, in each direction.
    out[k] = (k == 0) ? s * 0.5 : s;
  }
}

TEST_F(TransformHelpers, Dct8x8MatchesDoubleReferenceAndInverts) {
  float block[64];
  double in[64];
  for (int i = 0; i < 64; ++i) {
    block[i] = static_cast<float>((i * 29 % 61) - 30);
    in[i] = block[i];
  }
  // Rows then columns in double.
  double rows[64], full[64];
  // The row pass writes to its own array, because the column pass needs all eight finished rows.
  for (int y = 0; y < 8; ++y) ReferenceDct8(in + 8 * y, rows + 8 * y);
  for (int x = 0; x < 8; ++x) {
    double col[8], res[8];
    for (int y = 0; y < 8; ++y) col[y] = rows[8 * y + x];
    ReferenceDct8(col, res);
    for (int y = 0; y < 8; ++y) full[8 * y + x] = res[y];
  }
  float original[64];
  std::copy(block, block + 64, original);
  kolmoFloatDCT8x8(block);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i], full[i], 1e-3) << i;
  kolmoFloatIDCT8x8(block);
  // Forward then inverse scales by (8 / 2)^2 = 16.
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i] / 16.0f, original[i], 1e-3) << i;
}

TEST_F(TransformHelpers, InverseLotUndoesLappedBlocksWithOneBlockDelay) {
  // A 3x3 grid of blocks, the last row and column zero, so the inverse (one
  // block behind in both directions) yields the 2x2 blocks of interest.
  const int n = 3;
  std::vector<float> grid(n * n * 64, 0.0f);
  for (int r = 0; r < n - 1; ++r)
    for (int c = 0; c < n - 1; ++c)
      for (int i = 0; i < 64; ++i) grid[(r * n + c) * 64 + i] = static_cast<float>(((r * 7 + c * 13 + i * 5) % 41) - 20);
  const std::vector<float> original = grid;
  // These carry the overlap from block to block: left has one block for each row, upper one for
  // each column. Blocks must therefore be visited row by row, left to right.
  std::vector<float> left(n * 64, 0.0f), upper(n * 64, 0.0f);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) kolmoFloatLOT8x8(&grid[(r * n + c) * 64], &left[r * 64], &upper[c * 64]);
  // The forward pass leaves its own state in both buffers; the inverse has to start from zeros.
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(upper.begin(), upper.end(), 0.0f);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) kolmoFloatInverseLOT8x8(&grid[(r * n + c) * 64], &left[r * 64], &upper[c * 64]);
  // Output block (r, c) holds input block (r - 1, c - 1), so row 0 and column 0 have no
  // counterpart and are skipped.
  for (int r = 1; r < n; ++r)
    for (int c = 1; c < n; ++c)
      for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(grid[(r * n + c) * 64 + i] / 16.0f, original[((r - 1) * n + c - 1) * 64 + i], 1e-3)
            << r << "," << c << " " << i;
}

TEST_F(TransformHelpers, BgrToYuvOfGreyIsLumaOnly) {
  for (float v : {0.0f, 1.0f, 128.0f, 255.0f, -7.5f}) {
    float x = v, y = v, z = v;
    kolmoConvertBGRToYUV(&x, &y, &z, 1);
    EXPECT_NEAR(x, v, 1e-4);
    EXPECT_NEAR(y, 0.0f, 1e-4);
    EXPECT_NEAR(z, 0.0f, 1e-4);
  }
  // The conversion is in place on separate planes: x enters as blue and leaves as Y. Blue 24 alone
  // gives Y = 24 / 8 = 3, U = 24 / 2 = 12 and V = -24 / 12 = -2; the second pixel is red alone.
  float x[2] = {24, 0}, y[2] = {0, 0}, z[2] = {0, 36};
  kolmoConvertBGRToYUV(x, y, z, 2);
  EXPECT_FLOAT_EQ(x[0], 3.0f);
  EXPECT_FLOAT_EQ(y[0], 12.0f);
  EXPECT_FLOAT_EQ(z[0], -2.0f);
  EXPECT_NEAR(z[1], 17.0f, 1e-4);
}

}  // namespace
