/*
 * Checks the cosine tables and the 4-point DCT matrices against std::cos. Each test fills the
 * tables first, so neither relies on the other having run. Exact comparison is kept for chosen
 * values; the full sweeps allow a small rounding error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zsl/qln_cosine_tables.h"

namespace qln_cosine_tables_test {

// The gap from |x| to the next larger float, used as the tolerance for an entry.
float Ulp(float x) {
  x = std::fabs(x);
  return std::nextafter(x, INFINITY) - x;
}

const double kPi = 3.14159265358979323846;


TEST(CosineTables, EveryEntryIsTheCosineOfItsAngle) {
  qlnInitCosineTables();
  EXPECT_EQ(zslCosineTables[0], nullptr);
  // Spot values: the ends of the smallest and the largest table.
  EXPECT_EQ(zslCosineTables[1][0], static_cast<float>(std::cos(kPi / 8)));
  EXPECT_EQ(zslCosineTables[1][1], static_cast<float>(std::cos(3 * kPi / 8)));
  EXPECT_EQ(zslCosineTables[11][0], static_cast<float>(std::cos(kPi / 8192)));
  EXPECT_EQ(zslCosineTables[11][2047], static_cast<float>(std::cos(4095 * kPi / 8192)));
  // Every entry, within the rounding that stepping the angle may shift.
  for (int i = 1; i < ZSL_COSINE_TABLE_COUNT; ++i) {
    const int n = 1 << i;
    // Table i - 1 has n / 2 entries, so table i must start right behind them.
    if (i > 1) {
      EXPECT_EQ(zslCosineTables[i], zslCosineTables[i - 1] + n / 2) << "tables are packed in one block";
    }
    for (int k = 0; k < n; ++k) {
      // For table 1, n is 2 and the angles are pi/8 and 3pi/8, the spot values above.
      float expected = static_cast<float>(std::cos((2 * k + 1) * kPi / (4.0 * n)));
      ASSERT_LE(std::fabs(zslCosineTables[i][k] - expected), Ulp(expected)) << "table " << i << " entry " << k;
    }
  }
  EXPECT_EQ(zslCosPiQuarter, std::cos(kPi / 4));
  EXPECT_EQ(zslTwoCosPiQuarter, 2 * zslCosPiQuarter);
}

TEST(CosineTables, FourPointMatrices) {
  qlnInitCosineTables();
  const float c1 = static_cast<float>(std::cos(kPi / 8)), c2 = static_cast<float>(std::cos(kPi / 4)),
              c3 = static_cast<float>(std::cos(3 * kPi / 8));
  const float inverseRow0[4] = {0.5f, c1, c2, c3};
  const float forwardRow0[4] = {1, 1, 1, 1};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(zslDCT4InverseMatrix[0][j], inverseRow0[j]) << j;
    EXPECT_EQ(zslDCT4ForwardMatrix[0][j], forwardRow0[j]) << j;
  }
  for (int i = 0; i < 4; ++i) {
    // Column 0 is cos(0) = 1 halved, which is why the comparisons with the cosine and the
    // transpose start at j = 1.
    EXPECT_EQ(zslDCT4InverseMatrix[i][0], 0.5f);
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(zslDCT4ForwardMatrix[i][j], std::cos((2 * j + 1) * i * kPi / 8), 1e-7);
      if (j > 0) {
        EXPECT_NEAR(zslDCT4InverseMatrix[i][j], std::cos((2 * i + 1) * j * kPi / 8), 1e-7);
        // The forward matrix is the inverse's transpose, column 0 aside.
        EXPECT_EQ(zslDCT4InverseMatrix[i][j], zslDCT4ForwardMatrix[j][i]);
      }
    }
  }
}

}  // namespace qln_cosine_tables_test
