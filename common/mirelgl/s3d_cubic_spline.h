// S3DCubicSpline: a piecewise cubic curve through points x0 < x1 < ...,
// one polynomial segment per interval and a constant tail after the last
// point; S3DCubicSpline2D/3D: one such curve per component over the same
// positions. SMatrix2x2, SMatrix4x4: closed-form helpers (the local build
// uses the 4 x 4 one); SSquareMatrix: dense square matrices of any order,
// with Minor, a view without one row and one column.
//
// On its interval a segment is ((a t + b) t + c) t + d with t = x - x0.
// Segments grow by the SArray rule (capacity * 1.5 + 7 rounded down to a
// multiple of 8, at least the count rounded up to 8), new ones zero-filled.
// The 2 x 2 and 4 x 4 inverses of a singular matrix are all zeros; the
// general inverse divides by the zero pivot (infinite or undefined
// elements), as its callers never hand it a singular system.
#pragma once
#include <cstdint>

#include "system/s_array.h"

namespace MirelGL {

// Four doubles, row-major.
struct SMatrix2x2 {
  double m[2][2] = {};

  double Determinant() const { return m[0][0] * m[1][1] - m[0][1] * m[1][0]; }
  // This = the inverse of a; a singular matrix (1 / det not finite)
  // inverts to all zeros, as does one with an element that is no number
  // or infinite.
  void Invert(const SMatrix2x2& a);
  // out = this x in (in and out may be the same).
  void Multiply(const double* in, double* out) const;
};

// Sixteen doubles, row-major.
struct SMatrix4x4 {
  double m[4][4] = {};

  double Determinant() const;
  // This = the inverse of a by cofactors; a singular matrix (1 / det not
  // finite) inverts to all zeros, as does one with an element that is no
  // number or infinite.
  void Invert(const SMatrix4x4& a);
  // out = this x in.
  void Multiply(const double* in, double* out) const;
};

// A dense n x n matrix of doubles, row-major, on the allocator hooks.
// Orders 1 to 3 use closed forms; larger ones the LU decomposition
// (s_lu_decomposition.h).
class SSquareMatrix {
 public:
  class Minor;

  SSquareMatrix() = default;
  // Order n, all zeros (order 0 when SetOrder refuses n).
  explicit SSquareMatrix(uint32_t n) { SetOrder(n); }
  // Order n, all zeros (the old elements are dropped): true. An order
  // whose n * n elements do not fit 32 bits, or whose storage cannot be
  // had, gives order 0 and false (the order may come from data).
  bool SetOrder(uint32_t n);
  uint32_t GetOrder() const { return m_order; }
  double& At(uint32_t row, uint32_t column) { return m_elements[row * m_order + column]; }
  double At(uint32_t row, uint32_t column) const { return m_elements.GetData()[row * m_order + column]; }
  const double* GetData() const { return m_elements.GetData(); }

  // Order 0 gives 1 (the empty product).
  double Determinant() const;
  // This = the inverse of a (a may be this).
  void Invert(const SSquareMatrix& a);
  // out = this x in, n values each (in and out may be the same).
  void Multiply(const double* in, double* out) const;

 private:
  MSystem::SArray<double> m_elements;
  uint32_t m_order = 0;
};

// A square matrix without one row and one column, read through the full
// matrix's elements: the view's row r is the full row rows[r] / n, its
// column c the full column columns[c]. A minor of a minor drops one more.
class SSquareMatrix::Minor {
 public:
  Minor(const SSquareMatrix& matrix, uint32_t row, uint32_t column);
  Minor(const Minor& outer, uint32_t row, uint32_t column);
  uint32_t GetOrder() const { return m_order; }
  double At(uint32_t row, uint32_t column) const {
    return m_elements[m_rowOffsets.GetData()[row] + m_columns.GetData()[column]];
  }
  double Determinant() const;

 private:
  const double* m_elements;
  uint32_t m_fullOrder;
  uint32_t m_order;
  MSystem::SArray<uint32_t> m_rowOffsets;  // row index x full order
  MSystem::SArray<uint32_t> m_columns;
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
  // The unchecked form: index must be below the count.
  Segment& SegmentAt(uint32_t index) { return m_segments.GetData()[index]; }
  const Segment& SegmentAt(uint32_t index) const { return m_segments.GetData()[index]; }
  const Segment* GetLastSegment() const {
    return m_segments.GetLength() ? &m_segments.GetData()[m_segments.GetLength() - 1] : nullptr;
  }
  uint32_t GetCount() const { return m_segments.GetLength(); }
  // Grows by the SArray rule (entries past the old count zero-filled) or
  // shortens (the capacity stays).
  void SetCount(uint32_t n);
  // Makes the capacity exactly n when it is smaller; the count stays.
  void Reserve(uint32_t n) { m_segments.Reserve(n); }
  uint32_t GetCapacity() const { return m_segments.GetCapacity(); }

 private:
  MSystem::SArray<Segment> m_segments;
};

// K curves over the same positions, one per component; points hold K
// values each, point after point.
template <uint32_t K>
class S3DCubicSplineN {
 public:
  // BuildLocal of each component over the positions.
  void Build(const double* points, const double* x, uint32_t n);
  // Each component by its own search.
  void Evaluate(double x, double* out) const {
    for (uint32_t k = 0; k < K; ++k) out[k] = m_curves[k].Evaluate(x);
  }
  void EvaluateSegment(double x, uint32_t index, double* out) const {
    for (uint32_t k = 0; k < K; ++k) out[k] = m_curves[k].EvaluateSegment(x, index);
  }
  S3DCubicSpline& GetCurve(uint32_t k) { return m_curves[k]; }
  const S3DCubicSpline& GetCurve(uint32_t k) const { return m_curves[k]; }

 private:
  S3DCubicSpline m_curves[K];
};

extern template class S3DCubicSplineN<2>;
extern template class S3DCubicSplineN<3>;

class S3DCubicSpline2D : public S3DCubicSplineN<2> {};
class S3DCubicSpline3D : public S3DCubicSplineN<3> {};

}  // namespace MirelGL
