// Vertex lighting (LightVertices, slot 16): per vertex, colour A (bytes
// 0-3 of the entry, multiplies) and colour B (bytes 4-7, added) from the
// ambient, directional and point lights, fog and the surface's
// transparency terms, in integer fixed point where 256 is full light.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

int32_t zglPlainLightVertices(RenderKernelTable* ctx, const void* surface, const float* normals,
                              const float* positions, uint32_t* colours, int32_t count, const float* face);

// The SSE form: the per-point lighting core in 16-bit lane arithmetic
// (written lane by lane; every step is the lane operation's exact result),
// with shadow-mapped directional lights. `exactRoots` replaces the fixed
// reciprocal-square-root estimate by exact roots (a reference for tests).
int32_t zglSseLightVertices(RenderKernelTable* ctx, const void* surface, const float* normals,
                            const float* positions, uint32_t* colours, int32_t count, const float* face);
int32_t zglLightPointsCore(RenderKernelTable* ctx, const void* surface, const float* normals, const float* positions,
                           uint32_t* colours, int32_t count, const float* face, bool exactRoots);
