// Vertex lighting (LightVertices, slot 16): per vertex, colour A (bytes
// 0-3 of the entry, multiplies) and colour B (bytes 4-7, added) from the
// ambient, directional and point lights, fog and the surface's
// transparency terms, in integer fixed point where 256 is full light.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

int32_t zglPlainLightVertices(RenderKernelTable* ctx, const void* surface, const float* normals,
                              const float* positions, uint32_t* colours, int32_t count, const float* face);
