/*
 * Applies, fits, inverts and multiplies 2D affine transforms, and builds the transform a paint
 * record draws with. Fitting and inversion work in double and round to float on storing. A paint
 * record gets its matrix from MakeTransformation, which keeps a pointer to the caller's storage;
 * GetTransformation later copies that matrix and adds the paint position.
 */
#include "mgl_affine.h"

#include <cmath>

namespace MirelGL {

S2DFloatVector MGLAffine::Transform(const S2DFloatVector& p) const {
  return S2DFloatVector{a11 * p.x + a12 * p.y + a13, a21 * p.x + a22 * p.y + a23};
}

MGLDoublePoint MGLAffine::Transform(const MGLDoublePoint& p) const {
  return MGLDoublePoint{a11 * p.x + a12 * p.y + a13, a21 * p.x + a22 * p.y + a23};
}

void MGLAffine::TransformPoints(S2DFloatVector* out, const S2DFloatVector* in, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) out[i] = Transform(in[i]);  // reads in[i] before writing out[i]
}

void MGLAffine::MappingOf(const S2DFloatVector dst[3], const S2DFloatVector src[3]) {
  const double ux = double(src[1].x) - src[0].x, uy = double(src[1].y) - src[0].y;
  const double vx = double(src[2].x) - src[0].x, vy = double(src[2].y) - src[0].y;
  // Cross product of the two source edges, zero when the three points are collinear.
  const double d = ux * vy - vx * uy;
  // A near-zero determinant is multiplied in rather than divided by, so the results shrink towards
  // zero instead of becoming infinite.
  const double f = std::fabs(d) > kSingular ? 1.0 / d : d;
  const double e1x = double(dst[1].x) - dst[0].x, e1y = double(dst[1].y) - dst[0].y;
  const double e2x = double(dst[2].x) - dst[0].x, e2y = double(dst[2].y) - dst[0].y;
  a11 = float((e1x * vy - e2x * uy) * f);
  a21 = float((e1y * vy - e2y * uy) * f);
  a12 = float(-(e1x * vx - e2x * ux) * f);
  a22 = float(-(e1y * vx - e2y * ux) * f);
  // Uses the already rounded a11 to a22, so src[0] lands on dst[0] as closely as float allows.
  a13 = float(dst[0].x - (double(a11) * src[0].x + double(a12) * src[0].y));
  a23 = float(dst[0].y - (double(a21) * src[0].x + double(a22) * src[0].y));
}

// Everything is computed before the assignment, so m may be this object. Scale 2 with a13 = 10
// gives d = 4, i11 = 0.5 and t13 = -5. A singular m is not reported.
void MGLAffine::InverseOf(const MGLAffine& m) {
  const double d = double(m.a11) * m.a22 - double(m.a12) * m.a21;
  const double f = std::fabs(d) > kSingular ? 1.0 / d : d;
  const double i11 = m.a22 * f, i21 = -m.a21 * f, i12 = -m.a12 * f, i22 = m.a11 * f;
  const double t13 = -(i11 * m.a13 + i12 * m.a23), t23 = -(i21 * m.a13 + i22 * m.a23);
  *this = MGLAffine(float(i11), float(i21), float(i12), float(i22), float(t13), float(t23));
}

// Leaves a13 and a23 as they were.
void MGLAffine::SetRotation(double r) {
  a11 = float(std::cos(r));
  a21 = float(std::sin(r));
  a12 = float(-std::sin(r));
  a22 = float(std::cos(r));
}

// Translation is ignored: a pure move gives false, a scale of 2 gives true.
bool MGLAffine::IsRotation(double tol) const {
  return std::fabs(a11 - 1.0) > tol || std::fabs(a22 - 1.0) > tol || std::fabs(double(a12)) > tol ||
         std::fabs(double(a21)) > tol;
}

void MGLAffine::Product(const MGLAffine& p, const MGLAffine& q) {
  // Computed into locals first so this may alias p or q.
  MGLAffine r(p.a11 * q.a11 + p.a12 * q.a21, p.a21 * q.a11 + p.a22 * q.a21, p.a11 * q.a12 + p.a12 * q.a22,
              p.a21 * q.a12 + p.a22 * q.a22, p.a11 * q.a13 + p.a12 * q.a23 + p.a13,
              p.a21 * q.a13 + p.a22 * q.a23 + p.a23);
  *this = r;
}

void MGLPaintParam::GetTransformation(MGLAffine& out) const {
  out = pAffine ? *pAffine : MGLAffine();
  if (nFlags & paintFixedPosition) {
    // For example, 98304 moves by 1.5.
    out.a13 += float(ptPaint.x / 65536.0);
    out.a23 += float(ptPaint.y / 65536.0);
  } else {
    out.a13 += float(ptPaint.x);
    out.a23 += float(ptPaint.y);
  }
}

// The storage must outlive the record's use of pAffine. The y axis points at angle p + q, so q =
// 90 keeps the axes perpendicular.
void MGLPaintParam::MakeTransformation(MGLAffine& s, double dx, double dy, double sx, double sy, double kx,
                                       double ky, double p, double q) {
  const double rp = p * kMGLDegreeToRadian, rpq = (p + q) * kMGLDegreeToRadian;
  s.a11 = float(kx * std::cos(rp));
  s.a21 = float(kx * std::sin(rp));
  s.a12 = float(ky * std::cos(rpq));
  s.a22 = float(ky * std::sin(rpq));
  // Makes source point (sx, sy) land on (dx, dy): with a11 = 2, a12 = 0, sx = 10 and dx = 100, a13
  // is 80.
  s.a13 = float(dx - (sx * s.a11 + sy * s.a12));
  s.a23 = float(dy - (sx * s.a21 + sy * s.a22));
  pAffine = &s;
}

uint32_t mglScaleColor(uint32_t c, double f) {
  const double k = std::trunc(f * 256.0);
  // Clamped because a factor above 256 would carry one channel into the next; 256 leaves the
  // colour unchanged.
  const uint32_t ki = k <= 0.0 ? 0u : k >= 256.0 ? 256u : uint32_t(k);
  return mglScaleColor(c, ki);
}

}  // namespace MirelGL
