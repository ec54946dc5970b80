// The dense square matrix and its determinant: closed forms of orders 2
// and 3, the short cuts, agreement with an expansion along the first row
// and with Eigen's LU, singular and empty matrices, the minor view, and
// the heap blocks given back.
#include "common/mirelgl/s_dense_matrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s_dense_matrix_test {

class DenseMatrixTest : public HeapBalancedTest {};

void Fill(SDenseMatrix& m, std::mt19937_64& random) {
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (uint32_t i = 0; i < m.GetOrder(); ++i)
    for (uint32_t j = 0; j < m.GetOrder(); ++j) m.Set(i, j, any(random));
}

// The reference: expansion along the first row, skipping zero entries.
// The minor of rows row.. over the columns not in used.
double LaplaceRows(const std::vector<double>& a, uint32_t n, uint32_t row, uint32_t used) {
  if (row == n) return 1.0;
  double sum = 0.0;
  int sign = 1;
  for (uint32_t j = 0; j < n; ++j) {
    if (used & (1u << j)) continue;
    const double v = a[row * n + j];
    if (v != 0.0) sum += sign * v * LaplaceRows(a, n, row + 1, used | (1u << j));
    sign = -sign;
  }
  return sum;
}

double Laplace(const std::vector<double>& a, uint32_t n) { return LaplaceRows(a, n, 0, 0); }

std::vector<double> Values(const SDenseMatrix& m) {
  return std::vector<double>(m.GetValues(), m.GetValues() + m.GetCount());
}

TEST_F(DenseMatrixTest, ConstructionZeroFillsAndRoundsTheStorage) {
  const struct {
    uint32_t order, capacity;
  } cases[] = {{1, 8}, {2, 8}, {3, 16}, {4, 16}, {5, 32}, {9, 88}};
  for (const auto& c : cases) {
    SDenseMatrix m(c.order);
    EXPECT_EQ(m.GetOrder(), c.order);
    EXPECT_EQ(m.GetCount(), c.order * c.order);
    EXPECT_EQ(m.GetCapacity(), c.capacity) << c.order;
    for (uint32_t k = 0; k < m.GetCount(); ++k) EXPECT_EQ(m.GetValues()[k], 0.0);
  }
  SDenseMatrix m(3);
  m.Set(1, 2, 5.0);
  m.Set(3, 0, 7.0);  // past the order: ignored
  EXPECT_EQ(m.GetValues()[1 * 3 + 2], 5.0);
  EXPECT_EQ(m.Get(1, 2), 5.0);
  EXPECT_EQ(m.Get(0, 3), 0.0);
  m.Set(0, 0, -2.5);
  EXPECT_EQ(m.GetFirstValue(7, -1), -2.5);
}

TEST_F(DenseMatrixTest, EmptyAndOversizedMatricesHoldNothing) {
  SDenseMatrix empty, zero(0), huge(70000);
  for (const SDenseMatrix* m : {&empty, &zero, &huge}) {
    EXPECT_EQ(m->GetOrder(), 0u);
    EXPECT_EQ(m->GetCount(), 0u);
    EXPECT_EQ(m->GetCapacity(), 0u);
    EXPECT_EQ(m->GetValues(), nullptr);
    // The empty product and no first value to read.
    EXPECT_EQ(m->Determinant(), 1.0);
    EXPECT_EQ(m->GetFirstValue(0, 0), 0.0);
  }
}

TEST_F(DenseMatrixTest, SmallOrdersUseTheirClosedForms) {
  SDenseMatrix one(1), two(2), three(3);
  one.Set(0, 0, -4.25);
  EXPECT_EQ(one.Determinant(), -4.25);
  const double a[4] = {0.1, 0.7, -0.3, 0.9};
  for (uint32_t k = 0; k < 4; ++k) two.Set(k / 2, k % 2, a[k]);
  EXPECT_EQ(two.Determinant(), a[0] * a[3] - a[1] * a[2]);
  const double b[9] = {0.3, -1.1, 2.2, 0.7, 0.1, -0.4, 1.3, 0.6, 0.25};
  for (uint32_t k = 0; k < 9; ++k) three.Set(k / 3, k % 3, b[k]);
  const double want = b[0] * (b[4] * b[8] - b[7] * b[5]) + b[1] * (b[5] * b[6] - b[3] * b[8]) +
                      b[2] * (b[7] * b[3] - b[4] * b[6]);
  EXPECT_EQ(three.Determinant(), want);
}

TEST_F(DenseMatrixTest, IdentityAndZeroFirstRowShortCuts) {
  SDenseMatrix identity(4);
  for (uint32_t i = 0; i < 4; ++i) identity.Set(i, i, 1.0);
  EXPECT_EQ(identity.Determinant(), 1.0);
  // Row 0 all zero: 0 at once, however large the rest.
  SDenseMatrix m(4);
  std::mt19937_64 random(7);
  Fill(m, random);
  for (uint32_t j = 0; j < 4; ++j) m.Set(0, j, 0.0);
  EXPECT_EQ(m.Determinant(), 0.0);
  // A zero pivot column further down.
  SDenseMatrix c(6);
  Fill(c, random);
  for (uint32_t i = 0; i < 6; ++i) c.Set(i, 3, 0.0);
  EXPECT_EQ(c.Determinant(), 0.0);
}

TEST_F(DenseMatrixTest, AgreesWithTheExpansionAlongTheFirstRow) {
  std::mt19937_64 random(1234);
  for (uint32_t n = 4; n <= 8; ++n) {
    for (int round = 0; round < 3; ++round) {
      SDenseMatrix m(n);
      Fill(m, random);
      // Zeros in row 0 are skipped by the expansion; the decomposition
      // must not care.
      if (round == 1) m.Set(0, 1, 0.0);
      const double want = Laplace(Values(m), n);
      EXPECT_NEAR(m.Determinant(), want, 1e-9 * std::fabs(want)) << "order " << n << " round " << round;
    }
  }
  // A row swap is needed at once: the first pivot is 0.
  SDenseMatrix p(4);
  const double v[16] = {0, 2, 1, 3, 1, 0, 2, 1, 3, 1, 0, 2, 2, 3, 1, 0};
  for (uint32_t k = 0; k < 16; ++k) p.Set(k / 4, k % 4, v[k]);
  EXPECT_NEAR(p.Determinant(), Laplace(Values(p), 4), 1e-12);
}

TEST_F(DenseMatrixTest, AgreesWithEigensLuAtLargeOrders) {
  std::mt19937_64 random(99);
  for (uint32_t n : {12u, 64u, 256u}) {
    SDenseMatrix m(n);
    Fill(m, random);
    Eigen::MatrixXd e(n, n);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) e(i, j) = m.Get(i, j);
    const double want = e.partialPivLu().determinant();
    EXPECT_NEAR(m.Determinant(), want, 1e-9 * std::fabs(want)) << "order " << n;
  }
}

TEST_F(DenseMatrixTest, SingularMatricesGiveZeroOrNearlyZero) {
  std::mt19937_64 random(5);
  SDenseMatrix m(64);
  Fill(m, random);
  // Row 40 is the sum of rows 3 and 17.
  for (uint32_t j = 0; j < 64; ++j) m.Set(40, j, m.Get(3, j) + m.Get(17, j));
  // The scale of a determinant: the product of the row lengths (Hadamard's
  // bound), in logarithms.
  double logBound = 0.0;
  for (uint32_t i = 0; i < 64; ++i) {
    double sum = 0.0;
    for (uint32_t j = 0; j < 64; ++j) sum += m.Get(i, j) * m.Get(i, j);
    logBound += 0.5 * std::log(sum);
  }
  const double det = m.Determinant();
  if (det != 0.0) {
    EXPECT_LT(std::log(std::fabs(det)), logBound + std::log(1e-12)) << det;
  }
}

// A NaN is no zero: a pivot column holding only zeros and a NaN is not
// taken as singular (0), the NaN reaches the determinant.
TEST_F(DenseMatrixTest, ANaNInAnOtherwiseZeroColumnGivesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    uint32_t order;
    std::vector<double> values;
  } cases[] = {
      {"first column", 4, {0, 1, 1, 1, nan, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"last row", 4, {0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1}},
      {"after elimination", 5, {1, 2, 0, 0, 0, 2, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, nan, 0, 1, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SDenseMatrix m(c.order);
    for (uint32_t i = 0; i < c.order * c.order; ++i) m.Set(i / c.order, i % c.order, c.values[i]);
    EXPECT_TRUE(std::isnan(m.Determinant())) << m.Determinant();
    std::vector<double> work = c.values;
    EXPECT_TRUE(std::isnan(mglDeterminantLU(work.data(), c.order)));
  }
}

TEST_F(DenseMatrixTest, TheRoutineWorksOnAnyRowMajorBlock) {
  double block[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  EXPECT_EQ(mglDeterminantLU(block, 3), 24.0);
  EXPECT_EQ(mglDeterminantLU(nullptr, 0), 1.0);
  double swap[4] = {0, 1, 1, 0};
  EXPECT_EQ(mglDeterminantLU(swap, 2), -1.0);
}

TEST_F(DenseMatrixTest, MinorViewLeavesOutOneRowAndOneColumn) {
  SDenseMatrix m(4);
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t j = 0; j < 4; ++j) m.Set(i, j, 10.0 * i + j);
  SDenseMatrix::MinorView view;
  ASSERT_TRUE(view.Fill(m, 1, 2));
  EXPECT_EQ(view.nOrder, 3u);
  EXPECT_EQ(view.nStride, 4u);
  const double want[3][3] = {{0, 1, 3}, {20, 21, 23}, {30, 31, 33}};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(view.Get(r, c), want[r][c]) << r << c;
  // Refilled in the same block, then cleared and freed.
  ASSERT_TRUE(view.Fill(m, 0, 0));
  EXPECT_EQ(view.Get(0, 0), 11.0);
  view.Clear();
  EXPECT_EQ(view.nOrder, 0u);
  EXPECT_EQ(view.values, nullptr);
  EXPECT_FALSE(view.Fill(m, 4, 0));
  SDenseMatrix one(1);
  EXPECT_FALSE(view.Fill(one, 0, 0));
  view.Free();
  EXPECT_EQ(view.pRowOffsets, nullptr);
}

}  // namespace
}  // namespace MirelGL
