// S3DCubicSpline: a piecewise cubic curve through points x0 < x1 < ...,
// one polynomial segment per interval and a constant tail after the last
// point; SMatrix4x4: the closed-form 4 x 4 helpers its local build uses.
//
// On its interval a segment is ((a t + b) t + c) t + d with t = x - x0.
#pragma once
#include <cstdint>

#include "system/s_array.h"

namespace MirelGL {

// Sixteen doubles, row-major.
struct SMatrix4x4 {
  double m[4][4] = {};

  double Determinant() const;
  // This = the inverse of a by cofactors; a singular matrix (1 / det not
  // finite) inverts to all zeros.
  void Invert(const SMatrix4x4& a);
  // out = this x in.
  void Multiply(const double* in, double* out) const;
};

class S3DCubicSpline {
 public:
  struct Segment {
    double a, b, c, d, x0;
  };

  // The natural spline through the n points (second derivatives 0 at
  // both ends): n - 1 cubic segments and the constant tail; n <= 2 gives
  // one straight segment and no tail; n = 0 an empty curve.
  void BuildNatural(const double* y, const double* x, uint32_t n);
  // Up to five points the natural spline; more from natural splines over
  // six-point windows, each segment from the window starting two points
  // before it (the first two and the last two from the first and last).
  void BuildLocal(const double* y, const double* x, uint32_t n);

  // Binary search by x0; before the first point the first segment
  // extrapolates, after the last the tail holds. Empty: 0.
  double Evaluate(double x) const;
  // Segment index at x; an index past the count gives the last segment's
  // d. Empty: 0.
  double EvaluateSegment(double x, uint32_t index) const;

  uint32_t AddSegment(double a, double b, double c, double d, double x0);
  // Grows the curve to index + 1 segments when needed; the index
  // UINT32_MAX changes nothing.
  void SetSegment(uint32_t index, double a, double b, double c, double d, double x0);
  const Segment* GetSegment(uint32_t index) const {
    return index < m_segments.GetLength() ? &m_segments.GetData()[index] : nullptr;
  }
  const Segment* GetLastSegment() const {
    return m_segments.GetLength() ? &m_segments.GetData()[m_segments.GetLength() - 1] : nullptr;
  }
  uint32_t GetCount() const { return m_segments.GetLength(); }
  // Grows (entries past the old count zero-filled) or shortens.
  void SetCount(uint32_t n);

 private:
  MSystem::SArray<Segment> m_segments;
};

}  // namespace MirelGL
