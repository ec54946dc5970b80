// The SSE family of the software rasteriser: row drivers, span shaders,
// span writers and edge antialiasing.
//
// The arithmetic follows the 16-bit lane formulas of the packed code one
// pixel at a time, so every result is bit for bit the lane result:
// colours are signed 16-bit lanes holding value x 128 (the three colour
// lanes biased by -8192 between driver and shader), hi16 is the high half
// of a signed 32-bit product, saturations are those of the packed
// instructions. The reciprocal estimate is zglRcpEstimate, the same bits
// on every processor.
//
// Pixel-pair buffer: one 24-byte entry per two pixels from the pair start
// (an even x): two blend factors, two colours, two float depths. Shaders
// fill (pair end - pair start) / 2 + 1 entries; writers draw from their
// first pixel to x-right. Depth rows hold positive floats compared as
// signed 32-bit patterns; far is 0x7f000000.
//
// Texels are addressed through the texture's row table with full-width
// integers (never a 16-bit pitch product), so wide textures are read at
// the right place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_span_list.h"

namespace {

struct PairEntry {
  uint32_t factor[2];
  uint32_t colour[2];
  float depth[2];
};
static_assert(sizeof(PairEntry) == 24);

using Routine = void (*)(RenderKernelTable*);

ZGLSetUpState* St(RenderKernelTable* ctx) { return zglSetUpState(ctx); }
PairEntry* Pairs(RenderKernelTable* ctx) { return reinterpret_cast<PairEntry*>(ctx->pixelPairs); }
int32_t Slot(const ZGLSpanState& s, int32_t x) { return x - s.pairStart; }
uint32_t& FactorAt(RenderKernelTable* ctx, int32_t x) {
  const int32_t i = Slot(St(ctx)->span, x);
  return Pairs(ctx)[i >> 1].factor[i & 1];
}
uint32_t& ColourAt(RenderKernelTable* ctx, int32_t x) {
  const int32_t i = Slot(St(ctx)->span, x);
  return Pairs(ctx)[i >> 1].colour[i & 1];
}
float& DepthAt(RenderKernelTable* ctx, int32_t x) {
  const int32_t i = Slot(St(ctx)->span, x);
  return Pairs(ctx)[i >> 1].depth[i & 1];
}

int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }
uint32_t Sat8(int32_t v) { return uint32_t(std::clamp(v, 0, 255)); }
int32_t Hi16(int32_t a, int32_t b) { return (a * b) >> 16; }
uint32_t Byte(uint32_t v, int c) { return (v >> (8 * c)) & 0xff; }
int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// cvtps2dq then packssdw: round half to even, out of range (or NaN) gives
// the integer indefinite, which saturates to -32768.
int32_t ToInt32(double v) {
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
  return int32_t(std::nearbyint(v));
}

// ---------------------------------------------------------------- drivers

// Colours of the span at pixel x-left (biased) and their steps.
void StartColours(ZGLSpanState& s, const SpanRecord* rec) {
  int32_t n = s.xRight - s.xLeft + 1;
  if (s.xRightFraction < s.xLeftFraction) n -= 1;
  int32_t recip;
  if (uint32_t(n) < 256) recip = n == 0 ? 0 : int32_t((uint32_t(1) << 30) / uint32_t(n)) >> 15;
  else recip = int32_t(std::nearbyint(32768.0f / float(n)));
  const int32_t frac = int32_t(s.xLeftFraction >> 1);
  auto lanes = [&](const uint8_t* l, const uint8_t* r, int32_t* value, int32_t* step) {
    for (int c = 0; c < 4; ++c) {
      const int32_t d = int32_t(r[c]) - int32_t(l[c]);
      step[c] = int16_t(uint16_t(uint32_t((d * recip) >> 8)));
      int32_t v = Sat16(int32_t(l[c]) * 128 - (c < 3 ? 8192 : 0));
      const int32_t h = Hi16(step[c], frac);
      v = Sat16(v - h);
      value[c] = Sat16(v - h);
    }
  };
  lanes(rec->colourALeft, rec->colourARight, s.colourA, s.stepA);
  lanes(rec->colourBLeft, rec->colourBRight, s.colourB, s.stepB);
}

enum class DepthMode { Own, None, ReadOnly, Cleared, Plane };

// Distance fog of plane primitives on the colour slots, as the packed code
// does it: a = round(density x 256 x depth) saturated to 16 bits and taken
// as unsigned, w = min(a, 256) >> 1, colour += ((fog - colour) x w) >> 7.
void ApplyPlaneFog(RenderKernelTable* ctx) {
  const ZGLSetUpState* st = St(ctx);
  if (st->fogDensity == 0.0f) return;
  const ZGLSpanState& s = st->span;
  PairEntry* e = Pairs(ctx);
  const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;
  for (int32_t k = 0; k < units; ++k)
    for (int half = 0; half < 2; ++half) {
      const uint32_t a = uint16_t(Sat16(ToInt32(double(st->fogDensity * e[k].depth[half]))));
      const int32_t w = int32_t(std::min(a, 256u) >> 1);
      const uint32_t colour = e[k].colour[half];
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        const int32_t v = int32_t(Byte(colour, c));
        out |= Sat8(v + ((int32_t(st->fogColour[c]) - v) * w >> 7)) << (8 * c);
      }
      e[k].colour[half] = out;
    }
}

template <DepthMode M>
int32_t Drive(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  ZGLSpanState& s = st->span;
  PaintKernelTable& p = ctx->paint;
  SpanList* list = p.spanList;
  if (list->firstY == int32_t(0x80000000) || list->lastY < list->firstY) return 0;
  const ZGL_IMAGE_INFO& target = p.targetView;
  const ZGL_IMAGE_INFO& depth = p.depthView;
  const bool scratch = depth.pitch == 0 || !depth.pixels;
  const bool high = (M == DepthMode::Own || M == DepthMode::ReadOnly) && (ctx->renderFlags & ZGL_RENDER_HIGH_PRECISION);
  s.row = list->firstY;
  s.colourRow = target.pixels + ptrdiff_t(s.row) * target.pitch;
  uint8_t* depthRow = scratch ? ctx->depthRow : depth.pixels + ptrdiff_t(s.row) * depth.pitch;
  const ptrdiff_t depthPitch = scratch ? 0 : depth.pitch;
  if (high) {
    s.rowQd = st->qd.start + double(s.row) * st->qd.dy;
    s.rowNud = st->nud.start + double(s.row) * st->nud.dy;
    s.rowNvd = st->nvd.start + double(s.row) * st->nvd.dy;
    s.rowQ = float(s.rowQd);
    s.rowNu = float(s.rowNud);
    s.rowNv = float(s.rowNvd);
  } else {
    s.rowQ = st->q.start + float(s.row) * st->q.dy;
    s.rowNu = st->nu.start + float(s.row) * st->nu.dy;
    s.rowNv = st->nv.start + float(s.row) * st->nv.dy;
  }
  auto shader = reinterpret_cast<Routine>(ctx->slots.SpanShader);
  auto writer = reinterpret_cast<Routine>(ctx->slots.SpanWriter);
  auto post = reinterpret_cast<Routine>(ctx->slots.SpanPostProcess);
  const SpanRecord* rec = zglSpanRecords(list);
  for (int32_t rows = list->lastY - list->firstY + 1; rows > 0; --rows, ++rec) {
    s.record = rec;
    s.xLeft = rec->xLeft;
    s.xRight = rec->xRight;
    s.xLeftFraction = rec->xLeftFraction;
    s.xRightFraction = rec->xRightFraction;
    s.pairStart = s.xLeft & ~1;
    s.pairEnd = ((s.xRight + 1) & ~1) + 2;
    StartColours(s, rec);
    s.depthRow = reinterpret_cast<uint32_t*>(depthRow);
    const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;  // eight-byte units from the pair start
    if (M == DepthMode::ReadOnly) {
      std::memcpy(ctx->depthRow + size_t(s.pairStart) * 4, depthRow + size_t(s.pairStart) * 4, size_t(units) * 8);
      s.depthRow = reinterpret_cast<uint32_t*>(ctx->depthRow);
    }
    if (M == DepthMode::Cleared)
      std::fill(s.depthRow + s.pairStart, s.depthRow + s.pairStart + units * 2, ZGL_FAR_DEPTH_BITS);
    shader(ctx);
    if (M == DepthMode::Plane) ApplyPlaneFog(ctx);
    writer(ctx);
    if (M == DepthMode::Own && post) post(ctx);
    s.colourRow += target.pitch;
    depthRow += depthPitch;
    ++s.row;
    if (high) {
      s.rowQd = st->qd.start + double(s.row) * st->qd.dy;
      s.rowNud = st->nud.start + double(s.row) * st->nud.dy;
      s.rowNvd = st->nvd.start + double(s.row) * st->nvd.dy;
      s.rowQ = float(s.rowQd);
      s.rowNu = float(s.rowNud);
      s.rowNv = float(s.rowNvd);
    } else {
      s.rowQ = st->q.start + float(s.row) * st->q.dy;
      s.rowNu = st->nu.start + float(s.row) * st->nu.dy;
      s.rowNv = st->nv.start + float(s.row) * st->nv.dy;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- shaders

enum class Sampling { None, Nearest, Bilinear };
enum class Address { Clamp, Wrap };
enum class Form { Gouraud, Mod, ModAlpha, Dual, Tex };

// Unbiased colours at the pair start.
void PairStartColours(const ZGLSpanState& s, int32_t a[4], int32_t b[4], bool unbias) {
  const bool odd = s.xLeft & 1;
  for (int c = 0; c < 4; ++c) {
    a[c] = odd ? int16_t(s.colourA[c] - s.stepA[c]) : s.colourA[c];
    b[c] = odd ? int16_t(s.colourB[c] - s.stepB[c]) : s.colourB[c];
    if (unbias && c < 3) {
      a[c] = Sat16(a[c] + 8192);
      b[c] = Sat16(b[c] + 8192);
    }
  }
}

uint32_t TexelAt(const ZGLTextureView& t, int32_t u, int32_t v) {
  uint32_t texel;
  std::memcpy(&texel, t.rowTable[v] + size_t(u) * 4, 4);
  return texel;
}

int32_t ClampCoordinate(int32_t c, int32_t size) { return std::clamp(c, 0, size - 1); }

uint32_t Nearest(const ZGLTextureView& t, int32_t u, int32_t v, Address mode) {
  u = int16_t(Sat16(u));
  v = int16_t(Sat16(v));
  if (mode == Address::Clamp) {
    u = ClampCoordinate(u, t.width);
    v = ClampCoordinate(v, t.height);
  } else {
    u &= t.widthMask[0];
    v &= t.heightMask[0];
  }
  return TexelAt(t, u, v);
}

uint32_t Bilinear(const ZGLTextureView& t, int32_t U, int32_t V, Address mode) {
  int32_t u0 = U >> 16, v0 = V >> 16, u1 = u0 + 1, v1 = v0 + 1;
  if (mode == Address::Clamp) {
    u0 = ClampCoordinate(u0, t.width);
    u1 = ClampCoordinate(u1, t.width);
    v0 = ClampCoordinate(v0, t.height);
    v1 = ClampCoordinate(v1, t.height);
    if (U < 0) u0 = u1 = 0;
    if (V < 0) v0 = v1 = 0;
  } else {
    u0 &= t.widthMask[0];
    u1 &= t.widthMask[0];
    v0 &= t.heightMask[0];
    v1 &= t.heightMask[0];
  }
  const int32_t fu = (U & 0xffff) >> 1, fv = (V & 0xffff) >> 1;
  const uint32_t t00 = TexelAt(t, u0, v0), t10 = TexelAt(t, u1, v0), t01 = TexelAt(t, u0, v1), t11 = TexelAt(t, u1, v1);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t a = int32_t(Byte(t00, c)), b = int32_t(Byte(t10, c));
    const int32_t d = int32_t(Byte(t01, c)), e = int32_t(Byte(t11, c));
    const int32_t top = a + Hi16(2 * (b - a), fu);
    const int32_t bottom = d + Hi16(2 * (e - d), fu);
    const int32_t v = top + Hi16(2 * (bottom - top), fv);
    out |= uint32_t(v & 0xff) << (8 * c);
  }
  return out;
}

template <typename P, Sampling S, Address A, Form F>
void Shade(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  constexpr bool kDouble = std::is_same_v<P, double>;
  int32_t a[4], b[4];
  const bool gouraud = F == Form::Gouraud;
  if (F != Form::Tex) PairStartColours(s, a, b, !gouraud);
  const P dq = kDouble ? P(st->qd.dx) : P(st->q.dx);
  const P du = kDouble ? P(st->nud.dx) : P(st->nu.dx);
  const P dv = kDouble ? P(st->nvd.dx) : P(st->nv.dx);
  const P rowQ = kDouble ? P(s.rowQd) : P(s.rowQ);
  const P rowU = kDouble ? P(s.rowNud) : P(s.rowNu);
  const P rowV = kDouble ? P(s.rowNvd) : P(s.rowNv);
  const P depthScale = kDouble ? P(st->depthScaleD) : P(st->depthScale);
  P texScale = kDouble ? P(st->texScaleD) : P(st->texScale);
  const P fixed = S == Sampling::Bilinear ? P(65536) : P(1);
  const bool alphaFormat = F == Form::Tex && st->texture.image && (st->texture.image->formatFlags & ZGL_IMAGE_ALPHA);
  const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;
  // Accumulators of the two pixels of a pair; the pair steps by twice the
  // gradients. ShadeSpanGouraudD alone samples at the pixel centre.
  const P x0 = P(s.pairStart) + ((gouraud && kDouble) ? P(0.5) : P(0));
  P q[2] = {rowQ + x0 * dq, rowQ + (x0 + P(1)) * dq};
  P su[2] = {(rowU + x0 * du) * fixed, (rowU + (x0 + P(1)) * du) * fixed};
  P sv[2] = {(rowV + x0 * dv) * fixed, (rowV + (x0 + P(1)) * dv) * fixed};
  const P dq2 = dq + dq, du2 = (du + du) * fixed, dv2 = (dv + dv) * fixed;
  PairEntry* e = Pairs(ctx);
  for (int32_t k = 0; k < units; ++k) {
    for (int half = 0; half < 2; ++half) {
      P r;
      if constexpr (kDouble) {
        r = P(1) / q[half];
      } else {
        const float r0 = zglRcpEstimate(q[half]);
        r = r0 * zglRcpEstimate(q[half] * r0);
      }
      e[k].depth[half] = float(depthScale * r);
      uint32_t factor = 0, colour = 0;
      if constexpr (F == Form::Gouraud) {
        for (int c = 0; c < 4; ++c) {
          const int32_t av = c < 3 ? Sat16(a[c] + 8192) : a[c];
          const int32_t bv = c < 3 ? Sat16(b[c] + 8192) : b[c];
          factor |= Sat8(av >> 7) << (8 * c);
          colour |= Sat8(bv >> 7) << (8 * c);
        }
      } else {
        const P scaled = texScale * r;
        const int32_t u = ToInt32(double(scaled * su[half]));
        const int32_t v = ToInt32(double(scaled * sv[half]));
        const uint32_t t = S == Sampling::Bilinear ? Bilinear(st->texture, u, v, A) : Nearest(st->texture, u, v, A);
        const int32_t ta = int32_t(t >> 24);
        if constexpr (F == Form::Tex) {
          colour = t & 0xffffff;
          factor = alphaFormat ? uint32_t(255 - ta) * 0x010101u : 0;
        } else {
          uint32_t t2 = 0;
          if constexpr (F == Form::Dual) t2 = Nearest(st->texture2, u >> (S == Sampling::Bilinear ? 16 : 0),
                                                      v >> (S == Sampling::Bilinear ? 16 : 0), Address::Wrap);
          for (int c = 0; c < 4; ++c) {
            const int32_t tc = int32_t(Byte(t, c));
            int32_t sum = Hi16(2 * tc, a[c]);
            if constexpr (F == Form::ModAlpha) sum += Hi16(b[c], 2 * ta);
            else sum += b[c] >> 7;
            if constexpr (F == Form::Dual) sum += (int32_t(Byte(t2, c)) * st->secondWeight) >> 8;
            colour |= Sat8(sum) << (8 * c);
          }
          if constexpr (F == Form::ModAlpha) factor = uint32_t(255 - ta) * 0x010101u | uint32_t(ta) << 24;
        }
      }
      e[k].factor[half] = factor;
      e[k].colour[half] = colour;
      if (F != Form::Tex)
        for (int c = 0; c < 4; ++c) {
          a[c] = Sat16(a[c] + s.stepA[c]);
          b[c] = Sat16(b[c] + s.stepB[c]);
        }
    }
    for (int half = 0; half < 2; ++half) {
      q[half] += dq2;
      su[half] += du2;
      sv[half] += dv2;
    }
  }
}

// ---------------------------------------------------------------- writers

int32_t OpaqueStart(const ZGLSpanState& s) { return s.xLeft + (s.xLeftFraction > 256 ? 1 : 0); }
int32_t BlendStart(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  return (s.xLeftFraction == 0 && s.xLeft == ctx->paint.clip.left) ? s.xLeft : s.xLeft + 1;
}
uint32_t* Pixel(const ZGLSpanState& s, int32_t x) { return reinterpret_cast<uint32_t*>(s.colourRow) + x; }
bool DepthPass(const ZGLSpanState& s, int32_t x, float z) { return Bits(z) < int32_t(s.depthRow[x]); }
bool AlphaReject(uint32_t f) { return f & 0x00808080; }
bool Contributes(uint32_t f, uint32_t s) {
  for (int c = 0; c < 3; ++c)
    if (std::min(255u, (255 - Byte(f, c)) + Byte(s, c)) != 0) return true;
  return false;
}

uint32_t Fade(uint32_t s, uint32_t d, int32_t t) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t sv = int32_t(Byte(s, c)), dv = int32_t(Byte(d, c));
    out |= Sat8(sv + (int16_t((dv - sv) * (t >> 1)) >> 7)) << (8 * c);
  }
  return out;
}
uint32_t Blend(uint32_t s, uint32_t d, uint32_t f, uint32_t plus) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= std::min(255u, ((Byte(d, c) * (Byte(f, c) + plus)) >> 8) + Byte(s, c)) << (8 * c);
  return out;
}
uint32_t BlendFade(uint32_t s, uint32_t d, uint32_t f, int32_t t) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t dv = int32_t(Byte(d, c));
    const int32_t kept = int32_t((uint32_t(dv) * (255 - Byte(f, c))) >> 8);
    out |= Sat8(dv + (int16_t((int32_t(Byte(s, c)) - kept) * ((256 - t) >> 1)) >> 7)) << (8 * c);
  }
  return out;
}

enum class W { Opaque, OpaqueAlphaTest, OpaqueNoDepth, Fade, FadeAlphaTest, FadeNoDepth, Blend, BlendBiased, BlendNoDepth, BlendFade };

template <W K>
void Write(RenderKernelTable* ctx) {
  const ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  constexpr bool kOpaque = K == W::Opaque || K == W::OpaqueAlphaTest || K == W::OpaqueNoDepth;
  const int32_t t = st->transparency;
  for (int32_t x = kOpaque ? OpaqueStart(s) : BlendStart(ctx); x <= s.xRight; ++x) {
    const uint32_t f = FactorAt(ctx, x), src = ColourAt(ctx, x);
    const float z = DepthAt(ctx, x);
    uint32_t* d = Pixel(s, x);
    switch (K) {
      case W::Opaque:
      case W::OpaqueAlphaTest:
        if (!DepthPass(s, x, z) || (K == W::OpaqueAlphaTest && AlphaReject(f))) break;
        *d = src;
        s.depthRow[x] = uint32_t(Bits(z));
        break;
      case W::OpaqueNoDepth:
        *d = src;
        break;
      case W::Fade:
      case W::FadeAlphaTest:
        if (!DepthPass(s, x, z) || (K == W::FadeAlphaTest && AlphaReject(f))) break;
        *d = Fade(src, *d, t);
        s.depthRow[x] = uint32_t(Bits(z));
        break;
      case W::FadeNoDepth:
        *d = Fade(src, *d, t);
        break;
      case W::Blend:
        if (!DepthPass(s, x, z)) break;
        *d = Blend(src, *d, f, 0);
        if (Contributes(f, src)) s.depthRow[x] = uint32_t(Bits(z));
        break;
      case W::BlendBiased:
        if (!(Bits(z) < int32_t(s.depthRow[x] + 128))) break;
        *d = Blend(src, *d, f, 0);
        break;
      case W::BlendNoDepth:
        *d = Blend(src, *d, f, 1);
        break;
      case W::BlendFade:
        if (!DepthPass(s, x, z)) break;
        *d = BlendFade(src, *d, f, t);
        if (Contributes(f, src)) s.depthRow[x] = uint32_t(Bits(z));
        break;
    }
  }
}

// ---------------------------------------------------------------- antialiasing

uint32_t Soften(uint32_t d, uint32_t s, int32_t w) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t dv = int32_t(Byte(d, c)), sv = int32_t(Byte(s, c));
    const int32_t product = int16_t(uint16_t(uint32_t((sv - dv) * w)));
    out |= Sat8(Sat16(dv * 128 + product) >> 7) << (8 * c);
  }
  return out;
}

void AntialiasSpanEdges(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  const ZGL_RECT& clip = ctx->paint.clip;
  const int32_t left = int32_t((0xffff ^ s.xLeftFraction) >> 9);
  const int32_t right = int32_t(s.xRightFraction >> 9);
  if (s.xLeft + 1 <= s.xRight) {
    const int32_t p = s.xLeft + 1;
    if (p > clip.left && s.depthRow[p] == uint32_t(Bits(DepthAt(ctx, p))))
      *Pixel(s, s.xLeft) = Soften(*Pixel(s, s.xLeft), ColourAt(ctx, p), left);
    if (s.xRight < clip.right && s.depthRow[s.xRight] == uint32_t(Bits(DepthAt(ctx, s.xRight))))
      *Pixel(s, s.xRight + 1) = Soften(*Pixel(s, s.xRight + 1), ColourAt(ctx, s.xRight), right);
    return;
  }
  PairEntry& first = Pairs(ctx)[0];
  const float deeper = uint32_t(Bits(first.depth[0])) >= uint32_t(Bits(first.depth[1])) ? first.depth[0] : first.depth[1];
  first.depth[0] = first.depth[1] = deeper;
  if (s.xLeft > clip.left && s.depthRow[s.xLeft] > uint32_t(Bits(DepthAt(ctx, s.xLeft))))
    *Pixel(s, s.xLeft) = Soften(*Pixel(s, s.xLeft), ColourAt(ctx, s.xLeft), left);
  // An empty span's x-right may lie left of the pair start: nothing there
  // was shaded.
  if (s.xRight >= s.pairStart && s.xRight < clip.right &&
      s.depthRow[s.xRight + 1] > uint32_t(Bits(DepthAt(ctx, s.xRight))))
    *Pixel(s, s.xRight + 1) = Soften(*Pixel(s, s.xRight + 1), ColourAt(ctx, s.xRight), right);
}

// ---------------------------------------------------------------- tables


template <typename P>
constexpr Routine kModulate16[16] = {
    Shade<P, Sampling::Nearest, Address::Clamp, Form::Mod>,   Shade<P, Sampling::Nearest, Address::Clamp, Form::ModAlpha>,
    Shade<P, Sampling::Bilinear, Address::Clamp, Form::Mod>,  Shade<P, Sampling::Bilinear, Address::Clamp, Form::ModAlpha>,
    Shade<P, Sampling::Nearest, Address::Wrap, Form::Mod>,    Shade<P, Sampling::Nearest, Address::Wrap, Form::ModAlpha>,
    Shade<P, Sampling::Bilinear, Address::Wrap, Form::Mod>,   Shade<P, Sampling::Bilinear, Address::Wrap, Form::ModAlpha>,
    Shade<P, Sampling::Nearest, Address::Clamp, Form::Mod>,   Shade<P, Sampling::Nearest, Address::Clamp, Form::ModAlpha>,
    Shade<P, Sampling::Bilinear, Address::Clamp, Form::Mod>,  Shade<P, Sampling::Bilinear, Address::Clamp, Form::ModAlpha>,
    Shade<P, Sampling::Nearest, Address::Wrap, Form::Dual>,   Shade<P, Sampling::Nearest, Address::Wrap, Form::ModAlpha>,
    // The bilinear Dual entry samples the second texture nearest.
    Shade<P, Sampling::Bilinear, Address::Wrap, Form::Dual>,  Shade<P, Sampling::Bilinear, Address::Wrap, Form::ModAlpha>,
};

template <typename P>
constexpr Routine kTexture16[16] = {
    Shade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,  Shade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,
    Shade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>, Shade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>,
    Shade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,   Shade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,
    Shade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,  Shade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,
    Shade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,  Shade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,
    Shade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>, Shade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>,
    Shade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,   Shade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,
    Shade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,  Shade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,
};

constexpr Routine kWriters[24] = {
    Write<W::Opaque>, Write<W::Opaque>, Write<W::Blend>, Write<W::OpaqueAlphaTest>,
    Write<W::Fade>, Write<W::Fade>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
    Write<W::OpaqueNoDepth>, Write<W::OpaqueNoDepth>, Write<W::BlendNoDepth>, Write<W::OpaqueAlphaTest>,
    Write<W::FadeNoDepth>, Write<W::FadeNoDepth>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
    Write<W::Opaque>, Write<W::Opaque>, Write<W::BlendBiased>, Write<W::OpaqueAlphaTest>,
    Write<W::Fade>, Write<W::Fade>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
};

}  // namespace

int32_t DrawSpans(RenderKernelTable* ctx) { return Drive<DepthMode::Own>(ctx); }
int32_t DrawSpansNoDepth(RenderKernelTable* ctx) { return Drive<DepthMode::None>(ctx); }
int32_t DrawSpansDepthReadOnly(RenderKernelTable* ctx) { return Drive<DepthMode::ReadOnly>(ctx); }
int32_t DrawSpansClearedDepth(RenderKernelTable* ctx) { return Drive<DepthMode::Cleared>(ctx); }
int32_t zglSseDrawPlane(RenderKernelTable* ctx) { return Drive<DepthMode::Plane>(ctx); }

void zglBindSpanRoutines(RenderKernelTable* ctx) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  Routine shader;
  const int32_t i = st->shaderIndex;
  if (i == -1) shader = Shade<float, Sampling::None, Address::Clamp, Form::Gouraud>;
  else if (i == -2) shader = Shade<double, Sampling::None, Address::Clamp, Form::Gouraud>;
  else if (st->modulate) shader = i >= 16 ? kModulate16<double>[i - 16] : kModulate16<float>[i];
  else shader = i >= 16 ? kTexture16<double>[i - 16] : kTexture16<float>[i];
  ctx->slots.SpanShader = reinterpret_cast<void*>(shader);
  ctx->slots.SpanWriter = reinterpret_cast<void*>(kWriters[st->writerIndex]);
  ctx->slots.SpanPostProcess =
      st->post == ZGLPost::Antialias ? reinterpret_cast<void*>(&AntialiasSpanEdges) : nullptr;
}
