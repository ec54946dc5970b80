// Image drawing set-up: the paint context's PrepareDrawImage slot.
//
// PrepareDrawImage checks one request, builds the source, target and depth
// views and installs the DrawImage slot (a driver of zgl_draw_drivers.h or a
// palette routine of this file) with its reader, blend operation and pixel
// combiner. Results: 0 ready (DrawImage may then draw nothing), 1 a
// combination that is not supported (or a transformed draw without a
// source), 3 a destination polygon of fewer than 3 points.
//
// Paths: the direct path draws the source 1:1 at an integer position; the
// transformed path (draw flag 0x8) maps target pixels back through the
// inverse of the 2x2 matrix, row by row over the spans of the destination
// polygon.
//
// 64-bit adaptation: the parameter record keeps its field order with the
// source, rectangle, transform and points pointers widened to 8 bytes.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

struct ZGL_DRAW_IMAGE_PARAM {
  uint32_t flags;
  int32_t x;  // integer, or 16.16 with ZGL_DRAW_FIXED_POSITION
  int32_t y;
  const ZGL_IMAGE_INFO* source;
  const ZGL_RECT* sourceRect;  // inclusive, or null for the whole source
  uint32_t colour0;            // coverage gradient start (alpha ignored)
  uint32_t colour1;            // coverage gradient end (alpha counts as 255)
  int32_t transparency;        // 0 opaque .. 255; 256 or more draws nothing
  uint32_t depthValue;
  const float* transform;  // m00, m01, m10, m11, or null
  uint32_t operationColour;
  int32_t pointCount;
  const float* points;  // pointCount pairs x, y
};

// Draw flags.
constexpr uint32_t ZGL_DRAW_ALPHA = 0x1;
constexpr uint32_t ZGL_DRAW_COVERAGE = 0x2;
constexpr uint32_t ZGL_DRAW_DEPTH = 0x4;
constexpr uint32_t ZGL_DRAW_TRANSFORMED = 0x8;  // set by PrepareDrawImage only
constexpr uint32_t ZGL_DRAW_SMOOTH = 0x10;
constexpr uint32_t ZGL_DRAW_NO_SMOOTH = 0x20;
constexpr uint32_t ZGL_DRAW_FIXED_POSITION = 0x40;
constexpr uint32_t ZGL_DRAW_POLYGON = 0x80;
constexpr uint32_t ZGL_DRAW_OPERATION_SHIFT = 16;  // bits 16-22; byte 0x89 adds ZGL_DRAW_ALPHA
constexpr uint32_t ZGL_DRAW_MODE_SHIFT = 24;       // bits 24-30
constexpr uint32_t ZGL_DRAW_OPERATION_ALPHA = 0x89;

// Slot 8 of PaintKernelTable.
int32_t zglPaintPrepareDrawImage(PaintKernelTable* ctx, const void* parameters);

// The palette routines the direct path installs for 8-bit sources.
int32_t zglDrawPalette8Copy(PaintKernelTable* ctx);
int32_t zglDrawPalette8CopyKeyed(PaintKernelTable* ctx);
int32_t zglDrawPaletteExpand(PaintKernelTable* ctx);
int32_t zglDrawPaletteExpandKeyed(PaintKernelTable* ctx);
int32_t zglDrawPaletteBlend(PaintKernelTable* ctx);
int32_t zglDrawPaletteBlendKeyed(PaintKernelTable* ctx);
