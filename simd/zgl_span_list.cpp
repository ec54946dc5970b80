#include "simd/zgl_span_list.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace {

// A vertex on its way through the clip passes.
struct Vertex {
  float x, y;
  uint8_t colour[8];  // colour A, then colour B
  float vector[4];
};

// Polygons up to this many vertices clip in a local buffer; larger ones in
// heap memory.
constexpr int32_t kLocalVertices = 32;

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
uint8_t SaturateByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The point of the edge p -> v on the plane, at t = (plane - p) / (v - p) on
// the clipped axis.
Vertex Cross(const Vertex& p, const Vertex& v, float plane, bool onX) {
  Vertex c;
  float t = onX ? (plane - p.x) / (v.x - p.x) : (plane - p.y) / (v.y - p.y);
  if (onX) {
    c.x = plane;
    c.y = p.y + (v.y - p.y) * t;
  } else {
    c.x = p.x + (v.x - p.x) * t;
    c.y = plane;
  }
  // Far-apart finite points overflow the single-precision differences: such
  // an edge is crossed again in double precision.
  if (!std::isfinite(t) || !std::isfinite(c.x) || !std::isfinite(c.y)) {
    const double a = onX ? p.x : p.y, b = onX ? v.x : v.y;
    const double u = (double{plane} - a) / (b - a);
    t = static_cast<float>(u);
    if (onX)
      c.y = static_cast<float>(p.y + (double{v.y} - p.y) * u);
    else
      c.x = static_cast<float>(p.x + (double{v.x} - p.x) * u);
  }
  const int32_t q = static_cast<int32_t>(lrintf(t * 128.0f));
  for (int i = 0; i < 8; ++i) c.colour[i] = SaturateByte(p.colour[i] + (((v.colour[i] - p.colour[i]) * q) >> 7));
  for (int i = 0; i < 4; ++i) c.vector[i] = p.vector[i] + (v.vector[i] - p.vector[i]) * t;
  return c;
}

// One Sutherland-Hodgman pass against the planes lo and hi of one axis
// (a vertex on a plane is inside). Returns the vertices written to out,
// which has room for twice n.
int32_t ClipPass(const Vertex* in, int32_t n, Vertex* out, float lo, float hi, bool onX) {
  auto side = [&](const Vertex& v) {
    const float c = onX ? v.x : v.y;
    return c < lo ? -1 : c > hi ? 1 : 0;
  };
  auto plane = [&](int s) { return s < 0 ? lo : hi; };
  int32_t m = 0;
  const Vertex* p = &in[n - 1];
  for (int32_t i = 0; i < n; ++i) {
    const Vertex& v = in[i];
    const int sp = side(*p), sv = side(v);
    if (sv == 0) {
      if (sp != 0) out[m++] = Cross(*p, v, plane(sp), onX);
      out[m++] = v;
    } else if (sp == 0) {
      out[m++] = Cross(*p, v, plane(sv), onX);
    } else if (sp != sv) {
      out[m++] = Cross(*p, v, plane(sp), onX);
      out[m++] = Cross(*p, v, plane(sv), onX);
    }
    p = &v;
  }
  return m;
}

// One side of the polygon, walked from the top vertex edge by edge.
struct Walker {
  int32_t step;     // +1 forward through the vertices, -1 backward
  int32_t end;      // vertex at the end of the current edge
  int64_t rowsLeft;
  float x, slope;   // 16.16 units
  int16_t colour[8], colourStep[8];  // 9.7
  float vector[4], vectorStep[4];    // x 16384
};

struct Scan {
  const Vertex* v;
  const int64_t* fx;  // 16.16 positions
  const int64_t* fy;
  int32_t n;
  int32_t edgesTaken;

  // Prepares the walker's next edge that reaches the row; false when every
  // edge is taken (the walkers have met).
  bool NextEdge(Walker& w, int64_t row) {
    for (;;) {
      if (edgesTaken >= n) return false;
      ++edgesTaken;
      const int32_t s = w.end, e = (w.end + w.step + n) % n;
      w.end = e;
      const int64_t rows = (fy[e] >> 16) - row + 1;
      if (rows <= 0) continue;  // ends above the row
      w.rowsLeft = rows;
      const Vertex& a = v[s];
      const Vertex& b = v[e];
      if (rows == 1) {
        // Ends within this row: taken at its end.
        w.x = static_cast<float>(fx[e]);
        for (int i = 0; i < 8; ++i) w.colour[i] = static_cast<int16_t>(b.colour[i] * 128);
        for (int i = 0; i < 4; ++i) w.vector[i] = b.vector[i] * 16384.0f;
        return true;
      }
      const int64_t h = fy[e] - fy[s];
      const int32_t lead = 0xFFFF - static_cast<int32_t>(fy[s] & 0xFFFF);  // to the first sample
      w.slope = static_cast<float>(fx[e] - fx[s]) / static_cast<float>(h) * 65536.0f;
      w.x = static_cast<float>(fx[s]) + w.slope * static_cast<float>(lead) / 65536.0f;
      const int64_t k = llrintf(2147483648.0f / static_cast<float>(h));
      for (int i = 0; i < 8; ++i) {
        const int64_t dc = (b.colour[i] - a.colour[i]) * 128;
        w.colourStep[i] = Saturate16(static_cast<int32_t>(std::clamp<int64_t>((dc * k) >> 16, -32768, 32767) * 2));
        const int32_t lift = 2 * ((w.colourStep[i] * (lead >> 1)) >> 16);
        w.colour[i] = Saturate16(a.colour[i] * 128 + Saturate16(lift));
      }
      for (int i = 0; i < 4; ++i) {
        const float v0 = a.vector[i] * 16384.0f, v1 = b.vector[i] * 16384.0f;
        w.vectorStep[i] = (v1 - v0) * 65536.0f / static_cast<float>(h);
        w.vector[i] = v0 + w.vectorStep[i] * static_cast<float>(lead) / 65536.0f;
      }
      return true;
    }
  }
};

void Advance(Walker& w) {
  w.x += w.slope;
  for (int i = 0; i < 8; ++i) w.colour[i] = Saturate16(w.colour[i] + w.colourStep[i]);
  for (int i = 0; i < 4; ++i) w.vector[i] += w.vectorStep[i];
}

// One end of a span: a 16.16 position clamped into the clip's columns.
struct End {
  int32_t x;
  uint32_t fraction;
  const uint8_t* colour;   // 8 bytes
  const float* vector;     // 4 floats, x 16384
};

End Clamp(int64_t fixed, const ZGL_RECT& clip) {
  int64_t xi = fixed >> 16;
  uint32_t xf = static_cast<uint32_t>(fixed & 0xFFFF);
  if (xi < clip.left) {
    xi = clip.left;
    xf = 0;
  } else if (xi > clip.right) {
    xi = clip.right;
    xf = 0xFFFF;
  }
  return End{static_cast<int32_t>(xi), xf, nullptr, nullptr};
}

void WriteNormal(int16_t* out, const float* v) {
  const __m128i i32 = _mm_cvtps_epi32(_mm_loadu_ps(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(i32, i32));
}

void WriteRecord(SpanRecord& r, End a, End b, bool normals) {
  if (b.x < a.x || (b.x == a.x && b.fraction < a.fraction)) std::swap(a, b);
  r.xLeft = a.x;
  r.xLeftFraction = a.fraction;
  r.xRight = b.x;
  r.xRightFraction = b.fraction;
  std::memcpy(r.colourALeft, a.colour, 4);
  std::memcpy(r.colourBLeft, a.colour + 4, 4);
  std::memcpy(r.colourARight, b.colour, 4);
  std::memcpy(r.colourBRight, b.colour + 4, 4);
  if (normals) {
    WriteNormal(r.normalLeft, a.vector);
    WriteNormal(r.normalRight, b.vector);
  }
}

// A row whose both ends lie left of the clip's columns covers none of
// them, yet both ends would clamp onto its first column and draw it. Its
// right end stays one column left of the clip instead (with its fraction
// when it lies in that column, so rounding writers see the real end): a
// clip then changes which pixels are drawn, never what they are. Ends
// right of the clip already clamp to an empty span (left fraction 0xFFFF).
void WriteClampedRecord(SpanRecord& r, int64_t fixedA, int64_t fixedB, End a, End b, const ZGL_RECT& clip,
                        bool normals) {
  WriteRecord(r, a, b, normals);
  const int64_t right = std::max(fixedA, fixedB);
  if (right >> 16 < clip.left && clip.left > INT32_MIN) {
    r.xRight = clip.left - 1;
    r.xRightFraction = right >> 16 == int64_t{clip.left} - 1 ? static_cast<uint32_t>(right & 0xFFFF) : 0;
  }
}

// Scratch for the clip passes: a local buffer for small polygons, heap
// memory for larger ones.
class Scratch {
 public:
  explicit Scratch(int32_t count) {
    const size_t vertices = 7 * static_cast<size_t>(count);  // input, y pass, x pass
    if (count <= kLocalVertices) {
      m_vertices = m_local;
      m_fixed = m_localFixed;
      return;
    }
    const size_t bytes = vertices * sizeof(Vertex) + 2 * 4 * static_cast<size_t>(count) * sizeof(int64_t);
    if (bytes > ZSL_HEAP_MAX_PAYLOAD) return;
    m_heap = zslHeapAllocate(nullptr, bytes, ZSL_HEAP_NO_MESSAGE);
    if (!m_heap) return;
    m_vertices = static_cast<Vertex*>(m_heap);
    m_fixed = reinterpret_cast<int64_t*>(m_vertices + vertices);
  }
  ~Scratch() {
    if (m_heap) zslHeapFree(nullptr, m_heap, 0);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  Vertex* vertices() const { return m_vertices; }
  int64_t* fixed() const { return m_fixed; }  // 2 x 4 x count

 private:
  Vertex m_local[7 * kLocalVertices];
  int64_t m_localFixed[2 * 4 * kLocalVertices];
  void* m_heap = nullptr;
  Vertex* m_vertices = nullptr;
  int64_t* m_fixed = nullptr;
};

}  // namespace

SpanList* zglBuildSpanList(SpanList* list, const ZGL_RECT* clipRect, int32_t count, const float* positions,
                           const uint8_t* colours, const float* vectors) {
  return zglBuildSpanListInside(list, clipRect, clipRect, count, positions, colours, vectors);
}

SpanList* zglBuildSpanListInside(SpanList* list, const ZGL_RECT* clipRect, const ZGL_RECT* geometryRect, int32_t count,
                                 const float* positions,
                                 const uint8_t* colours, const float* vectors) {
  if (count < 3 || !list || !clipRect || !positions) return nullptr;
  const ZGL_RECT clip = *clipRect;
  const ZGL_RECT g = geometryRect ? *geometryRect : clip;
  // A geometry rectangle that does not hold the clip is not used.
  const bool holds = g.left <= clip.left && g.top <= clip.top && g.right >= clip.right && g.bottom >= clip.bottom;
  const ZGL_RECT geometry = holds ? g : clip;
  const bool normals = g_qlnProcessorFlags & QLN_PROCESSOR_SSE;
  for (int64_t i = 0; i < 2 * int64_t{count}; ++i)
    if (!std::isfinite(positions[i])) return nullptr;

  Scratch scratch(count);
  Vertex* in = scratch.vertices();
  if (!in) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    Vertex& v = in[i];
    v.x = positions[2 * i];
    v.y = positions[2 * i + 1];
    if (colours)
      std::memcpy(v.colour, colours + 8 * static_cast<size_t>(i), 8);
    else
      std::memset(v.colour, 0, 8);
    if (vectors && normals) {
      const float* s = vectors + 4 * static_cast<size_t>(i);
      const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      for (int c = 0; c < 4; ++c) v.vector[c] = s[c] / length;
    } else {
      std::memset(v.vector, 0, sizeof v.vector);
    }
  }

  // Clip in y, then in x; the right and bottom planes lie one past the
  // inclusive edges.
  Vertex* byY = in + count;
  const int32_t ny = ClipPass(in, count, byY, static_cast<float>(geometry.top),
                            static_cast<float>(int64_t{geometry.bottom} + 1), false);
  if (ny < 3) return nullptr;
  Vertex* byX = byY + 2 * count;
  const int32_t n = ClipPass(byY, ny, byX, static_cast<float>(geometry.left),
                           static_cast<float>(int64_t{geometry.right} + 1), true);
  if (n < 3) return nullptr;

  int64_t* fx = scratch.fixed();
  int64_t* fy = fx + 4 * count;
  int32_t top = 0;
  for (int32_t i = 0; i < n; ++i) {
    fx[i] = llrintf(byX[i].x * 65536.0f);
    fy[i] = llrintf(byX[i].y * 65536.0f);
    if (fy[i] < fy[top]) top = i;
  }

  SpanRecord* out = zglSpanRecords(list);
  int64_t firstRow = (fy[top] >> 16) + 1;
  int64_t lastRow = INT64_MIN;
  SpanRecord* next = out;

  // A polygon whose top lies exactly on the clip's top line also covers that
  // line: its vertices on the line give the ends.
  if ((fy[top] & 0xFFFF) == 0 && (fy[top] >> 16) == geometry.top && geometry.top == clip.top) {
    int32_t l = top, r = top;
    for (int32_t i = 0; i < n; ++i) {
      if (fy[i] > fy[top]) continue;
      if (fx[i] < fx[l]) l = i;
      if (fx[i] > fx[r]) r = i;
    }
    const int64_t fa = fx[l], fb = fx[r] - 1;
    End a = Clamp(fa, clip), b = Clamp(fb, clip);
    float va[4], vb[4];
    for (int c = 0; c < 4; ++c) {
      va[c] = byX[l].vector[c] * 16384.0f;
      vb[c] = byX[r].vector[c] * 16384.0f;
    }
    a.colour = byX[l].colour;
    a.vector = va;
    b.colour = byX[r].colour;
    b.vector = vb;
    WriteClampedRecord(*next++, fa, fb, a, b, clip, normals);
    lastRow = --firstRow;
  }

  Scan scan{byX, fx, fy, n, 0};
  Walker forward{}, backward{};
  forward.step = 1;
  backward.step = -1;
  forward.end = backward.end = top;
  int64_t row = (fy[top] >> 16) + 1;
  if (scan.NextEdge(forward, row) && scan.NextEdge(backward, row)) {
    for (; row <= clip.bottom; ++row) {
      if (row >= clip.top) {
        uint8_t ca[8], cb[8];
        for (int i = 0; i < 8; ++i) {
          ca[i] = SaturateByte(forward.colour[i] >> 7);
          cb[i] = SaturateByte(backward.colour[i] >> 7);
        }
        const int64_t fa = llrintf(forward.x), fb = llrintf(backward.x);
        End a = Clamp(fa, clip), b = Clamp(fb, clip);
        a.colour = ca;
        a.vector = forward.vector;
        b.colour = cb;
        b.vector = backward.vector;
        WriteClampedRecord(*next++, fa, fb, a, b, clip, normals);
        lastRow = row;
      }
      bool more = true;
      for (Walker* w : {&forward, &backward}) {
        if (--w->rowsLeft > 0)
          Advance(*w);
        else if (!scan.NextEdge(*w, row + 1))
          more = false;
      }
      if (!more) break;
    }
  }

  firstRow = std::max<int64_t>(firstRow, clip.top);
  if (firstRow > clip.bottom || lastRow < clip.top || lastRow < firstRow) return nullptr;
  list->firstY = static_cast<int32_t>(firstRow);
  list->lastY = static_cast<int32_t>(lastRow);
  return list;
}
