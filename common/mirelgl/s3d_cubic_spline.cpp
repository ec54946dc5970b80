// The natural spline's tridiagonal system is solved by elimination (cost
// linear in the points); the six-point windows go through the 4 x 4
// closed-form inverse, whose singular case gives straight segments. The
// general square matrices use closed forms up to order 3 and LU with
// partial pivoting above (an expansion by minors costs n!).
#include "common/mirelgl/s3d_cubic_spline.h"

#include <cmath>

#include "common/mirelgl/s_dense_matrix.h"
#include "common/mirelgl/s_lu_decomposition.h"

namespace MirelGL {

namespace {

double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// The 3 x 3 minor of a without row r and column c.
double Minor(const SMatrix4x4& a, int r, int c) {
  double v[9];
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != r && j != c) v[k++] = a.m[i][j];
  return Det3(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

// Segments of the points from second derivatives M: n - 1 cubic segments
// written through store(index, segment).
template <typename Store>
void StoreSegments(const double* y, const double* x, const double* m, uint32_t n, Store store) {
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const double h = x[i + 1] - x[i];
    S3DCubicSpline::Segment s{0.0, 0.0, 0.0, y[i], x[i]};
    if (h != 0.0) {
      s.a = (m[i + 1] - m[i]) / (6.0 * h);
      s.b = m[i] / 2.0;
      s.c = (y[i + 1] - y[i]) / h - (2.0 * m[i] + m[i + 1]) * h / 6.0;
    }
    store(i, s);
  }
}

}  // namespace

double SMatrix4x4::Determinant() const {
  double det = 0.0;
  for (int c = 0; c < 4; ++c) det += (c % 2 ? -1.0 : 1.0) * m[0][c] * Minor(*this, 0, c);
  return det;
}

void SMatrix4x4::Invert(const SMatrix4x4& a) {
  const double f = 1.0 / a.Determinant();
  SMatrix4x4 r;
  // Singular, or an element that is no number or infinite (1 / det is
  // then undefined or exactly 0): zeros, as NaN or infinity times a zero
  // factor would still be NaN.
  if (!std::isfinite(f) || f == 0.0) {
    *this = r;
    return;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = ((i + j) % 2 ? -1.0 : 1.0) * Minor(a, j, i) * f;
  *this = r;
}

void SMatrix4x4::Multiply(const double* in, double* out) const {
  double r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3] * in[3];
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

void SMatrix2x2::Invert(const SMatrix2x2& a) {
  const double f = 1.0 / a.Determinant();
  if (!std::isfinite(f) || f == 0.0) {  // as the 4 x 4 form
    *this = SMatrix2x2{};
    return;
  }
  const SMatrix2x2 r{{{a.m[1][1] * f, -a.m[0][1] * f}, {-a.m[1][0] * f, a.m[0][0] * f}}};
  *this = r;
}

void SMatrix2x2::Multiply(const double* in, double* out) const {
  const double r0 = m[0][0] * in[0] + m[0][1] * in[1];
  const double r1 = m[1][0] * in[0] + m[1][1] * in[1];
  out[0] = r0;
  out[1] = r1;
}

// ---------------------------------------------------------------------------
// Square matrices of any order

namespace {

// The determinant of an order-n matrix read through at(row, column):
// closed forms up to 3, else LU of a copy.
template <typename At>
double DeterminantOf(uint32_t n, At at) {
  switch (n) {
    case 0:
      return 1.0;
    case 1:
      return at(0, 0);
    case 2:
      return at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
    case 3:
      return Det3(at(0, 0), at(0, 1), at(0, 2), at(1, 0), at(1, 1), at(1, 2), at(2, 0), at(2, 1), at(2, 2));
    default:
      break;
  }
  MSystem::SArray<double> lu;
  lu.SetLength(n * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) lu[i * n + j] = at(i, j);
  return mglDeterminantLU(lu.GetData(), n);
}

}  // namespace

bool SSquareMatrix::SetOrder(uint32_t n) {
  m_elements.SetLength(0);
  m_order = 0;
  // Past 65535 the element count wrapped: an order of 65536 kept no
  // elements at all and every access ran past the storage.
  const uint64_t count = uint64_t{n} * n;
  if (count > UINT32_MAX || !m_elements.TryReserve(static_cast<uint32_t>(count))) return false;
  m_elements.SetLength(static_cast<uint32_t>(count));
  m_order = n;
  return true;
}

double SSquareMatrix::Determinant() const {
  const double* e = m_elements.GetData();
  const uint32_t n = m_order;
  return DeterminantOf(n, [e, n](uint32_t i, uint32_t j) { return e[i * n + j]; });
}

void SSquareMatrix::Invert(const SSquareMatrix& a) {
  const uint32_t n = a.m_order;
  SSquareMatrix r(n);
  if (n == 1) {
    r.At(0, 0) = 1.0 / a.At(0, 0);
  } else if (n == 2 || n == 3) {
    // Element (i, j) is the signed minor without row j and column i over
    // det; no test for det = 0.
    const double det = a.Determinant();
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j)
        r.At(i, j) = ((i + j) % 2 ? -1.0 : 1.0) * Minor(a, j, i).Determinant() / det;
  } else if (n > 3) {
    MSystem::SArray<double> lu, column;
    MSystem::SArray<uint32_t> pivots;
    lu.SetLength(n * n);
    column.SetLength(n);
    pivots.SetLength(n);
    for (uint32_t i = 0; i < n * n; ++i) lu[i] = a.m_elements.GetData()[i];
    LUDecompose(lu.GetData(), n, pivots.GetData());
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) column[i] = i == j ? 1.0 : 0.0;
      LUSolve(lu.GetData(), n, pivots.GetData(), column.GetData());
      for (uint32_t i = 0; i < n; ++i) r.At(i, j) = column[i];
    }
  }
  m_elements = r.m_elements;
  m_order = n;
}

void SSquareMatrix::Multiply(const double* in, double* out) const {
  const uint32_t n = m_order;
  MSystem::SArray<double> r;
  r.SetLength(n);
  const double* e = m_elements.GetData();
  for (uint32_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (uint32_t j = 0; j < n; ++j) s += e[i * n + j] * in[j];
    r[i] = s;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = r[i];
}

SSquareMatrix::Minor::Minor(const SSquareMatrix& matrix, uint32_t row, uint32_t column)
    : m_elements(matrix.GetData()),
      m_fullOrder(matrix.GetOrder()),
      m_order(matrix.GetOrder() ? matrix.GetOrder() - 1 : 0) {
  m_rowOffsets.Reserve(m_order);
  m_columns.Reserve(m_order);
  for (uint32_t i = 0; i < m_fullOrder; ++i) {
    if (i != row) m_rowOffsets.Add(i * m_fullOrder);
    if (i != column) m_columns.Add(i);
  }
}

SSquareMatrix::Minor::Minor(const Minor& outer, uint32_t row, uint32_t column)
    : m_elements(outer.m_elements), m_fullOrder(outer.m_fullOrder), m_order(outer.m_order ? outer.m_order - 1 : 0) {
  m_rowOffsets.Reserve(m_order);
  m_columns.Reserve(m_order);
  for (uint32_t i = 0; i < outer.m_order; ++i) {
    if (i != row) m_rowOffsets.Add(outer.m_rowOffsets.GetData()[i]);
    if (i != column) m_columns.Add(outer.m_columns.GetData()[i]);
  }
}

double SSquareMatrix::Minor::Determinant() const {
  return DeterminantOf(m_order, [this](uint32_t i, uint32_t j) { return At(i, j); });
}

// ---------------------------------------------------------------------------
// Curves

void S3DCubicSpline::SetCount(uint32_t n) {
  const uint32_t old = m_segments.GetLength();
  m_segments.SetLength(n);
  for (uint32_t i = old; i < n; ++i) m_segments[i] = Segment{0.0, 0.0, 0.0, 0.0, 0.0};
}

uint32_t S3DCubicSpline::AddSegment(double a, double b, double c, double d, double x0) {
  const uint32_t i = m_segments.GetLength();
  SetSegment(i, a, b, c, d, x0);
  return i;
}

void S3DCubicSpline::SetSegment(uint32_t index, double a, double b, double c, double d, double x0) {
  // No count follows the last index: that write is refused.
  if (index == UINT32_MAX) return;
  if (index >= m_segments.GetLength()) SetCount(index + 1);
  m_segments[index] = Segment{a, b, c, d, x0};
}

void S3DCubicSpline::BuildNatural(const double* y, const double* x, uint32_t n) {
  SetCount(0);
  if (n == 0 || !y || !x) return;
  if (n <= 2) {
    const double s = n == 2 && x[1] != x[0] ? (y[1] - y[0]) / (x[1] - x[0]) : 0.0;
    AddSegment(0.0, 0.0, s, y[0], x[0]);
    return;
  }
  // Tridiagonal rows i = 1 .. n - 2: l M(i-1) + d M(i) + u M(i+1) = r,
  // forward elimination then back substitution.
  MSystem::SArray<double> m, diag, rhs;
  m.SetLength(n);
  diag.SetLength(n);
  rhs.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) m[i] = diag[i] = rhs[i] = 0.0;
  for (uint32_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    diag[i] = 2.0 * (x[i + 1] - x[i - 1]);
    const double s1 = h1 != 0.0 ? (y[i + 1] - y[i]) / h1 : 0.0;
    const double s0 = h0 != 0.0 ? (y[i] - y[i - 1]) / h0 : 0.0;
    rhs[i] = 6.0 * (s1 - s0);
    if (i > 1 && diag[i - 1] != 0.0) {
      const double f = h0 / diag[i - 1];  // lower of row i over the pivot above
      const double upperAbove = x[i] - x[i - 1];
      diag[i] -= f * upperAbove;
      rhs[i] -= f * rhs[i - 1];
    }
  }
  for (uint32_t i = n - 2; i >= 1; --i) {
    const double upper = x[i + 1] - x[i];
    m[i] = diag[i] != 0.0 ? (rhs[i] - upper * m[i + 1]) / diag[i] : 0.0;
  }
  SetCount(n);
  StoreSegments(y, x, m.GetData(), n, [this](uint32_t i, const Segment& s) { m_segments[i] = s; });
  m_segments[n - 1] = Segment{0.0, 0.0, 0.0, y[n - 1], x[n - 1]};
}

void S3DCubicSpline::BuildLocal(const double* y, const double* x, uint32_t n) {
  if (n <= 5) {
    BuildNatural(y, x, n);
    return;
  }
  SetCount(0);
  if (!y || !x) return;
  SetCount(n);
  for (uint32_t i = 0; i + 6 <= n; ++i) {
    const double* wx = x + i;
    const double* wy = y + i;
    SMatrix4x4 a, inverse;
    double rhs[4], inner[4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t p = uint32_t(k) + 1;
      const double h0 = wx[p] - wx[p - 1], h1 = wx[p + 1] - wx[p];
      if (k > 0) a.m[k][k - 1] = h0;
      a.m[k][k] = 2.0 * (wx[p + 1] - wx[p - 1]);
      if (k < 3) a.m[k][k + 1] = h1;
      rhs[k] = 6.0 * ((wy[p + 1] - wy[p]) / h1 - (wy[p] - wy[p - 1]) / h0);
    }
    inverse.Invert(a);
    inverse.Multiply(rhs, inner);
    double m[6] = {0.0, inner[0], inner[1], inner[2], inner[3], 0.0};
    for (double& v : m)
      if (!std::isfinite(v)) v = 0.0;
    StoreSegments(wy, wx, m, 6, [this, i](uint32_t k, const Segment& s) {
      if (i == 0 || k >= 2) m_segments[i + k] = s;
    });
    m_segments[i + 5] = Segment{0.0, 0.0, 0.0, wy[5], wx[5]};
  }
}

double S3DCubicSpline::EvaluateSegment(double x, uint32_t index) const {
  const uint32_t count = m_segments.GetLength();
  if (count == 0) return 0.0;
  if (index >= count) return m_segments.GetData()[count - 1].d;
  const Segment& s = m_segments.GetData()[index];
  const double t = x - s.x0;
  return ((s.a * t + s.b) * t + s.c) * t + s.d;
}

double S3DCubicSpline::Evaluate(double x) const {
  const uint32_t count = m_segments.GetLength();
  if (count == 0) return 0.0;
  uint32_t lo = 0, hi = count;
  while (lo + 1 < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (x < m_segments.GetData()[mid].x0)
      hi = mid;
    else
      lo = mid;
  }
  return EvaluateSegment(x, lo);
}

template <uint32_t K>
void S3DCubicSplineN<K>::Build(const double* points, const double* x, uint32_t n) {
  MSystem::SArray<double> values;
  values.SetLength(n);
  for (uint32_t k = 0; k < K; ++k) {
    for (uint32_t i = 0; i < n; ++i) values[i] = points ? points[size_t{i} * K + k] : 0.0;
    m_curves[k].BuildLocal(points ? values.GetData() : nullptr, x, n);
  }
}

template class S3DCubicSplineN<2>;
template class S3DCubicSplineN<3>;

}  // namespace MirelGL
