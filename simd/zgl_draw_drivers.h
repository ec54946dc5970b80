// Image draw drivers and source-pixel readers.
//
// PrepareDrawImage leaves in the context: the views of source, target and
// depth image (the source view's size is the drawn area), the reader, the
// blend operation and the pixel combiner (zgl_pixel_combiners.h), and for
// transformed drawing the span list, the source row table and the source
// position. A driver (the DrawImage slot) then walks the rows:
//   reader -> row buffer -> blend operation -> pixel combiner -> target row.
//
// Transformed readers fetch pixel (u >> 16, v >> 16) for each target pixel,
// each coordinate clamped into 0 .. size - 1, and step (u, v) by (du/dx,
// dv/dx) = sourceSteps[0..1]; zglDrawSpans steps the row start by (du/dy,
// dv/dy) = sourceSteps[2..3]. Positions are 16.16 in 64 bits and clamped and
// addressed with full-width integers, so sources of any size are read at the
// right pixels.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

// (context, first source pixel of the run (1:1 readers) or null, count):
// fills ctx->rowBuffer with count premultiplied 32-bit pixels.
typedef void (*ZGLSourceReader)(PaintKernelTable* ctx, const uint8_t* source, int32_t count);

// E[c] = floor(c * 255 / 31).
extern const uint8_t g_zglExpand5[32];

// Drivers; each returns 0.
int32_t zglDrawRowsDirect(PaintKernelTable* ctx);
int32_t zglDrawRowsReadWrite(PaintKernelTable* ctx);
int32_t zglDrawSpans(PaintKernelTable* ctx);
int32_t zglDrawConvert(PaintKernelTable* ctx);
int32_t zglCopyRows(PaintKernelTable* ctx);
int32_t zglCopyRowsSSE(PaintKernelTable* ctx);
int32_t zglDrawMaskAdd(PaintKernelTable* ctx);
int32_t zglDrawMaskAddMMX(PaintKernelTable* ctx);
int32_t zglDrawMaskBlend(PaintKernelTable* ctx);
int32_t zglDrawMaskBlendAlpha(PaintKernelTable* ctx);

// Readers.
void zglReadRow8Key(PaintKernelTable*, const uint8_t*, int32_t);
void zglReadRow8Table(PaintKernelTable*, const uint8_t*, int32_t);
void zglReadRow16(PaintKernelTable*, const uint8_t*, int32_t);
void zglReadRow24(PaintKernelTable*, const uint8_t*, int32_t);
void zglReadRow32(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest8Key(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest8Table(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest16(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest24(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest32(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleNearest32MMX(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleBilinear32MMX(PaintKernelTable*, const uint8_t*, int32_t);
void zglSampleBilinear32SSE(PaintKernelTable*, const uint8_t*, int32_t);
