// The SSE family of the software rasteriser: row drivers, span shaders,
// span writers and edge antialiasing.
//
// The arithmetic is that of the 16-bit lane formulas of the packed code:
// colours are signed 16-bit lanes holding value x 128 (the three colour
// lanes biased by -8192 between driver and shader), hi16 is the high half
// of a signed 32-bit product, saturations are those of the packed
// instructions. Shaders, writers, the plane fog and the edge softening
// run in SSE2 (the writers take a lone first pixel and the last few one by
// one with the same formulas); the reciprocal estimate is
// zglRcpEstimatePs, the same bits on every processor.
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
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_span_list.h"

namespace {

// Each field keeps its two pixels side by side, so one 8-byte load takes the same field of both,
// and two entries fill a 16-byte register. ShadeSse writes this layout and LoadFour, the opaque
// writers and the edge softening read it back, so changing the member order means changing all of
// them.
struct PairEntry {
  uint32_t factor[2];
  uint32_t colour[2];
  float depth[2];
};
static_assert(sizeof(PairEntry) == 24);

using Routine = void (*)(RenderKernelTable*);

ZGLSetUpState* St(RenderKernelTable* ctx) { return zglSetUpState(ctx); }
PairEntry* Pairs(RenderKernelTable* ctx) { return reinterpret_cast<PairEntry*>(ctx->pixelPairs); }
// pairStart is even, so a slot has the same parity as x: slot >> 1 picks the entry and slot & 1
// the half. With pairStart 4, x = 7 is slot 3, the second pixel of entry 1. x must not lie left of
// pairStart.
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
uint32_t Byte(uint32_t v, int c) { return (v >> (8 * c)) & 0xff; }
int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// ---------------------------------------------------------------- drivers

// Colours of the span at pixel x-left (biased) and their steps.
// The reciprocal table's integer column: floor(2^30 / n), entry 0 zero.
struct ReciprocalTable {
  // Entry 0 stays zero, so a span of width 0 gets colour steps of zero in StartColours rather than
  // a division by zero.
  uint32_t entry[256];
  constexpr ReciprocalTable() : entry() {
    for (uint32_t n = 1; n < 256; ++n) entry[n] = (uint32_t(1) << 30) / n;
  }
};
constexpr ReciprocalTable kReciprocals;

// Sets up both colours at pixel x-left and their change per pixel, in units of 1/128. The steps
// come from the colour difference times a 15-bit reciprocal of the width; the start is then moved
// back from the exact left edge to the pixel by the edge's fraction.
void StartColours(ZGLSpanState& s, const SpanRecord* rec) {
  int32_t n = s.xRight - s.xLeft + 1;
  // The width is the whole-pixel distance between the two edges, and it is one less when the right
  // edge's fraction is behind the left one's.
  if (s.xRightFraction < s.xLeftFraction) n -= 1;
  int32_t recip;
  // Shifting the 2^30 reciprocal by 15 leaves floor(32768 / n), so 3 gives 10922. Widths of 256
  // and more divide instead and round to nearest: 300 gives 109. The unsigned compare also sends a
  // negative width to the division, since it would index outside the table.
  if (uint32_t(n) < 256) recip = int32_t(kReciprocals.entry[n] >> 15);
  else recip = int32_t(std::nearbyint(32768.0f / float(n)));
  // Lanes 0-3 colour A, 4-7 colour B.
  const __m128i zero = _mm_setzero_si128();
  // Widens the eight channel bytes to 16 bits, colour A in the low four lanes and colour B in the
  // high four. The memcpy keeps the four-byte reads free of alignment and aliasing demands on the
  // record.
  auto load = [&](const uint8_t* a, const uint8_t* b) {
    int32_t wa, wb;
    std::memcpy(&wa, a, 4);
    std::memcpy(&wb, b, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb)), zero);
  };
  const __m128i left = load(rec->colourALeft, rec->colourBLeft);
  const __m128i d = _mm_sub_epi16(load(rec->colourARight, rec->colourBRight), left);
  // step = low 16 bits of (d x R) >> 8; |d x R| < 2^24, so the product is
  // exact in single precision.
  const __m128 r = _mm_set1_ps(float(recip));
  // R is 32768 / n, so the shift by 8 leaves d x 128 / n. A difference of 100 over 4 pixels gives
  // 100 x 8192 >> 8 = 3200, which is 25 x 128 a pixel. The shift pair then sign-extends the low 16
  // bits, so the pack that follows cannot saturate.
  auto product = [&](__m128i d32) {
    const __m128i p = _mm_srai_epi32(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(d32), r)), 8);
    return _mm_srai_epi32(_mm_slli_epi32(p, 16), 16);
  };
  // Unpacking a lane with itself and shifting right by 16 sign-extends it to 32 bits; the
  // differences may be negative, so a zero unpack would not do.
  const __m128i step = _mm_packs_epi32(product(_mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16)),
                                       product(_mm_srai_epi32(_mm_unpackhi_epi16(d, d), 16)));
  // Start: saturate16(left x 128 - bias), less hi16(step x fraction / 2) twice.
  const __m128i bias = _mm_setr_epi16(8192, 8192, 8192, 0, 8192, 8192, 8192, 0);
  // The fraction is a 16-bit value that may exceed 32767, so it is halved to fit a signed lane and
  // the result is subtracted twice. With a step of 3200 and a fraction of 32768, h is 3200 x 16384
  // >> 16 = 800, and the start moves back by 1600, half a step.
  const __m128i h = _mm_mulhi_epi16(step, _mm_set1_epi16(int16_t(s.xLeftFraction >> 1)));
  const __m128i start = _mm_subs_epi16(_mm_subs_epi16(_mm_subs_epi16(_mm_slli_epi16(left, 7), bias), h), h);
  alignas(16) int16_t steps[8], starts[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(steps), step);
  _mm_store_si128(reinterpret_cast<__m128i*>(starts), start);
  for (int c = 0; c < 4; ++c) {
    s.colourA[c] = starts[c];
    s.colourB[c] = starts[c + 4];
    s.stepA[c] = steps[c];
    s.stepB[c] = steps[c + 4];
  }
}

// How Drive treats the depth row. Own tests against the current row and is the one mode that runs
// the post routine; None uses the same row without it; ReadOnly works on a copy; Cleared fills the
// row with the far value first; Plane adds fog between shader and writer. Own and ReadOnly alone
// may use double precision.
enum class DepthMode { Own, None, ReadOnly, Cleared, Plane };

// Distance fog of plane primitives on the colour slots, as the packed code
// does it: a = round(density x 256 x depth) saturated to 16 bits and taken
// as unsigned, w = min(a, 256) >> 1, colour += ((fog - colour) x w) >> 7.
void ApplyPlaneFog(RenderKernelTable* ctx) {
  // Runs after the shader, whose colours and depths it needs, and before the writer. It changes
  // only the colour slots, over every entry the shader filled; the factors stay as they are.
  const ZGLSetUpState* st = St(ctx);
  if (st->fogDensity == 0.0f) return;
  const ZGLSpanState& s = st->span;
  PairEntry* e = Pairs(ctx);
  const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;
  const __m128 density = _mm_set1_ps(st->fogDensity);
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
  const __m128i fog = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(st->fogColour));
  const __m128i fogPair = _mm_unpacklo_epi64(fog, fog);
  for (int32_t k = 0; k < units; ++k) {
    // a of both pixels in 16 bits; a negative one stands for an unsigned
    // value of 32768 or more, which gives the whole weight.
    const __m128 depth = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e[k].depth)));
    // The product is not scaled here, so fogDensity x depth = 256 already means full fog. A
    // product beyond the 32-bit range converts to 0x80000000 and packs to -32768; the sign test
    // below turns that into full weight, where the minimum alone would have kept the negative
    // number.
    const __m128i a = _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(density, depth)), zero);
    const __m128i negative = _mm_cmplt_epi16(a, zero);
    const __m128i w = _mm_srli_epi16(
        _mm_or_si128(_mm_and_si128(negative, full), _mm_andnot_si128(negative, _mm_min_epi16(a, full))), 1);
    // Lanes 0-3 take pixel 0's weight, 4-7 pixel 1's.
    const __m128i w2 = _mm_unpacklo_epi16(w, w);
    // The two unpacks spread the weights [w0, w1] to [w0 x4, w1 x4], matching two pixels of four
    // channels.
    const __m128i weights = _mm_unpacklo_epi32(w2, w2);
    auto* colours = reinterpret_cast<__m128i*>(e[k].colour);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(colours), zero);
    // The weight was halved to at most 128 so that the largest product, 255 x 128 = 32640, still
    // fits a signed lane. For colour 200, fog 100 and a = 64, w is 32 and the result is 200 +
    // (-100 x 32 >> 7) = 175.
    const __m128i mixed = _mm_add_epi16(c, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(fogPair, c), weights), 7));
    _mm_storel_epi64(colours, _mm_packus_epi16(mixed, zero));
  }
}

// Walks the span list one row at a time: fills the shared ZGLSpanState from the row's record, then
// runs the bound shader, the fog for planes, the writer and the post routine. These routines take
// only ctx, so everything they need must be in the state before they are called.
// zglBindSpanRoutines has to have set the slots first.
template <DepthMode M>
int32_t Drive(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  ZGLSpanState& s = st->span;
  PaintKernelTable& p = ctx->paint;
  SpanList* list = p.spanList;
  // The smallest 32-bit integer in firstY marks an empty list. It is tested before any row address
  // is formed from it.
  if (list->firstY == int32_t(0x80000000) || list->lastY < list->firstY) return 0;
  const ZGL_IMAGE_INFO& target = p.targetView;
  const ZGL_IMAGE_INFO& depth = p.depthView;
  // Without a depth image the context's one-row buffer stands in. Its pitch becomes 0, so every
  // row of the primitive reuses the same memory and the writers need no separate case.
  const bool scratch = depth.pitch == 0 || !depth.pixels;
  // The double row values are refreshed only when this is true. The double shaders read just
  // those, so one of them may be bound only when the mode and the render flag lead here.
  const bool high = (M == DepthMode::Own || M == DepthMode::ReadOnly) && (ctx->renderFlags & ZGL_RENDER_HIGH_PRECISION);
  s.row = list->firstY;
  s.colourRow = target.pixels + ptrdiff_t(s.row) * target.pitch;
  uint8_t* depthRow = scratch ? ctx->depthRow : depth.pixels + ptrdiff_t(s.row) * depth.pitch;
  const ptrdiff_t depthPitch = scratch ? 0 : depth.pitch;
  if (high) {
    // Each row value is computed from the start and the row number rather than by adding dy to the
    // last one, so rounding errors do not pile up down the primitive. The same expression is
    // repeated at the end of the loop for the next row.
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
  // Records hold one entry a row from firstY on, so rec, s.row and the two row pointers must
  // advance together.
  const SpanRecord* rec = zglSpanRecords(list);
  for (int32_t rows = list->lastY - list->firstY + 1; rows > 0; --rows, ++rec) {
    s.record = rec;
    s.xLeft = rec->xLeft;
    s.xRight = rec->xRight;
    s.xLeftFraction = rec->xLeftFraction;
    s.xRightFraction = rec->xRightFraction;
    // Shading starts at the even pixel at or left of x-left and runs past x-right. For x-left 5
    // and x-right 8, pairStart is 4, pairEnd is 10 and units is 4, so slots 4 to 11 are filled.
    s.pairStart = s.xLeft & ~1;
    s.pairEnd = ((s.xRight + 1) & ~1) + 2;
    StartColours(s, rec);
    // The last row has no following record, so rec[1] may be read only while more rows remain.
    if (rows > 1) {
      // The next row's depth and colour pixels are fetched while this row
      // is shaded: spans of small primitives touch rows nothing else has.
      const int32_t x = rec[1].xLeft;
      _mm_prefetch(reinterpret_cast<const char*>(depthRow + depthPitch) + ptrdiff_t(x) * 4, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(s.colourRow + target.pitch) + ptrdiff_t(x) * 4, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(depthRow + depthPitch) + ptrdiff_t(rec[1].xRight) * 4, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(s.colourRow + target.pitch) + ptrdiff_t(rec[1].xRight) * 4,
                   _MM_HINT_T0);
    }
    // depthRow is indexed by absolute x, like the colour row, whereas the pair buffer is indexed
    // from pairStart.
    s.depthRow = reinterpret_cast<uint32_t*>(depthRow);
    const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;  // eight-byte units from the pair start
    if (M == DepthMode::ReadOnly) {
      // Whole pair entries, but no further than the depth image's last
      // column: the writers read no further than x-right, and a span at the
      // right edge of the last row must read nothing past the image.
      const int32_t copied = std::min(units * 2, depth.width - s.pairStart);
      std::memcpy(ctx->depthRow + size_t(s.pairStart) * 4, depthRow + size_t(s.pairStart) * 4, size_t(copied) * 4);
      // The writers store passing depths as usual, but into the copy, so the depth image keeps its
      // contents.
      s.depthRow = reinterpret_cast<uint32_t*>(ctx->depthRow);
    }
    if (M == DepthMode::Cleared)
      std::fill(s.depthRow + s.pairStart, s.depthRow + s.pairStart + units * 2, ZGL_FAR_DEPTH_BITS);
    // The order matters: the shader fills the pair buffer, the fog blends colours by the depths
    // just written, the writer consumes both, and the post routine looks at the depth row to learn
    // which pixels the writer accepted.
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
  // StartColours gives the colour at x-left, but shading begins at the pair start. For an odd
  // x-left that is one pixel further left, so one step is taken off.
  const bool odd = s.xLeft & 1;
  for (int c = 0; c < 4; ++c) {
    a[c] = odd ? int16_t(s.colourA[c] - s.stepA[c]) : s.colourA[c];
    b[c] = odd ? int16_t(s.colourB[c] - s.stepB[c]) : s.colourB[c];
    if (unbias && c < 3) {
      // Removes the driver's offset from the three colour lanes: full intensity is held as 255 x
      // 128 - 8192 = 24448 and becomes 32640. The fourth lane carries no offset. The Gouraud form
      // skips this and adds the offset for each pixel instead.
      a[c] = Sat16(a[c] + 8192);
      b[c] = Sat16(b[c] + 8192);
    }
  }
}

// Does no range check: u and v must already be clamped or masked to the texture.
uint32_t TexelAt(const ZGLTextureView& t, int32_t u, int32_t v) {
  uint32_t texel;
  std::memcpy(&texel, t.rowTable[v] + size_t(u) * 4, 4);
  return texel;
}

int32_t ClampCoordinate(int32_t c, int32_t size) { return std::clamp(c, 0, size - 1); }

template <Address mode>
inline uint32_t Nearest(const ZGLTextureView& t, int32_t u, int32_t v) {
  // Coordinates are limited to 16 bits before they are wrapped, so a column of 40000 counts as
  // 32767 in both modes.
  u = int16_t(Sat16(u));
  v = int16_t(Sat16(v));
  if constexpr (mode == Address::Clamp) {
    u = ClampCoordinate(u, t.width);
    v = ClampCoordinate(v, t.height);
  } else {
    // The AND wraps negative coordinates too: with a mask of 255, column -1 becomes 255.
    u &= t.widthMask[0];
    v &= t.heightMask[0];
  }
  return TexelAt(t, u, v);
}

// U and V are 16.16 fixed point: the high half names the texel and the low half is the weight of
// its right or lower neighbour. The two columns are blended for both rows at once, then the two
// rows.
template <Address mode>
inline uint32_t Bilinear(const ZGLTextureView& t, int32_t U, int32_t V) {
  int32_t u0 = U >> 16, v0 = V >> 16, u1 = u0 + 1, v1 = v0 + 1;
  if constexpr (mode == Address::Clamp) {
    // Each neighbour is clamped on its own, so at the last column both become width - 1 and the
    // blend returns that texel unchanged.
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
  // The fraction is halved to fit a signed lane, and the difference is doubled below to make up
  // for it. For U = 0x28000 the columns are 2 and 3 and fu is 16384; between 100 and 200 that
  // gives 100 + (200 x 16384 >> 16) = 150.
  const int16_t fu = int16_t((U & 0xffff) >> 1), fv = int16_t((V & 0xffff) >> 1);
  // Lanes 0-3 the top row, 4-7 the bottom row: left column, right column.
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(TexelAt(t, u0, v0))), _mm_cvtsi32_si128(int32_t(TexelAt(t, u0, v1)))),
      zero);
  const __m128i right = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(TexelAt(t, u1, v0))), _mm_cvtsi32_si128(int32_t(TexelAt(t, u1, v1)))),
      zero);
  // top = a + hi16(2 (b - a) fu), bottom likewise; then top + hi16(2 (bottom - top) fv).
  const __m128i rows =
      _mm_add_epi16(left, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(right, left), 1), _mm_set1_epi16(fu)));
  // Brings the bottom row's lanes down beside the top row's, so the vertical blend needs only the
  // low four lanes.
  const __m128i bottom = _mm_srli_si128(rows, 8);
  const __m128i v =
      _mm_add_epi16(rows, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(bottom, rows), 1), _mm_set1_epi16(fv)));
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));  // each lane lies in 0..255
}

// The single-precision shaders in SSE2: the perspective divide of two
// pairs at once (the accumulators advance pair by pair exactly as above),
// the colour lanes as eight 16-bit lanes {A, B} with saturating adds.
// Every result equals the lane-by-lane form's.
__m128 AdvanceTwoPairs(__m128 v, __m128 step) {
  // From pairs {k, k + 1} makes {k + 2, k + 3}: pair k + 1 plus one step, then that plus another.
  // Adding a doubled step to all four lanes would be shorter but could round differently from
  // advancing pair by pair.
  const __m128 next = _mm_add_ps(_mm_movehl_ps(v, v), step);
  return _mm_movelh_ps(next, _mm_add_ps(next, step));
}

// Fills factor, colour and depth for each pixel of the span's entries. q, u and v run linearly
// across the row, and dividing by q gives the depth and the texture position. P selects float with
// two pairs a pass or double with one; the forms differ in how texel, colour A and colour B become
// factor and colour.
template <typename P, Sampling S, Address A, Form F>
void ShadeSse(RenderKernelTable* ctx) {
  ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  constexpr bool kGouraud = F == Form::Gouraud;
  constexpr bool kDouble = std::is_same_v<P, double>;
  int32_t a[4] = {}, b[4] = {};
  if (F != Form::Tex) PairStartColours(s, a, b, !kGouraud);
  __m128i ab = _mm_setr_epi16(int16_t(a[0]), int16_t(a[1]), int16_t(a[2]), int16_t(a[3]), int16_t(b[0]),
                              int16_t(b[1]), int16_t(b[2]), int16_t(b[3]));
  const __m128i step =
      _mm_setr_epi16(int16_t(s.stepA[0]), int16_t(s.stepA[1]), int16_t(s.stepA[2]), int16_t(s.stepA[3]),
                     int16_t(s.stepB[0]), int16_t(s.stepB[1]), int16_t(s.stepB[2]), int16_t(s.stepB[3]));
  const __m128i bias = _mm_setr_epi16(8192, 8192, 8192, 0, 8192, 8192, 8192, 0);
  const __m128i zero = _mm_setzero_si128();
  // Read only by the Tex form: a texture without the alpha flag, or without an image, gives factor
  // 0 whatever its top byte holds.
  const bool alphaFormat = F == Form::Tex && st->texture.image && (st->texture.image->formatFlags & ZGL_IMAGE_ALPHA);
  const int32_t units = (s.pairEnd - s.pairStart) / 2 + 1;
  const __m128i weight = _mm_set1_epi16(int16_t(st->secondWeight));
  // Accumulators of pixels {pair k: 0, 1, pair k + 1: 0, 1} in single
  // precision, {pair k: 0, 1} in double; ShadeSpanGouraudD alone samples at
  // the pixel centre.
  const P fixed = S == Sampling::Bilinear ? P(65536) : P(1);
  const P dq = kDouble ? P(st->qd.dx) : P(st->q.dx);
  const P du = kDouble ? P(st->nud.dx) : P(st->nu.dx);
  const P dv = kDouble ? P(st->nvd.dx) : P(st->nv.dx);
  const P rowQ = kDouble ? P(s.rowQd) : P(s.rowQ);
  const P rowU = kDouble ? P(s.rowNud) : P(s.rowNu);
  const P rowV = kDouble ? P(s.rowNvd) : P(s.rowNv);
  const P x0 = P(s.pairStart) + ((kGouraud && kDouble) ? P(0.5) : P(0)), x1 = x0 + P(1);
  // The steps cover two pixels, since each lane moves on by a whole pair.
  const P dq2 = dq + dq, du2 = (du + du) * fixed, dv2 = (dv + dv) * fixed;
  const P q0 = rowQ + x0 * dq, q1 = rowQ + x1 * dq;
  const P u0 = (rowU + x0 * du) * fixed, u1 = (rowU + x1 * du) * fixed;
  const P v0 = (rowV + x0 * dv) * fixed, v1 = (rowV + x1 * dv) * fixed;
  __m128 q = _mm_setr_ps(float(q0), float(q1), float(q0 + dq2), float(q1 + dq2));
  __m128 su = _mm_setr_ps(float(u0), float(u1), float(u0 + du2), float(u1 + du2));
  __m128 sv = _mm_setr_ps(float(v0), float(v1), float(v0 + dv2), float(v1 + dv2));
  __m128d qd = _mm_setr_pd(double(q0), double(q1)), sud = _mm_setr_pd(double(u0), double(u1)),
          svd = _mm_setr_pd(double(v0), double(v1));
  const __m128 depthScale = _mm_set1_ps(st->depthScale), texScale = _mm_set1_ps(st->texScale);
  const __m128d depthScaleD = _mm_set1_pd(st->depthScaleD), texScaleD = _mm_set1_pd(st->texScaleD);
  constexpr int32_t kPairsPerPass = kDouble ? 1 : 2;
  PairEntry* e = Pairs(ctx);
  for (int32_t k = 0; k < units; k += kPairsPerPass) {
    alignas(16) float depth[4];
    alignas(16) int32_t tu[4], tv[4];
    if constexpr (kDouble) {
      const __m128d r = _mm_div_pd(_mm_set1_pd(1.0), qd);
      _mm_store_ps(depth, _mm_cvtpd_ps(_mm_mul_pd(depthScaleD, r)));
      if constexpr (S != Sampling::None) {
        const __m128d scaled = _mm_mul_pd(texScaleD, r);
        _mm_store_si128(reinterpret_cast<__m128i*>(tu), _mm_cvtpd_epi32(_mm_mul_pd(scaled, sud)));
        _mm_store_si128(reinterpret_cast<__m128i*>(tv), _mm_cvtpd_epi32(_mm_mul_pd(scaled, svd)));
      }
    } else {
      const __m128 r0 = zglRcpEstimatePs(q);
      // Refines the estimate: if r0 is (1 + e) / q, then q x r0 is 1 + e, and multiplying by its
      // estimated reciprocal cancels most of the error e.
      const __m128 r = _mm_mul_ps(r0, zglRcpEstimatePs(_mm_mul_ps(q, r0)));
      _mm_store_ps(depth, _mm_mul_ps(depthScale, r));
      if constexpr (S != Sampling::None) {
        const __m128 scaled = _mm_mul_ps(texScale, r);
        _mm_store_si128(reinterpret_cast<__m128i*>(tu), _mm_cvtps_epi32(_mm_mul_ps(scaled, su)));
        _mm_store_si128(reinterpret_cast<__m128i*>(tv), _mm_cvtps_epi32(_mm_mul_ps(scaled, sv)));
      }
    }
    // Keeps the last pass inside the filled range. In single precision with 3 units, the second
    // pass handles 2 pixels instead of 4 and leaves entry 3 alone.
    const int32_t lanes = std::min<int32_t>(2 * kPairsPerPass, 2 * (units - k));
    for (int32_t i = 0; i < lanes; ++i) {
      PairEntry& entry = e[k + (i >> 1)];
      const int half = i & 1;
      entry.depth[half] = depth[i];
      uint32_t factor = 0, colour = 0;
      if constexpr (kGouraud) {
        // The offset is added to a temporary only, so ab keeps stepping and saturating in its
        // offset form. After the pack, the low four bytes are colour A, used as the factor, and
        // the next four are colour B, used as the colour.
        const __m128i v = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(ab, bias), 7), zero);
        factor = uint32_t(_mm_cvtsi128_si32(v));
        colour = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
      } else {
        const uint32_t t = S == Sampling::Bilinear ? Bilinear<A>(st->texture, tu[i], tv[i])
                                                   : Nearest<A>(st->texture, tu[i], tv[i]);
        const uint32_t ta = t >> 24;
        if constexpr (F == Form::Tex) {
          colour = t & 0xffffff;
          // The factor is the share of the target that stays. The alpha test refuses bytes of 128
          // or more, so an alpha of 127 gives 128 and is dropped, while 128 gives 127 and passes.
          factor = alphaFormat ? (255 - ta) * 0x010101u : 0;
        } else {
          const __m128i t16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(t)), zero);
          const __m128i bLanes = _mm_srli_si128(ab, 8);
          // Modulation by colour A: the lane holds value x 128 and the texel is doubled, so the
          // high half is texel x value / 256. Texel 200 with full colour gives 400 x 32640 >> 16 =
          // 199.
          __m128i sum = _mm_mulhi_epi16(_mm_slli_epi16(t16, 1), ab);
          if constexpr (F == Form::ModAlpha) {
            // Colour B is added in proportion to the texel's alpha here, while the plain Mod and
            // Dual forms add it whole.
            sum = _mm_add_epi16(sum, _mm_mulhi_epi16(bLanes, _mm_set1_epi16(int16_t(2 * ta))));
            factor = (255 - ta) * 0x010101u | ta << 24;
          } else {
            sum = _mm_add_epi16(sum, _mm_srai_epi16(bLanes, 7));
          }
          if constexpr (F == Form::Dual) {
            static_assert(S == Sampling::Nearest);  // the bilinear entry uses this shader too
            // The second texture is read at the same integer position as the first, wrapped by its
            // own masks.
            const uint32_t t2 = Nearest<Address::Wrap>(st->texture2, tu[i], tv[i]);
            const __m128i t2w = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(t2)), zero), weight);
            // The shift is logical because the product may pass 32767: 255 x 256 = 65280 must stay
            // positive. A weight of 256 adds the second texel whole.
            sum = _mm_add_epi16(sum, _mm_srli_epi16(t2w, 8));
          }
          colour = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
        }
      }
      entry.factor[half] = factor;
      entry.colour[half] = colour;
      // Steps once for each pixel, including those outside the span, which keeps the colour in
      // line with the slot. The adds saturate, so a colour that overshoots stays at the limit
      // instead of wrapping round.
      if constexpr (F != Form::Tex) ab = _mm_adds_epi16(ab, step);
    }
    if constexpr (kDouble) {
      qd = _mm_add_pd(qd, _mm_set1_pd(double(dq2)));
      sud = _mm_add_pd(sud, _mm_set1_pd(double(du2)));
      svd = _mm_add_pd(svd, _mm_set1_pd(double(dv2)));
    } else {
      q = AdvanceTwoPairs(q, _mm_set1_ps(float(dq2)));
      if constexpr (S != Sampling::None) {
        su = AdvanceTwoPairs(su, _mm_set1_ps(float(du2)));
        sv = AdvanceTwoPairs(sv, _mm_set1_ps(float(dv2)));
      }
    }
  }
}

// ---------------------------------------------------------------- writers

int32_t OpaqueStart(const ZGLSpanState& s) { return s.xLeft + (s.xLeftFraction > 256 ? 1 : 0); }
int32_t BlendStart(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  // Blending starts one pixel after x-left, except when the edge falls exactly on a pixel at the
  // clip's left side. A span from 10 to 14 inside the clip therefore blends 11 to 14.
  return (s.xLeftFraction == 0 && s.xLeft == ctx->paint.clip.left) ? s.xLeft : s.xLeft + 1;
}
uint32_t* Pixel(const ZGLSpanState& s, int32_t x) { return reinterpret_cast<uint32_t*>(s.colourRow) + x; }
// The test is strict, so a pixel at exactly the stored depth fails.
bool DepthPass(const ZGLSpanState& s, int32_t x, float z) { return Bits(z) < int32_t(s.depthRow[x]); }
// True when any of the three colour factors is 128 or more.
bool AlphaReject(uint32_t f) { return f & 0x00808080; }
bool Contributes(uint32_t f, uint32_t s) {
  // Fails only if all three factors are 255 and all three colours 0, which is a fully transparent
  // pixel. Such a pixel must not store its depth, or it would hide things drawn behind it later.
  for (int c = 0; c < 3; ++c)
    if (std::min(255u, (255 - Byte(f, c)) + Byte(s, c)) != 0) return true;
  return false;
}

uint32_t Fade(uint32_t s, uint32_t d, int32_t t) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t sv = int32_t(Byte(s, c)), dv = int32_t(Byte(d, c));
    // t runs from 0, the source alone, to 256, the target alone. With s = 200, d = 100 and t = 64
    // the result is 200 + (-100 x 32 >> 7) = 175.
    out |= Sat8(sv + (int16_t((dv - sv) * (t >> 1)) >> 7)) << (8 * c);
  }
  return out;
}
uint32_t Blend(uint32_t s, uint32_t d, uint32_t f, uint32_t plus) {
  uint32_t out = 0;
  // A plus of 1 lets factor 255 keep the target exactly: 255 x 256 >> 8 = 255, whereas without it
  // 255 x 255 >> 8 = 254.
  for (int c = 0; c < 4; ++c) out |= std::min(255u, ((Byte(d, c) * (Byte(f, c) + plus)) >> 8) + Byte(s, c)) << (8 * c);
  return out;
}
uint32_t BlendFade(uint32_t s, uint32_t d, uint32_t f, int32_t t) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t dv = int32_t(Byte(d, c));
    // This is the part of the target that the source displaces. For d = 100, f = 155, s = 50 and t
    // = 0 it is 39, and the result is 100 + (50 - 39) = 111; at t = 256 the target stays
    // unchanged.
    const int32_t kept = int32_t((uint32_t(dv) * (255 - Byte(f, c))) >> 8);
    out |= Sat8(dv + (int16_t((int32_t(Byte(s, c)) - kept) * ((256 - t) >> 1)) >> 7)) << (8 * c);
  }
  return out;
}

// Names the tests and stores of each writer. The NoDepth kinds neither test nor store depth,
// BlendBiased tests with a margin but stores none, and Blend and BlendFade store depth only for
// pixels that contribute.
enum class W { Opaque, OpaqueAlphaTest, OpaqueNoDepth, Fade, FadeAlphaTest, FadeNoDepth, Blend, BlendBiased, BlendNoDepth, BlendFade };

// The blending writers, pixel by pixel (the opaque ones are below).
// Four pixels of the pixel-pair buffer from the entry of an even slot.
struct FourPixels {
  __m128i factor, colour, depth;
};
// Gathers each field of two neighbouring entries into one register, pixels in ascending x. The
// first pixel must therefore sit in an even slot.
FourPixels LoadFour(const PairEntry* p) {
  auto two = [](const uint32_t* a, const uint32_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  };
  return {two(p[0].factor, p[1].factor), two(p[0].colour, p[1].colour),
          two(reinterpret_cast<const uint32_t*>(p[0].depth), reinterpret_cast<const uint32_t*>(p[1].depth))};
}

// The blend formulas on two pixels in 16-bit lanes (s source, d target,
// f factors): the same per channel as Fade, Blend and BlendFade above.
__m128i FadeLanes(__m128i s, __m128i d, __m128i tHalf) {
  // With tHalf at most 128 the product stays within 32640, so the low 16 bits are exact. The
  // caller's unsigned pack does the clamping to 0..255.
  return _mm_add_epi16(s, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(d, s), tHalf), 7));
}
__m128i BlendLanes(__m128i s, __m128i d, __m128i f, __m128i plus) {
  // The product can reach 255 x 256 = 65280, so it is treated as unsigned and shifted logically.
  return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(d, _mm_add_epi16(f, plus)), 8), s);
}
__m128i BlendFadeLanes(__m128i s, __m128i d, __m128i f, __m128i opacityHalf) {
  const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), f)), 8);
  return _mm_add_epi16(d, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, kept), opacityHalf), 7));
}

// The blending writers: a lone first pixel at an odd slot and the pixels
// after the last group of four one by one, the groups in SSE2 with the
// tests as masks.
template <W K>
void Write(RenderKernelTable* ctx) {
  static_assert(K != W::Opaque && K != W::OpaqueAlphaTest && K != W::OpaqueNoDepth);
  const ZGLSetUpState* st = St(ctx);
  const ZGLSpanState& s = st->span;
  const int32_t t = st->transparency;
  // The single-pixel path must agree with the masked groups below, because which path a pixel
  // takes depends only on its place in the span. A change to a test or a formula belongs in both.
  auto one = [&](int32_t x) {
    const uint32_t f = FactorAt(ctx, x), src = ColourAt(ctx, x);
    const float z = DepthAt(ctx, x);
    uint32_t* d = Pixel(s, x);
    switch (K) {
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
        // The margin of 128 is in units of the float's bit pattern, so a surface at the stored
        // depth, or up to 127 steps behind it, still passes.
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
      default:
        break;
    }
  };
  constexpr bool kFade = K == W::Fade || K == W::FadeAlphaTest || K == W::FadeNoDepth;
  constexpr bool kTested = K != W::FadeNoDepth && K != W::BlendNoDepth;
  constexpr bool kWritesDepth = kTested && K != W::BlendBiased;
  constexpr bool kDepthIfContributes = K == W::Blend || K == W::BlendFade;
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
  const __m128i tHalf = _mm_set1_epi16(int16_t(t >> 1)), opacityHalf = _mm_set1_epi16(int16_t((256 - t) >> 1));
  const __m128i plus = _mm_set1_epi16(K == W::BlendNoDepth ? 1 : 0);
  const PairEntry* e = Pairs(ctx);
  int32_t x = BlendStart(ctx);
  // Aligns x to the start of an entry. With pairStart 4, a start of 5 and x-right 12, pixel 5 goes
  // alone, 6 to 9 form a group, and 10 to 12 are finished singly.
  if (x <= s.xRight && ((x - s.pairStart) & 1)) one(x++);
  for (; x + 3 <= s.xRight; x += 4) {
    const FourPixels p = LoadFour(e + ((x - s.pairStart) >> 1));
    auto* target = reinterpret_cast<__m128i*>(Pixel(s, x));
    const __m128i d = _mm_loadu_si128(target);
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i s16 = h ? _mm_unpackhi_epi8(p.colour, zero) : _mm_unpacklo_epi8(p.colour, zero);
      const __m128i d16 = h ? _mm_unpackhi_epi8(d, zero) : _mm_unpacklo_epi8(d, zero);
      const __m128i f16 = h ? _mm_unpackhi_epi8(p.factor, zero) : _mm_unpacklo_epi8(p.factor, zero);
      if constexpr (kFade) out[h] = FadeLanes(s16, d16, tHalf);
      else if constexpr (K == W::BlendFade) out[h] = BlendFadeLanes(s16, d16, f16, opacityHalf);
      else out[h] = BlendLanes(s16, d16, f16, plus);
    }
    const __m128i colour = _mm_packus_epi16(out[0], out[1]);
    __m128i pass = ones;
    __m128i* zd = reinterpret_cast<__m128i*>(s.depthRow + x);
    __m128i stored = zero;
    if constexpr (kTested) {
      stored = _mm_loadu_si128(zd);
      // Signed integer compare of the depth patterns, four at a time, giving all ones where the
      // new pixel is nearer.
      pass = _mm_cmplt_epi32(p.depth, K == W::BlendBiased ? _mm_add_epi32(stored, _mm_set1_epi32(128)) : stored);
      if constexpr (K == W::FadeAlphaTest)
        pass = _mm_and_si128(pass, _mm_cmpeq_epi32(_mm_and_si128(p.factor, _mm_set1_epi32(0x00808080)), zero));
    }
    // All four pixels are stored, the refused ones with the value just read. The loop condition
    // keeps the group within x-right, so nothing beyond the span is rewritten.
    _mm_storeu_si128(target, _mm_or_si128(_mm_and_si128(pass, colour), _mm_andnot_si128(pass, d)));
    if constexpr (kWritesDepth) {
      __m128i write = pass;
      if constexpr (kDepthIfContributes) {
        const __m128i low24 = _mm_set1_epi32(0x00ffffff);
        // The vector form of Contributes: the XOR makes 255 - f in the three colour bytes, the
        // saturating add brings in the colour, and the mask drops the fourth byte. A zero lane
        // withholds the depth store but not the colour.
        const __m128i sum = _mm_and_si128(_mm_adds_epu8(_mm_xor_si128(p.factor, low24), p.colour), low24);
        write = _mm_andnot_si128(_mm_cmpeq_epi32(sum, zero), write);
      }
      _mm_storeu_si128(zd, _mm_or_si128(_mm_and_si128(write, p.depth), _mm_andnot_si128(write, stored)));
    }
  }
  for (; x <= s.xRight; ++x) one(x);
}

// The three opaque writers in SSE2, four pixels (two pair entries) a
// pass: the depth test and the alpha test become a mask, and the masked
// store is a blend with the row's own pixels. A lone first pixel at an odd
// slot and the pixels after the last whole group go one by one.
template <W K>
void WriteOpaqueSse(RenderKernelTable* ctx) {
  static_assert(K == W::Opaque || K == W::OpaqueAlphaTest || K == W::OpaqueNoDepth);
  const ZGLSpanState& s = St(ctx)->span;
  const PairEntry* e = Pairs(ctx);
  auto one = [&](int32_t x) {
    const uint32_t src = ColourAt(ctx, x);
    if (K != W::OpaqueNoDepth) {
      const float z = DepthAt(ctx, x);
      if (!DepthPass(s, x, z) || (K == W::OpaqueAlphaTest && AlphaReject(FactorAt(ctx, x)))) return;
      s.depthRow[x] = uint32_t(Bits(z));
    }
    *Pixel(s, x) = src;
  };
  int32_t x = OpaqueStart(s);
  // As in Write, groups must begin at an even slot, because they are loaded from whole entries.
  if (x <= s.xRight && ((x - s.pairStart) & 1)) one(x++);
  const __m128i alphaBits = _mm_set1_epi32(0x00808080);
  for (; x + 3 <= s.xRight; x += 4) {
    const PairEntry* p = e + ((x - s.pairStart) >> 1);
    const __m128i colour = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[0].colour)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[1].colour)));
    auto* d = reinterpret_cast<__m128i*>(Pixel(s, x));
    if constexpr (K == W::OpaqueNoDepth) {
      _mm_storeu_si128(d, colour);
    } else {
      const __m128i z = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[0].depth)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[1].depth)));
      auto* zd = reinterpret_cast<__m128i*>(s.depthRow + x);
      const __m128i stored = _mm_loadu_si128(zd);
      __m128i pass = _mm_cmplt_epi32(z, stored);
      if constexpr (K == W::OpaqueAlphaTest) {
        const __m128i f = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[0].factor)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[1].factor)));
        pass = _mm_and_si128(pass, _mm_cmpeq_epi32(_mm_and_si128(f, alphaBits), _mm_setzero_si128()));
      }
      // Depth and colour use the same mask, so a pixel refused by the depth or alpha test keeps
      // both of its old values.
      _mm_storeu_si128(zd, _mm_or_si128(_mm_and_si128(pass, z), _mm_andnot_si128(pass, stored)));
      _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(pass, colour), _mm_andnot_si128(pass, _mm_loadu_si128(d))));
    }
  }
  for (; x <= s.xRight; ++x) one(x);
}

// ---------------------------------------------------------------- antialiasing

// saturate8(saturate16(d x 128 + low16((s - d) x w)) >> 7) per byte lane.
uint32_t Soften(uint32_t d, uint32_t s, int32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(d)), zero);
  const __m128i s16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(s)), zero);
  const __m128i product = _mm_mullo_epi16(_mm_sub_epi16(s16, d16), _mm_set1_epi16(int16_t(w)));
  // The weight is in 1/128: d = 100, s = 200 and w = 64 give (12800 + 6400) >> 7 = 150.
  const __m128i v = _mm_srai_epi16(_mm_adds_epi16(_mm_slli_epi16(d16, 7), product), 7);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, zero)));
}

// Blends the span's colour into the partly covered pixel at each end. It must follow the writer,
// because it judges from the depth row whether the span was visible there.
void AntialiasSpanEdges(RenderKernelTable* ctx) {
  const ZGLSpanState& s = St(ctx)->span;
  const ZGL_RECT& clip = ctx->paint.clip;
  // Pixel x-left is covered from the edge to its right side, hence the inverted fraction: 0 gives
  // weight 127 and 65535 gives 0. The pixel after x-right is covered by the right fraction itself.
  const int32_t left = int32_t((0xffff ^ s.xLeftFraction) >> 9);
  const int32_t right = int32_t(s.xRightFraction >> 9);
  if (s.xLeft + 1 <= s.xRight) {
    const int32_t p = s.xLeft + 1;
    // Finding the span's own depth in the row means its neighbouring inner pixel passed the test.
    // The outer pixel is softened only then, so an edge hidden behind something else does not
    // bleed over it.
    if (p > clip.left && s.depthRow[p] == uint32_t(Bits(DepthAt(ctx, p))))
      *Pixel(s, s.xLeft) = Soften(*Pixel(s, s.xLeft), ColourAt(ctx, p), left);
    if (s.xRight < clip.right && s.depthRow[s.xRight] == uint32_t(Bits(DepthAt(ctx, s.xRight))))
      *Pixel(s, s.xRight + 1) = Soften(*Pixel(s, s.xRight + 1), ColourAt(ctx, s.xRight), right);
    return;
  }
  PairEntry& first = Pairs(ctx)[0];
  // For a span of one pixel or none, the farther of the pair's two depths stands for both. A pixel
  // the writer stored holds its own depth, which is not greater, so the tests below soften only
  // pixels the span did not store. Changing the buffer does no harm, as the shader refills it for
  // the next row.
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


template <typename P, Sampling S, Address A, Form F>
constexpr Routine kShade = ShadeSse<P, S, A, F>;

// Index bits: 1 selects ModAlpha, 2 bilinear, 4 wrap, and 8 the second texture. Index 6 is thus
// Mod, bilinear, wrapped. Bit 8 changes the shader only at 12 and 14; the other entries of the
// upper half repeat the lower one.
template <typename P>
constexpr Routine kModulate16[16] = {
    kShade<P, Sampling::Nearest, Address::Clamp, Form::Mod>,   kShade<P, Sampling::Nearest, Address::Clamp, Form::ModAlpha>,
    kShade<P, Sampling::Bilinear, Address::Clamp, Form::Mod>,  kShade<P, Sampling::Bilinear, Address::Clamp, Form::ModAlpha>,
    kShade<P, Sampling::Nearest, Address::Wrap, Form::Mod>,    kShade<P, Sampling::Nearest, Address::Wrap, Form::ModAlpha>,
    kShade<P, Sampling::Bilinear, Address::Wrap, Form::Mod>,   kShade<P, Sampling::Bilinear, Address::Wrap, Form::ModAlpha>,
    kShade<P, Sampling::Nearest, Address::Clamp, Form::Mod>,   kShade<P, Sampling::Nearest, Address::Clamp, Form::ModAlpha>,
    kShade<P, Sampling::Bilinear, Address::Clamp, Form::Mod>,  kShade<P, Sampling::Bilinear, Address::Clamp, Form::ModAlpha>,
    kShade<P, Sampling::Nearest, Address::Wrap, Form::Dual>,   kShade<P, Sampling::Nearest, Address::Wrap, Form::ModAlpha>,
    // ShadeSpanModWrapBilinearDual is the nearest Dual shader.
    kShade<P, Sampling::Nearest, Address::Wrap, Form::Dual>,   kShade<P, Sampling::Bilinear, Address::Wrap, Form::ModAlpha>,
};

// Uses the same index layout as kModulate16, so the two are interchangeable in
// zglBindSpanRoutines. Bits 1 and 8 make no difference here.
template <typename P>
constexpr Routine kTexture16[16] = {
    kShade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,  kShade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,
    kShade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>, kShade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>,
    kShade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,   kShade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,
    kShade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,  kShade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,
    kShade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,  kShade<P, Sampling::Nearest, Address::Clamp, Form::Tex>,
    kShade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>, kShade<P, Sampling::Bilinear, Address::Clamp, Form::Tex>,
    kShade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,   kShade<P, Sampling::Nearest, Address::Wrap, Form::Tex>,
    kShade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,  kShade<P, Sampling::Bilinear, Address::Wrap, Form::Tex>,
};

constexpr Routine kOpaque = WriteOpaqueSse<W::Opaque>, kOpaqueAlphaTest = WriteOpaqueSse<W::OpaqueAlphaTest>,
                  kOpaqueNoDepth = WriteOpaqueSse<W::OpaqueNoDepth>;
// Three groups of eight: the low two bits pick opaque (0 and 1), blend (2) or alpha test (3), and
// bit 4 adds the fade. The second group swaps in the NoDepth writers at 8 to 10, 12 and 13; the
// third differs from the first only at 18, the biased blend.
constexpr Routine kWriters[24] = {
    kOpaque, kOpaque, Write<W::Blend>, kOpaqueAlphaTest,
    Write<W::Fade>, Write<W::Fade>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
    kOpaqueNoDepth, kOpaqueNoDepth, Write<W::BlendNoDepth>, kOpaqueAlphaTest,
    Write<W::FadeNoDepth>, Write<W::FadeNoDepth>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
    kOpaque, kOpaque, Write<W::BlendBiased>, kOpaqueAlphaTest,
    Write<W::Fade>, Write<W::Fade>, Write<W::BlendFade>, Write<W::FadeAlphaTest>,
};

}  // namespace

int32_t DrawSpans(RenderKernelTable* ctx) { return Drive<DepthMode::Own>(ctx); }
int32_t DrawSpansNoDepth(RenderKernelTable* ctx) { return Drive<DepthMode::None>(ctx); }
// Pixels are still tested against the image's depths, and later primitives see those depths
// unchanged.
int32_t DrawSpansDepthReadOnly(RenderKernelTable* ctx) { return Drive<DepthMode::ReadOnly>(ctx); }
int32_t DrawSpansClearedDepth(RenderKernelTable* ctx) { return Drive<DepthMode::Cleared>(ctx); }
int32_t zglSseDrawPlane(RenderKernelTable* ctx) { return Drive<DepthMode::Plane>(ctx); }

// Turns the indices chosen at set-up into the routines that Drive calls. It must run before a
// draw, and again whenever shaderIndex, modulate, writerIndex or post changes.
void zglBindSpanRoutines(RenderKernelTable* ctx) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  Routine shader;
  const int32_t i = st->shaderIndex;
  // Negative indices are the untextured shaders, -1 in float and -2 in double. Others are 0 to 15
  // for float and 16 to 31 for double, so 22 is entry 6 of the double table. No range check is
  // made.
  if (i == -1) shader = ShadeSse<float, Sampling::None, Address::Clamp, Form::Gouraud>;
  else if (i == -2) shader = ShadeSse<double, Sampling::None, Address::Clamp, Form::Gouraud>;
  else if (st->modulate) shader = i >= 16 ? kModulate16<double>[i - 16] : kModulate16<float>[i];
  else shader = i >= 16 ? kTexture16<double>[i - 16] : kTexture16<float>[i];
  ctx->slots.SpanShader = reinterpret_cast<void*>(shader);
  ctx->slots.SpanWriter = reinterpret_cast<void*>(kWriters[st->writerIndex]);
  // A null slot tells Drive to skip the post step, so it must be written even when no antialiasing
  // is wanted, or the previous primitive's routine would remain.
  ctx->slots.SpanPostProcess =
      st->post == ZGLPost::Antialias ? reinterpret_cast<void*>(&AntialiasSpanEdges) : nullptr;
}
