// SortPrimitives (slot 18, one routine for both forms): opaque records to
// the front, translucent ones to the back; on request each group sorted
// from the farthest to the nearest, with the faces inside meshes sorted
// the same way.
//
// Keys are the records' centre depths as monotonic integers (planes
// 0x7f000000). The sort is a quicksort with the last element as pivot,
// larger keys to the left; it recurses into the smaller part and loops on
// the larger, so an already ordered list nests only log2(count) deep.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

constexpr uint32_t ZGL_SORT_TRANSLUCENT = 0x1;
constexpr uint32_t ZGL_SORT_OPAQUE = 0x2;

int32_t zglRenderSortPrimitives(RenderKernelTable* ctx, void** records, int32_t count, uint32_t flags);
