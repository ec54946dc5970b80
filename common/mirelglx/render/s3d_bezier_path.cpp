/*
 * Splits, evaluates, builds and extends cubic paths held as flat arrays in which neighbouring
 * segments share their end point. Splitting finds the segment of the path parameter and divides it
 * by repeated interpolation, while building and appending derive new handles from the points
 * around them. No state is kept between calls: the results go into the caller's arrays, which are
 * resized here. The insert functions are plain array inserts and leave the 3n + 1 layout to the
 * caller.
 */
#include "common/mirelglx/render/s3d_bezier_path.h"

#include "common/mirelglx/sprite/mgl_bezier.h"

namespace MirelGL {

namespace {

S3DVector Mix(const S3DVector& a, const S3DVector& b, double w, double u) { return a * w + b * u; }

}  // namespace

void SplitBezierPath(const S3DBezierPath& src, double t, S3DBezierPath& left, S3DBezierPath& right) {
  const uint32_t length = src.GetLength();
  if (length < 4) return;
  double u;
  const uint32_t i = mglFindBezierSegment(length, t, &u);
  const S3DVector* p = src.GetData();
  const S3DVector* s = p + 3 * i;
  const double w = 1.0 - u;
  // De Casteljau's steps: f is the point on the curve. Along one axis, 0, 3, 6, 9 at u = 0.5 gives
  // a = 1.5, b = 4.5, c = 7.5, d = 3, e = 6 and f = 4.5.
  const S3DVector a = Mix(s[0], s[1], w, u), b = Mix(s[1], s[2], w, u), c = Mix(s[2], s[3], w, u);
  const S3DVector d = Mix(a, b, w, u), e = Mix(b, c, w, u), f = Mix(d, e, w, u);

  left.SetLength(3 * i + 4);
  for (uint32_t k = 0; k <= 3 * i; ++k) left.GetData()[k] = p[k];
  left.GetData()[3 * i + 1] = a;
  left.GetData()[3 * i + 2] = d;
  left.GetData()[3 * i + 3] = f;

  // Both halves hold f, so a path of 7 points split in segment 0 gives 4 points left and 7 right.
  right.SetLength(length - 3 * i);
  S3DVector* r = right.GetData();
  r[0] = f;
  r[1] = e;
  r[2] = c;
  for (uint32_t k = 3 * i + 3; k < length; ++k) r[k - 3 * i] = p[k];
}

S3DVector EvaluateBezierSegment(const S3DBezierPath& src, double t) {
  if (src.GetLength() <= 3) return S3DVector();
  const S3DVector* p = src.GetData();
  const double w = 1.0 - t;
  return p[0] * (w * w * w) + p[1] * (3.0 * t * w * w) + p[2] * (3.0 * t * t * w) + p[3] * (t * t * t);
}

void BuildBezierPath(S3DBezierPath& dst, const S3DVector& p0, const S3DVector& p1, const S3DVector& p2,
                     double startWeight, double inFactor, double outFactor, double endWeight) {
  const S3DVector a = p0, b = p1, e = p2;  // the points may lie in dst
  const S3DVector c = e - a;
  dst.SetLength(7);
  S3DVector* q = dst.GetData();
  q[0] = a;
  q[3] = b;
  q[6] = e;
  q[2] = b - c * (inFactor * 0.25);
  q[4] = b + c * (outFactor * 0.25);
  // A weight of 0 puts the handle on the end point; a weight of 1 goes two thirds of the way to
  // the inner target, as when a quadratic handle is raised to cubic.
  q[1] = a + (b - c * (inFactor * 0.5) - a) * (startWeight * 2.0 / 3.0);
  q[5] = e + (b + c * (outFactor * 0.5) - e) * (endWeight * 2.0 / 3.0);
}

void AppendBezierPoint(S3DBezierPath& dst, const S3DVector& p, double tangentFactor, double endWeight) {
  const uint32_t length = dst.GetLength();
  if (length < 2) return;
  // Copied before SetLength, since p may lie in dst and growing can move the array.
  const S3DVector end = p;
  const S3DVector last = dst.GetData()[length - 1];
  const S3DVector d = last - dst.GetData()[length - 2];
  dst.SetLength(length + 3);
  S3DVector* q = dst.GetData() + length;
  // A factor of 1 mirrors the last handle, so the path runs through the join without a change of
  // speed.
  q[0] = last + d * tangentFactor;
  q[1] = end + (last + d * 1.5 - end) * (endWeight * 2.0 / 3.0);
  q[2] = end;
}

void InsertBezierPoint(S3DBezierPath& dst, uint32_t index, const S3DVector& p) { dst.Insert(index, p); }

void InsertZeroValues(MSystem::SArray<double>& dst, uint32_t index, uint32_t count) {
  dst.InsertSpace(index, count);
}

}  // namespace MirelGL
