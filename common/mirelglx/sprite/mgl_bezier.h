// Piecewise cubic Bezier curves.
//
// A curve of n segments holds 3n + 1 control values: the start value, then
// for each segment its two inner control values and its end value, so
// segment k uses the values 3k .. 3k + 3 and shares its end with the start
// of segment k + 1. All segments cover equal parts of the whole parameter
// range 0 .. 1; a parameter on a boundary belongs to the earlier segment.
//
// Double-precision curves (sprite actions, camera actions, 3D sequencers)
// are plain growable arrays. Key paths (form-item animations) hold single
// precision values, one channel or two, and are built from key values with
// ease factors: an ease of 1 at both ends moves at constant speed, an ease
// of 0 starts or stops with zero speed.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"

namespace MirelGL {

// The segment that t falls in on a curve of count control values (count >=
// 4; n = (count - 1) / 3 segments) and, in *u, the parameter within it:
// the first k below n - 1 with (k + 1) / n >= t, else n - 1, and
// u = (t - k / n) n. Every curve evaluation here uses this rule.
uint32_t mglFindBezierSegment(uint32_t count, double t, double* u);
inline uint32_t mglFindBezierSegment(const MSystem::SArray<double>& curve, double t, double* u) {
  return mglFindBezierSegment(curve.GetLength(), t, u);
}

// The value at t over the whole curve; 0 (or the zero point) for fewer than
// four control values. t outside 0 .. 1 extrapolates the first or last
// segment.
double mglEvaluateBezier(const MSystem::SArray<double>& curve, double t);
S2DVector mglEvaluateBezier2D(const MSystem::SArray<S2DVector>& curve, double t);
S3DVector mglEvaluateBezier3D(const MSystem::SArray<S3DVector>& curve, double t);

// One segment from s to e: s, s + (e - s) / 3 * a0, e - (e - s) / 3 * a1, e.
void mglMakeBezier(MSystem::SArray<double>* curve, double s, double e, double a0, double a1);
void mglMakeBezier2D(MSystem::SArray<S2DVector>* curve, const S2DVector& s, const S2DVector& e, double a0,
                     double a1);
void mglMakeBezier3D(MSystem::SArray<S3DVector>* curve, const S3DVector& s, const S3DVector& e, double a0,
                     double a1);

// A one-channel key path, computed in single precision throughout.
class MGLKeyPath : public MSystem::SArray<float> {
 public:
  // Exactly one segment from `from` to `to`.
  void Start(float from, float to, float easeIn, float easeOut);
  // One more segment from the last value to `to`; the path must not be
  // empty (an empty path starts at 0).
  void Append(float to, float easeIn, float easeOut);
  // Maps t over the whole path to a segment and rewrites t as the
  // parameter within it; a path without a complete segment gives 0 and
  // leaves t alone.
  int32_t FindSegment(float* t) const;
  // The value of a segment at t in 0 .. 1; 0 for a segment the path does
  // not hold.
  float Evaluate(int32_t segment, float t) const;
};

// A two-channel key path: values are single precision, ease factors and t
// double; each term is computed in double and rounded before the sum.
class MGLKeyPath2D : public MSystem::SArray<S2DFloatVector> {
 public:
  void Start(const S2DFloatVector& from, const S2DFloatVector& to, double easeIn, double easeOut);
  void Append(const S2DFloatVector& to, double easeIn, double easeOut);
  int32_t FindSegment(double* t) const;
  S2DFloatVector Evaluate(int32_t segment, double t) const;
};

}  // namespace MirelGL
