/*
 * Reorders an array of processed records in place: swaps bring the opaque ones before the
 * translucent ones, and then either part can be sorted by depth on request. Translucency picks the
 * side from flags, images, transparency and vertex colours, so processedCount must already be set.
 * SortGroup sorts the faces inside meshes first and the records second, both through (key, value)
 * pairs in scratch blocks that the context keeps between calls, so two calls must not share a
 * context at the same time. Records themselves never move; only their pointers and the words of
 * the face lists do.
 */
#include "simd/zgl_primitive_sort.h"

#include <cstring>
#include <utility>

#include "simd/zgl_prepared_primitive.h"

namespace {

using Record = ZGLPreparedPrimitive;

// (key, value) pair: the value is a record's address or a face's offset in
// words (64-bit: pairs are 16 bytes, so the face scratch holds 16 bytes per
// face in place of 8).
struct SortPair {
  int32_t key;
  uintptr_t value;
};
static_assert(sizeof(SortPair) == 16);

constexpr int32_t kPlaneKey = 0x7f000000;

int32_t MonotonicKey(float f) {
  int32_t i;
  std::memcpy(&i, &f, 4);
  return i < 0 ? -(i & 0x7fffffff) : i;
}

int32_t KeyOf(const Record* r) { return r->flags == E3D_PRIM_PLANE ? kPlaneKey : MonotonicKey(r->centre[2]); }

bool HasAlpha(const ZGL_IMAGE_INFO* image) { return image && (image->formatFlags & ZGL_IMAGE_ALPHA); }

// Zero for an opaque record.
int64_t Translucency(const Record* r) {
  // Sprite and plane are whole flag values, compared with ==, and must be ruled out before single
  // bits such as the mesh bit are tested.
  if (r->flags == E3D_PRIM_SPRITE) return HasAlpha(r->sprite.image) ? -1 : r->transparency;
  if (r->flags == E3D_PRIM_PLANE) return HasAlpha(r->polygon.texture) ? -1 : r->transparency;
  const uint32_t f = r->surfaceFlags;
  if ((f & E3D_SURF_REFRACTION) && (f & E3D_SURF_PER_PIXEL)) return 0;
  const bool mesh = r->flags & E3D_PRIM_MESH;
  const ZGL_IMAGE_INFO* texture = mesh ? (r->surface ? r->surface->texture1 : nullptr) : r->polygon.texture;
  if ((r->flags & E3D_PRIM_TEXCOORDS) && texture) {
    // Alpha-tested texels are either drawn or dropped, so an alpha image with that flag does not
    // make the record translucent by itself; its transparency still can.
    if (HasAlpha(texture) && !(f & E3D_SURF_ALPHA_TEST)) return -1;
    return r->transparency;
  }
  int64_t t = r->transparency;
  if (f & E3D_SURF_PER_PIXEL) {
    if (r->surface && (r->surface->transparency != 0 || r->surface->viewAngleFactor != 0)) return -1;
    t = 0;
  }
  // Without a texture, one vertex whose first colour has a non-zero low 24 bits makes the record
  // translucent. The loop stops at the first such vertex.
  for (int32_t i = 0; t == 0 && r->colours && i < r->processedCount; ++i) t |= r->colours[i * 2] & 0xffffff;
  return t;
}

// Descending quicksort, last element as pivot.
void QuickSort(SortPair* a, int64_t lo, int64_t hi) {
  while (hi - lo >= 1) {
    const int32_t pivot = a[hi].key;
    int64_t i = lo;
    // Keys 3, 5, 4 with pivot 4 become 5, 3, 4 after the loop and 5, 4, 3 after the last swap.
    // Equal keys may change their order.
    for (int64_t j = lo; j < hi; ++j)
      if (a[j].key > pivot) std::swap(a[i++], a[j]);
    std::swap(a[i], a[hi]);
    // Parts [lo, i - 1] and [i + 1, hi]: recurse into the smaller one.
    if (i - lo < hi - i) {
      if (i - 1 - lo >= 1) QuickSort(a, lo, i - 1);
      lo = i + 1;
    } else {
      if (hi - (i + 1) >= 1) QuickSort(a, i + 1, hi);
      hi = i - 1;
    }
  }
}

template <class T>
T* Grow(RenderKernelTable* ctx, T* block, uint64_t have, uint64_t need) {
  if (need <= have && block) return block;
  if (block) zslHeapFree(ctx->paint.heap, block, 0);
  return static_cast<T*>(zslHeapAllocate(ctx->paint.heap, need * sizeof(T), 0));
}

// Sorts the faces of a mesh record by mean depth, farthest first. A face
// list whose sizes or indices do not fit is left as it is.
void SortFaces(RenderKernelTable* ctx, Record* r) {
  uint32_t* list = r->mesh.faces;
  if (!list || list[0] < 8 || !r->positions) return;
  const uint32_t words = list[0] / 4;
  const uint32_t faces = list[1];
  if (faces < 2 || faces > words) return;
  // The scratch holds the pairs first and a copy of the list behind them. Two triangles make a
  // 40-byte list, so 32 + 40 = 72 bytes are needed.
  const uint64_t need = uint64_t(faces) * sizeof(SortPair) + list[0];
  if (need > ctx->faceScratchBytes || !ctx->faceScratch) {
    if (ctx->faceScratch) zslHeapFree(ctx->paint.heap, ctx->faceScratch, 0);
    ctx->faceScratch = static_cast<uint8_t*>(zslHeapAllocate(ctx->paint.heap, need, 0));
    ctx->faceScratchBytes = ctx->faceScratch ? static_cast<uint32_t>(need) : 0;
    if (!ctx->faceScratch) return;
  }
  auto* pairs = reinterpret_cast<SortPair*>(ctx->faceScratch);
  auto* copy = reinterpret_cast<uint32_t*>(ctx->faceScratch + uint64_t(faces) * sizeof(SortPair));
  uint32_t at = 2;
  for (uint32_t f = 0; f < faces; ++f) {
    if (at >= words) return;
    const uint32_t n = list[at];
    // The subtraction cannot wrap because at < words here. Leaving at this point is harmless to
    // the list, which is not written until the final copy.
    if (n == 0 || n > words - at - 1) return;
    float sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t v = list[at + 1 + k];
      if (v >= uint32_t(r->vertexCount)) return;
      sum += r->positions[v * 4 + 2];
    }
    pairs[f] = {MonotonicKey(sum / float(n)), at};
    at += n + 1;
  }
  QuickSort(pairs, 0, int64_t(faces) - 1);
  uint32_t out = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    const uintptr_t from = pairs[f].value;
    std::memcpy(copy + out, list + from, (list[from] + 1) * 4);
    out += list[from] + 1;
  }
  std::memcpy(list + 2, copy, out * 4);
}

// Compacts the group's non-null entries forward, sorts their meshes' faces,
// then the group by key.
void SortGroup(RenderKernelTable* ctx, void** group, int32_t count) {
  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i)
    if (group[i]) group[m++] = group[i];
  if (m == 0) return;
  for (int32_t i = 0; i < m; ++i) {
    auto* r = static_cast<Record*>(group[i]);
    if (r->flags != E3D_PRIM_SPRITE && r->flags != E3D_PRIM_PLANE && (r->flags & E3D_PRIM_MESH)) SortFaces(ctx, r);
  }
  // A lone record needs no ordering, but its faces have been sorted above.
  if (m < 2) return;
  if (m > ctx->sortPairCapacity || !ctx->sortPairs) {
    auto* grown = Grow(ctx, reinterpret_cast<SortPair*>(ctx->sortPairs), 0, uint64_t(m));
    ctx->sortPairs = grown;
    ctx->sortPairCapacity = grown ? m : 0;
    if (!grown) return;
  }
  auto* pairs = reinterpret_cast<SortPair*>(ctx->sortPairs);
  for (int32_t i = 0; i < m; ++i)
    pairs[i] = {KeyOf(static_cast<Record*>(group[i])), reinterpret_cast<uintptr_t>(group[i])};
  QuickSort(pairs, 0, m - 1);
  for (int32_t i = 0; i < m; ++i) group[i] = reinterpret_cast<void*>(pairs[i].value);
}

}  // namespace

int32_t zglRenderSortPrimitives(RenderKernelTable* ctx, void** records, int32_t count, uint32_t flags) {
  if (!records || count <= 0) return 0;
  // 1. Partition: opaque records to the front.
  int32_t front = 0, back = count - 1;
  // Null entries satisfy both scans and stay where they are. With T for translucent and O for
  // opaque, T1 O1 T2 O2 becomes O2 O1 T2 T1 and the split is 2, so the order inside a part can
  // change even when no sort is asked for.
  while (true) {
    while (front <= back && (!records[front] || Translucency(static_cast<Record*>(records[front])) == 0)) ++front;
    while (back >= front && (!records[back] || Translucency(static_cast<Record*>(records[back])) != 0)) --back;
    if (front >= back) break;
    std::swap(records[front], records[back]);
  }
  const int32_t split = front;
  if (flags & ZGL_SORT_OPAQUE) SortGroup(ctx, records, split);
  if (flags & ZGL_SORT_TRANSLUCENT) SortGroup(ctx, records + split, count - split);
  return 0;
}
