/*
 * Builds cubic curves from end values and ease factors and evaluates them by blending four
 * neighbouring control values. The array functions do an evaluation in one call: they locate the
 * segment, step three values per segment to its start and blend. The key paths split that work, so
 * a caller first passes its path parameter to FindSegment, then hands the returned segment and the
 * rewritten parameter to Evaluate. Start replaces the whole path, while Append extends it from its
 * last value.
 */
#include "common/mirelglx/sprite/mgl_bezier.h"

namespace MirelGL {

uint32_t mglFindBezierSegment(uint32_t count, double t, double* u) {
  // Counts below 4 are treated as one segment, which keeps n - 1 from wrapping and the divisions
  // by n from dividing by zero. Values beyond the last complete segment are ignored: 6 values give
  // (6 - 1) / 3 = 1.
  const uint32_t n = count < 4 ? 1 : (count - 1) / 3;
  // The last segment is the default, so a t past the final boundary lands there. With 7 values n
  // is 2: t = 0.5 stops at k = 0 with u = 1, while t = 0.75 keeps i = 1 and gets u = (0.75 - 0.5)
  // * 2 = 0.5.
  uint32_t i = n - 1;
  for (uint32_t k = 0; k + 1 < n; ++k) {
    if (t <= double(k + 1) / n) {
      i = k;
      break;
    }
  }
  *u = (t - double(i) / n) * n;
  return i;
}

namespace {

uint32_t LocateSegment(uint32_t c, double t, double* u) { return mglFindBezierSegment(c, t, u); }

// The four weights sum to 1. At u = 0 the result is p0 and at u = 1 it is p3, so neighbouring
// segments meet at their shared value.
double Cubic(double p0, double p1, double p2, double p3, double u) {
  const double v = 1.0 - u;
  return v * v * v * p0 + 3.0 * u * v * v * p1 + 3.0 * u * u * v * p2 + u * u * u * p3;
}

}  // namespace

double mglEvaluateBezier(const MSystem::SArray<double>& curve, double t) {
  const uint32_t c = curve.GetLength();
  if (c < 4) return 0.0;
  double u;
  // The highest index read is 3(n - 1) + 3 = 3n, which is at most c - 1 once c is 4 or more.
  const double* p = curve.GetData() + 3 * LocateSegment(c, t, &u);
  return Cubic(p[0], p[1], p[2], p[3], u);
}

S2DVector mglEvaluateBezier2D(const MSystem::SArray<S2DVector>& curve, double t) {
  const uint32_t c = curve.GetLength();
  if (c < 4) return S2DVector();
  double u;
  const S2DVector* p = curve.GetData() + 3 * LocateSegment(c, t, &u);
  return S2DVector{Cubic(p[0].x, p[1].x, p[2].x, p[3].x, u), Cubic(p[0].y, p[1].y, p[2].y, p[3].y, u)};
}

S3DVector mglEvaluateBezier3D(const MSystem::SArray<S3DVector>& curve, double t) {
  const uint32_t c = curve.GetLength();
  if (c < 4) return S3DVector();
  double u;
  const S3DVector* p = curve.GetData() + 3 * LocateSegment(c, t, &u);
  return S3DVector{Cubic(p[0].x, p[1].x, p[2].x, p[3].x, u), Cubic(p[0].y, p[1].y, p[2].y, p[3].y, u),
                   Cubic(p[0].z, p[1].z, p[2].z, p[3].z, u)};
}

void mglMakeBezier(MSystem::SArray<double>* curve, double s, double e, double a0, double a1) {
  // With s = 0, e = 9 and both eases 1, d is 3 and the values are 0, 3, 6, 9, an even spacing that
  // gives constant speed.
  const double d = (e - s) / 3.0;
  curve->SetLength(4);
  double* p = curve->GetData();
  p[0] = s;
  p[1] = s + d * a0;
  p[2] = e - d * a1;
  p[3] = e;
}

void mglMakeBezier2D(MSystem::SArray<S2DVector>* curve, const S2DVector& s, const S2DVector& e, double a0,
                     double a1) {
  const double dx = (e.x - s.x) / 3.0, dy = (e.y - s.y) / 3.0;
  const S2DVector start = s, end = e;  // s or e may lie in the curve
  curve->SetLength(4);
  S2DVector* p = curve->GetData();
  p[0] = start;
  p[1] = {start.x + dx * a0, start.y + dy * a0};
  p[2] = {end.x - dx * a1, end.y - dy * a1};
  p[3] = end;
}

void mglMakeBezier3D(MSystem::SArray<S3DVector>* curve, const S3DVector& s, const S3DVector& e, double a0,
                     double a1) {
  const double dx = (e.x - s.x) / 3.0, dy = (e.y - s.y) / 3.0, dz = (e.z - s.z) / 3.0;
  // Copied before the resize and the writes below, either of which could change s or e if they
  // refer to elements of the curve.
  const S3DVector start = s, end = e;
  curve->SetLength(4);
  S3DVector* p = curve->GetData();
  p[0] = start;
  p[1] = {start.x + dx * a0, start.y + dy * a0, start.z + dz * a0};
  p[2] = {end.x - dx * a1, end.y - dy * a1, end.z - dz * a1};
  p[3] = end;
}

// ---- one channel, single precision ----

namespace {
constexpr float kThirdF = 1.0f / 3.0f;
constexpr double kThird = 1.0 / 3.0;

// n = (elements - 1) / 3 with the division truncating toward zero, so an
// empty path has none.
int32_t SegmentCount(uint32_t elements) { return (static_cast<int32_t>(elements) - 1) / 3; }

// The sum is taken in 64 bits so that a large segment number cannot wrap and pass. With 7
// elements, segment 1 needs 3 + 4 = 7 and is held; segment 2 needs 10 and is not.
bool HoldsSegment(uint32_t elements, int32_t segment) {
  return segment >= 0 && uint64_t(elements) >= 3 * uint64_t(segment) + 4;
}
}  // namespace

void MGLKeyPath::Start(float from, float to, float easeIn, float easeOut) {
  const float d = (to - from) * kThirdF;
  SetLength(4);
  float* p = GetData();
  p[0] = from;
  p[1] = from + d * easeIn;
  p[2] = to - d * easeOut;
  p[3] = to;
}

void MGLKeyPath::Append(float to, float easeIn, float easeOut) {
  const uint32_t n = GetLength();
  // Read before SetLength, and shared as the new segment's start, so three values are added rather
  // than four. Appending 9 with eases of 1 to 0, 1, 2, 3 gives d = 2 and adds 5, 7, 9.
  const float last = n ? GetData()[n - 1] : 0.0f;
  const float d = (to - last) * kThirdF;
  SetLength(n + 3);
  float* p = GetData() + n;
  p[0] = last + d * easeIn;
  p[1] = to - d * easeOut;
  p[2] = to;
}

int32_t MGLKeyPath::FindSegment(float* t) const {
  const int32_t n = SegmentCount(GetLength());
  int32_t i = 0;
  while (i < n - 1 && float(i + 1) / float(n) < *t) ++i;
  // Overwrites the caller's path parameter, so a second call needs the original t again.
  if (n != 0) *t = (*t - float(i) / float(n)) * float(n);
  return i;
}

float MGLKeyPath::Evaluate(int32_t segment, float t) const {
  if (!HoldsSegment(GetLength(), segment)) return 0.0f;
  const float* p = GetData() + 3 * segment;
  const float u = 1.0f - t;
  return p[0] * (u * u * u) + p[1] * (3.0f * t * u * u) + p[2] * (3.0f * t * t * u) + p[3] * (t * t * t);
}

// ---- two channels ----

void MGLKeyPath2D::Start(const S2DFloatVector& from, const S2DFloatVector& to, double easeIn, double easeOut) {
  const S2DFloatVector a = from, b = to;  // either may lie in the path
  const float dx = static_cast<float>((b.x - a.x) * kThird);
  const float dy = static_cast<float>((b.y - a.y) * kThird);
  SetLength(4);
  S2DFloatVector* p = GetData();
  p[0] = a;
  p[1] = {static_cast<float>(a.x + dx * easeIn), static_cast<float>(a.y + dy * easeIn)};
  p[2] = {static_cast<float>(b.x - dx * easeOut), static_cast<float>(b.y - dy * easeOut)};
  p[3] = b;
}

void MGLKeyPath2D::Append(const S2DFloatVector& to, double easeIn, double easeOut) {
  const uint32_t n = GetLength();
  const S2DFloatVector last = n ? GetData()[n - 1] : S2DFloatVector();
  // Copied because to may refer to an element of this path, which SetLength can move.
  const S2DFloatVector b = to;
  const float dx = static_cast<float>((b.x - last.x) * kThird);
  const float dy = static_cast<float>((b.y - last.y) * kThird);
  SetLength(n + 3);
  S2DFloatVector* p = GetData() + n;
  p[0] = {static_cast<float>(last.x + dx * easeIn), static_cast<float>(last.y + dy * easeIn)};
  p[1] = {static_cast<float>(b.x - dx * easeOut), static_cast<float>(b.y - dy * easeOut)};
  p[2] = b;
}

int32_t MGLKeyPath2D::FindSegment(double* t) const {
  const int32_t n = SegmentCount(GetLength());
  int32_t i = 0;
  while (i < n - 1 && double(i + 1) / n < *t) ++i;
  if (n != 0) *t = (*t - double(i) / n) * n;
  return i;
}

S2DFloatVector MGLKeyPath2D::Evaluate(int32_t segment, double t) const {
  if (!HoldsSegment(GetLength(), segment)) return S2DFloatVector();
  const S2DFloatVector* p = GetData() + 3 * segment;
  const double u = 1.0 - t;
  const double w0 = u * u * u, w1 = 3.0 * t * u * u, w2 = 3.0 * t * t * u, w3 = t * t * t;
  // Summing in double and rounding once could change the last bits of the result.
  auto channel = [&](float a, float b, float c, float d) {
    return static_cast<float>(a * w0) + static_cast<float>(b * w1) + static_cast<float>(c * w2) +
           static_cast<float>(d * w3);
  };
  return S2DFloatVector(channel(p[0].x, p[1].x, p[2].x, p[3].x), channel(p[0].y, p[1].y, p[2].y, p[3].y));
}

}  // namespace MirelGL
