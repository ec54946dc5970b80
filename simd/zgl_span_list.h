// The polygon span builder and the span list it fills.
//
// A span list is a first row, a last row and one 48-byte SpanRecord per row
// from the first to the last, in row order. Positions are 16.16 fixed
// point: a span covers x-left.fraction to x-right.fraction, x-right being
// the last pixel a span writer may draw. Colours are one byte per channel in
// the target's pixel layout; normals four 16-bit values scaled by 16384.
//
// zglBuildSpanList scan-converts one convex polygon clipped to an inclusive
// clip rectangle: row r is covered when the polygon covers y = r - 2^-16,
// except that a polygon whose top vertex lies exactly on the clip's top line
// also gets that line as its first row. Span ends are clamped into the
// clip's columns; a row that covers none of them keeps an empty span (left
// of the clip: x-right one column before x-left), so the pixels drawn
// inside a clip are those of the unclipped drawing. The list must have room for clip
// height + 1 records (the 2D context allocates height x 48 + 56 bytes).
//
// Both forms run the same float operations in the same order, so their
// records are equal, except that only the SSE form writes the normals (the
// plain form leaves those bytes as they were).
#pragma once
#include <cstddef>
#include <cstdint>

#include "zsl/zgl_rect.h"

struct SpanRecord {
  int32_t xLeft;
  uint32_t xLeftFraction;   // 0..0xFFFF
  int32_t xRight;
  uint32_t xRightFraction;  // 0..0xFFFF
  uint8_t colourALeft[4];
  uint8_t colourBLeft[4];
  uint8_t colourARight[4];
  uint8_t colourBRight[4];
  int16_t normalLeft[4];
  int16_t normalRight[4];
};
static_assert(sizeof(SpanRecord) == 48);
static_assert(offsetof(SpanRecord, colourALeft) == 16 && offsetof(SpanRecord, normalLeft) == 32 &&
              offsetof(SpanRecord, normalRight) == 40);

struct SpanList {
  int32_t firstY;  // 0x80000000: no rows
  int32_t lastY;
  // lastY - firstY + 1 records follow (zglSpanRecords).
};
static_assert(sizeof(SpanList) == 8);

inline SpanRecord* zglSpanRecords(SpanList* list) {
  return reinterpret_cast<SpanRecord*>(reinterpret_cast<char*>(list) + sizeof(SpanList));
}

// Bytes of a span list with room for the rows of a clip of the given height.
constexpr size_t zglSpanListBytes(int32_t clipHeight) { return static_cast<size_t>(clipHeight) * 48 + 56; }

extern "C" {
// positions: count pairs of floats; colours: 8 bytes a vertex (colour A, then
// B) or null; vectors: 4 floats a vertex, normalised by their first three
// components, or null. Returns the list when at least one row was produced,
// else null (nothing to draw). Non-finite positions, or scratch memory that
// cannot be had for a large vertex count, also give null.
SpanList* zglBuildSpanList(SpanList* list, const ZGL_RECT* clip, int32_t count, const float* positions,
                           const uint8_t* colours, const float* vectors);
// The same, with the polygon clipped against `geometry` (which must hold
// `clip`) and only the rows and columns of `clip` written: the rows come
// out as those rows of the drawing clipped to `geometry`.
SpanList* zglBuildSpanListInside(SpanList* list, const ZGL_RECT* clip, const ZGL_RECT* geometry, int32_t count,
                                 const float* positions, const uint8_t* colours, const float* vectors);
}
