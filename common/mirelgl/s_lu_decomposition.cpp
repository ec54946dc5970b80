/*
 * Factors a matrix in place into L and U and uses the factors for determinants and linear systems.
 * LUDecompose must run first: its sign goes to LUDeterminant, its pivots to LUSolve.
 */
#include "common/mirelgl/s_lu_decomposition.h"

#include <cmath>
#include <utility>

namespace MirelGL {

// Example: {0, 2; 3, 4} swaps its rows, giving U's diagonal 3, 2 and sign -1, so the determinant
// is -6.
int LUDecompose(double* a, uint32_t n, uint32_t* pivots) {
  int sign = 1;
  bool singular = false;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t p = k;
    double best = std::fabs(a[size_t{k} * n + k]);
    for (uint32_t r = k + 1; r < n; ++r) {
      const double v = std::fabs(a[size_t{r} * n + k]);
      // A NaN is no zero: taken as the pivot, it reaches the result
      // rather than the column passing for singular.
      if (v > best || std::isnan(v)) {
        best = v;
        p = r;
      }
    }
    if (best == 0.0) {
      // Singular. Nothing below the diagonal to eliminate; the zero stays
      // on U's diagonal.
      if (!pivots) return 0;
      pivots[k] = k;
      singular = true;
      continue;
    }
    if (pivots) pivots[k] = p;
    if (p != k) {
      // Whole rows are swapped, the multipliers already stored in L included, which lets LUSolve
      // apply all swaps before it substitutes.
      for (uint32_t j = 0; j < n; ++j) std::swap(a[size_t{k} * n + j], a[size_t{p} * n + j]);
      sign = -sign;
    }
    const double pivot = a[size_t{k} * n + k];
    for (uint32_t r = k + 1; r < n; ++r) {
      double* row = a + size_t{r} * n;
      const double f = row[k] / pivot;
      row[k] = f;
      if (f == 0.0) continue;
      const double* top = a + size_t{k} * n;
      for (uint32_t j = k + 1; j < n; ++j) row[j] -= f * top[j];
    }
  }
  return singular ? 0 : sign;
}

double LUDeterminant(const double* lu, uint32_t n, int sign) {
  double det = sign;
  for (uint32_t k = 0; k < n; ++k) det *= lu[size_t{k} * n + k];
  return det;
}

void LUSolve(const double* lu, uint32_t n, const uint32_t* pivots, double* b) {
  for (uint32_t k = 0; k < n; ++k)
    if (pivots[k] != k) std::swap(b[k], b[pivots[k]]);
  // Forward substitution with L; its diagonal is 1, so nothing is divided.
  for (uint32_t r = 1; r < n; ++r) {
    const double* row = lu + size_t{r} * n;
    double s = b[r];
    for (uint32_t j = 0; j < r; ++j) s -= row[j] * b[j];
    b[r] = s;
  }
  // Back substitution with U from the last row up; the test before the decrement ends the unsigned
  // loop after row 0.
  for (uint32_t r = n; r-- > 0;) {
    const double* row = lu + size_t{r} * n;
    double s = b[r];
    for (uint32_t j = r + 1; j < n; ++j) s -= row[j] * b[j];
    b[r] = s / row[r];
  }
}

}  // namespace MirelGL
