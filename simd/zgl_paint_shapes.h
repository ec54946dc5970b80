// The paint context's target and its shape family.
//
// AttachTarget gives the context a span list (target height x 48 + 56
// bytes) and a row buffer (target width x 4 + 32 bytes, 16-aligned) from its
// heap and an inclusive clip rectangle that always lies inside the target.
// Without a span list (no target attached yet, or the last AttachTarget
// failed) the shape routines prepare nothing.
//
// A Prepare routine adds the origin to its coordinates, scan-converts the
// shape into the span list (one [x-left, x-right] per row, both inclusive
// and inside the clip, rows contiguous from firstY to lastY) and, when a row
// was recorded, chooses the fill routines (zglFinishShape). Otherwise
// FillShape and FrameShape are left returning 0 without drawing.
//
// Fill flags: 0x1 blend (24 and 32-bit targets only), 0x100 channel tables;
// the other bits are kept in drawFlags and not used here.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

constexpr uint32_t ZGL_FILL_BLEND = 0x1;
constexpr uint32_t ZGL_FILL_CHANNEL_TABLES = 0x100;
constexpr int32_t ZGL_SPAN_LIST_NO_ROWS = INT32_MIN;  // firstY of an empty list

// The standalone AttachTarget (slot 1): 0, or 1 for a null or empty target,
// a depth image of another size, or memory that cannot be had.
int32_t zglPaintAttachTarget(PaintKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                             const ZGL_IMAGE_INFO* depth);

// Slots 11-14. Each returns 0.
int32_t zglPaintPrepareLine(PaintKernelTable* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                            int32_t transparency, uint32_t fillFlags);
int32_t zglPaintPrepareRectangle(PaintKernelTable* ctx, const ZGL_RECT* rect, uint32_t colour, int32_t transparency,
                                 uint32_t fillFlags);
int32_t zglPaintPrepareEllipse(PaintKernelTable* ctx, const ZGL_POINT* centre, const ZGL_POINT* radius,
                               uint32_t colour, int32_t transparency, uint32_t fillFlags);
int32_t zglPaintPreparePolygon(PaintKernelTable* ctx, const ZGL_POINT* points, int32_t count, uint32_t colour,
                               int32_t transparency, uint32_t fillFlags);

// The common end of the Prepare routines: builds the target view, settles
// the fill flags and chooses FillShape, FrameShape and the span painter with
// their tables (zgl_span_painters.cpp).
void zglFinishShape(PaintKernelTable* ctx);
