// Per-pixel lighting shaders (SpanShader when a primitive is lit per
// pixel): each runs the InnerSpanShader, rebuilds per pixel an eye-space
// position from the depth and an interpolated normal, lights the span in
// one call and writes the lit colours back into the pixel-pair buffer.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

struct ZGLPreparedPrimitive;

void ShadeSpanLit(RenderKernelTable* ctx);
void ShadeSpanLitTextured(RenderKernelTable* ctx);
void ShadeSpanLitTexel(RenderKernelTable* ctx);

// PixelLighting for primitives with ray-traced effects: the lighting kernel
// with the eye at the origin, the face vector (zero when null), the current
// primitive and polygon, and the context's recursion depth.
int32_t LightPixels(RenderKernelTable* ctx, const void* material, const float* normals, const float* positions,
                    uint32_t* colours, int32_t count, const float* face);

// The lit-per-pixel branch of the SSE set-up, run after the span routines
// are bound: installs PixelLighting, InnerSpanShader and the lit shader,
// and takes the writer again where the rules say so. Returns the driver
// number (unchanged when the primitive is not lit per pixel).
int32_t zglSetUpPixelLighting(RenderKernelTable* ctx, const ZGLPreparedPrimitive* record, int32_t driver);
