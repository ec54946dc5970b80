// DrawPolygon: one polygon through the whole pipeline, with the context's
// own stack heap and surface record. It ends in SetUpPrimitive (slot 19);
// the polygon is then drawn by DrawPrimitive from the context's state.
#include <algorithm>
#include <cstring>

#include "simd/zgl_prepared_primitive.h"

namespace {

// At this cap the position array takes 0x10000 * 16 bytes, which is 1 MiB.
constexpr int32_t kMaxVertices = 0x10000;  // a cap on the caller's counts

}  // namespace

// Returns 1 when an allocation fails or a quad has too many points. A list with an unusable count,
// or a polygon that a later stage drops, gives 0 with nothing to draw. Otherwise the result is
// that of SetUpPrimitive.
int32_t zglRenderDrawPolygon(RenderKernelTable* ctx, const void* parameters) {
  const auto* p = static_cast<const E3D_DRAW_POLYGON*>(parameters);
  if (!ctx->stackHeap) {
    ctx->stackHeap = zslStackHeapCreate(0x4000, 0, 0);
    if (!ctx->stackHeap) return 1;
  } else {
    // Drops whatever an early return of the last call left behind; the handle itself stays in use.
    zslStackHeapFree(ctx->stackHeap);
  }
  ZSLStackHeapHandle stack = ctx->stackHeap;
  // Installed before any step that can fail, so an early return does not leave the previous
  // polygon's draw routine in the slot.
  ctx->slots.DrawPrimitive = zglRenderNothing;

  // The surface record lives in the context, not on the stack heap, because the heap is emptied
  // before DrawPrimitive runs.
  auto* s = reinterpret_cast<E3D_SURFACE_ATTRIBUTE*>(ctx->drawSurface);
  static_assert(sizeof ctx->drawSurface >= sizeof(E3D_SURFACE_ATTRIBUTE));
  std::memset(s, 0, sizeof *s);
  s->flags = (p->flags & E3D_DRAW_SURFACE_BITS) | (p->texture ? E3D_SURF_TEXTURED : 0);
  s->color = p->colorA;
  s->color2 = p->colorB;
  s->texture1 = s->texture3 = p->texture;
  s->texture2 = s->texture4 = p->texture2;
  // Copied as bits: this is the float 2^127, which is large but still finite.
  uint32_t far = 0x7f000000;
  std::memcpy(&s->farDepth, &far, 4);
  s->carried[0] = p->carried[0];
  s->carried[1] = p->carried[1];
  s->transparency = p->transparency;

  const float* centre = ctx->workingProjection;
  int32_t n = 0;
  const float* texcoords = nullptr;
  const uint32_t* colours = nullptr;
  float* positions = nullptr;
  float quadCorners[8];
  if (p->flags & E3D_DRAW_QUAD) {
    const float* points = p->quad.points;
    n = p->quad.pointCount;
    // Without a usable outline the quad is the whole texture, with corners on pixel centres: a 256
    // by 256 texture gives 0 to 255 on both axes. With no texture all four corners coincide.
    if (n < 3 || !points) {
      const float w = p->texture ? float(p->texture->width - 1) : 0.0f;
      const float h = p->texture ? float(p->texture->height - 1) : 0.0f;
      const float c[8] = {0, 0, w, 0, w, h, 0, h};
      std::memcpy(quadCorners, c, sizeof c);
      points = quadCorners;
      n = 4;
    }
    if (n > kMaxVertices) return 1;
    positions = static_cast<float*>(zslStackHeapAllocate(stack, size_t(n) * 16));
    if (!positions) return 1;
    float place[3] = {p->quad.x, p->quad.y, p->quad.z};
    if (p->flags & E3D_DRAW_Z_FOCAL) place[2] = centre[2];
    // Positions are relative to the projection centre from here on; centred input already is.
    if (!(p->flags & E3D_DRAW_CENTRED)) {
      place[0] -= centre[0];
      place[1] -= centre[1];
    }
    for (int32_t i = 0; i < n; ++i) {
      // The anchor becomes the origin, so the matrix turns and scales the quad about it before the
      // placement is added.
      const float v[4] = {points[i * 2] - p->quad.anchorX, points[i * 2 + 1] - p->quad.anchorY, 0, 0};
      std::memcpy(positions + i * 4, v, 16);
    }
    if (p->quad.matrix) {
      ctx->slots.SetTransform(ctx, p->quad.matrix, place, nullptr);
      ctx->slots.TransformVertices(ctx, positions, positions, n);
    } else {
      for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) positions[i * 4 + c] += place[c];
    }
    // The untransformed points double as texture coordinates in pixels, so the outline cuts the
    // same shape out of the texture.
    texcoords = points;
    colours = p->quad.colors;
  } else {
    n = p->list.count;
    if (n < 3 || n > kMaxVertices || !p->list.vertices) return 0;
    positions = static_cast<float*>(zslStackHeapAllocate(stack, size_t(n) * 16));
    if (!positions) return 1;
    for (int32_t i = 0; i < n; ++i) {
      float v[4] = {p->list.vertices[i * 4], p->list.vertices[i * 4 + 1], p->list.vertices[i * 4 + 2], 0};
      if (!(p->flags & E3D_DRAW_CENTRED)) {
        v[0] -= centre[0];
        v[1] -= centre[1];
      }
      if (p->flags & E3D_DRAW_Z_FOCAL) v[2] = centre[2];
      std::memcpy(positions + i * 4, v, 16);
    }
    texcoords = p->list.texcoords;
    colours = p->list.colors;
  }

  // The polygon description: positions without normals.
  const size_t bytes = sizeof(E3D_PRIMITIVE_HEADER) + size_t(n) * sizeof(E3D_POLYGON_VERTEX);
  auto* d = static_cast<E3D_PRIMITIVE_POLYGON*>(zslStackHeapAllocate(stack, bytes));
  if (!d) return 1;
  d->header = {(p->texture && texcoords) ? E3D_PRIM_TEXCOORDS : 0u, s, uint32_t(n), 0};
  for (int32_t i = 0; i < n; ++i) {
    // Only the pointer is stored, so the positions must stay on the stack heap until set-up is
    // done.
    d->vertices[i].position = reinterpret_cast<E3D_FLOAT_VECTOR*>(positions + i * 4);
    d->vertices[i].normal = nullptr;
    d->vertices[i].data.uv = texcoords ? E3D_TEXTURE_COORD{texcoords[i * 2], texcoords[i * 2 + 1]}
                                       : E3D_TEXTURE_COORD{0, 0};
  }
  auto* r = static_cast<ZGLPreparedPrimitive*>(ctx->slots.PreparePrimitive(ctx, stack, d));
  if (!r) return 0;
  r->transparency = p->transparency;
  // Two 32-bit colours per vertex; the smaller count keeps the copy inside both arrays.
  if (colours) std::memcpy(r->colours, colours, size_t(std::min(n, r->vertexCount)) * 8);
  if (!ctx->slots.ProcessPrimitive(ctx, stack, r)) return 0;
  if (!ctx->slots.SetUpPrimitive) return 0;  // no set-up routine: nothing is drawn
  const ZGL_IMAGE_INFO* depth = ctx->paint.depth;
  // Depth is hidden for the length of the set-up only, and the caller's attachment is put back
  // right after.
  if (!(p->flags & E3D_DRAW_DEPTH)) ctx->paint.depth = nullptr;
  const int32_t result = ctx->slots.SetUpPrimitive(ctx, r);
  ctx->paint.depth = depth;
  zslStackHeapFree(stack);
  return result;
}
