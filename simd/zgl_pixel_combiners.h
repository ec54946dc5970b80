// Pixel combiners and blend operations of image drawing.
//
// A draw driver hands each row of 32-bit premultiplied source pixels
// (0xAARRGGBB) first to the blend operation, which changes the context's row
// buffer in place, then to the pixel combiner, which lays the row onto the
// target. Rules every default combiner keeps:
//   - a source pixel of 0 leaves the target alone;
//   - alpha 0 with some colour adds light: t = min(255, t + s);
//   - otherwise, with k = 256 - a: t = min(255, ((t * k) >> 8) + s), and a
//     32-bit target's alpha ta = 255 - (((255 - ta) * k) >> 8).
// (The last formula gives the first two cases and the opaque copy as well.)
//
// Context fields read: transparency L (0 opaque .. 256 invisible), depth
// value z, operation colour P (ctx->colour), the fade table F =
// channelTables[0] (F[i] = (i * (256 - L)) >> 8) and the keep table K =
// channelTables[1] (K[i] = (i * L) >> 8). A depth row has one 32-bit entry
// per pixel; a pixel passes when z is not above its entry.
//
// "MMX" and "SSE" forms are SSE2 integer code, four pixels a step (the last
// one to three through the same code on a stack copy). Where their formulas
// differ from the plain ones (blend operations 0, 2 and 8, the signed depth
// compares, zglComposePixel) each form keeps its own.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

typedef void (*ZGLPixelCombiner)(PaintKernelTable* ctx, const uint32_t* source, uint8_t* target, uint32_t* depth,
                                 int32_t count);
typedef void (*ZGLBlendOperation)(PaintKernelTable* ctx, int32_t count);

// Five tables of 16 routines in one constant block; null = not supported.
struct BlendRoutineTables {
  ZGLBlendOperation operationsMMX[16];
  ZGLBlendOperation operationsPlain[16];
  ZGLPixelCombiner modes32MMX[16];
  ZGLPixelCombiner modes32Plain[16];
  ZGLPixelCombiner modes8[16];
};
extern const BlendRoutineTables g_zglBlendRoutineTables;

// The dodge table: R[i] = 16384 / (255 - i), R[255] = 16384.
extern const uint32_t g_zglDodgeTable[256];

// Default combiners.
void zglCombine8Grey(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine24Copy(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine24Alpha(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine24Level(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine24Depth(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32Copy(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32CopySSE(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32Alpha(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32AlphaMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32AlphaSSE(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32Level(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32LevelSSE(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32Depth(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglCombine32DepthSSE(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);       // L = 0
void zglCombine32DepthLevelSSE(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);  // L > 0

// Blend operations on ctx->rowBuffer.
void zglBlendNone(PaintKernelTable*, int32_t);
void zglBlendAddColour(PaintKernelTable*, int32_t);
void zglBlendAddColourMMX(PaintKernelTable*, int32_t);
void zglBlendMultiplyColour(PaintKernelTable*, int32_t);
void zglBlendMultiplyColourMMX(PaintKernelTable*, int32_t);
void zglBlendPremultiply(PaintKernelTable*, int32_t);
void zglBlendPremultiplyMMX(PaintKernelTable*, int32_t);
void zglBlendColourKey(PaintKernelTable*, int32_t);
void zglBlendColourKeyMMX(PaintKernelTable*, int32_t);
void zglBlendLevel(PaintKernelTable*, int32_t);
void zglBlendLevelMMX(PaintKernelTable*, int32_t);
void zglBlendComplementLevel(PaintKernelTable*, int32_t);
void zglBlendComplementLevelMMX(PaintKernelTable*, int32_t);

// Blend-mode combiners (32-bit targets; the 8-bit ones read the source's
// blue byte). The MMX forms compare depths signed.
void zglMode32Add(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32AddMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Subtract(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32SubtractMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Multiply(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32MultiplyMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Dodge(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32DodgeMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Lighten(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Darken(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Screen(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32CrossFade(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32CrossFadeMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Mask(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32MaskMMX(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode32Atop(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Add(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Subtract(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Multiply(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Dodge(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Lighten(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);
void zglMode8Darken(PaintKernelTable*, const uint32_t*, uint8_t*, uint32_t*, int32_t);

extern "C" {
// One pixel of premultiplied over; the SSE form (processor flag 8) scales by
// x * k * 257 >> 16 and may differ from the plain one by 1.
uint32_t zglComposePixel(uint32_t target, uint32_t source);
}
uint32_t zglComposePixelPlain(uint32_t target, uint32_t source);
uint32_t zglComposePixelSse(uint32_t target, uint32_t source);
