// SetUpPrimitive: views, span list, gradients and span-routine choice for
// one processed primitive (see zgl_primitive_setup.h).
#include "simd/zgl_primitive_setup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "simd/zgl_affine.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_lit_spans.h"
#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_tone.h"
#include "zsl/zsl_processor.h"

// Turns one processed primitive into the state the span code reads, and leaves the routine that
// draws it in the DrawPrimitive slot. For a polygon the order is span list, texture views,
// gradients, routine selection, binding, because each selection reads the views filled before it.
// A mesh gets only its views and one selection here, and its draw routine then calls back for the
// gradients of each face. The shared state lives in a fixed area of the render context, so the
// whole structure has to fit there.
static_assert(sizeof(ZGLSetUpState) <= sizeof(RenderKernelTable::setUpState));

// Indexed by the writer number SelectSse builds: 1 alpha test, 2 blending, 4 fade, 8 no depth
// image, 16 depth read-only. 8 and 16 exclude each other, so the largest index is 16 + 7 = 23.
// Writer 8 gives driver 2, and writer 14 (8 + 4 + 2) gives driver 4.
const uint8_t kZglSpanWriterDrivers[24] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 4, 2, 2, 4, 4,
                                           3, 3, 1, 3, 3, 3, 3, 3};

// SelectX87 returns 0 to 3. Entry 0 draws nothing, so a driver number still at zero in the state
// can be called.
int32_t (*g_zglX87DriverTable[5])(RenderKernelTable*) = {zglRenderNothing, zglX87DrawSpans, zglX87DrawSpansNoDepth,
                                                         zglX87DrawSpansReadOnly, zglX87DrawSpans};
// The entry order must match the numbers in kZglSpanWriterDrivers. DrawPolygonMesh reads its entry
// once per mesh and refuses numbers outside 1 to 4.
int32_t (*g_zglSpanDriverTable[5])(RenderKernelTable*) = {zglRenderNothing, DrawSpans, DrawSpansNoDepth,
                                                          DrawSpansDepthReadOnly, DrawSpansClearedDepth};

namespace {

using Record = ZGLPreparedPrimitive;

int32_t NotDrawnYet(RenderKernelTable*) { return 1; }

constexpr uint32_t kTextureAlpha = ZGL_IMAGE_ALPHA;
// Read as a float this is just under 2^97, about 1.6e29.
constexpr uint32_t kLimitBits = 0x6fffffff;  // |O . N| above this float cannot be drawn

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The x87 row drivers by the selection's number: nothing, 1, 2, 3, 1 again.
int32_t X87Driver(RenderKernelTable* ctx) {
  return g_zglX87DriverTable[zglSetUpState(ctx)->driver](ctx);
}
int32_t SseDriver(RenderKernelTable* ctx) { return g_zglSpanDriverTable[zglSetUpState(ctx)->driver](ctx); }

int32_t DrawSprite(RenderKernelTable* ctx) { return ctx->paint.DrawImage(&ctx->paint); }

// Fills one texture view; 3 for an image the shaders cannot read.
int32_t SetUpTexture(ZGLTextureView* v, const ZGL_IMAGE_INFO* image) {
  // A null image leaves a zeroed view and still succeeds. The selection code takes a null image
  // pointer in the view to mean "no texture".
  std::memset(v, 0, sizeof *v);
  if (!image) return 0;
  // The size field tells which structure the image heads. The cast to ZGLImageBuffer below, and
  // with it the row table and the masks, is valid only after this check.
  if (image->size != ZGL_IMAGE_INFO_BUFFER || image->bitsPerPixel != 32) return 3;
  if (image->width <= 0 || image->height <= 0 || image->width > ZGL_TEXTURE_MAX_SIZE ||
      image->height > ZGL_TEXTURE_MAX_SIZE)
    return 3;
  const auto* b = reinterpret_cast<const ZGLImageBuffer*>(image);
  v->image = image;
  v->rowTable = b->rowTable;
  v->base = image->pixels;
  v->width = image->width;
  v->height = image->height;
  v->pitch = image->pitch;
  v->widthMask[0] = v->widthMask[1] = uint16_t(b->widthMask);
  v->heightMask[0] = v->heightMask[1] = uint16_t(b->heightMask);
  // For a width of 256 this is 65535 - 255 = 65280. A saturating unsigned 16-bit add of it reaches
  // 65535 from x = 255 on, and taking it off again gives x limited to 255: x = 300 saturates and
  // comes back as 255.
  v->clampX = uint16_t(65535 - (image->width - 1));
  v->clampY = uint16_t(65535 - (image->height - 1));
  v->negWidth = uint16_t(-image->width);
  v->negHeight = uint16_t(-image->height);
  // Two 16-bit factors in one word, pitch above and the 4 bytes of a pixel below. A multiply-add
  // with the pair (x, y) gives the byte offset x * 4 + y * pitch. A pitch of 1024 packs to
  // 0x04000004.
  v->addressWord = uint32_t(image->pitch) << 16 | 4;
  return 0;
}

int32_t SetUpViews(RenderKernelTable* ctx, const Record* r, const ZGL_IMAGE_INFO* t1, const ZGL_IMAGE_INFO* t2) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  PaintKernelTable& p = ctx->paint;
  if (p.target) p.targetView = *p.target;
  // The surface can refuse the depth image even when the context has one. Both cases take the
  // scratch row, so the depth view still has memory behind it.
  const bool noDepth = !p.depth || (r->surfaceFlags & ZGL_SPAN_NO_DEPTH_IMAGE);
  if (!noDepth) {
    p.depthView = *p.depth;
  } else if (p.target) {
    p.depthView = ZGL_IMAGE_INFO{};
    p.depthView.size = ZGL_IMAGE_INFO_PLAIN;
    p.depthView.pixels = ctx->depthRow;
    p.depthView.width = p.target->width;
    p.depthView.height = p.target->height;
    p.depthView.bitsPerPixel = 32;
    p.depthView.pitch = 0;  // every row uses the scratch row
  }
  int32_t code = SetUpTexture(&st->texture, t1);
  // A second texture counts only beside a first one.
  if (code == 0) code = SetUpTexture(&st->texture2, t1 ? t2 : nullptr);
  // If either image is refused both views are cleared, so no half-filled pair is left in the
  // state.
  if (code) {
    std::memset(&st->texture, 0, sizeof st->texture);
    std::memset(&st->texture2, 0, sizeof st->texture2);
  }
  return code;
}

// Linear function c . (x - cx, y - cy, f) at (0, first row) and its steps.
template <typename T, typename P>
P PlaneOf(const T c[3], T negCx, T rowMinusCy, T f) {
  // The value at pixel (x, y) is the first member plus x and y times the steps. With c = (2, 3,
  // 1), centre (320, 240) and f = 500, the start is -640 - 720 + 500 = -860. At the centre pixel
  // it is -860 + 640 + 720 = 500, which is c[2] * f.
  return P{c[0] * negCx + c[1] * rowMinusCy + c[2] * f, c[0], c[1]};
}

// The ray through a pixel is r = (x - cx, y - cy, f) and the plane is N . P + constant = 0, so
// depth is depthScale / q with q = N . r. For N = (0, 0, -1), constant 5 and f = 500, q is -500,
// depthScale is -2500 and the depth is 5.
void PlaneGradients(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const float* w = ctx->workingProjection;
  const float* n = r->polygon.normal;
  st->negCx = -w[0];
  st->rowMinusCy = -w[1];
  st->focal = w[2];
  st->q = PlaneOf<float, ZGLPlaneF>(n, st->negCx, st->rowMinusCy, st->focal);
  st->nu = st->nv = ZGLPlaneF{};
  st->depthScale = -w[2] * r->polygon.constant;
  // Needs a plane that does not pass through the eye, since a zero constant would make this
  // infinite. DrawPolygonMesh skips such faces before it calls in.
  st->depthScaleInv = 1.0f / st->depthScale;
  // The double planes are computed again from the inputs, not widened from the float results,
  // because the digits are lost in the sum inside PlaneOf.
  if (st->sseForm && (ctx->renderFlags & ZGL_RENDER_HIGH_PRECISION)) {
    const double nd[3] = {n[0], n[1], n[2]};
    st->qd = PlaneOf<double, ZGLPlaneD>(nd, -double(w[0]), -double(w[1]), double(w[2]));
    st->depthScaleD = -double(w[2]) * double(r->polygon.constant);
  }
}

// The numerator and divisor planes of a textured primitive; 6 when the
// frame's plane lies too far from the eye.
template <typename T, typename P>
int32_t TextureGradientsIn(const float* of, const float* uf, const float* vf, const float* w, int32_t firstRow,
                           P* q, P* nu, P* nv, T* axisN, T* depthScale) {
  const T O[3] = {of[0], of[1], of[2]}, U[3] = {uf[0], uf[1], uf[2]}, V[3] = {vf[0], vf[1], vf[2]};
  auto cross = [](const T a[3], const T b[3], T out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  // A point of the surface is P = O + u U + v V, and also P = r * (O . N) / (r . N). Crossing P -
  // O with V leaves u N, and with U leaves -v N, so one component of N is enough to solve for each
  // coordinate.
  T N[3], OxV[3], OxU[3];
  cross(U, V, N);
  cross(O, V, OxV);
  cross(O, U, OxU);
  const T on = O[0] * N[0] + O[1] * N[1] + O[2] * N[2];
  // Written as a negated comparison so that a NaN is refused as well. Nothing has been stored yet,
  // so the caller's planes keep their old values.
  if (!(std::fabs(on) <= T(FloatOf(kLimitBits)))) return 6;
  const T ax = std::fabs(N[0]), ay = std::fabs(N[1]), az = std::fabs(N[2]);
  const T tiny = T(1.0f / 16777216.0f);
  // Picks the largest component of N, because the texture coordinates are later divided by it.
  // Components of 2^-24 or less cannot win, and z is then taken.
  int k = 2;
  if (ax > ay && ax >= az && ax > tiny) k = 0;
  else if (ay >= ax && ay > az && ay > tiny) k = 1;
  // (r x A)_k as coefficients on r = (x - cx, y - cy, f).
  auto rCross = [k](const T a[3], T out[3]) {
    if (k == 0) { out[0] = 0; out[1] = a[2]; out[2] = -a[1]; }
    else if (k == 1) { out[0] = -a[2]; out[1] = 0; out[2] = a[0]; }
    else { out[0] = a[1]; out[1] = -a[0]; out[2] = 0; }
  };
  T rv[3], ru[3], cu[3], cv[3];
  rCross(V, rv);
  rCross(U, ru);
  // Gives u = nu / (q * N[k]), and v likewise from nv. Take O = (0, 0, 4), U = (2, 0, 0), V = (0,
  // 2, 0), f = 100 and a pixel 50 right of the centre. Then N = (0, 0, 4), on = 16, q = 400 and nu
  // = 32 * 50 = 1600, so u = 1600 / (400 * 4) = 1 and the depth is 16 * 100 / 400 = 4.
  for (int i = 0; i < 3; ++i) {
    cu[i] = on * rv[i] - OxV[k] * N[i];
    cv[i] = OxU[k] * N[i] - on * ru[i];
  }
  const T negCx = -T(w[0]), row = T(firstRow) - T(w[1]), f = T(w[2]);
  *q = PlaneOf<T, P>(N, negCx, row, f);
  *nu = PlaneOf<T, P>(cu, negCx, row, f);
  *nv = PlaneOf<T, P>(cv, negCx, row, f);
  *axisN = N[k];
  *depthScale = on * f;
  return 0;
}

// A nonzero code leaves the gradients in the state as they were, so the caller must not draw with
// them; DrawPolygonMesh skips the face. The planes start at row 0, which is why rowMinusCy is
// simply -w[1].
int32_t TextureGradients(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const float* w = ctx->workingProjection;
  const auto& g = r->polygon;
  float axis = 0, scale = 0;
  if (int32_t code = TextureGradientsIn<float, ZGLPlaneF>(g.frameOrigin, g.uAxis, g.vAxis, w, 0, &st->q,
                                                          &st->nu, &st->nv, &axis, &scale))
    return code;
  st->axisN = axis;
  st->texScale = 1.0f / axis;
  st->depthScale = scale;
  st->depthScaleInv = 1.0f / scale;
  st->negCx = -w[0];
  st->rowMinusCy = -w[1];
  st->focal = w[2];
  if (st->sseForm && (ctx->renderFlags & ZGL_RENDER_HIGH_PRECISION)) {
    double ad = 0, sd = 0;
    TextureGradientsIn<double, ZGLPlaneD>(g.frameOrigin, g.uAxis, g.vAxis, w, 0, &st->qd, &st->nud,
                                          &st->nvd, &ad, &sd);
    st->depthScaleD = sd;
    st->texScaleD = 1.0 / ad;
  }
  return 0;
}

// Colour A is the first word of each vertex pair, and its top byte is ignored. One nonzero channel
// at one vertex is enough to ask for blending. For a mesh the test covers all its vertices, as the
// choice holds for each face.
bool AnyColourA(const Record* r) {
  for (int32_t i = 0; i < r->processedCount; ++i)
    if (r->colours[i * 2] & 0xffffff) return true;
  return false;
}

// Colour B is compared as a whole word, but the top byte of colour A is ignored. One differing
// vertex brings back the shader that uses the colours.
bool TextureOnlyColours(const Record* r) {
  for (int32_t i = 0; i < r->processedCount; ++i)
    if ((r->colours[i * 2] & 0xffffff) != 0xffffff || r->colours[i * 2 + 1] != 0) return false;
  return true;
}

// The x87-form selection; returns the driver number.
int32_t SelectX87(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const bool depth = ctx->paint.depth != nullptr;
  // Reads the surface's own flags, not the record's effective surfaceFlags that SelectSse uses. A
  // record without a surface counts as having no flags.
  uint32_t flags = (r->surface ? r->surface->flags : 0) | (depth ? 0 : ZGL_SPAN_NO_DEPTH_IMAGE);
  if (!st->texture.image) flags &= ~E3D_SURF_TEXTURED;  // no texture coordinates or no texture
  st->spanFlags = flags;
  const int32_t t = r->transparency;
  st->transparency = t;
  // At 256 nothing of the primitive would show. Driver 0 makes the callers return before any
  // routine is bound.
  if (t >= 256) return 0;
  if (t > 0) {
    // The two arguments add up to -256: a transparency of 64 gives -64 and -192. The tables belong
    // to the paint context, so they hold for one transparency at a time.
    zglMakeToneTable(ctx->paint.channelTables[1], -t, 0);
    zglMakeToneTable(ctx->paint.channelTables[0], t - 256, 0);
  }
  const bool edge = ctx->renderFlags & ZGL_RENDER_EDGE_SMOOTHING;
  // Only a starting value. The branches below take it back for alpha textures, fades and blended
  // colours, among others.
  st->post = edge ? ZGLPost::EdgeSmoothing : ZGLPost::None;
  int32_t driver = (flags & ZGL_SPAN_DEPTH_READ_ONLY) ? 3 : 1;
  if (flags & E3D_SURF_TEXTURED) {
    const bool alpha = st->texture.image->formatFlags & kTextureAlpha;
    if (flags & ZGL_SURF_WRAP) {
      if (alpha) {
        st->x87Shader = ZGL_X87_SHADE_WRAP_ALPHA;
        st->post = ZGLPost::None;
      } else {
        st->x87Shader = st->texture2.image ? ZGL_X87_SHADE_DUAL : ZGL_X87_SHADE_WRAP;
      }
    } else if (TextureOnlyColours(r)) {
      st->x87Shader = ZGL_X87_SHADE_TEXTURE_ONLY;
      st->post = ZGLPost::None;
    } else if (alpha) {
      st->x87Shader = ZGL_X87_SHADE_CLAMP_ALPHA;
      st->post = ZGLPost::None;
    } else {
      st->x87Shader = ZGL_X87_SHADE_CLAMP;
    }
    const bool test = flags & E3D_SURF_ALPHA_TEST;
    if (alpha) {
      st->post = ZGLPost::None;
      if (t > 0) st->x87Writer = test ? ZGL_X87_WRITE_ALPHA_TEST_FADE : ZGL_X87_WRITE_BLEND_FADE;
      else st->x87Writer = test ? ZGL_X87_WRITE_ALPHA_TEST : ZGL_X87_WRITE_BLEND;
    } else if (t > 0) {
      st->post = ZGLPost::None;
      st->x87Writer = ZGL_X87_WRITE_FADE;
    } else if (!depth) {
      driver = 2;
      st->x87Writer = ZGL_X87_WRITE_OPAQUE_NO_DEPTH;
      st->post = ZGLPost::None;
    } else {
      st->x87Writer = ZGL_X87_WRITE_OPAQUE;
    }
  } else {
    st->x87Shader = ZGL_X87_SHADE_GOURAUD;
    if (t > 0) {
      st->x87Writer = ZGL_X87_WRITE_BLEND_FADE;
      st->post = ZGLPost::None;
    } else if (AnyColourA(r)) {
      st->x87Writer = ZGL_X87_WRITE_BLEND;
      st->post = ZGLPost::None;
    } else {
      st->x87Writer = depth ? ZGL_X87_WRITE_OPAQUE : ZGL_X87_WRITE_OPAQUE_NO_DEPTH;
    }
  }
  return driver;
}

// The SSE-form selection; returns the driver number of the writer row.
int32_t SelectSse(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const bool depth = ctx->paint.depth != nullptr;
  uint32_t flags = r->surfaceFlags | (depth ? 0 : ZGL_SPAN_NO_DEPTH_IMAGE);
  if (!st->texture.image) flags &= ~E3D_SURF_TEXTURED;  // no texture coordinates or no texture
  st->spanFlags = flags;
  const int32_t t = r->transparency;
  st->transparency = t;
  if (t >= 256) return 0;
  const bool edge = ctx->renderFlags & ZGL_RENDER_EDGE_SMOOTHING;
  const bool high = (ctx->renderFlags & ZGL_RENDER_HIGH_PRECISION) && depth;
  int32_t w = 0;
  if (flags & E3D_SURF_TEXTURED) {
    const bool alpha = st->texture.image->formatFlags & kTextureAlpha;
    // Each property adds its own bit, so the combinations need no branches: alpha, wrap and a
    // second texture without high precision give 1 + 4 + 8 = 13.
    st->shaderIndex = (alpha ? 1 : 0) + ((flags & E3D_SURF_BILINEAR) ? 2 : 0) + ((flags & ZGL_SURF_WRAP) ? 4 : 0) +
                      (st->texture2.image ? 8 : 0) + (high ? 16 : 0);
    st->modulate = (flags & E3D_SURF_LIT_BITS) != 0;
    w = ((flags & E3D_SURF_ALPHA_TEST) ? 1 : 0) + (alpha ? 2 : 0) + (t > 0 ? 4 : 0) + (depth ? 0 : 8) +
        ((depth && (flags & ZGL_SPAN_DEPTH_READ_ONLY)) ? 16 : 0);
    // Of the textured writers only 0 and 1, opaque with or without the alpha test, keep
    // antialiasing.
    st->post = (edge && !(w & (2 | 4 | 8 | 16))) ? ZGLPost::Antialias : ZGLPost::None;
  } else {
    st->shaderIndex = high ? -2 : -1;  // ShadeSpanGouraudD : ShadeSpanGouraud
    st->modulate = false;
    w = !depth ? 8 : (flags & ZGL_SPAN_DEPTH_READ_ONLY) ? 16 : 0;
    if (t > 0) {
      w += 6;
    } else {
      const E3D_SURFACE_ATTRIBUTE* s = r->surface;
      // With per-pixel lighting the vertex colours do not tell the whole story: a surface with
      // transparency or a view-angle factor takes the blending writer even when each colour A is
      // zero.
      const bool perPixelSeeThrough =
          (flags & E3D_SURF_PER_PIXEL) && s && (s->transparency != 0 || s->viewAngleFactor != 0);
      if (AnyColourA(r) || perPixelSeeThrough) w += 2;
    }
    st->post = (edge && !(w & (4 | 2))) ? ZGLPost::Antialias : ZGLPost::None;
  }
  st->writerIndex = w;
  return kZglSpanWriterDrivers[w];
}

int32_t Select(RenderKernelTable* ctx, const Record* r) {
  return zglSetUpState(ctx)->sseForm ? SelectSse(ctx, r) : SelectX87(ctx, r);
}

int32_t SetUpSprite(RenderKernelTable* ctx, const Record* r) {
  const auto& sp = r->sprite;
  if (!sp.image) return 3;
  ZGLSetUpState* st = zglSetUpState(ctx);
  ZGL_DRAW_IMAGE_PARAM p{};
  const bool depth = ctx->paint.depth != nullptr;
  p.flags = depth ? 0x4c : 0x48;
  if (r->surfaceFlags & ZGL_SPAN_NO_DEPTH_IMAGE) p.flags &= ~ZGL_DRAW_DEPTH;
  // Positions become 16.16 fixed point, rounded to nearest in the default rounding mode: 10.5
  // becomes 688128.
  int32_t translation[2] = {int32_t(std::lrint(double(sp.screen[0]) * 65536.0)),
                            int32_t(std::lrint(double(sp.screen[1]) * 65536.0))};
  const int32_t centre[2] = {int32_t(std::lrint(double(sp.hot[0]) * 65536.0)),
                             int32_t(std::lrint(double(sp.hot[1]) * 65536.0))};
  zglMakeAffineMatrix(st->spriteMatrix, translation, centre, sp.size[0], sp.size[1], sp.rotation, 1.5707964f,
                      ZGL_AFFINE_RADIANS);
  p.x = translation[0];
  p.y = translation[1];
  p.source = sp.image;
  p.sourceRect = nullptr;
  p.transparency = r->transparency;
  // Copies the bits of the float depth unchanged; an assignment could convert the value.
  std::memcpy(&p.depthValue, &r->centre[2], 4);
  // The matrix lives in the set-up state, so it outlasts this call, unlike the local parameter
  // block.
  p.transform = st->spriteMatrix;
  ctx->slots.DrawPrimitive = DrawSprite;
  return ctx->paint.PrepareDrawImage(&ctx->paint, &p);
}

// The part shared by polygons, planes and mesh faces: span list, views,
// fog values and gradients. Returns the set-up code; *drawable is false
// when there is nothing to draw.
int32_t SpansAndGradients(RenderKernelTable* ctx, const Record* r, bool plane, bool* drawable) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  *drawable = false;
  // Per-pixel lighting reads the span records' normals.
  const float* normals = (st->sseForm && (r->surfaceFlags & E3D_SURF_PER_PIXEL)) ? r->normals : nullptr;
  SpanList* list = zglBuildSpanListInside(ctx->paint.spanList, &ctx->paint.clip, zglGeometryClip(ctx), r->processedCount,
                                          r->screen,
                                          reinterpret_cast<const uint8_t*>(r->colours), normals);
  // No spans means the primitive lies outside the clip. That is success with nothing to draw, not
  // an error.
  if (!list) return 0;
  st->firstRow = list->firstY;
  if (!(r->flags & E3D_PRIM_TEXCOORDS) && !plane) {
    if (int32_t code = SetUpViews(ctx, r, nullptr, nullptr)) return code;
    PlaneGradients(ctx, r);
  } else {
    if (!r->polygon.texture) return 0;
    if (int32_t code = SetUpViews(ctx, r, r->polygon.texture, r->polygon.texture2)) return code;
    // A carried value of 64 gives a weight of 192, and values above 256 are held at 0.
    st->secondWeight = 256 - int32_t(r->polygon.carried[1]);
    if (st->secondWeight < 0) st->secondWeight = 0;
    if (plane) {
      uint32_t bits;
      std::memcpy(&bits, &r->polygon.fogDensity, 4);
      // Adding 8 to the exponent field multiplies by 256: 0.5 is 0x3f000000 and becomes
      // 0x43000000, which is 128. Zero has to be left out, as its bits would turn into a small
      // nonzero number.
      if (bits & 0x7fffffff) bits += 8u << 23;  // density x 256
      std::memcpy(&st->fogDensity, &bits, 4);
      for (int i = 0; i < 3; ++i) st->fogColour[i] = uint16_t((r->polygon.fogColour >> (8 * i)) & 0xff);
    }
    if (int32_t code = TextureGradients(ctx, r)) return code;
  }
  *drawable = true;
  return 0;
}

// A polygon or mesh face: spans, gradients and the span routines; leaves
// the driver number in the state (0: nothing to draw).
int32_t SetUpPolygonSpans(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  // Cleared first because mesh faces come through here one after another, and an early return
  // would otherwise leave the previous face's driver number.
  st->driver = 0;
  bool drawable = false;
  if (int32_t code = SpansAndGradients(ctx, r, false, &drawable); code || !drawable) return code;
  st->driver = Select(ctx, r);
  if (st->driver == 0) return 0;
  if (!st->sseForm) {
    zglX87BindSpanRoutines(st);
  } else {
    zglBindSpanRoutines(ctx);
    // The lighting set-up has the last word on the driver number, so its result must replace the
    // selected one.
    st->driver = zglSetUpPixelLighting(ctx, r, st->driver);
  }
  return 0;
}

int32_t SetUpPlane(RenderKernelTable* ctx, const Record* r) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const E3D_SURFACE_ATTRIBUTE* s = r->surface;
  bool drawable = false;
  if (int32_t code = SpansAndGradients(ctx, r, true, &drawable); code || !drawable) return code;
  // Returning here leaves the slot at zglRenderNothing, which zglSetUpPrimitive stored beforehand.
  if (!s || !(s->flags & E3D_SURF_TEXTURED)) return 0;
  st->transparency = r->transparency;
  if (st->transparency >= 256) return 0;
  st->post = ZGLPost::None;
  st->driver = 1;
  if (st->sseForm) {
    // Bilinear filtering needs both the surface flag and the render flag.
    st->spanFlags = s->flags & ~((ctx->renderFlags & ZGL_RENDER_BILINEAR) ? 0u : E3D_SURF_BILINEAR);
    // The wrap bit 4 is always set for a plane, so bilinear with a second texture gives 2 + 4 + 8
    // = 14.
    st->shaderIndex = ((st->spanFlags & E3D_SURF_BILINEAR) ? 2 : 0) + 4 + (st->texture2.image ? 8 : 0);
    st->modulate = true;
    st->writerIndex = ctx->paint.depth ? 0 : 8;
    zglBindSpanRoutines(ctx);
    ctx->slots.DrawPrimitive = zglSseDrawPlane;
  } else {
    st->spanFlags = s->flags;
    st->x87Shader = st->texture2.image ? ZGL_X87_SHADE_DUAL : ZGL_X87_SHADE_WRAP;
    st->x87Writer = ZGL_X87_WRITE_OPAQUE;
    zglX87BindSpanRoutines(st);
    ctx->slots.DrawPrimitive = zglX87DrawPlane;
  }
  return 0;
}

}  // namespace

int32_t zglSetUpPrimitive(RenderKernelTable* ctx, void* record) {
  ctx->slots.DrawPrimitive = NotDrawnYet;
  auto* r = static_cast<Record*>(record);
  ZGLSetUpState* st = zglSetUpState(ctx);
  // Wipes what the previous primitive left. Everything stored in the state, the sseForm choice
  // included, must come after this line.
  std::memset(st, 0, sizeof *st);
  st->sseForm = g_qlnProcessorFlags & QLN_PROCESSOR_SSE;
  st->levelScale = 1.0f;
  if (!r || !ctx->paint.target) {
    ctx->slots.DrawPrimitive = zglRenderNothing;
    return 0;
  }
  const E3D_SURFACE_ATTRIBUTE* s = r->surface;

  if (r->flags == E3D_PRIM_SPRITE) {
    const int32_t code = SetUpSprite(ctx, r);
    // With an image present, a failure code comes from PrepareDrawImage and the slot keeps
    // DrawSprite, so the caller has to heed the code.
    if (code == 3 && !r->sprite.image) ctx->slots.DrawPrimitive = zglRenderNothing;
    return code;
  }

  // From here on each early return draws nothing unless a later step replaces the slot.
  ctx->slots.DrawPrimitive = zglRenderNothing;
  // Polygons and meshes are written as 32-bit pixels: another target depth
  // (or a pitch too short for them) counts as no target, as for tracing.
  const ZGL_IMAGE_INFO* target = ctx->paint.target;
  // The absolute value admits images with a negative pitch, and 64 bits keep width * 4 from
  // overflowing. A width of 640 needs a pitch of at least 2560 bytes either way.
  if (target->bitsPerPixel != 32 || std::abs(int64_t{target->pitch}) < int64_t{target->width} * 4) return 0;
  if (e3dIsMesh(r->flags)) {
    st->mesh = r;
    const ZGL_IMAGE_INFO *t1 = nullptr, *t2 = nullptr;
    int32_t shift = 0;
    if ((r->flags & E3D_PRIM_TEXCOORDS) && s) {
      // The nearest depth of the bounds decides for the whole mesh, so one that reaches in front
      // of farDepth keeps the near textures on all its faces.
      if (r->mesh.boundsMin[2] < s->farDepth) {
        t1 = s->texture1;
        t2 = s->texture2;
      } else {
        t1 = s->texture3;
        t2 = s->texture4;
        shift = e3dLodShift(s);
      }
    }
    // A shift of 1 gives 0.5. DrawPolygonMesh multiplies the texture coordinates by this, so that
    // they fit the smaller far textures.
    st->levelScale = std::ldexp(1.0f, -shift);
    st->meshTexture[0] = t1;
    st->meshTexture[1] = t1 ? t2 : nullptr;
    if (int32_t code = SetUpViews(ctx, r, t1, t2)) return code;
    st->driver = Select(ctx, r);
    if (st->driver == 0) return 0;
    // The mesh routines set up each face themselves.
    if (st->sseForm) {
      zglBindSpanRoutines(ctx);
      st->driver = zglSetUpPixelLighting(ctx, r, st->driver);
      ctx->slots.DrawPrimitive = DrawPolygonMesh;
    } else {
      zglX87BindSpanRoutines(st);
      ctx->slots.DrawPrimitive = zglX87DrawMesh;
    }
    return 0;
  }

  if (r->flags == E3D_PRIM_PLANE) return SetUpPlane(ctx, r);
  if (!e3dIsPolygon(r->flags)) return 0;
  const int32_t code = SetUpPolygonSpans(ctx, r);
  // The slot gets a real driver only when the code is 0 and a driver was chosen.
  if (code == 0 && st->driver != 0) ctx->slots.DrawPrimitive = st->sseForm ? SseDriver : X87Driver;
  return code;
}

// A failure and an empty face both return 0, so the caller needs one test to skip a face. The
// state is not cleared here: sseForm must still stand from zglSetUpPrimitive, and views and
// routines are chosen anew for the face.
int32_t zglSetUpMeshFace(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  if (SetUpPolygonSpans(ctx, face) != 0) return 0;
  return st->driver;
}

// This and zglSetUpFaceTexture set only gradients. The views and bound routines of the mesh stay
// in force, and the caller builds the span list and stores firstRow itself.
void zglSetUpFacePlane(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face) { PlaneGradients(ctx, face); }
int32_t zglSetUpFaceTexture(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face) {
  return TextureGradients(ctx, face);
}
