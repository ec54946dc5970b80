// S3DMatrixDecomposition: a 3 x 3 bone matrix split into a rotation and a
// per-column scale, with a flag that says whether the two reproduce the
// matrix (no shear); and the pose helpers built on it.
//
// The rotation is the quaternion of the matrix with each column divided by
// its length; a column shorter than 1e-8 is left undivided. The split is
// faithful when the nine entries of R(rotation) and of the normalised
// matrix differ by less than 1e-5 in sum (float rounding passes, a shear
// does not). A record that is not faithful
// keeps its matrix, and blending carries each side's residual (normalised
// matrix minus R(rotation)) along.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

struct JointPose;

struct S3DMatrixDecomposition {
  bool decomposable = true;
  S3DMatrix matrix;
  S3DQuaternion rotation{1.0, 0.0, 0.0, 0.0};
  S3DVector scale{1.0, 1.0, 1.0};

  void SetMatrix(const S3DMatrix& m);
  // The stored matrix when not faithful; else R(rotation) with column j
  // times scale j.
  void GetMatrix(S3DMatrix& out) const;
  // The stored matrix with column j divided by scale j (by 1 when |scale j|
  // is below 1e-8).
  void GetNormalizedMatrix(S3DMatrix& out) const;
  // this = the blend of a and b at t (either may be this).
  void Interpolate(const S3DMatrixDecomposition& a, const S3DMatrixDecomposition& b, double t);
};

// Replaces every track of the entry whose keys all equal its first key by
// that key as the static value, and frees the track.
void CompactTracks(JointPose& entry);
// The entry's rotation becomes the turn of v onto its bone handle followed
// by the turn about the handle by its z_rotation (degrees).
void SetRotationFromHandle(JointPose& entry, const S3DVector& v);

// The index of the first string equal to text, or -1. A null text matches
// an empty string, a null string an empty text.
int32_t mglFindString(const MSystem::SPointerArray<MSystem::SString>& list, const char16_t* text);
// The index of an equal string, else of a copy of text appended.
uint32_t mglFindOrAppendString(MSystem::SPointerArray<MSystem::SString>& list, const char16_t* text);

}  // namespace MirelGL
