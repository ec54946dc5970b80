// The inverse the composition layer solves transforms with: by cofactors,
// refused for a matrix without a finite inverse.
#pragma once
#include "common/mirelgl/s3d_matrix.h"

namespace MirelGL {

// The inverse into r; false (r left zero) for a singular matrix and for one
// whose inverse is not finite (NaN or infinite entries, a determinant that
// underflows or quotients that overflow), which would spread NaN into every
// transform solved through it.
bool CofactorInverse(const S3DMatrix& a, S3DMatrix& r);

}  // namespace MirelGL
