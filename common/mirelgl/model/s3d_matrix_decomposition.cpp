/*
 * Splits a matrix into a quaternion and column lengths, puts it together again, blends two splits,
 * and uses the split to turn constant pose tracks into static values. SetMatrix fills all four
 * fields and decides whether rotation and scale are enough. GetMatrix and Interpolate follow that
 * flag, and fall back on the stored matrix or on residuals when it is false. CompactTracks runs a
 * constant matrix track through SetMatrix to get a rotation and a scale. The two string list
 * functions at the end stand apart from this.
 */
#include "common/mirelgl/model/s3d_matrix_decomposition.h"

#include <cmath>

#include "common/mirelgl/model/s3d_model_pose.h"

namespace MirelGL {

namespace {

constexpr double kShortColumn = 1e-8;
// Far above a float matrix's rounding (a few 1e-7 in sum), far below any
// shear a rig means: a shear of 0.004 (a skinned joint's frame under a
// parent scaled unevenly) reads as R S no longer, so its posed frame keeps
// it.
constexpr double kFaithfulSum = 1e-5;
// The tests against this are written as "<=", so a difference that is NaN fails them and the track
// stays.
constexpr double kTrackTolerance = 1e-8;
constexpr double kPi = 3.141592653589793;

double ColumnLength(const S3DMatrix& m, int j) {
  return S3DVector{m.m[0][j], m.m[1][j], m.m[2][j]}.Length();
}

// Column j times k[j].
S3DMatrix ScaleColumns(const S3DMatrix& m, const double k[3]) {
  S3DMatrix out = m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] *= k[j];
  return out;
}

S3DMatrix Normalized(const S3DMatrix& m, const S3DVector& scale) {
  const double s[3] = {scale.x, scale.y, scale.z};
  double k[3];
  // A column of near zero length keeps its entries, as dividing would blow them up: scale (2, 0,
  // 1) gives the factors 0.5, 1 and 1.
  for (int j = 0; j < 3; ++j) k[j] = std::fabs(s[j]) < kShortColumn ? 1.0 : 1.0 / s[j];
  return ScaleColumns(m, k);
}

S3DMatrix Rotation(const S3DQuaternion& q) {
  S3DMatrix r;
  q.GetMatrix(r);
  return r;
}

S3DMatrix Difference(const S3DMatrix& a, const S3DMatrix& b) {
  S3DMatrix d = a;
  d -= b;
  return d;
}

double Distance(const S3DVector& a, const S3DVector& b) { return (a - b).Length(); }

// Compares components, not turns: q and -q are one rotation but count as different keys here.
double Distance(const S3DQuaternion& a, const S3DQuaternion& b) { return (a - b).Norm(); }

// True when every key of the array equals the first within the test.
template <class T, class Same>
bool AllLikeFirst(const MSystem::SArray<T>& keys, Same same) {
  // Also true for an empty array, so callers test the length before they read keys[0].
  for (uint32_t i = 1; i < keys.GetLength(); ++i)
    if (!same(keys[0], keys[i])) return false;
  return true;
}

}  // namespace

void S3DMatrixDecomposition::SetMatrix(const S3DMatrix& m) {
  matrix = m;
  // Lengths are never negative, so a mirroring matrix such as diag(-1, 1, 1) gets scale (1, 1, 1);
  // no rotation equals it and the flag below becomes false.
  scale = {ColumnLength(m, 0), ColumnLength(m, 1), ColumnLength(m, 2)};
  const S3DMatrix n = Normalized(m, scale);
  rotation.SetMatrix(n);
  const S3DMatrix r = Rotation(rotation);
  double sum = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += std::fabs(r.m[i][j] - n.m[i][j]);
  // A NaN sum also compares false, which leaves the matrix itself as the record's value.
  decomposable = sum < kFaithfulSum;
}

void S3DMatrixDecomposition::GetMatrix(S3DMatrix& out) const {
  if (!decomposable) {
    out = matrix;
    return;
  }
  const double k[3] = {scale.x, scale.y, scale.z};
  out = ScaleColumns(Rotation(rotation), k);
}

void S3DMatrixDecomposition::GetNormalizedMatrix(S3DMatrix& out) const { out = Normalized(matrix, scale); }

void S3DMatrixDecomposition::Interpolate(const S3DMatrixDecomposition& a, const S3DMatrixDecomposition& b,
                                         double t) {
  const bool both = a.decomposable && b.decomposable;
  S3DMatrix residualA, residualB;
  if (!both) {
    // Taken before this (which may be a or b) changes.
    S3DMatrix n;
    a.GetNormalizedMatrix(n);
    residualA = Difference(n, Rotation(a.rotation));
    b.GetNormalizedMatrix(n);
    residualB = Difference(n, Rotation(b.rotation));
  }
  const bool flagA = a.decomposable, flagB = b.decomposable;
  S3DQuaternion q;
  // Rotation and scale are both worked out in locals before either member is written, since a or b
  // may be this object.
  q.Slerp(a.rotation, b.rotation, t);
  const S3DVector s = b.scale * t + a.scale * (1.0 - t);
  rotation = q;
  scale = s;
  const double k[3] = {s.x, s.y, s.z};
  if (both) {
    matrix = ScaleColumns(Rotation(q), k);
    decomposable = true;
    return;
  }
  S3DMatrix blended = Rotation(q);
  // At t = 0 this adds all of a's residual to a's rotation, which gives back a's normalised
  // matrix; at t = 0.25 three quarters of it remain.
  blended += residualA * (1.0 - t);
  blended += residualB * t;
  matrix = ScaleColumns(blended, k);
  // Near an end the blend takes that end's flag. With a faithful and b not, t = 0.005 gives true
  // and t = 0.5 gives false, so GetMatrix then returns the blended matrix.
  decomposable = t < 0.01 ? flagA : t > 0.99 ? flagB : false;
}

// The matrix track goes first, so a constant rotation, offset or scale track overwrites the value
// taken from the matrix key.
void CompactTracks(JointPose& entry) {
  // Matrix keys: all sixteen floats compared exactly.
  if (entry.matrix_frames.GetLength() &&
      AllLikeFirst(entry.matrix_frames, [](const S4DFloatMatrix& a, const S4DFloatMatrix& b) {
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j)
            if (!(a.m[i][j] == b.m[i][j])) return false;
        return true;
      })) {
    // A reference into the track, so the track may be freed only after the last read of key.
    const S4DFloatMatrix& key = entry.matrix_frames[0];
    // The key is homogeneous: with a weight of 2, an entry of 4 in the last column becomes an
    // offset of 2.
    const double w = key.m[3][3];
    // A homogeneous weight of 0 would divide the key away; it counts as 1.
    const double k = w == 0.0 ? 1.0 : 1.0 / w;
    S3DMatrix part;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) part.m[i][j] = double(key.m[i][j]) * k;
    S3DMatrixDecomposition split;
    split.SetMatrix(part);
    entry.rotation = split.rotation;
    entry.scale = split.scale;
    entry.offset = {double(key.m[0][3]) * k, double(key.m[1][3]) * k, double(key.m[2][3]) * k};
    entry.matrix_frames.FreeStorage();
  }
  if (entry.rotation_frames.GetLength() &&
      AllLikeFirst(entry.rotation_frames, [](const S3DQuaternion& a, const S3DQuaternion& b) {
        return Distance(a, b) <= kTrackTolerance;
      })) {
    entry.rotation = entry.rotation_frames[0];
    entry.rotation_frames.FreeStorage();
  }
  const auto nearVector = [](const S3DVector& a, const S3DVector& b) { return Distance(a, b) <= kTrackTolerance; };
  if (entry.offset_frames.GetLength() && AllLikeFirst(entry.offset_frames, nearVector)) {
    entry.offset = entry.offset_frames[0];
    entry.offset_frames.FreeStorage();
  }
  if (entry.scale_frames.GetLength() && AllLikeFirst(entry.scale_frames, nearVector)) {
    entry.scale = entry.scale_frames[0];
    entry.scale_frames.FreeStorage();
  }
  if (entry.phys_blend_frames.GetLength() &&
      AllLikeFirst(entry.phys_blend_frames,
                   [](float a, float b) { return std::fabs(double(b) - double(a)) <= kTrackTolerance; })) {
    entry.phys_blend = entry.phys_blend_frames[0];
    entry.phys_blend_frames.FreeStorage();
  }
}

void SetRotationFromHandle(JointPose& entry, const S3DVector& v) {
  S3DMatrix a;
  a.SetVectorRotation(v, entry.bone_handle);
  const double angle = entry.z_rotation * kPi / 180.0;
  S3DMatrix z;
  z.SetAxisRotation(entry.bone_handle, std::sin(angle), std::cos(angle));
  // The right factor acts first: v is brought onto the handle, and the turn about the handle then
  // leaves it there.
  entry.rotation.SetMatrix(z * a);
}

int32_t mglFindString(const MSystem::SPointerArray<MSystem::SString>& list, const char16_t* text) {
  const uint32_t length = text ? MSystem::SString::GetTextLength(text) : 0;
  for (uint32_t i = 0; i < list.GetLength(); ++i) {
    const MSystem::SString* s = list.GetAt(i);
    const uint32_t n = s ? s->GetTextLength() : 0;
    if (n != length) continue;
    bool same = true;
    // A null string or null text has length 0, so this loop never reads through either.
    for (uint32_t k = 0; k < n && same; ++k) same = s->GetString()[k] == text[k];
    if (same) return int32_t(i);
  }
  return -1;
}

uint32_t mglFindOrAppendString(MSystem::SPointerArray<MSystem::SString>& list, const char16_t* text) {
  const int32_t i = mglFindString(list, text);
  if (i >= 0) return uint32_t(i);
  // Null is stored as an empty string, which mglFindString matches with null again, so repeated
  // calls do not append twice.
  return list.Add(new MSystem::SString(text ? text : u""));
}

}  // namespace MirelGL
