// The render context the sprites draw through and the stereo view record.
//
// A render context is the software render context of simd/ (one
// RenderKernelTable); its draw engine is the embedded paint context. The
// helpers name the few operations the sprites use: image drawing is a
// prepare (0 ready) followed by the draw slot, shape filling a prepare
// followed by the fill slot.
#pragma once
#include <cstdint>

#include "simd/zgl_draw_image.h"
#include "simd/zgl_kernel_context.h"
#include "zsl/zgl_rect.h"

using ZGLRenderContext = RenderKernelTable;
using ZGLDrawEngine = PaintKernelTable;

// View of one eye of a stereo pair.
struct ZGL_STEREO_VIEW {
  double screenDistance;
  double eyeOffset;    // the two eyes use opposite signs
  double depthOffset;
  int32_t eyeFlag;     // 0 first eye, 1 second eye
  int32_t reserved;
};

inline ZGLDrawEngine* zglGetDrawEngine(ZGLRenderContext* context) {
  return context->slots.GetPaintKernel(context);
}

// Prepares and performs one image draw; the prepare's result.
inline int32_t zglDrawImageNow(ZGLDrawEngine* engine, const ZGL_DRAW_IMAGE_PARAM& block) {
  int32_t result = engine->PrepareDrawImage(engine, &block);
  if (result == 0) engine->DrawImage(engine);
  return result;
}

// Fills a rectangle (colour ARGB, transparency 0..255); the prepare's result.
inline int32_t zglFillRectangleNow(ZGLDrawEngine* engine, const ZGL_RECT& rect, uint32_t colour,
                                   int32_t transparency, uint32_t fillFlags) {
  int32_t result = engine->PrepareRectangle(engine, &rect, colour, transparency, fillFlags);
  if (result == 0) engine->FillShape(engine);
  return result;
}

// Destroys a context made by zglCreateRenderKernel; null does nothing.
inline void zglDestroyRenderContext(ZGLRenderContext* context) {
  if (context) context->slots.Release(context);
}
