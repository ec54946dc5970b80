// Per-pixel lighting shaders. The pixel-pair buffer holds per two pixels
// from the (even) pair start: two blend factors, two colours and two float
// depths; a span covers pair end - pair start + 2 pixels of it. The
// lighting buffers (zglLightingBuffers) are indexed the same way.
#include "simd/zgl_lit_spans.h"

#include <algorithm>
#include <cstring>

#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_ray_trace.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_vertex_lighting.h"

namespace {

struct PairEntry {
  uint32_t factor[2];
  uint32_t colour[2];
  float depth[2];
};
// pixelPairs is raw memory viewed through this struct, so a change of size would shift every entry
// after the first.
static_assert(sizeof(PairEntry) == 24);

using Routine = void (*)(RenderKernelTable*);
using Lighting = int32_t (*)(RenderKernelTable*, const void*, const float*, const float*, uint32_t*, int32_t,
                             const float*);

int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }
uint32_t Byte(uint32_t v, int c) { return (v >> (8 * c)) & 0xff; }

// i counts pixels from the pair start, not from the left screen edge: i = 5 is the second half of
// entry 2.
PairEntry& Pair(RenderKernelTable* ctx, int32_t i) { return reinterpret_cast<PairEntry*>(ctx->pixelPairs)[i >> 1]; }
uint32_t& FactorOf(RenderKernelTable* ctx, int32_t i) { return Pair(ctx, i).factor[i & 1]; }
uint32_t& ColourOf(RenderKernelTable* ctx, int32_t i) { return Pair(ctx, i).colour[i & 1]; }

// pairEnd is the first pixel of the last pair, hence the + 2: a start of 4 and an end of 8 cover
// the six pixels 4 to 9.
int32_t SpanCount(const ZGLSpanState& s) { return s.pairEnd - s.pairStart + 2; }

// Normals interpolated across the span from the record's left and right
// normals, one step back for an odd x-left.
void Normals(RenderKernelTable* ctx, float* out) {
  // The values are plain linear blends and are not unit length; zglLightPoints normalises them
  // itself. With xLeft = 5 the extra step back makes index 0 belong to pixel 4, the pair start.
  const ZGLSpanState& s = zglSetUpState(ctx)->span;
  const SpanRecord* rec = s.record;
  const float n = float(s.xRight - s.xLeft + 1);
  float start[4], step[4];
  for (int c = 0; c < 4; ++c) {
    const float l = float(rec->normalLeft[c]), r = float(rec->normalRight[c]);
    step[c] = (r - l) / n;
    start[c] = l - step[c] * (float(s.xLeftFraction) / 65536.0f);
    if (s.xLeft & 1) start[c] -= step[c];
  }
  const int32_t count = SpanCount(s);
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) out[i * 4 + c] = start[c] + float(i) * step[c];
}

// Eye-space positions from the pixels' depths.
void Positions(RenderKernelTable* ctx, float* out) {
  // Undoes the projection, so the pair buffer must already hold this span's depths. With cx = 320,
  // f = 400, pixel 420 and z = 8, x is 100 / 400 * 8 = 2.
  const ZGLSpanState& s = zglSetUpState(ctx)->span;
  const float cx = ctx->workingProjection[0], cy = ctx->workingProjection[1], f = ctx->workingProjection[2];
  const float dy = (float(s.row) - cy) / f;
  const int32_t count = SpanCount(s);
  for (int32_t i = 0; i < count; ++i) {
    const float z = Pair(ctx, i).depth[i & 1];
    out[i * 4] = (float(s.pairStart + i) - cx) / f * z;
    out[i * 4 + 1] = dy * z;
    out[i * 4 + 2] = z;
    out[i * 4 + 3] = 0;
  }
}

// Colours A and B interpolated from the pair start as the Gouraud shader
// does, then the span's colours set so that the texture-only inner shader
// leaves the texels in the pair buffer.
void GouraudColoursThenTexels(RenderKernelTable* ctx, uint32_t* colours) {
  ZGLSpanState& s = zglSetUpState(ctx)->span;
  int32_t a[4], b[4];
  const bool odd = s.xLeft & 1;
  for (int c = 0; c < 4; ++c) {
    a[c] = odd ? int16_t(s.colourA[c] - s.stepA[c]) : s.colourA[c];
    b[c] = odd ? int16_t(s.colourB[c] - s.stepB[c]) : s.colourB[c];
  }
  const int32_t count = SpanCount(s);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t A = 0, B = 0;
    for (int c = 0; c < 4; ++c) {
      // The colour lanes carry a bias that 8192 removes: -8192 gives 0, 0 gives 64, and 24575 or
      // more saturates to 255. Lane 3 has no bias.
      const int32_t av = c < 3 ? Sat16(a[c] + 8192) : a[c];
      const int32_t bv = c < 3 ? Sat16(b[c] + 8192) : b[c];
      A |= uint32_t(std::clamp(av >> 7, 0, 255)) << (8 * c);
      B |= uint32_t(std::clamp(bv >> 7, 0, 255)) << (8 * c);
      a[c] = Sat16(a[c] + s.stepA[c]);
      b[c] = Sat16(b[c] + s.stepB[c]);
    }
    colours[i * 2] = A;
    colours[i * 2 + 1] = B;
  }
  // This destroys the span's own colours and steps, so it must follow the loop that reads them.
  for (int c = 0; c < 4; ++c) {
    s.colourA[c] = c < 3 ? 32767 : 0;
    s.colourB[c] = s.stepA[c] = s.stepB[c] = 0;
  }
  reinterpret_cast<Routine>(ctx->slots.InnerSpanShader)(ctx);
}

void CallPixelLighting(RenderKernelTable* ctx, const ZGLLightingBuffers& b, int32_t count) {
  // Calls whichever routine zglSetUpPixelLighting put in the slot. It lights b.colours in place,
  // two words per pixel.
  reinterpret_cast<Lighting>(ctx->slots.PixelLighting)(ctx, ctx->ray.litMaterial, b.normals, b.positions, b.colours,
                                                       count, ctx->ray.faceVector);
}

void WriteBack(RenderKernelTable* ctx, const uint32_t* colours, int32_t count) {
  // The lit A becomes the pixel's blend factor and the lit B its colour.
  for (int32_t i = 0; i < count; ++i) {
    FactorOf(ctx, i) = colours[i * 2];
    ColourOf(ctx, i) = colours[i * 2 + 1];
  }
}

// The TextureShaderTable entry of the current selection: the binder's
// choice with modulation off.
Routine TextureShader(RenderKernelTable* ctx) {
  // The binder chooses from the set-up state, so modulation is switched off for one bind and the
  // chosen routine is read from the slot. The second bind brings the slots back in line with the
  // restored state, and SpanShader is put back by hand because binding overwrites it.
  ZGLSetUpState* st = zglSetUpState(ctx);
  void* chosen = ctx->slots.SpanShader;
  const bool modulate = st->modulate;
  st->modulate = false;
  zglBindSpanRoutines(ctx);
  auto r = reinterpret_cast<Routine>(ctx->slots.SpanShader);
  st->modulate = modulate;
  zglBindSpanRoutines(ctx);
  ctx->slots.SpanShader = chosen;
  return r;
}

}  // namespace

void ShadeSpanLit(RenderKernelTable* ctx) {
  // The inner shader runs before the buffer check, so a span that can't be lit keeps its unlit
  // result.
  reinterpret_cast<Routine>(ctx->slots.InnerSpanShader)(ctx);
  const ZGLLightingBuffers b = zglLightingBuffers(ctx);
  const int32_t count = SpanCount(zglSetUpState(ctx)->span);
  if (!b.normals || count > b.capacity) return;
  Normals(ctx, b.normals);
  Positions(ctx, b.positions);
  for (int32_t i = 0; i < count; ++i) {
    b.colours[i * 2] = FactorOf(ctx, i);
    b.colours[i * 2 + 1] = ColourOf(ctx, i);
  }
  CallPixelLighting(ctx, b, count);
  WriteBack(ctx, b.colours, count);
}

void ShadeSpanLitTextured(RenderKernelTable* ctx) {
  const ZGLLightingBuffers b = zglLightingBuffers(ctx);
  const int32_t count = SpanCount(zglSetUpState(ctx)->span);
  // Must come before GouraudColoursThenTexels, which writes count pairs into b.colours and changes
  // the span state.
  if (!b.normals || count > b.capacity) return;
  // Runs first because its call of the inner shader leaves the texels in the pair buffer, which
  // are combined with the lit colours below.
  GouraudColoursThenTexels(ctx, b.colours);
  Normals(ctx, b.normals);
  Positions(ctx, b.positions);
  CallPixelLighting(ctx, b, count);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t t = ColourOf(ctx, i), f = FactorOf(ctx, i);
    const uint32_t A = b.colours[i * 2], B = b.colours[i * 2 + 1];
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      // Texel times A plus B weighted by the inverse factor. With t = 200, A = 127, B = 40 and f =
      // 128 this is 100 + 20 = 120. The stored factor itself is left as it is.
      const int32_t v = int32_t((Byte(t, c) * (Byte(A, c) + 1)) >> 8) + int32_t((Byte(B, c) * (256 - Byte(f, c))) >> 8);
      out |= uint32_t(std::clamp(v, 0, 255)) << (8 * c);
    }
    ColourOf(ctx, i) = out;
  }
}

void ShadeSpanLitTexel(RenderKernelTable* ctx) {
  const ZGLLightingBuffers b = zglLightingBuffers(ctx);
  const int32_t count = SpanCount(zglSetUpState(ctx)->span);
  if (!b.normals || count > b.capacity) return;
  GouraudColoursThenTexels(ctx, b.colours);
  Normals(ctx, b.normals);
  Positions(ctx, b.positions);
  for (int32_t i = 0; i < count; ++i)
    b.texels[i] = (ColourOf(ctx, i) & 0xffffff) | ((255 - Byte(FactorOf(ctx, i), 0)) << 24);
  // The zeroed position puts the eye at the origin, which matches the eye-space points from
  // Positions.
  ZGLEyeRecord eye{};
  std::memcpy(eye.face, ctx->ray.faceVector, 16);
  eye.primitive = ctx->ray.currentPrimitive;
  eye.polygon = ctx->ray.polygonIndex;
  // Called directly and not through the PixelLighting slot, whose signature has no room for
  // texels.
  zglLightPoints(ctx, ctx->ray.litMaterial, b.normals, b.positions, b.colours, b.texels, count, &eye,
                 ctx->ray.recursionDepth);
  WriteBack(ctx, b.colours, count);
}

int32_t LightPixels(RenderKernelTable* ctx, const void* material, const float* normals, const float* positions,
                    uint32_t* colours, int32_t count, const float* face) {
  // Adapts zglLightPoints to the slot's signature, taking primitive, polygon and depth from the
  // context. A null face leaves the zero vector.
  ZGLEyeRecord eye{};
  if (face) std::memcpy(eye.face, face, 16);
  eye.primitive = ctx->ray.currentPrimitive;
  eye.polygon = ctx->ray.polygonIndex;
  return zglLightPoints(ctx, material, normals, positions, colours, nullptr, count, &eye, ctx->ray.recursionDepth);
}

int32_t zglSetUpPixelLighting(RenderKernelTable* ctx, const ZGLPreparedPrimitive* r, int32_t driver) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const uint32_t flags = st->spanFlags;
  // Without the per-pixel flag, or with driver 0, the bound shaders and the context stay as they
  // were.
  if (!(flags & E3D_SURF_PER_PIXEL) || driver == 0) return driver;
  ctx->ray.litMaterial = r->surface;
  ctx->ray.currentPrimitive = r;
  ctx->ray.polygonIndex = 0;
  // For a mesh the face vector is not set here, since the record's single polygon plane applies to
  // non-mesh primitives.
  if (!e3dIsMesh(r->flags)) {
    std::memcpy(ctx->ray.faceVector, r->polygon.normal, 12);
    ctx->ray.faceVector[3] = r->polygon.constant;
  }
  const bool traced = flags & 0x70;
  ctx->slots.PixelLighting = reinterpret_cast<void*>(traced ? &LightPixels : &zglSseLightVertices);
  // Keeps the shader bound so far as the inner one. It has to be saved before SpanShader is
  // replaced at the end.
  ctx->slots.InnerSpanShader = ctx->slots.SpanShader;
  const bool textured = flags & E3D_SURF_TEXTURED;
  Routine lit = ShadeSpanLit;
  int32_t w = st->writerIndex;
  // Texels need separate handling when rays are traced or flag 0x2 is set; the inner shader then
  // becomes the texture-only one. Other textured spans keep ShadeSpanLit, which lights the inner
  // shader's output.
  if (textured && (traced || (flags & 0x2))) {
    lit = traced ? ShadeSpanLitTexel : ShadeSpanLitTextured;
    ctx->slots.InnerSpanShader = reinterpret_cast<void*>(TextureShader(ctx));
  } else if (textured) {
    const E3D_SURFACE_ATTRIBUTE* s = r->surface;
    // Bit 4 of the writer index is dropped, and a material with transparency or a view-angle
    // factor gets bit 2: index 5 becomes 1, or 3 with transparency.
    w &= ~4;
    if (s && (s->transparency != 0 || s->viewAngleFactor != 0)) {
      w |= 2;
      st->post = ZGLPost::None;
    }
  }
  if ((flags & 0x40) && (!textured || traced)) w &= ~6;
  // A new writer index needs a fresh bind and the matching driver. The inner shader is carried
  // across the bind so that the choice made above survives.
  if (w != st->writerIndex) {
    st->writerIndex = w;
    void* inner = ctx->slots.InnerSpanShader;
    zglBindSpanRoutines(ctx);
    ctx->slots.InnerSpanShader = inner;
    driver = kZglSpanWriterDrivers[w];
  }
  // Comes last because binding sets SpanShader and would replace the lit routine.
  ctx->slots.SpanShader = reinterpret_cast<void*>(lit);
  return driver;
}
