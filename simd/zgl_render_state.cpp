/*
 * Holds the render context's state between drawing calls: target and clip, projection, vertex
 * transform, flags, lights, fog and the per-row work buffers. Attaching a target comes first,
 * because it resets the light matrix, environment and lights and rebuilds the buffers, so those
 * settings have to follow it. A worker context takes its state from another context by attaching
 * to the same target with a narrower clip and then copying the rest, while borrowing the source's
 * light arrays. The functions reach callers through the context's slot table or by direct call.
 */
#include "simd/zgl_render_state.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_ray_trace.h"
#include "zsl/zsl_processor.h"

namespace {

// Three rows of four floats; the fourth of each row is padding and stays 0.
constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Expects the raw pointer from the heap, not the aligned one derived from it. Clearing the
// caller's pointer makes a second call harmless.
void FreeBlock(RenderKernelTable* ctx, void*& block) {
  if (block) zslHeapFree(ctx->paint.heap, block, 0);
  block = nullptr;
}

// A 16-aligned area of bytes inside a new block of the context's heap.
uint8_t* AlignedBlock(RenderKernelTable* ctx, size_t bytes, void** raw) {
  *raw = zslHeapAllocate(ctx->paint.heap, bytes + 15, 0);
  if (!*raw) return nullptr;
  // Rounds up to the next multiple of 16: a block at 0x1008 gives 0x1017 & ~15 = 0x1010. At most
  // 15 bytes are skipped, which the extra 15 requested cover. The raw pointer is kept for freeing.
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(*raw) + 15) & ~uintptr_t{15});
}

// Borrowed arrays are only forgotten, since the context they came from still uses them.
void DropLights(RenderKernelTable* ctx) {
  if (ctx->ownsLights) {
    if (ctx->directionalLights) zslHeapFree(ctx->paint.heap, ctx->directionalLights, 0);
    if (ctx->pointLights) zslHeapFree(ctx->paint.heap, ctx->pointLights, 0);
  }
  ctx->directionalLights = nullptr;
  ctx->pointLights = nullptr;
  ctx->directionalCount = 0;
  ctx->pointCount = 0;
  // Whatever is allocated next belongs to this context, even if the arrays just dropped were
  // borrowed.
  ctx->ownsLights = true;
}

// Keeps a colour within 0 to 32767 so that it fits a signed 16-bit field; negative values become
// 0.
int16_t ClampColour(long v) { return static_cast<int16_t>(v < 0 ? 0 : (v > 0x7fff ? 0x7fff : v)); }

}  // namespace

// Also serves to detach: with a null or empty target the old buffers are freed and none are
// allocated. The result is 0 even when an allocation fails, so users of a buffer must test its
// pointer, as zglLightingBuffers does.
int32_t zglRenderAttachTarget(RenderKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                              const ZGL_IMAGE_INFO* depth, const float* projection) {
  zglPaintAttachTarget(&ctx->paint, target, clip, depth);
  ctx->geometryClip = ctx->paint.clip;
  zglSelectRenderRoutines(ctx);

  if (projection) {
    std::memcpy(ctx->projection, projection, sizeof ctx->projection);
  } else {
    const float w = target ? static_cast<float>(target->width) : 0.0f;
    const float h = target ? static_cast<float>(target->height) : 0.0f;
    // The default centres the view and uses the width as scale: a 640 x 480 target gives 320, 240,
    // 640.
    ctx->projection[0] = w * 0.5f;
    ctx->projection[1] = h * 0.5f;
    ctx->projection[2] = w;
  }
  // Only the centre moves with the paint origin; the scale does not. The origin must therefore be
  // in place before the attach.
  ctx->workingProjection[0] = ctx->projection[0] + static_cast<float>(ctx->paint.originX);
  ctx->workingProjection[1] = ctx->projection[1] + static_cast<float>(ctx->paint.originY);
  ctx->workingProjection[2] = ctx->projection[2];

  std::memcpy(ctx->lightMatrix, kIdentity, sizeof kIdentity);
  ctx->environmentImage = nullptr;
  std::memset(ctx->environment, 0, sizeof ctx->environment);
  DropLights(ctx);
  zglRayDetach(ctx);
  FreeBlock(ctx, ctx->depthRowBlock);
  FreeBlock(ctx, ctx->pixelPairsBlock);
  FreeBlock(ctx, ctx->lightingBuffersBlock);
  if (ctx->rowClaims) zslHeapFree(ctx->paint.heap, ctx->rowClaims, 0);
  ctx->rowClaims = nullptr;
  // These point into the blocks just freed, so they must be cleared for the case where no new ones
  // follow.
  ctx->depthRow = ctx->pixelPairs = ctx->lightingBuffers = nullptr;

  if (target && target->width > 0 && target->height > 0) {
    const size_t w = static_cast<size_t>(target->width);
    const size_t h = static_cast<size_t>(target->height);
    ctx->depthRow = AlignedBlock(ctx, w * 4 + 64, &ctx->depthRowBlock);
    ctx->pixelPairs = AlignedBlock(ctx, (w + 16) * 12, &ctx->pixelPairsBlock);
    // 44 bytes per pixel are 16 for normals, 16 for positions, 8 for colour pairs and 4 for
    // texels. zglLightingBuffers computes its offsets from the same width + 16, so both must
    // change together.
    ctx->lightingBuffers = AlignedBlock(ctx, (w + 16) * 44, &ctx->lightingBuffersBlock);
    // Zero fill leaves each row unclaimed at the start.
    ctx->rowClaims = static_cast<uint32_t*>(zslHeapAllocate(ctx->paint.heap, (h + 16) * 4, ZSL_HEAP_ZERO_FILL));
  }
  return 0;
}

// Returns the wider geometry clip only while it still contains the paint clip. If the paint clip
// has since been moved outside it, the paint clip itself is used.
const ZGL_RECT* zglGeometryClip(const RenderKernelTable* ctx) {
  const ZGL_RECT& g = ctx->geometryClip;
  const ZGL_RECT& c = ctx->paint.clip;
  const bool holds = g.left <= c.left && g.top <= c.top && g.right >= c.right && g.bottom >= c.bottom;
  return holds ? &g : &c;
}

// Intersects the source's clip with the given one, or takes it whole when clip is null. Returns 1
// when nothing is left; the context is then still attached, with a clip of no extent.
int32_t zglRenderInheritState(RenderKernelTable* ctx, RenderKernelTable* source, const ZGL_RECT* clip) {
  ZGL_RECT c = source->paint.clip;
  if (clip) {
    c.left = std::max(c.left, clip->left);
    c.top = std::max(c.top, clip->top);
    c.right = std::min(c.right, clip->right);
    c.bottom = std::min(c.bottom, clip->bottom);
  }
  int32_t empty = 0;
  if (c.left > c.right || c.top > c.bottom) {
    c.right = c.left;
    c.bottom = c.top;
    empty = 1;
  }
  // Set before the attach, which adds the origin to the working projection.
  ctx->paint.originX = source->paint.originX;
  ctx->paint.originY = source->paint.originY;
  ctx->paint.paintFlags = source->paint.paintFlags;
  float projection[3];
  std::memcpy(projection, source->projection, sizeof projection);
  zglRenderAttachTarget(ctx, source->paint.target, &c, source->paint.depth, projection);
  // Polygons are still clipped as the source clips them: a band steps its
  // edges exactly as the whole drawing does.
  if (!empty) ctx->geometryClip = *zglGeometryClip(source);

  // The mask and forced bits are copied as finished results; computing them again would depend on
  // this context's own rayOptions.
  ctx->renderFlags = source->renderFlags;
  ctx->primitiveMask = source->primitiveMask;
  ctx->forcedBits = source->forcedBits;
  ctx->nearPlane = source->nearPlane;
  ctx->farPlane = source->farPlane;
  std::memcpy(ctx->ambientSums, source->ambientSums, sizeof ctx->ambientSums);
  std::memcpy(ctx->ambientFactors, source->ambientFactors, sizeof ctx->ambientFactors);
  // Shared, not owned: the worker must not outlive the source's lights.
  ctx->ownsLights = false;
  ctx->directionalCount = source->directionalCount;
  ctx->directionalLights = source->directionalLights;
  ctx->pointCount = source->pointCount;
  ctx->pointLights = source->pointLights;
  std::memcpy(ctx->fogColour, source->fogColour, sizeof ctx->fogColour);
  ctx->fogScale = source->fogScale;
  ctx->fogStart = source->fogStart;
  std::memcpy(ctx->lightMatrix, source->lightMatrix, sizeof ctx->lightMatrix);
  ctx->environmentImage = source->environmentImage;  // the first three values
  std::memcpy(ctx->environment, source->environment, 2 * sizeof(uint32_t));
  // Has to come after the attach, which calls zglRayDetach and would empty the lists again.
  zglRayInheritState(ctx, source);
  return empty;
}

// Derives two words from the flags: the bits a primitive may keep and the bits forced on. With
// flags 0x32 and rayOptions 0x1, forced starts as 0x30 and loses 0x20, leaving 0x10, and the mask
// becomes 0xffffff9f. rayOptions is read at the time of the call.
int32_t zglRenderSetFlags(RenderKernelTable* ctx, uint32_t flags) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE2)) flags &= ~0x100u;
  ctx->renderFlags = flags;
  uint32_t forced = flags & 0x74;
  uint32_t mask = 0xffffffffu;
  if (!(flags & 0x2)) mask &= ~0x400u;
  // Ray-tracing option bit -> primitive bit it allows.
  static constexpr uint32_t kAllowed[][2] = {{0x1, 0x10}, {0x10, 0x20}, {0x20, 0x40}};
  for (const auto& a : kAllowed) {
    if (!(ctx->rayOptions & a[0])) {
      mask &= ~a[1];
      forced &= ~a[1];
    }
  }
  ctx->primitiveMask = mask;
  ctx->forcedBits = forced;
  return 0;
}

// Stores the matrix by rows, the layout zglPlainTransformVertices reads. A null t means no
// translation, a null s no scaling.
int32_t zglPlainSetTransform(RenderKernelTable* ctx, const float* m, const float* t, const float* s) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ctx->transform[i * 4 + j] = s ? m[i * 4 + j] * s[j] : m[i * 4 + j];
    ctx->transform[i * 4 + 3] = 0;
    ctx->translation[i] = t ? t[i] : 0.0f;
  }
  ctx->translation[3] = 0;
  return 0;
}

// Stores the matrix by columns, so that the SSE code can multiply a whole column by one
// coordinate. The two layouts differ: each setter must be paired with its own transform routine.
int32_t zglSseSetTransform(RenderKernelTable* ctx, const float* m, const float* t, const float* s) {
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) ctx->transform[j * 4 + i] = s ? m[i * 4 + j] * s[i] : m[i * 4 + j];
    ctx->transform[j * 4 + 3] = 0;
    ctx->translation[j] = t ? t[j] : 0.0f;
  }
  ctx->translation[3] = 0;
  return 0;
}

// Sums in long double and rounds to float once per coordinate. The result is gathered in a local
// first, so out may equal in.
int32_t zglPlainTransformVertices(RenderKernelTable* ctx, float* out, const float* in, int32_t count) {
  const float* r = ctx->transform;
  for (int32_t n = 0; n < count; ++n, in += 4, out += 4) {
    const long double x = in[0], y = in[1], z = in[2];
    float o[3];
    for (int i = 0; i < 3; ++i)
      o[i] = static_cast<float>(r[i * 4] * x + r[i * 4 + 1] * y + r[i * 4 + 2] * z +
                                static_cast<long double>(ctx->translation[i]));
    std::memcpy(out, o, sizeof o);  // the fourth float stays
  }
  return 0;
}

// Unlike the plain routine, this one overwrites the fourth float of each output vertex, with 0.
int32_t zglSseTransformVertices(RenderKernelTable* ctx, float* out, const float* in, int32_t count) {
  const __m128 c0 = _mm_loadu_ps(ctx->transform), c1 = _mm_loadu_ps(ctx->transform + 4);
  const __m128 c2 = _mm_loadu_ps(ctx->transform + 8), t = _mm_loadu_ps(ctx->translation);
  // Streaming stores need a 16-byte aligned address; testing the first is enough because out
  // advances by 16 bytes.
  const bool stream = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  auto one = [&](const float* v) {
    __m128 r = _mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(v[0])), _mm_mul_ps(c1, _mm_set1_ps(v[1])));
    r = _mm_add_ps(_mm_add_ps(r, _mm_mul_ps(c2, _mm_set1_ps(v[2]))), t);
    return r;  // fourth lane 0: columns and translation end in 0
  };
  for (int32_t n = 0; n < count; ++n, in += 4, out += 4) {
    const __m128 r = one(in);
    if (stream)
      _mm_stream_ps(out, r);
    else
      _mm_storeu_ps(out, r);
  }
  // Streaming stores are weakly ordered; the fence puts them before any later store that tells
  // another thread the vertices are ready.
  if (stream) _mm_sfence();
  return 0;
}

int32_t zglRenderSetDepthRange(RenderKernelTable* ctx, float nearPlane, float farPlane) {
  ctx->nearPlane = nearPlane;
  ctx->farPlane = farPlane;
  return 0;
}

// Stores the inverse of the matrix's 3 x 3 part, as adjugate over determinant. For a diagonal of
// 2, 4, 5 the first entry is 20 / 40 = 0.5. A null argument leaves the matching setting as it was.
int32_t zglRenderSetLightMatrix(RenderKernelTable* ctx, const float* m, const E3D_ENVIRONMENT* environment) {
  if (m) {
    auto a = [m](int i, int j) { return static_cast<long double>(m[i * 4 + j]); };
    long double adj[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Cofactor of (j, i), giving the adjugate's (i, j).
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, k0 = (i + 1) % 3, k1 = (i + 2) % 3;
        // Taking the indices cyclically yields the cofactor's sign without a separate factor.
        adj[i][j] = a(r0, k0) * a(r1, k1) - a(r0, k1) * a(r1, k0);
      }
    const long double det = a(0, 0) * adj[0][0] + a(0, 1) * adj[1][0] + a(0, 2) * adj[2][0];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ctx->lightMatrix[i * 4 + j] = static_cast<float>(adj[i][j] / det);
      ctx->lightMatrix[i * 4 + 3] = 0;
    }
  }
  if (environment) {
    ctx->environmentImage = environment->image;
    std::memcpy(ctx->environment, environment->values, sizeof ctx->environment);
  }
  return 0;
}

// Replaces all lights in two passes: the first handles fog and ambient entries and counts the
// others, the second fills arrays of exactly the counted size plus padding. A null list or
// negative count leaves no lights and no fog.
int32_t zglRenderSetLights(RenderKernelTable* ctx, uint32_t, int32_t count, const void* lights) {
  const auto* desc = static_cast<const E3D_LIGHT_DESC*>(lights);
  std::memset(ctx->ambientSums, 0, sizeof ctx->ambientSums);
  for (int c = 0; c < 3; ++c) ctx->ambientFactors[c] = 256;
  ctx->ambientFactors[3] = 0;
  DropLights(ctx);
  ctx->fogScale = 0.0f;
  ctx->fogStart = 0.0f;
  if (count < 0 || !desc) count = 0;

  int32_t directional = 0, point = 0;
  for (int32_t n = 0; n < count; ++n) {
    const E3D_LIGHT_DESC& d = desc[n];
    switch (d.type & E3D_LIGHT_TYPE_MASK) {
      case E3D_LIGHT_FOG:
        // Here intensity acts as a range: 64 gives a scale of 4 per unit. With several fog entries
        // the last one wins.
        ctx->fogScale = 256.0f / d.intensity;
        ctx->fogStart = d.fogStart;
        for (int c = 0; c < 3; ++c) ctx->fogColour[c] = d.color[c];
        ctx->fogColour[3] = 0;
        break;
      case E3D_LIGHT_AMBIENT:
        for (int c = 0; c < 3; ++c) ctx->ambientSums[c] = static_cast<uint16_t>(ctx->ambientSums[c] + d.color[c]);
        break;
      case E3D_LIGHT_AMBIENT_PLUS_ONE:
        for (int c = 0; c < 3; ++c)
          ctx->ambientSums[c] = static_cast<uint16_t>(ctx->ambientSums[c] + (((d.color[c] + 1) * 256) >> 8));
        break;
      case E3D_LIGHT_DIRECTIONAL: ++directional; break;
      case E3D_LIGHT_POINT: ++point; break;
      default: break;
    }
  }
  // If this fails, the second pass skips the directional lights and their count stays 0. Zero fill
  // also leaves the projector fields empty for lights that have none.
  if (directional) {
    ctx->directionalLights = static_cast<E3D_DIRECTIONAL_LIGHT*>(
        zslHeapAllocate(ctx->paint.heap, directional * sizeof(E3D_DIRECTIONAL_LIGHT) + 32, ZSL_HEAP_ZERO_FILL));
  }
  if (point) {
    ctx->pointLights = static_cast<E3D_POINT_LIGHT*>(
        zslHeapAllocate(ctx->paint.heap, point * sizeof(E3D_POINT_LIGHT) + 32, ZSL_HEAP_ZERO_FILL));
  }
  for (int32_t n = 0; n < count; ++n) {
    const E3D_LIGHT_DESC& d = desc[n];
    const uint32_t type = d.type & E3D_LIGHT_TYPE_MASK;
    if (type == E3D_LIGHT_DIRECTIONAL && ctx->directionalLights) {
      E3D_DIRECTIONAL_LIGHT& l = ctx->directionalLights[ctx->directionalCount++];
      const double len = std::sqrt(double(d.vector[0]) * d.vector[0] + double(d.vector[1]) * d.vector[1] +
                                   double(d.vector[2]) * d.vector[2]);
      // Scales the direction to length 256: (0, 3, 4) has k = 51.2 and is stored as (0, 154, 205)
      // in integers. A zero vector stays zero.
      const double k = len > 0 ? 256.0 / len : 0.0;
      // A NaN or huge brightness saturates instead of overflowing the
      // colour product.
      const double w = 256.0 * d.intensity;
      // Brightness in 1/256 steps, with NaN giving 0. Colour 200 at intensity 0.5 has weight 128
      // and becomes 25600 >> 8 = 100.
      const long weight = !(w == w) ? 0 : std::lrint(std::clamp(w, -1048576.0, 1048576.0));
      for (int c = 0; c < 3; ++c) {
        l.dirf[c] = static_cast<float>(d.vector[c] * k);
        l.dir[c] = static_cast<int16_t>(std::lrint(d.vector[c] * k));
        l.color[c] = ClampColour((d.color[c] * weight) >> 8);
      }
      if ((d.type & E3D_LIGHT_HAS_PROJECTOR) && d.projector) {
        const E3D_PROJECTOR& p = *d.projector;
        const float* pd = &p.direction.x;
        const double pl = std::sqrt(double(pd[0]) * pd[0] + double(pd[1]) * pd[1] + double(pd[2]) * pd[2]);
        double e = 0;
        for (int c = 0; c < 3; ++c) {
          l.position[c] = (&p.position.x)[c];
          l.unitDirection[c] = pl > 0 ? static_cast<float>(pd[c] / pl) : 0.0f;
          l.mapOrigin[c] = (&p.mapOrigin.x)[c];
          l.mapU[c] = (&p.mapU.x)[c];
          l.mapV[c] = (&p.mapV.x)[c];
          // Adds up the signed distance from the projector to the map's plane along the unit
          // direction: looking along z from z = 1 with the map origin at z = 6 gives 5.
          e += double(l.unitDirection[c]) * (double(l.mapOrigin[c]) - l.position[c]);
        }
        l.depthImage = p.depthImage;
        l.depthBias = p.depthBias;
        l.slopeBias = p.slopeBias;
        l.planeDistance = static_cast<float>(e);
      }
    } else if (type == E3D_LIGHT_POINT && ctx->pointLights) {
      // Colour and intensity stay separate here, whereas a directional light has its brightness
      // multiplied into the colour.
      E3D_POINT_LIGHT& l = ctx->pointLights[ctx->pointCount++];
      for (int c = 0; c < 3; ++c) {
        l.position[c] = d.vector[c];
        l.color[c] = d.color[c];
      }
      l.intensity = d.intensity;
    }
  }
  return 0;
}

void zglInstallRenderStateSlots(RenderKernelTable* ctx) {
  ctx->slots.AttachTarget = zglRenderAttachTarget;
  ctx->slots.InheritState = zglRenderInheritState;
  ctx->slots.SetRenderFlags = zglRenderSetFlags;
  ctx->slots.SetDepthRange = zglRenderSetDepthRange;
  ctx->slots.SetLightMatrix = zglRenderSetLightMatrix;
  ctx->slots.SetLights = zglRenderSetLights;
  // Ownership and the identity matrix are set here so that they hold before any target is
  // attached.
  ctx->ownsLights = true;
  std::memcpy(ctx->lightMatrix, kIdentity, sizeof kIdentity);
}
