// SDenseMatrix: a dense square matrix of doubles and its determinant.
//
// Layout: order n, values n x n doubles row by row on the default ZSL heap,
// count = n x n, capacity = n x n rounded up to a multiple of 8. An empty
// matrix (order 0) holds no block: count 0, capacity 0. A matrix whose
// values do not fit one heap block (or whose block cannot be had) is made
// empty.
//
// Determinant: orders 2 and 3 by their closed forms; order 1 the one value;
// order 0 the empty product 1.0. From order 4 on, LU decomposition with
// partial pivoting in double on a copy (O(n^3)); it answers 0 at once when
// row 0 is all zero or a pivot column is all zero, and agrees with the
// expansion along the first row within rounding (not bit for bit).
// mglDeterminantLU is that routine on any row-major block, for every
// square-matrix type that needs a determinant (a minor gathered into a
// block included).
#pragma once
#include <cstdint>

namespace MirelGL {

// The determinant of the n x n doubles at work (row by row), destroyed by
// the decomposition. n = 0 gives 1.0.
double mglDeterminantLU(double* work, uint32_t n);

class SDenseMatrix {
 public:
  // A view of the matrix without one row and one column: entry (r, c) is
  // values[rowOffsets[r] + columns[c]]. Both index arrays live in one heap
  // block that the view owns.
  struct MinorView {
    const double* values = nullptr;
    uint32_t nStride = 0;  // the full matrix's order
    uint32_t nOrder = 0;   // the minor's order, stride - 1
    uint32_t* pRowOffsets = nullptr;  // row x stride
    uint32_t* pColumns = nullptr;

    MinorView() = default;
    ~MinorView() { Free(); }
    MinorView(const MinorView&) = delete;
    MinorView& operator=(const MinorView&) = delete;

    // Empty view; the index block is kept for the next Fill.
    void Clear();
    // Releases the index block and empties the view.
    void Free();
    // The view of m without row and column; false (view empty) for an
    // order below 2, a row or column past the order, or no memory.
    bool Fill(const SDenseMatrix& m, uint32_t row, uint32_t column);
    double Get(uint32_t row, uint32_t column) const { return values[pRowOffsets[row] + pColumns[column]]; }

   private:
    uint32_t m_nBlockOrder = 0;  // entries of each index array in the block
  };

  SDenseMatrix() = default;
  // n x n zeros; empty when the values do not fit a block.
  explicit SDenseMatrix(uint32_t order);
  ~SDenseMatrix();
  SDenseMatrix(const SDenseMatrix&) = delete;
  SDenseMatrix& operator=(const SDenseMatrix&) = delete;

  uint32_t GetOrder() const { return m_nOrder; }
  uint32_t GetCount() const { return m_nCount; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  const double* GetValues() const { return m_pValues; }

  // Value at row x n + column; a row or column past the order is ignored.
  void Set(uint32_t row, uint32_t column, double value);
  // 0.0 past the order.
  double Get(uint32_t row, uint32_t column) const;
  // The value at row 0, column 0 (the arguments are not used); 0.0 for an
  // empty matrix, which has none.
  double GetFirstValue(int32_t, int32_t) const { return m_nCount ? m_pValues[0] : 0.0; }

  // See the head of the file. A copy that cannot be had gives NaN.
  double Determinant() const;

 private:
  double* m_pValues = nullptr;
  uint32_t m_nCount = 0;
  uint32_t m_nCapacity = 0;
  uint32_t m_nOrder = 0;
};

}  // namespace MirelGL
