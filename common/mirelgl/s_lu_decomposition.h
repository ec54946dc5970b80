// LU decomposition with partial pivoting of a dense row-major n x n matrix,
// in place: afterwards the strict lower triangle holds L (unit diagonal not
// stored), the upper triangle U, and pivots[k] the row swapped into row k
// at step k. The cost grows with n^3, unlike an expansion by minors (n!).
//
// Used by the square matrices of the spline helpers and by the minor views
// of the composition layers; one routine, so both agree on rounding.
#pragma once
#include <cstdint>

namespace MirelGL {

// Factors a (n x n, row-major) in place. Returns the sign of the row
// permutation (+1 or -1). A zero pivot column is left as it is (the
// matrix is singular: U then has a zero on its diagonal).
int LUDecompose(double* a, uint32_t n, uint32_t* pivots);

// The determinant of the factored matrix: the diagonal product times sign.
double LUDeterminant(const double* lu, uint32_t n, int sign);

// Solves A x = b for one right-hand side in place (b becomes x) from the
// factors. A zero pivot divides by zero (infinite or undefined elements).
void LUSolve(const double* lu, uint32_t n, const uint32_t* pivots, double* b);

}  // namespace MirelGL
