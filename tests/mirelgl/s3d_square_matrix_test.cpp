// The matrix helpers of the splines: the 2 x 2 and 4 x 4 closed forms with
// their singular rule, square matrices of any order against a long-double
// cofactor expansion, minor views against copied submatrices, and the cost
// of a large system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_square_matrix_test {

class SquareMatrixTest : public HeapBalancedTest {};

// The cofactor expansion along the first row in long double (the rule the
// LU form replaces), as the oracle of the determinant.
long double Expansion(const std::vector<long double>& a, uint32_t n) {
  if (n == 1) return a[0];
  long double det = 0.0L;
  std::vector<long double> minor(size_t{n - 1} * (n - 1));
  for (uint32_t c = 0; c < n; ++c) {
    if (a[c] == 0.0L) continue;
    size_t k = 0;
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j)
        if (j != c) minor[k++] = a[size_t{i} * n + j];
    det += (c % 2 ? -1.0L : 1.0L) * a[c] * Expansion(minor, n - 1);
  }
  return det;
}

SSquareMatrix RandomMatrix(uint32_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  SSquareMatrix a(n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) a.At(i, j) = value(rng);
  return a;
}

void ExpectIdentity(const SSquareMatrix& a, const SSquareMatrix& inverse, double tolerance) {
  const uint32_t n = a.GetOrder();
  ASSERT_EQ(inverse.GetOrder(), n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      double p = 0.0;
      for (uint32_t k = 0; k < n; ++k) p += inverse.At(i, k) * a.At(k, j);
      ASSERT_NEAR(p, i == j ? 1.0 : 0.0, tolerance) << n << ": " << i << "," << j;
    }
}

TEST_F(SquareMatrixTest, SingularTwoAndFourInvertToZerosOthersToTheInverse) {
  struct Case {
    double m[2][2];
    bool singular;
  } cases[] = {
      {{{1, 2}, {2, 4}}, true}, {{{0, 0}, {0, 0}}, true}, {{{3, 1}, {2, 5}}, false}, {{{0, 2}, {-1, 0}}, false}};
  for (const Case& c : cases) {
    SMatrix2x2 a, inv;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) a.m[i][j] = c.m[i][j];
    inv.Invert(a);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        if (c.singular) {
          EXPECT_EQ(inv.m[i][j], 0.0);
          continue;
        }
        const double p = inv.m[i][0] * a.m[0][j] + inv.m[i][1] * a.m[1][j];
        EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-15);
      }
    // Multiply may write over its input.
    double v[2] = {1.0, -2.0};
    a.Multiply(v, v);
    EXPECT_EQ(v[0], c.m[0][0] - 2.0 * c.m[0][1]);
    EXPECT_EQ(v[1], c.m[1][0] - 2.0 * c.m[1][1]);
  }
  SMatrix4x4 zero, inv4;
  for (int j = 0; j < 4; ++j) zero.m[1][j] = j + 1.0;
  inv4.Invert(zero);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(inv4.m[i][j], 0.0);
}

TEST_F(SquareMatrixTest, DeterminantAndInverseOfRandomOrdersOneToTwelve) {
  std::mt19937 rng(259);
  for (uint32_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    SSquareMatrix a = RandomMatrix(n, rng);
    if (n % 3 == 0) a.At(0, n - 1) = 0.0;  // a zero in the first row is skipped by the expansion
    const double det = a.Determinant();
    if (n <= 8) {
      std::vector<long double> wide(size_t{n} * n);
      for (uint32_t i = 0; i < n * n; ++i) wide[i] = a.GetData()[i];
      const long double want = Expansion(wide, n);
      EXPECT_NEAR(det, double(want), 1e-9 * std::fabs(double(want))) << det;
    }
    SSquareMatrix inverse;
    inverse.Invert(a);
    ExpectIdentity(a, inverse, 1e-9);
    // det(A) det(A^-1) = 1 also where the expansion is too slow to ask.
    EXPECT_NEAR(det * inverse.Determinant(), 1.0, 1e-9);
    // In place.
    SSquareMatrix copy = a;
    copy.Invert(copy);
    for (uint32_t i = 0; i < n * n; ++i) EXPECT_EQ(copy.GetData()[i], inverse.GetData()[i]);
  }
}

TEST_F(SquareMatrixTest, PermutedAndTriangularMatricesKeepTheirSign) {
  // Row swaps and zero pivots: the sign of the permutation and exact zeros.
  struct Case {
    uint32_t n;
    std::vector<double> m;
    double det;
  } cases[] = {
      {4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 1.0},
      {4, {0, 0, 0, 2, 0, 0, 3, 0, 0, 5, 0, 0, 7, 0, 0, 0}, 210.0},
      {5, {1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 0, 1, 2, 3, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2}, 2.0},
      {4, {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 1, 0}, 0.0},
      {4, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 1, 2, 3}, 0.0},
  };
  for (const Case& c : cases) {
    SSquareMatrix a(c.n);
    for (uint32_t i = 0; i < c.n * c.n; ++i) a.At(i / c.n, i % c.n) = c.m[i];
    EXPECT_EQ(a.Determinant(), c.det);
  }
}

TEST_F(SquareMatrixTest, AMinorViewIsItsCopiedSubmatrix) {
  std::mt19937 rng(7);
  for (uint32_t n : {2u, 3u, 4u, 6u, 9u}) {
    const SSquareMatrix a = RandomMatrix(n, rng);
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) {
        SSquareMatrix::Minor view(a, r, c);
        SSquareMatrix copy(n - 1);
        for (uint32_t i = 0, ci = 0; i < n; ++i) {
          if (i == r) continue;
          for (uint32_t j = 0, cj = 0; j < n; ++j)
            if (j != c) copy.At(ci, cj++) = a.At(i, j);
          ++ci;
        }
        ASSERT_EQ(view.GetOrder(), n - 1);
        for (uint32_t i = 0; i + 1 < n; ++i)
          for (uint32_t j = 0; j + 1 < n; ++j) ASSERT_EQ(view.At(i, j), copy.At(i, j));
        EXPECT_EQ(view.Determinant(), copy.Determinant()) << n << " " << r << " " << c;
        if (n < 3) continue;
        // A minor of the minor drops the view's own row and column.
        SSquareMatrix::Minor inner(view, n - 2, 0);
        SSquareMatrix::Minor direct(copy, n - 2, 0);
        EXPECT_EQ(inner.Determinant(), direct.Determinant());
      }
  }
}

TEST_F(SquareMatrixTest, AnOrderTwoHundredSystemInvertsQuickly) {
  // Near the identity (diagonally dominant), so the solve is well
  // conditioned and the determinant stays finite.
  const uint32_t n = 200;
  std::mt19937 rng(11);
  SSquareMatrix a = RandomMatrix(n, rng);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) a.At(i, j) = a.At(i, j) / (4.0 * n) + (i == j ? 1.0 : 0.0);
  const std::clock_t start = std::clock();
  SSquareMatrix inverse;
  inverse.Invert(a);
  const double det = a.Determinant();
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 1.0);
  EXPECT_TRUE(std::isfinite(det) && det != 0.0);
  ExpectIdentity(a, inverse, 1e-9);
  // Multiply by the inverse gives the vector back.
  std::vector<double> v(n), w(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = std::sin(double(i));
  a.Multiply(v.data(), w.data());
  inverse.Multiply(w.data(), w.data());
  for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(w[i], v[i], 1e-12);
}

}  // namespace
}  // namespace MirelGL
