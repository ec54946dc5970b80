/*
 * Stores a square matrix in one block of the global ZSL heap and computes its determinant. Small
 * orders use closed forms; larger ones are copied to the stack or to a temporary block, because
 * the LU routine overwrites its input. MinorView does not copy values: it builds index tables into
 * the matrix's own block, so the matrix must outlive the view.
 */
#include "common/mirelgl/s_dense_matrix.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/mirelgl/s_lu_decomposition.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

namespace {

// Orders up to this decompose in a copy on the stack.
constexpr uint32_t kStackOrder = 16;

// The limit is checked on the 64-bit size, before the cast to size_t could cut it.
void* AllocateBlock(uint64_t bytes) {
  if (bytes == 0 || bytes > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  return zslHeapAllocate(zslGetGlobalHeap(), static_cast<size_t>(bytes), 0);
}

void FreeBlock(void* block) {
  if (block) zslHeapFree(zslGetGlobalHeap(), block, 0);
}

}  // namespace

double mglDeterminantLU(double* a, uint32_t n) {
  if (n == 0) return 1.0;
  // The graphics layers' one LU routine; without pivots it stops at the
  // first all-zero column (sign 0: singular).
  const int sign = LUDecompose(a, n, nullptr);
  return sign ? LUDeterminant(a, n, sign) : 0.0;
}

SDenseMatrix::SDenseMatrix(uint32_t order) {
  if (order == 0) return;
  // Counted in 64 bits: order 65536 would give 2^32, which wraps to 0 in 32 bits. The capacity is
  // rounded up, so order 5 has 25 values and capacity 32.
  const uint64_t count = uint64_t{order} * order;
  const uint64_t capacity = (count + 7) & ~uint64_t{7};
  if (capacity > std::numeric_limits<uint32_t>::max()) return;
  m_pValues = static_cast<double*>(AllocateBlock(capacity * sizeof(double)));
  if (!m_pValues) return;
  std::memset(m_pValues, 0, static_cast<size_t>(count) * sizeof(double));
  // The fields are set only once the block exists, so each early return leaves an empty matrix of
  // order 0.
  m_nOrder = order;
  m_nCount = static_cast<uint32_t>(count);
  m_nCapacity = static_cast<uint32_t>(capacity);
}

SDenseMatrix::~SDenseMatrix() { FreeBlock(m_pValues); }

void SDenseMatrix::Set(uint32_t row, uint32_t column, double value) {
  if (row < m_nOrder && column < m_nOrder) m_pValues[size_t{row} * m_nOrder + column] = value;
}

double SDenseMatrix::Get(uint32_t row, uint32_t column) const {
  return (row < m_nOrder && column < m_nOrder) ? m_pValues[size_t{row} * m_nOrder + column] : 0.0;
}

double SDenseMatrix::Determinant() const {
  const uint32_t n = m_nOrder;
  const double* m = m_pValues;
  if (n == 0) return 1.0;
  if (n == 1) return m[0];
  if (n == 2) return m[0] * m[3] - m[1] * m[2];
  if (n == 3)
    return m[0] * (m[4] * m[8] - m[7] * m[5]) + m[1] * (m[5] * m[6] - m[3] * m[8]) +
           m[2] * (m[7] * m[3] - m[4] * m[6]);
  // The scan stops at the first value that is not 0; a NaN counts as such, so it goes on to the
  // decomposition.
  bool rowZero = true;
  for (uint32_t j = 0; j < n && rowZero; ++j) rowZero = m[j] == 0.0;
  if (rowZero) return 0.0;
  double local[kStackOrder * kStackOrder];
  double* work = n <= kStackOrder ? local : static_cast<double*>(AllocateBlock(uint64_t{m_nCount} * sizeof(double)));
  if (!work) return std::numeric_limits<double>::quiet_NaN();
  std::memcpy(work, m, size_t{m_nCount} * sizeof(double));
  const double det = mglDeterminantLU(work, n);
  if (work != local) FreeBlock(work);
  return det;
}

void SDenseMatrix::MinorView::Clear() {
  values = nullptr;
  nStride = 0;
  nOrder = 0;
}

void SDenseMatrix::MinorView::Free() {
  // pColumns points into this same block, so a single call frees both arrays.
  FreeBlock(pRowOffsets);
  pRowOffsets = nullptr;
  pColumns = nullptr;
  m_nBlockOrder = 0;
  Clear();
}

// Example: a 3 x 3 matrix without row 1 and column 0 gets row offsets {0, 6} and columns {1, 2},
// so Get(1, 0) reads values[7], which is row 2, column 1.
bool SDenseMatrix::MinorView::Fill(const SDenseMatrix& m, uint32_t row, uint32_t column) {
  const uint32_t n = m.GetOrder();
  if (n < 2 || row >= n || column >= n) {
    Clear();
    return false;
  }
  const uint32_t order = n - 1;
  // The block only grows here; a smaller order reuses it and leaves pColumns where it was.
  if (order > m_nBlockOrder) {
    FreeBlock(pRowOffsets);
    pRowOffsets = static_cast<uint32_t*>(AllocateBlock(uint64_t{order} * 2 * sizeof(uint32_t)));
    pColumns = pRowOffsets ? pRowOffsets + order : nullptr;
    m_nBlockOrder = pRowOffsets ? order : 0;
    if (!pRowOffsets) {
      Clear();
      return false;
    }
  }
  for (uint32_t r = 0, i = 0; i < n; ++i) {
    if (i != row) pRowOffsets[r++] = i * n;
  }
  for (uint32_t c = 0, j = 0; j < n; ++j) {
    if (j != column) pColumns[c++] = j;
  }
  values = m.GetValues();
  nStride = n;
  nOrder = order;
  return true;
}

}  // namespace MirelGL
