// Scan converters: a filled convex polygon with per-vertex colours, a
// filled rectangle or a one-pixel line become a span list, one horizontal
// run of covered pixels per row, clipped to an inclusive rectangle. Row y
// is sampled at exactly y; x values in spans are 16.16 fixed point. The
// converters never touch pixels.
//
// Span list layout (in place): first row, last row, pixel count, one
// unused word, then the spans, spans[y - first row] for each row. The
// caller provides room for one span per row of the clip rectangle.
#pragma once
#include <cstdint>

#include "mgl_image_geometry.h"
#include "s2d_float_vector.h"

namespace MirelGL {

struct MGLScanSpan {
  int32_t xStart = 0;  // 16.16
  int32_t xEnd = 0;    // 16.16
  uint32_t rgbStart = 0;
  uint32_t rgbStart2 = 0;
  uint32_t rgbEnd = 0;
  uint32_t rgbEnd2 = 0;
};

struct MGLScanSpanList {
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  int32_t pixelCount = 0;
  int32_t reserved = 0;  // never written by the converters

  // The spans follow the header in the same block.
  MGLScanSpan* Spans() { return reinterpret_cast<MGLScanSpan*>(this + 1); }
  const MGLScanSpan* Spans() const { return reinterpret_cast<const MGLScanSpan*>(this + 1); }
  // Bytes for a list with room for rows spans.
  static constexpr uint64_t BytesFor(uint32_t rows) {
    return sizeof(MGLScanSpanList) + uint64_t(rows) * sizeof(MGLScanSpan);
  }
};
static_assert(sizeof(MGLScanSpanList) == 16 && sizeof(MGLScanSpan) == 24);

// A vertex colour pair.
struct MGLVertexColor {
  uint32_t rgb = 0;
  uint32_t rgb2 = 0;
};

// Walker state of one side of a polygon.
struct MGLPolygonEdge {
  int32_t count = 0;
  const S2DFloatVector* points = nullptr;
  const MGLVertexColor* colors = nullptr;
  int32_t current = 0;
  int32_t previous = 0;
  int32_t end = 0;
  double fraction = 0.0;
};

// Line flags: leave out the pixel of the first / second point.
constexpr uint32_t kMGLScanLineSkipFirst = 1;
constexpr uint32_t kMGLScanLineSkipSecond = 2;

// True when at least one span was written.
bool mglScanPolygon(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector* points, int32_t count,
                    const MGLVertexColor* colors);
// True when the clipped rectangle is not empty; colour words are not written.
bool mglScanRectangle(MGLScanSpanList* list, const MGLImageBounds& clip, const MGLImageBounds& rect);
// True when a span was written.
bool mglScanLine(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p, const S2DFloatVector& q,
                 uint32_t flags);

// The names the paint buffer's callers use for the same list and builders.
using MGLSpanList = MGLScanSpanList;
inline bool mglBuildPolygonSpans(MGLSpanList* list, const MGLImageBounds& clip, const S2DFloatVector* points,
                                 int32_t count, const MGLVertexColor* colors) {
  return mglScanPolygon(list, clip, points, count, colors);
}
inline bool mglBuildThinLineSpans(MGLSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p,
                                  const S2DFloatVector& q, uint32_t flags) {
  return mglScanLine(list, clip, p, q, flags);
}

}  // namespace MirelGL
