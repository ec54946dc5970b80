// Shape dilation for letter borders, done only where pixels can change.
//
// Why it gives the same bytes as the four shifted saturating adds:
// - non-negative bytes added with saturation one at a time give the sum
//   saturated once, so a step's adds fuse into one pass in any order;
// - from the second step on a step is one function f of the shape, and
//   f at a pixel reads only that pixel and its four neighbours: a pixel can
//   change at step k + 1 only if it or a neighbour changed at step k.
// A step therefore visits only the vectors (one row by four pixels) that
// hold such a pixel: the vector of a changed pixel, the vectors above and
// below it, and the vector beside it when the pixel is its first or last
// lane. The first step (which leaves the shape itself out) and the second
// visit the same way around the non-zero pixels, outside of which both
// give zero.
//
// The shape is worked on in place: a step computes a row's visited vectors
// from the unchanged shape and writes them back once the next row has
// read that row.
// Vectors on the image's edges read their neighbours pixel by pixel, with
// zero outside the image; the others load them directly.
#include "common/mirelgl/mgl_shape_dilation.h"

#include <emmintrin.h>

#include <cstring>
#include <new>
#include <vector>

namespace MirelGL {

namespace {

constexpr int32_t kVector = 4;  // pixels in one SSE2 register

// One bit per vector of each row.
class VectorMask {
 public:
  VectorMask(int32_t rows, int32_t vectors)
      : m_words((vectors + 63) / 64), m_bits(size_t(rows) * size_t(m_words)) {}

  int32_t Words() const { return m_words; }
  uint64_t* Row(int32_t r) { return m_bits.data() + size_t(r) * size_t(m_words); }
  const uint64_t* Row(int32_t r) const { return m_bits.data() + size_t(r) * size_t(m_words); }
  void Set(int32_t r, int32_t v) { Row(r)[v / 64] |= uint64_t(1) << (v % 64); }

 private:
  int32_t m_words;
  std::vector<uint64_t> m_bits;
};

// What a step found: the vectors with a marked pixel (changed, or non-zero
// after the first step) and those whose first or last lane is one.
struct Marks {
  Marks(int32_t rows, int32_t vectors) : any(rows, vectors), first(rows, vectors), last(rows, vectors) {}
  // mask: the bytes that differ, one bit a byte as _mm_movemask_epi8 gives.
  void Mark(int32_t r, int32_t v, int mask) {
    if (!mask) return;
    any.Set(r, v);
    if (mask & 0x000F) first.Set(r, v);
    if (mask & 0xF000) last.Set(r, v);
  }
  // The vectors the next step visits.
  void VisitInto(VectorMask* visit, int32_t rows, int32_t vectors) const {
    const int32_t words = any.Words();
    for (int32_t r = 0; r < rows; ++r) {
      const uint64_t *a = any.Row(r), *f = first.Row(r), *l = last.Row(r);
      uint64_t* out = visit->Row(r);
      for (int32_t w = 0; w < words; ++w) {
        uint64_t bits = a[w];
        if (r > 0) bits |= any.Row(r - 1)[w];
        if (r + 1 < rows) bits |= any.Row(r + 1)[w];
        // A first lane reaches the vector before it, a last lane the one after.
        bits |= f[w] >> 1 | (w + 1 < words ? f[w + 1] << 63 : 0);
        bits |= l[w] << 1 | (w > 0 ? l[w - 1] >> 63 : 0);
        out[w] = bits;
      }
      // The last vector's last lane reaches past the image.
      if (vectors % 64) out[words - 1] &= (uint64_t(1) << (vectors % 64)) - 1;
    }
  }
  VectorMask any, first, last;
};

inline __m128i Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The bytes of a and b that differ, one bit a byte.
inline int Differing(__m128i a, __m128i b) { return ~_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFF; }

// A shape's pixels as vectors, with zero outside the image.
class Shape {
 public:
  explicit Shape(MGLImageBuffer* image)
      : m_image(image), m_width(image->info.width), m_height(image->info.height),
        m_vectors((m_width + kVector - 1) / kVector) {}
  int32_t Height() const { return m_height; }
  int32_t Vectors() const { return m_vectors; }
  uint32_t* Line(int32_t r) const {
    return reinterpret_cast<uint32_t*>(m_image->pixels + int64_t(r) * m_image->info.pitchLine);
  }
  // The vector at x (a multiple of kVector) shifted by dx and dy.
  __m128i Around(int32_t x, int32_t r, int32_t dx, int32_t dy) const {
    uint32_t lanes[kVector] = {};
    const int32_t y = r + dy;
    if (y >= 0 && y < m_height) {
      const uint32_t* line = Line(y);
      for (int32_t i = 0; i < kVector; ++i)
        if (x + dx + i >= 0 && x + dx + i < m_width && x + i < m_width) lanes[i] = line[x + dx + i];
    }
    return Load(lanes);
  }
  __m128i Centre(int32_t r, int32_t v) const {
    const int32_t x = v * kVector;
    return x + kVector <= m_width ? Load(Line(r) + x) : Around(x, r, 0, 0);
  }
  // The sum of the four neighbours of the vector v of row r, pixel by pixel.
  __m128i EdgeNeighbours(int32_t r, int32_t v, __m128i* centre) const {
    const int32_t x = v * kVector;
    *centre = Centre(r, v);
    return _mm_adds_epu8(_mm_adds_epu8(Around(x, r, -1, 0), Around(x, r, 1, 0)),
                         _mm_adds_epu8(Around(x, r, 0, -1), Around(x, r, 0, 1)));
  }
  void Put(uint32_t* line, int32_t v, __m128i value) const {
    const int32_t x = v * kVector;
    if (x + kVector <= m_width) return Store(line + x, value);
    uint32_t lanes[kVector];
    Store(lanes, value);
    std::memcpy(line + x, lanes, size_t(m_width - x) * 4);
  }

 private:
  MGLImageBuffer* m_image;
  int32_t m_width, m_height, m_vectors;
};

// Nothing is written before every allocation is made, so a failed one
// leaves the shape whole.
void Dilate(MGLImageBuffer* image, int32_t steps) {
  const Shape shape(image);
  const int32_t h = shape.Height(), vectors = shape.Vectors();
  const __m128i zero = _mm_setzero_si128();
  Marks marks(h, vectors);
  VectorMask visit(h, vectors);
  const int32_t words = visit.Words();
  // The new vectors of two rows: a row is written back once the row below
  // it has read it.
  struct alignas(16) Lanes {
    uint32_t pixel[kVector];
  };
  std::vector<Lanes> rowsBuffer(size_t(vectors) * 2);
  Lanes* rowNew[2] = {rowsBuffer.data(), rowsBuffer.data() + vectors};

  // The first and last vector of a row.
  std::vector<uint64_t> edgeBits(static_cast<size_t>(words));
  edgeBits[0] |= 1;
  edgeBits[size_t(vectors - 1) / 64] |= uint64_t(1) << ((vectors - 1) % 64);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t v = 0; v < vectors; ++v) marks.Mark(r, v, Differing(shape.Centre(r, v), zero));
  marks.VisitInto(&visit, h, vectors);
  for (int32_t s = 0; s < steps; ++s) {
    const bool first = s == 0;
    // Every visited vector of the first step may have lost its pixels;
    // later only the marked ones differ.
    auto writeBack = [&](int32_t r) {
      uint32_t* line = shape.Line(r);
      const uint64_t* written = first ? visit.Row(r) : marks.any.Row(r);
      const Lanes* values = rowNew[r & 1];
      for (int32_t w = 0; w < words; ++w)
        for (uint64_t bits = written[w]; bits; bits &= bits - 1) {
          const int32_t v = w * 64 + __builtin_ctzll(bits);
          shape.Put(line, v, Load(values[v].pixel));
        }
    };
    // Marked: after the first step the non-zero pixels, later the changed ones.
    uint64_t anyMarked = 0;
    const __m128i keepCentre = first ? zero : _mm_cmpeq_epi8(zero, zero);
    for (int32_t r = 0; r < h; ++r) {
      const bool innerRow = r > 0 && r + 1 < h;
      const uint32_t* line = shape.Line(r);
      const uint32_t* up = innerRow ? shape.Line(r - 1) : nullptr;
      const uint32_t* down = innerRow ? shape.Line(r + 1) : nullptr;
      const uint64_t* visitRow = visit.Row(r);
      uint64_t *anyRow = marks.any.Row(r), *firstRow = marks.first.Row(r), *lastRow = marks.last.Row(r);
      Lanes* values = rowNew[r & 1];
      for (int32_t w = 0; w < words; ++w) {
        uint64_t any = 0, firstLane = 0, lastLane = 0;
        // The step's result at a vector, marked without branches (this
        // loop is the whole cost of a border).
        auto visitVector = [&](int32_t bit, __m128i centre, __m128i sum) {
          sum = _mm_adds_epu8(sum, _mm_and_si128(centre, keepCentre));
          Store(values[w * 64 + bit].pixel, sum);
          const uint32_t mask = uint32_t(Differing(sum, _mm_and_si128(centre, keepCentre)));
          any |= uint64_t((mask + 0xFFFF) >> 16) << bit;
          firstLane |= uint64_t(((mask & 0x000F) + 0xF) >> 4) << bit;
          lastLane |= uint64_t(((mask >> 12) + 0xF) >> 4) << bit;
        };
        uint64_t bits = visitRow[w];
        // The vectors on the image's edges read pixel by pixel.
        const uint64_t edges = innerRow ? edgeBits[w] : ~uint64_t(0);
        for (uint64_t edge = bits & edges; edge; edge &= edge - 1) {
          const int32_t bit = __builtin_ctzll(edge);
          __m128i centre;
          const __m128i sum = shape.EdgeNeighbours(r, w * 64 + bit, &centre);
          visitVector(bit, centre, sum);
        }
        for (bits &= ~edges; bits; bits &= bits - 1) {
          const int32_t bit = __builtin_ctzll(bits), x = (w * 64 + bit) * kVector;
          const uint32_t* p = line + x;
          visitVector(bit, Load(p),
                      _mm_adds_epu8(_mm_adds_epu8(Load(p - 1), Load(p + 1)),
                                    _mm_adds_epu8(Load(up + x), Load(down + x))));
        }
        anyRow[w] = any;
        firstRow[w] = firstLane;
        lastRow[w] = lastLane;
        anyMarked |= any;
      }
      if (r > 0) writeBack(r - 1);
    }
    writeBack(h - 1);
    if (!anyMarked) break;  // all zero, or nothing changed: the rest of the steps keep it
    marks.VisitInto(&visit, h, vectors);
  }
}

}  // namespace

bool mglDilateShape(MGLImageBuffer* shape, int32_t steps) {
  if (!shape || shape->info.pitchPixel != 4 || !shape->pixels) return false;
  if (steps <= 0 || shape->info.width <= 0 || shape->info.height <= 0) return true;
  try {
    Dilate(shape, steps);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace MirelGL
