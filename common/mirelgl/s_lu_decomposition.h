// LU decomposition with partial pivoting of a dense row-major n x n matrix,
// in place: afterwards the strict lower triangle holds L (unit diagonal not
// stored), the upper triangle U, and pivots[k] the row swapped into row k
// at step k. The cost grows with n^3, unlike an expansion by minors (n!).
//
// The one LU routine of the graphics layers: the dense matrix's
// determinant (mglDeterminantLU, s_dense_matrix.h) and the spline helpers'
// square matrices (their inverse too) go through it.
#pragma once
#include <cstdint>

namespace MirelGL {

// Factors a (n x n, row-major) in place. Returns the sign of the row
// permutation (+1 or -1), or 0 when a pivot column is all zero (the matrix
// is singular; a NaN in the column is no zero: it becomes the pivot). With pivots (n entries) the factoring goes on past such a
// column, leaving the zero on U's diagonal, so the factors can still be
// solved with (dividing by zero); without pivots (a determinant only) it
// stops there.
int LUDecompose(double* a, uint32_t n, uint32_t* pivots);

// The determinant of the factored matrix: the diagonal product times sign.
double LUDeterminant(const double* lu, uint32_t n, int sign);

// Solves A x = b for one right-hand side in place (b becomes x) from the
// factors. A zero pivot divides by zero (infinite or undefined elements).
void LUSolve(const double* lu, uint32_t n, const uint32_t* pivots, double* b);

}  // namespace MirelGL
