// The x87 (plain) family of the software rasteriser: row drivers, span
// shaders, span writers and edge smoothing.
//
// The pixel-pair buffer holds one 24-byte entry per two pixels from the
// pair start (an even x): two blend factors, two colours, two float
// depths. Shaders fill it from the pair start to x-right; writers read it
// from their first pixel to x-right. Colours are x 128 without bias; a
// colour step is ((right - left) x (32768 / n)) >> 8. Depths are positive
// floats compared as bit patterns; far is 0x7f000000.
//
// Texels are addressed through the texture's row table with full-width
// integers, so any texture the set-up accepts (up to 32,768 pixels a side)
// is read at the right place.
#include <algorithm>
#include <cmath>
#include <cstring>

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

ZGLSetUpState* St(RenderKernelTable* ctx) { return zglSetUpState(ctx); }

PairEntry* Entry(RenderKernelTable* ctx, int32_t x) {
  auto* pairs = reinterpret_cast<PairEntry*>(ctx->pixelPairs);
  return pairs + (x - St(ctx)->span.pairStart) / 2;
}
uint32_t& FactorAt(RenderKernelTable* ctx, int32_t x) { return Entry(ctx, x)->factor[(x - St(ctx)->span.pairStart) & 1]; }
uint32_t& ColourAt(RenderKernelTable* ctx, int32_t x) { return Entry(ctx, x)->colour[(x - St(ctx)->span.pairStart) & 1]; }
float& DepthAt(RenderKernelTable* ctx, int32_t x) { return Entry(ctx, x)->depth[(x - St(ctx)->span.pairStart) & 1]; }

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

uint32_t Byte(uint32_t v, int c) { return (v >> (8 * c)) & 0xff; }

// The last pixel shaded: the end of the pair holding x-right. The blending
// writers' depth bias reads both depths of a pair, so a span ending on the
// first pixel of a pair shades the second too; left out, it kept whatever
// an earlier span of the same context had put there, and one drawing
// differed between contexts (the bands of the polygon renderer).
int32_t LastShaded(const ZGLSpanState& s) { return std::max(s.xRight | 1, s.pairStart + 1); }

// Rounds to nearest and keeps the result inside what an int32 holds.
int32_t RoundCoordinate(float v) {
  if (!(v > -1073741824.0f)) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return int32_t(std::lrint(v));
}

// Colour A into the factor slots, colour B into the colour slots, depth =
// depth scale / q per pixel.
void ShadeGouraud(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  ZGLSpanState& s = st->span;
  int32_t a[4], b[4];
  for (int c = 0; c < 4; ++c) {
    a[c] = s.colourA[c] - s.stepA[c] * (s.xLeft - s.pairStart + 1);
    b[c] = s.colourB[c] - s.stepB[c] * (s.xLeft - s.pairStart + 1);
  }
  for (int32_t x = s.pairStart, last = LastShaded(s); x <= last; ++x) {
    uint32_t fa = 0, cb = 0;
    for (int c = 0; c < 4; ++c) {
      a[c] += s.stepA[c];
      b[c] += s.stepB[c];
      fa |= uint32_t(std::clamp(a[c] >> 7, 0, 255)) << (8 * c);
      cb |= uint32_t(std::clamp(b[c] >> 7, 0, 255)) << (8 * c);
    }
    FactorAt(ctx, x) = fa;
    ColourAt(ctx, x) = cb;
    DepthAt(ctx, x) = st->depthScale / (s.rowQ + float(x) * st->q.dx);
  }
}

enum class Address { Clamp, Wrap };
enum class Colour { Modulate, ModulateAlpha, TextureOnly, Dual };

uint32_t Texel(const ZGLTextureView& t, int32_t u, int32_t v, Address mode) {
  if (mode == Address::Clamp) {
    u = std::clamp(u, 0, t.width - 1);
    v = std::clamp(v, 0, t.height - 1);
  } else {
    u &= t.widthMask[0];
    v &= t.heightMask[0];
  }
  uint32_t texel;
  std::memcpy(&texel, t.rowTable[v] + size_t(u) * 4, 4);
  return texel;
}

uint32_t Modulate(uint32_t texel, uint32_t a, uint32_t b) {
  const bool white = (a & 0xffffff) == 0xffffff;
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32_t t = Byte(texel, c);
    const uint32_t v = (white ? t : (t * Byte(a, c)) >> 8) + Byte(b, c);
    out |= std::min(v, 255u) << (8 * c);
  }
  return out;
}

template <Address A, Colour C>
void ShadeTextured(RenderKernelTable* ctx) {
  ShadeGouraud(ctx);  // colours A (factor slots) and B (colour slots) and depths
  ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  const float k = st->texScale;
  const float nu0 = s.rowNu * k, nv0 = s.rowNv * k, du = st->nu.dx * k, dv = st->nv.dx * k;
  const bool hasAlpha = st->texture.image->formatFlags & ZGL_IMAGE_ALPHA;
  for (int32_t x = s.pairStart, last = LastShaded(s); x <= last; ++x) {
    const float r = 1.0f / (s.rowQ + float(x) * st->q.dx);
    const int32_t u = RoundCoordinate((nu0 + float(x) * du) * r);
    const int32_t v = RoundCoordinate((nv0 + float(x) * dv) * r);
    const uint32_t texel = Texel(st->texture, u, v, A);
    uint32_t& factor = FactorAt(ctx, x);
    uint32_t& colour = ColourAt(ctx, x);
    const uint32_t ta = texel >> 24;
    if constexpr (C == Colour::TextureOnly) {
      colour = texel & 0xffffff;
      factor = hasAlpha ? (255 - ta) * 0x010101u : 0;
    } else if constexpr (C == Colour::ModulateAlpha) {
      colour = Modulate(texel, factor, colour);
      factor = (255 - ta) * 0x010101u | ta << 24;
    } else {
      uint32_t out = Modulate(texel, factor, colour);
      if constexpr (C == Colour::Dual) {
        if (st->texture2.image) {
          const uint32_t t2 = Texel(st->texture2, u, v, Address::Wrap);
          uint32_t sum = 0;
          for (int c = 0; c < 4; ++c)
            sum |= std::min(Byte(out, c) + ((Byte(t2, c) * uint32_t(st->secondWeight)) >> 8), 255u) << (8 * c);
          out = sum;
        }
      }
      colour = out;
      factor = 0;
    }
  }
}

// First pixel of the opaque writers: x-left unless the edge covers less
// than 1/256 of it.
int32_t OpaqueStart(const ZGLSpanState& s) { return s.xLeft + (s.xLeftFraction > 0x100 ? 1 : 0); }
// First pixel of the blending writers: the shared edge pixel is left to
// the neighbouring polygon, except at the clip's left edge.
int32_t BlendStart(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  return (s.xLeftFraction == 0 && s.xLeft <= ctx->paint.clip.left) ? s.xLeft : s.xLeft + 1;
}

uint32_t* TargetPixel(const ZGLSpanState& s, int32_t x) { return reinterpret_cast<uint32_t*>(s.colourRow) + x; }

// Biased depth test of the blending writers.
bool BiasedPass(RenderKernelTable* ctx, int32_t x, float z) {
  const PairEntry* e = Entry(ctx, x);
  const float pairSpread = 2.0f * std::fabs(e->depth[0] - e->depth[1]);
  const uint32_t zb = Bits(z);
  const float scaled = zb > (9u << 23) ? FloatOf(zb - (9u << 23)) : 0.0f;  // z x 2^-9
  const float bias = std::max(pairSpread, scaled);
  return z + bias < FloatOf(St(ctx)->span.depthRow[x]);
}

template <bool Depth, bool AlphaTest>
void WriteOpaque(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  for (int32_t x = OpaqueStart(s); x <= s.xRight; ++x) {
    if (AlphaTest && (FactorAt(ctx, x) & 0x808080)) continue;
    if (Depth) {
      const uint32_t z = Bits(DepthAt(ctx, x));
      if (z > s.depthRow[x]) continue;
      s.depthRow[x] = z;
    }
    *TargetPixel(s, x) = ColourAt(ctx, x);
  }
}

template <bool AlphaTest>
void WriteFade(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  const uint8_t* t0 = ctx->paint.channelTables[0];
  const uint8_t* t1 = ctx->paint.channelTables[1];
  for (int32_t x = BlendStart(ctx); x <= s.xRight; ++x) {
    if (AlphaTest && (FactorAt(ctx, x) & 0x808080)) continue;
    const float z = DepthAt(ctx, x);
    if (!BiasedPass(ctx, x, z)) continue;
    s.depthRow[x] = Bits(z);
    const uint32_t d = *TargetPixel(s, x), c = ColourAt(ctx, x);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= std::min(uint32_t(t0[Byte(d, k)]) + t1[Byte(c, k)], 255u) << (8 * k);
    *TargetPixel(s, x) = out;
  }
}

template <bool Fade>
void WriteBlend(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  const uint8_t* t1 = ctx->paint.channelTables[1];
  for (int32_t x = BlendStart(ctx); x <= s.xRight; ++x) {
    const float z = DepthAt(ctx, x);
    if (!BiasedPass(ctx, x, z)) continue;
    const uint32_t f = FactorAt(ctx, x), c = ColourAt(ctx, x);
    if (!Fade && (f & 0xffffff) == 0) {
      s.depthRow[x] = Bits(z);
      *TargetPixel(s, x) = c;
      continue;
    }
    if ((c & 0xffffff) == 0 && (f & 0xfcfcfc) == 0xfcfcfc) continue;  // nothing would change
    s.depthRow[x] = Bits(z);
    const uint32_t d = *TargetPixel(s, x);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t v;
      if (Fade) v = ((Byte(d, k) * (255u - t1[255 - Byte(f, k)])) >> 8) + t1[Byte(c, k)];
      else v = ((Byte(d, k) * (Byte(f, k) + 1)) >> 8) + Byte(c, k);
      out |= std::min(v, 255u) << (8 * k);
    }
    *TargetPixel(s, x) = out;
  }
}

uint32_t BlendTowards(uint32_t c, uint32_t to, uint32_t w) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const int32_t a = int32_t(Byte(c, k)), b = int32_t(Byte(to, k));
    out |= uint32_t((a + (((b - a) * int32_t(w)) >> 8)) & 0xff) << (8 * k);
  }
  return out;
}

// Softens both ends of an opaque span where the span's own pixel won the
// depth test next to the edge.
void SmoothEdges(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  if ((St(ctx)->spanFlags & ZGL_SPAN_NO_DEPTH_IMAGE) || s.xRight - s.xLeft < 1) return;
  const ZGL_RECT& clip = ctx->paint.clip;
  const int32_t p = s.xLeft + 1;
  if (p > clip.left && s.depthRow[p] == Bits(DepthAt(ctx, p)))
    *TargetPixel(s, s.xLeft) = BlendTowards(*TargetPixel(s, s.xLeft), *TargetPixel(s, p), (s.xLeftFraction ^ 0xffff) >> 8);
  if (s.xRight < clip.right && s.depthRow[s.xRight] == Bits(DepthAt(ctx, s.xRight)))
    *TargetPixel(s, s.xRight + 1) =
        BlendTowards(*TargetPixel(s, s.xRight + 1), *TargetPixel(s, s.xRight), s.xRightFraction >> 8);
}

// Distance fog of plane primitives on the colour slots: a = round(density
// x 256 x depth); 0 leaves the colour, 256 or more (or negative) gives the
// fog colour.
void ApplyPlaneFog(RenderKernelTable* ctx) {
  const ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  if (st->fogDensity == 0.0f) return;
  for (int32_t x = s.pairStart, last = LastShaded(s); x <= last; ++x) {
    const float scaled = st->fogDensity * DepthAt(ctx, x);
    const int32_t a = std::isfinite(scaled) && std::fabs(scaled) < 1e9f ? int32_t(std::lrint(scaled)) : -1;
    if (a == 0) continue;
    uint32_t& colour = ColourAt(ctx, x);
    uint32_t out = colour & 0xff000000;
    for (int k = 0; k < 3; ++k) {
      const int32_t fog = st->fogColour[k];
      int32_t v = fog;
      if (uint32_t(a) < 256) v = fog + (int16_t((int32_t(Byte(colour, k)) - fog) * ((256 - a) >> 1)) >> 7);
      out |= uint32_t(v & 0xff) << (8 * k);
    }
    colour = out;
  }
}

enum class DepthMode { Own, None, ReadOnly, Plane };

template <DepthMode M>
int32_t DrawRows(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  ZGLSpanState& s = st->span;
  PaintKernelTable& p = ctx->paint;
  SpanList* list = p.spanList;
  if (list->firstY == int32_t(0x80000000) || list->lastY < list->firstY) return 0;
  const ZGL_IMAGE_INFO& target = p.targetView;
  const bool scratch = !p.depth || p.depthView.pitch == 0;
  s.row = list->firstY;
  s.colourRow = target.pixels + ptrdiff_t(s.row) * target.pitch;
  uint8_t* depthRow = scratch ? ctx->depthRow : p.depthView.pixels + ptrdiff_t(s.row) * p.depthView.pitch;
  const ptrdiff_t depthPitch = scratch ? 0 : p.depthView.pitch;
  s.rowQ = st->q.start + float(s.row) * st->q.dy;
  s.rowNu = st->nu.start + float(s.row) * st->nu.dy;
  s.rowNv = st->nv.start + float(s.row) * st->nv.dy;
  const SpanRecord* rec = zglSpanRecords(list);
  for (int32_t rows = list->lastY - list->firstY + 1; rows > 0; --rows, ++rec) {
    s.record = rec;
    s.xLeft = rec->xLeft;
    s.xRight = rec->xRight;
    s.xLeftFraction = rec->xLeftFraction;
    s.xRightFraction = rec->xRightFraction;
    s.pairStart = s.xLeft & ~1;
    s.pairEnd = ((s.xRight + 1) & ~1) + 2;
    const int32_t n = s.xRight - s.xLeft + 1;
    const int32_t recip = n > 0 ? 32768 / n : 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t la = rec->colourALeft[c], ra = rec->colourARight[c];
      const int32_t lb = rec->colourBLeft[c], rb = rec->colourBRight[c];
      s.colourA[c] = la * 128;
      s.colourB[c] = lb * 128;
      s.stepA[c] = ((ra - la) * recip) >> 8;
      s.stepB[c] = ((rb - lb) * recip) >> 8;
    }
    s.depthRow = reinterpret_cast<uint32_t*>(depthRow);
    const int32_t lo = s.pairStart, hi = std::max(s.xRight + 1, lo + 1);
    if ((M == DepthMode::Own || M == DepthMode::Plane) && scratch)
      std::fill(s.depthRow + lo, s.depthRow + hi + 1, ZGL_FAR_DEPTH_BITS);
    if (M == DepthMode::ReadOnly && !scratch) {
      // The writers read no further than x-right: the copy stops at the
      // depth image's last column, so a span at the right edge of the last
      // row reads nothing past the image.
      const int32_t last = std::min(hi, p.depthView.width - 1);
      std::memcpy(ctx->depthRow + size_t(lo) * 4, depthRow + size_t(lo) * 4, size_t(last - lo + 1) * 4);
      s.depthRow = reinterpret_cast<uint32_t*>(ctx->depthRow);
    }
    st->x87ShaderRoutine(ctx);
    if (M == DepthMode::Plane) ApplyPlaneFog(ctx);
    st->x87WriterRoutine(ctx);
    if (M == DepthMode::Own && st->x87PostRoutine) st->x87PostRoutine(ctx);
    s.colourRow += target.pitch;
    depthRow += depthPitch;
    ++s.row;
    s.rowQ = st->q.start + float(s.row) * st->q.dy;
    s.rowNu = st->nu.start + float(s.row) * st->nu.dy;
    s.rowNv = st->nv.start + float(s.row) * st->nv.dy;
  }
  return 0;
}

}  // namespace

int32_t zglX87DrawSpans(RenderKernelTable* ctx) { return DrawRows<DepthMode::Own>(ctx); }
int32_t zglX87DrawSpansNoDepth(RenderKernelTable* ctx) { return DrawRows<DepthMode::None>(ctx); }
int32_t zglX87DrawSpansReadOnly(RenderKernelTable* ctx) { return DrawRows<DepthMode::ReadOnly>(ctx); }
int32_t zglX87DrawPlane(RenderKernelTable* ctx) { return DrawRows<DepthMode::Plane>(ctx); }

void zglX87BindSpanRoutines(ZGLSetUpState* st) {
  using R = void (*)(RenderKernelTable*);
  static constexpr R kShaders[] = {
      nullptr,
      ShadeGouraud,
      ShadeTextured<Address::Clamp, Colour::Modulate>,
      ShadeTextured<Address::Clamp, Colour::ModulateAlpha>,
      ShadeTextured<Address::Wrap, Colour::Modulate>,
      ShadeTextured<Address::Wrap, Colour::ModulateAlpha>,
      ShadeTextured<Address::Wrap, Colour::Dual>,
      ShadeTextured<Address::Clamp, Colour::TextureOnly>,
  };
  static constexpr R kWriters[] = {
      nullptr,
      WriteOpaque<true, false>,
      WriteOpaque<false, false>,
      WriteBlend<false>,
      WriteOpaque<true, true>,
      WriteFade<false>,
      WriteBlend<true>,
      WriteFade<true>,
  };
  st->x87ShaderRoutine = kShaders[st->x87Shader];
  st->x87WriterRoutine = kWriters[st->x87Writer];
  st->x87PostRoutine = st->post == ZGLPost::EdgeSmoothing ? SmoothEdges : nullptr;
}
