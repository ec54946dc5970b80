// The render context's state slots: target, worker inheritance, render
// flags, the model transform, depth range, light matrix and lights.
//
// Forms: the plain ("x87") forms compute in long double and keep the model
// matrix as rows, scaling before the rotation; the SSE forms keep columns,
// scale after the rotation and compute in packed single precision.
#pragma once
#include <cstdint>

#include "simd/e3d_records.h"
#include "simd/zgl_kernel_context.h"

int32_t zglRenderAttachTarget(RenderKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                              const ZGL_IMAGE_INFO* depth, const float* projection);
int32_t zglRenderInheritState(RenderKernelTable* ctx, RenderKernelTable* source, const ZGL_RECT* clip);
int32_t zglRenderSetFlags(RenderKernelTable* ctx, uint32_t flags);
int32_t zglRenderSetDepthRange(RenderKernelTable* ctx, float nearPlane, float farPlane);
int32_t zglRenderSetLightMatrix(RenderKernelTable* ctx, const float* matrix, const E3D_ENVIRONMENT* environment);
int32_t zglRenderSetLights(RenderKernelTable* ctx, uint32_t reserved, int32_t count, const void* lights);

int32_t zglPlainSetTransform(RenderKernelTable* ctx, const float* matrix, const float* translation,
                             const float* scale);
int32_t zglSseSetTransform(RenderKernelTable* ctx, const float* matrix, const float* translation,
                           const float* scale);
int32_t zglPlainTransformVertices(RenderKernelTable* ctx, float* out, const float* in, int32_t count);
int32_t zglSseTransformVertices(RenderKernelTable* ctx, float* out, const float* in, int32_t count);

// Fills the render context's state slots (1, 2, 6, 9, 10, 11).
void zglInstallRenderStateSlots(RenderKernelTable* ctx);
