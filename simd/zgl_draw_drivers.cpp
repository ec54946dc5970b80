/*
 * Moves source pixels onto a target view, row by row or span by span, using routines and views
 * held in one PaintKernelTable. The general drivers run three stages per run: a reader fills the
 * 32-bit row buffer, the blend operation works on that buffer, and the combiner writes it to the
 * target with an optional depth row. The sampling readers take their position from sourceU and
 * sourceV and leave it advanced by the run length, so zglDrawSpans sets both before each run. The
 * direct, copy, convert and mask drivers skip the row buffer. Loops are bounded by the source view
 * or the span list and test nothing against the target's size, so clipping must be done
 * beforehand.
 */
#include "simd/zgl_draw_drivers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "simd/zgl_convert.h"
#include "simd/zgl_pixel_combiners.h"
#include "simd/zgl_span_list.h"
#include "zsl/zsl_processor.h"

// Pixel16 indexes this with values masked to 5 bits, so 32 entries cover every case.
// zglConvertImageFormat widens by repeating bits instead, and the two differ: level 16 reads 131
// here and becomes 132 there.
const uint8_t g_zglExpand5[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                  90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                  180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t Sat(uint32_t v) { return v > 255 ? 255 : v; }

uint32_t* RowBuffer(PaintKernelTable* ctx) { return reinterpret_cast<uint32_t*>(ctx->rowBuffer); }
ZGLSourceReader Reader(PaintKernelTable* ctx) { return reinterpret_cast<ZGLSourceReader>(ctx->sourceReader); }
// An empty slot becomes zglBlendNone, so the drivers can call the result without a test. Reader
// and Combiner have no such fallback and their slots must be filled before a driver that uses them
// runs.
ZGLBlendOperation Operation(PaintKernelTable* ctx) {
  return ctx->blendOperation ? reinterpret_cast<ZGLBlendOperation>(ctx->blendOperation) : zglBlendNone;
}
ZGLPixelCombiner Combiner(PaintKernelTable* ctx) { return reinterpret_cast<ZGLPixelCombiner>(ctx->pixelCombiner); }

uint8_t* RowOf(const ZGL_IMAGE_INFO& view, int64_t y) { return view.pixels + y * view.pitch; }
// A null result tells the combiner that there is no depth buffer. Callers must keep it null
// instead of adding an offset to it, as zglDrawSpans does.
uint32_t* DepthRowOf(PaintKernelTable* ctx, int64_t y) {
  if (!ctx->depthView.pixels) return nullptr;
  return reinterpret_cast<uint32_t*>(RowOf(ctx->depthView, y));
}

// The fence and end of MMX state that close every driver.
void EndDriver() {
  // Streaming stores are weakly ordered. The fence puts any that the called routines issued ahead
  // of later stores, and it is tested for because the instruction needs SSE.
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) _mm_sfence();
}

// Conversions of one source pixel.
inline uint32_t Palette8(const ZGL_IMAGE_INFO& s, uint32_t index) {
  // The key is tested on the index before the palette is consulted, and it gives 0 with alpha 0.
  // An index outside the palette is different: it gives opaque black.
  if ((s.formatFlags & ZGL_IMAGE_KEYED) && index == s.key) return 0;
  const uint32_t colour = (s.palette && index < s.paletteCount) ? s.palette[index] : 0;
  return colour | 0xFF000000;
}
inline uint32_t Pixel16(const uint8_t* p) {
  const uint32_t w = p[0] | uint32_t{p[1]} << 8;
  return 0xFF000000 | uint32_t{g_zglExpand5[(w >> 10) & 31]} << 16 | uint32_t{g_zglExpand5[(w >> 5) & 31]} << 8 |
         g_zglExpand5[w & 31];
}
inline uint32_t Pixel24(const uint8_t* p) { return 0xFF000000 | p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
inline uint32_t AlphaMask(const ZGL_IMAGE_INFO& s) { return (s.formatFlags & ZGL_IMAGE_ALPHA) ? 0 : 0xFF000000; }

// The clamped source pixel address at (u, v), 16.16.
inline int64_t ClampCoordinate(int64_t c, int32_t size) {
  // The arithmetic shift rounds down, so -0.5 becomes -1 and is then clamped to 0. The size must
  // be at least 1, since a size of 0 would yield -1 as an index.
  c >>= 16;
  return c < 0 ? 0 : c >= size ? size - 1 : c;
}
inline const uint8_t* SourcePixel(PaintKernelTable* ctx, int64_t x, int64_t y) {
  return ctx->sourceRowTable[y] + x * static_cast<int64_t>(ctx->sourceView.bitsPerPixel / 8);
}

template <typename Convert>
void SampleNearest(PaintKernelTable* ctx, int32_t n, Convert convert) {
  const int32_t w = ctx->sourceView.width, h = ctx->sourceView.height;
  const int64_t du = ctx->sourceSteps[0], dv = ctx->sourceSteps[1];
  int64_t u = ctx->sourceU, v = ctx->sourceV;
  uint32_t* out = RowBuffer(ctx);
  if (dv == 0 && n > 0) {
    // A row that stays on one source row (scaling without rotation).
    const uint8_t* row = ctx->sourceRowTable[ClampCoordinate(v, h)];
    const int64_t bytes = ctx->sourceView.bitsPerPixel / 8;
    for (int32_t i = 0; i < n; ++i, u += du) out[i] = convert(row + ClampCoordinate(u, w) * bytes);
  } else {
    for (int32_t i = 0; i < n; ++i, u += du, v += dv)
      out[i] = convert(SourcePixel(ctx, ClampCoordinate(u, w), ClampCoordinate(v, h)));
  }
  // The advanced position is stored back, so a further call without a reset continues where this
  // run ended.
  ctx->sourceU = u;
  ctx->sourceV = v;
}

// One channel step of the bilinear filter in 16-bit lanes: a + ((2 (b - a)
// x f) >> 16) with saturation, f a 15-bit weight.
inline int32_t Lerp15(int32_t a, int32_t b, int32_t f) {
  // Doubling the difference makes up for the 15-bit weight: a = 100, b = 200, f = 16384 gives (200
  // * 16384) >> 16 = 50, hence 150. The limits copy the saturating 16-bit instructions; 8-bit
  // channels stay within -510 to 510 and do not reach them.
  int32_t d = std::clamp(2 * (b - a), -32768, 32767);
  return std::clamp(a + ((d * f) >> 16), -32768, 32767);
}

uint32_t BilinearPixel(PaintKernelTable* ctx, int64_t u, int64_t v) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  // The right and lower neighbours are clamped on their own. At the last column or row both
  // samples are the same pixel, so the edge colour repeats and no read leaves the image.
  const int64_t x0 = ClampCoordinate(u, s.width), x1 = ClampCoordinate(u + 65536, s.width);
  const int64_t y0 = ClampCoordinate(v, s.height), y1 = ClampCoordinate(v + 65536, s.height);
  // Halving the fraction keeps it at or below 32767. The vector forms multiply signed 16-bit
  // lanes, where a full 16-bit fraction would turn negative from one half upward.
  const int32_t fx = static_cast<int32_t>((u & 0xFFFF) >> 1), fy = static_cast<int32_t>((v & 0xFFFF) >> 1);
  const uint32_t p00 = Load32(SourcePixel(ctx, x0, y0)), p10 = Load32(SourcePixel(ctx, x1, y0));
  const uint32_t p01 = Load32(SourcePixel(ctx, x0, y1)), p11 = Load32(SourcePixel(ctx, x1, y1));
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    auto ch = [c](uint32_t p) { return static_cast<int32_t>((p >> (8 * c)) & 0xFF); };
    const int32_t top = Lerp15(ch(p00), ch(p10), fx), bottom = Lerp15(ch(p01), ch(p11), fx);
    r |= static_cast<uint32_t>(std::clamp(Lerp15(top, bottom, fy), 0, 255)) << (8 * c);
  }
  return r | AlphaMask(s);
}

// The same filter in 16-bit lanes, two pixels a step: _mm_mulhi_epi16
// gives the floor of (d x f) >> 16 exactly as the scalar form computes it,
// and no lane saturates for 8-bit channels, so the results are identical.
void SampleBilinearVector(PaintKernelTable* ctx, int32_t n) {
  // The source must hold four bytes per pixel, because Load32 fetches each sample whole. The four
  // bytes, alpha included, are filtered alike before the alpha mask is applied.
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  const uint32_t alphaMask = AlphaMask(s);
  const int64_t du = ctx->sourceSteps[0], dv = ctx->sourceSteps[1];
  int64_t u = ctx->sourceU, v = ctx->sourceV;
  uint32_t* out = RowBuffer(ctx);
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(alphaMask));
  auto fetch = [&](int64_t pu, int64_t pv, __m128i* top, __m128i* bottom, int16_t* fx, int16_t* fy) {
    const int64_t x0 = ClampCoordinate(pu, s.width), x1 = ClampCoordinate(pu + 65536, s.width);
    const int64_t y0 = ClampCoordinate(pv, s.height), y1 = ClampCoordinate(pv + 65536, s.height);
    *fx = static_cast<int16_t>((pu & 0xFFFF) >> 1);
    *fy = static_cast<int16_t>((pv & 0xFFFF) >> 1);
    const __m128i r0 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(Load32(SourcePixel(ctx, x0, y0)))),
                                          _mm_cvtsi32_si128(static_cast<int32_t>(Load32(SourcePixel(ctx, x1, y0)))));
    const __m128i r1 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(Load32(SourcePixel(ctx, x0, y1)))),
                                          _mm_cvtsi32_si128(static_cast<int32_t>(Load32(SourcePixel(ctx, x1, y1)))));
    *top = _mm_unpacklo_epi8(r0, zero);     // p00 | p10
    *bottom = _mm_unpacklo_epi8(r1, zero);  // p01 | p11
  };
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    __m128i t0, b0, t1, b1;
    int16_t fx0, fy0, fx1, fy1;
    fetch(u, v, &t0, &b0, &fx0, &fy0);
    fetch(u + du, v + dv, &t1, &b1, &fx1, &fy1);
    u += 2 * du;
    v += 2 * dv;
    // The unpacking regroups the samples by corner rather than by pixel, so one register holds the
    // same corner of both pixels and a single set of multiplies serves the two.
    const __m128i a = _mm_unpacklo_epi64(t0, t1), b = _mm_unpackhi_epi64(t0, t1);  // p00 / p10 of both
    const __m128i c = _mm_unpacklo_epi64(b0, b1), d = _mm_unpackhi_epi64(b0, b1);  // p01 / p11 of both
    const __m128i fx = _mm_set_epi16(fx1, fx1, fx1, fx1, fx0, fx0, fx0, fx0);
    const __m128i fy = _mm_set_epi16(fy1, fy1, fy1, fy1, fy0, fy0, fy0, fy0);
    const __m128i top = _mm_adds_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(b, a), 1), fx));
    const __m128i bottom = _mm_adds_epi16(c, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(d, c), 1), fx));
    const __m128i r = _mm_adds_epi16(top, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(bottom, top), 1), fy));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(r, zero), alpha));
  }
  // An odd run leaves one pixel. The scalar form handles it, so the store does not write a second
  // pixel past the run.
  if (i < n) {
    out[i] = BilinearPixel(ctx, u, v);
    u += du;
    v += dv;
  }
  ctx->sourceU = u;
  ctx->sourceV = v;
}

// Four pixels a step with the coordinates in 16.16 lanes (as the nearest
// form): clamps and weights of four pixels at once, then the filter on two
// pairs. Runs whose coordinates (one pixel further included) leave 32 bits
// take the two-pixel form, which gives the same pixels.
void SampleBilinearFour(PaintKernelTable* ctx, int32_t n) {
  const int64_t du = ctx->sourceSteps[0], dv = ctx->sourceSteps[1];
  const int64_t u = ctx->sourceU, v = ctx->sourceV;
  // The extra 65536 leaves room for the neighbour one pixel further, which is computed in the same
  // 32-bit lanes and would otherwise wrap.
  const auto fits = [](int64_t c) { return c >= INT32_MIN && c + 65536 <= INT32_MAX; };
  // Coordinates change linearly, so testing both ends covers everything between them. The four
  // additional steps allow for the lanes being advanced once more after the last full group.
  const int64_t steps = int64_t{n} + 4;
  if (n < 4 || !fits(4 * du) || !fits(4 * dv) || !fits(u) || !fits(v) || !fits(u + du * steps) ||
      !fits(v + dv * steps)) {
    SampleBilinearVector(ctx, n);
    return;
  }
  const uint8_t* const* rows = ctx->sourceRowTable;
  uint32_t* out = RowBuffer(ctx);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(0x10000), fraction = _mm_set1_epi32(0xFFFF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(AlphaMask(ctx->sourceView)));
  const __m128i maxX = _mm_set1_epi32(ctx->sourceView.width - 1), maxY = _mm_set1_epi32(ctx->sourceView.height - 1);
  const int32_t du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
  __m128i uv = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(u)), _mm_set_epi32(3 * du32, 2 * du32, du32, 0));
  __m128i vv = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(v)), _mm_set_epi32(3 * dv32, 2 * dv32, dv32, 0));
  const __m128i du4 = _mm_set1_epi32(4 * du32), dv4 = _mm_set1_epi32(4 * dv32);
  auto clamp = [](__m128i c, __m128i max) {
    c = _mm_srai_epi32(c, 16);
    // The shifted sign is all ones for negative lanes, and clearing under it turns them into 0.
    // SSE2 has no 32-bit minimum or maximum, so the upper limit is also built from a comparison
    // and masks: with a maximum of 99, lane 120 becomes 99.
    c = _mm_andnot_si128(_mm_srai_epi32(c, 31), c);
    const __m128i over = _mm_cmpgt_epi32(c, max);
    return _mm_or_si128(_mm_and_si128(over, max), _mm_andnot_si128(over, c));
  };
  auto pixel = [](const uint8_t* row, int32_t x) {
    return _mm_cvtsi32_si128(static_cast<int32_t>(Load32(row + 4 * int64_t{x})));
  };
  // Each 16-bit weight four times per pixel: pixels 0, 1 in lo, 2, 3 in hi.
  auto spread = [](__m128i w, __m128i* lo, __m128i* hi) {
    // The pack saturates to signed 16 bits. It leaves the weights unchanged only because they were
    // halved to at most 32767 beforehand.
    const __m128i w16 = _mm_packs_epi32(w, w);
    const __m128i twice = _mm_unpacklo_epi16(w16, w16);
    *lo = _mm_unpacklo_epi32(twice, twice);
    *hi = _mm_unpackhi_epi32(twice, twice);
  };
  alignas(16) int32_t x0[4], x1[4], y0[4], y1[4];
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, uv = _mm_add_epi32(uv, du4), vv = _mm_add_epi32(vv, dv4)) {
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), clamp(uv, maxX));
    _mm_store_si128(reinterpret_cast<__m128i*>(x1), clamp(_mm_add_epi32(uv, one), maxX));
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), clamp(vv, maxY));
    _mm_store_si128(reinterpret_cast<__m128i*>(y1), clamp(_mm_add_epi32(vv, one), maxY));
    __m128i fx[2], fy[2];
    spread(_mm_srli_epi32(_mm_and_si128(uv, fraction), 1), &fx[0], &fx[1]);
    spread(_mm_srli_epi32(_mm_and_si128(vv, fraction), 1), &fy[0], &fy[1]);
    __m128i result[2];
    for (int h = 0; h < 2; ++h) {
      const int k = 2 * h;
      // p00 / p10 / p01 / p11 of pixels k and k + 1 in 16-bit lanes.
      const __m128i a = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(rows[y0[k]], x0[k]), pixel(rows[y0[k + 1]], x0[k + 1])), zero);
      const __m128i b = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(rows[y0[k]], x1[k]), pixel(rows[y0[k + 1]], x1[k + 1])), zero);
      const __m128i c = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(rows[y1[k]], x0[k]), pixel(rows[y1[k + 1]], x0[k + 1])), zero);
      const __m128i d = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(rows[y1[k]], x1[k]), pixel(rows[y1[k + 1]], x1[k + 1])), zero);
      const __m128i top = _mm_adds_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(b, a), 1), fx[h]));
      const __m128i bottom = _mm_adds_epi16(c, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(d, c), 1), fx[h]));
      result[h] = _mm_adds_epi16(top, _mm_mulhi_epi16(_mm_slli_epi16(_mm_subs_epi16(bottom, top), 1), fy[h]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(result[0], result[1]), alpha));
  }
  // The rest is computed from the starting position with 64-bit products, which gives the same
  // coordinates as stepping. Both i and the original u and v must therefore stay untouched by the
  // loop.
  for (; i < n; ++i) out[i] = BilinearPixel(ctx, u + i * du, v + i * dv);
  ctx->sourceU = u + du * n;
  ctx->sourceV = v + dv * n;
}

}  // namespace

// --- readers -------------------------------------------------------------

void zglReadRow8Key(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  uint32_t* out = RowBuffer(ctx);
  for (int32_t i = 0; i < n; ++i) out[i] = Palette8(ctx->sourceView, s[i]);
}
void zglReadRow8Table(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  // Entries are used as they stand, with no key test and no alpha fill, so the table must already
  // contain both. A byte index means that up to 256 entries can be read.
  uint32_t* out = RowBuffer(ctx);
  for (int32_t i = 0; i < n; ++i) out[i] = ctx->colourTable[s[i]];
}
void zglReadRow16(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  uint32_t* out = RowBuffer(ctx);
  for (int32_t i = 0; i < n; ++i) out[i] = Pixel16(s + 2 * i);
}
void zglReadRow24(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  uint32_t* out = RowBuffer(ctx);
  for (int32_t i = 0; i < n; ++i) out[i] = Pixel24(s + 3 * i);
}
void zglReadRow32(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  uint32_t* out = RowBuffer(ctx);
  const uint32_t mask = AlphaMask(ctx->sourceView);
  for (int32_t i = 0; i < n; ++i) out[i] = Load32(s + 4 * i) | mask;
}
// The sampling readers ignore the row pointer and address the source through sourceRowTable. That
// is why zglDrawSpans can pass null, and why a plain row reader cannot serve there.
void zglSampleNearest8Key(PaintKernelTable* ctx, const uint8_t*, int32_t n) {
  SampleNearest(ctx, n, [ctx](const uint8_t* p) { return Palette8(ctx->sourceView, *p); });
}
void zglSampleNearest8Table(PaintKernelTable* ctx, const uint8_t*, int32_t n) {
  SampleNearest(ctx, n, [ctx](const uint8_t* p) { return ctx->colourTable[*p]; });
}
void zglSampleNearest16(PaintKernelTable* ctx, const uint8_t*, int32_t n) { SampleNearest(ctx, n, Pixel16); }
void zglSampleNearest24(PaintKernelTable* ctx, const uint8_t*, int32_t n) { SampleNearest(ctx, n, Pixel24); }
void zglSampleNearest32(PaintKernelTable* ctx, const uint8_t*, int32_t n) {
  const uint32_t mask = AlphaMask(ctx->sourceView);
  SampleNearest(ctx, n, [mask](const uint8_t* p) { return Load32(p) | mask; });
}
// Four pixels a step with the coordinates in 32-bit lanes: the pair-wise
// form's 16-bit clamp words limit coordinates to -32768..32767, which 16.16
// lanes hold exactly. A run that leaves that range takes the full-width form,
// which gives the same pixels inside it.
void zglSampleNearest32MMX(PaintKernelTable* ctx, const uint8_t* s, int32_t n) {
  const int64_t du = ctx->sourceSteps[0], dv = ctx->sourceSteps[1];
  const int64_t u = ctx->sourceU, v = ctx->sourceV;
  const auto fits = [](int64_t c) { return c >= INT32_MIN && c <= INT32_MAX; };
  const int64_t steps = int64_t{n} + 4;
  // The same end-point test as in the bilinear form, without the neighbour's margin. Empty runs go
  // to the general form too, which writes nothing and leaves the position as it was.
  if (n <= 0 || !fits(4 * du) || !fits(4 * dv) || !fits(u) || !fits(v) || !fits(u + du * steps) ||
      !fits(v + dv * steps)) {
    zglSampleNearest32(ctx, s, n);
    return;
  }
  const uint8_t* const* rows = ctx->sourceRowTable;
  uint32_t* out = RowBuffer(ctx);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(AlphaMask(ctx->sourceView)));
  const __m128i maxX = _mm_set1_epi32(ctx->sourceView.width - 1), maxY = _mm_set1_epi32(ctx->sourceView.height - 1);
  const int32_t du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
  __m128i uv = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(u)), _mm_set_epi32(3 * du32, 2 * du32, du32, 0));
  __m128i vv = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(v)), _mm_set_epi32(3 * dv32, 2 * dv32, dv32, 0));
  const __m128i du4 = _mm_set1_epi32(4 * du32), dv4 = _mm_set1_epi32(4 * dv32);
  auto clamp = [](__m128i c, __m128i max) {
    c = _mm_srai_epi32(c, 16);
    c = _mm_andnot_si128(_mm_srai_epi32(c, 31), c);
    const __m128i over = _mm_cmpgt_epi32(c, max);
    return _mm_or_si128(_mm_and_si128(over, max), _mm_andnot_si128(over, c));
  };
  alignas(16) int32_t xs[4], ys[4];
  auto fetch = [](const uint8_t* row, int32_t x) { return static_cast<int32_t>(Load32(row + 4 * int64_t{x})); };
  int32_t i = 0;
  if (dv == 0) {
    // One source row for the whole run (scaling without rotation).
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), clamp(vv, maxY));
    const uint8_t* row = rows[ys[0]];
    for (; i + 4 <= n; i += 4, uv = _mm_add_epi32(uv, du4)) {
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), clamp(uv, maxX));
      const __m128i p = _mm_set_epi32(fetch(row, xs[3]), fetch(row, xs[2]), fetch(row, xs[1]), fetch(row, xs[0]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(p, alpha));
    }
  } else {
    for (; i + 4 <= n; i += 4, uv = _mm_add_epi32(uv, du4), vv = _mm_add_epi32(vv, dv4)) {
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), clamp(uv, maxX));
      _mm_store_si128(reinterpret_cast<__m128i*>(ys), clamp(vv, maxY));
      const __m128i p = _mm_set_epi32(fetch(rows[ys[3]], xs[3]), fetch(rows[ys[2]], xs[2]), fetch(rows[ys[1]], xs[1]),
                                      fetch(rows[ys[0]], xs[0]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(p, alpha));
    }
  }
  if (i < n) {  // the last one to three from the lanes of the next step
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), clamp(uv, maxX));
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), clamp(vv, maxY));
    // The remaining pixels are gathered in a local block and only n - i of them copied out, so the
    // row buffer is not written past the run. With dv = 0 the loop leaves vv alone, and its lanes
    // still hold the right row.
    alignas(16) uint32_t px[4] = {};
    for (int32_t k = 0; i + k < n; ++k) px[k] = static_cast<uint32_t>(fetch(rows[ys[k]], xs[k]));
    _mm_store_si128(reinterpret_cast<__m128i*>(px),
                    _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(px)), alpha));
    std::memcpy(out + i, px, 4 * static_cast<size_t>(n - i));
  }
  ctx->sourceU = u + du * n;
  ctx->sourceV = v + dv * n;
}
// The bilinear forms: two pixels a step (MMX) and four (SSE); identical results.
void zglSampleBilinear32MMX(PaintKernelTable* ctx, const uint8_t*, int32_t n) { SampleBilinearVector(ctx, n); }
void zglSampleBilinear32SSE(PaintKernelTable* ctx, const uint8_t*, int32_t n) { SampleBilinearFour(ctx, n); }

// --- drivers -------------------------------------------------------------

int32_t zglDrawRowsReadWrite(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  ZGLSourceReader read = Reader(ctx);
  ZGLBlendOperation operate = Operation(ctx);
  ZGLPixelCombiner combine = Combiner(ctx);
  // The order inside the loop is fixed: the operation needs the row the reader has just produced,
  // and the combiner needs the operation's result. All rows share one buffer, which must hold the
  // full source width.
  for (int32_t y = 0; y < s.height; ++y) {
    read(ctx, RowOf(s, y), s.width);
    operate(ctx, s.width);
    combine(ctx, RowBuffer(ctx), RowOf(ctx->targetView, y), DepthRowOf(ctx, y), s.width);
  }
  EndDriver();
  return 0;
}

// The combiner reads the source rows in place, so they must already be 32-bit pixels. Neither the
// reader, the blend operation nor the alpha mask is applied on this path.
int32_t zglDrawRowsDirect(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  ZGLPixelCombiner combine = Combiner(ctx);
  for (int32_t y = 0; y < s.height; ++y)
    combine(ctx, reinterpret_cast<const uint32_t*>(RowOf(s, y)), RowOf(ctx->targetView, y), DepthRowOf(ctx, y),
            s.width);
  EndDriver();
  return 0;
}

int32_t zglDrawSpans(PaintKernelTable* ctx) {
  const SpanList* list = ctx->spanList;
  // A first row of INT32_MIN marks a list with no rows. It has to be caught here, or the loop
  // would start from that row number.
  if (!list || list->firstY == INT32_MIN) return 0;
  ZGLSourceReader read = Reader(ctx);
  ZGLBlendOperation operate = Operation(ctx);
  ZGLPixelCombiner combine = Combiner(ctx);
  const int32_t bytes = static_cast<int32_t>(ctx->targetView.bitsPerPixel / 8);
  const SpanRecord* r = zglSpanRecords(ctx->spanList);
  // Local copies advance down the rows, so the table's own rowU and rowV stay usable for another
  // call. They describe x = 0 of the first row in the list, not the left end of its span.
  int64_t rowU = ctx->rowU, rowV = ctx->rowV;
  for (int32_t y = list->firstY; y <= list->lastY; ++y, ++r) {
    // A fractional left edge moves to the next whole pixel, while the right edge is inclusive:
    // xLeft = 10 with a fraction and xRight = 20 gives pixels 11 to 20, so n = 10.
    const int32_t x0 = r->xLeft + (r->xLeftFraction != 0 ? 1 : 0), x1 = r->xRight;
    if (x1 >= x0) {
      // The start is recomputed from x0 for each span, which discards the advance the reader made
      // in the previous one and keeps rows from drifting.
      ctx->sourceU = rowU + int64_t{x0} * ctx->sourceSteps[0];
      ctx->sourceV = rowV + int64_t{x0} * ctx->sourceSteps[1];
      const int32_t n = x1 - x0 + 1;
      read(ctx, nullptr, n);
      operate(ctx, n);
      uint32_t* depth = DepthRowOf(ctx, y);
      combine(ctx, RowBuffer(ctx), RowOf(ctx->targetView, y) + int64_t{x0} * bytes, depth ? depth + x0 : nullptr, n);
    }
    // This runs for empty spans as well. Skipping it there would shift the source for every row
    // below.
    rowU += ctx->sourceSteps[2];
    rowV += ctx->sourceSteps[3];
  }
  EndDriver();
  return 0;
}

int32_t zglDrawConvert(PaintKernelTable* ctx) {
  zglConvertImageFormat(&ctx->targetView, &ctx->sourceView, nullptr);
  return 0;
}

int32_t zglCopyRows(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  const ZGL_IMAGE_INFO& t = ctx->targetView;
  // Equal depth and flags allow a plain byte copy. Palettes and keys are not compared, so indexed
  // pixels keep their index values.
  if (s.bitsPerPixel == t.bitsPerPixel && s.formatFlags == t.formatFlags) {
    // Rounded up so that 1 and 4-bit rows keep their last pixels.
    const size_t bytes = (static_cast<size_t>(s.width) * s.bitsPerPixel + 7) / 8;
    for (int32_t y = 0; y < s.height; ++y) std::memmove(RowOf(t, y), RowOf(s, y), bytes);
    return 0;
  }
  // From here on a pixel is either four bytes or is treated as three, so this part suits only 24
  // and 32-bit views.
  const uint32_t sb = s.bitsPerPixel / 8, tb = t.bitsPerPixel / 8;
  const uint32_t alpha = (s.formatFlags & ZGL_IMAGE_ALPHA) ? 0 : 0xFF000000;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* tp = RowOf(t, y);
    for (int32_t x = 0; x < s.width; ++x, sp += sb, tp += tb) {
      const uint32_t p = (sb == 4 ? Load32(sp) : (sp[0] | uint32_t{sp[1]} << 8 | uint32_t{sp[2]} << 16)) | alpha;
      if (tb == 4) {
        Store32(tp, p);
      } else {
        tp[0] = static_cast<uint8_t>(p);
        tp[1] = static_cast<uint8_t>(p >> 8);
        tp[2] = static_cast<uint8_t>(p >> 16);
      }
    }
  }
  return 0;
}

int32_t zglCopyRowsSSE(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  const ZGL_IMAGE_INFO& t = ctx->targetView;
  // Alpha is filled in only when the target carries it and the source does not. The fill is then
  // ORed into every four bytes, which presumes that source and target pixels have the same size.
  const bool fill32 = t.bitsPerPixel == 32 && (t.formatFlags & ZGL_IMAGE_ALPHA) && !(s.formatFlags & ZGL_IMAGE_ALPHA);
  const uint32_t fill = fill32 ? 0xFF000000 : 0;
  const __m128i fillv = _mm_set1_epi32(static_cast<int32_t>(fill));
  const size_t bytes = (static_cast<size_t>(s.width) * s.bitsPerPixel + 7) / 8;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* tp = RowOf(t, y);
    size_t i = 0;
    // Streaming and aligned loads need 16-byte addresses on both sides; ORing the two tests them
    // together. The choice is made for each row, since a pitch that is not a multiple of 16
    // changes the alignment from row to row.
    if (((reinterpret_cast<uintptr_t>(sp) | reinterpret_cast<uintptr_t>(tp)) & 15) == 0) {
      for (; i + 32 <= bytes; i += 32) {
        __m128i a = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(sp + i)), fillv);
        __m128i b = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(sp + i + 16)), fillv);
        _mm_stream_si128(reinterpret_cast<__m128i*>(tp + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(tp + i + 16), b);
      }
    } else {
      for (; i + 16 <= bytes; i += 16) {
        __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i)), fillv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tp + i), a);
      }
    }
    // The remainder goes in four-byte steps and then single bytes. A 24-bit row of 5 pixels has 15
    // bytes: three steps of four, then three bytes, with nothing written beyond them.
    for (; i + 4 <= bytes; i += 4) Store32(tp + i, Load32(sp + i) | fill);
    for (; i < bytes; ++i) tp[i] = sp[i];
  }
  // The fence is unconditional because this routine issues streaming stores itself.
  _mm_sfence();
  return 0;
}

namespace {

// The source is read as one coverage byte per pixel, which selects an entry of colourTable.
// Coverage 0 leaves the target pixel alone whatever entry 0 contains, and the target pointer still
// advances in the loop header.
template <typename PerPixel>
int32_t MaskDriver(PaintKernelTable* ctx, PerPixel perPixel) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  const int32_t tb = static_cast<int32_t>(ctx->targetView.bitsPerPixel / 8);
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* tp = RowOf(ctx->targetView, y);
    for (int32_t x = 0; x < s.width; ++x, tp += tb)
      if (sp[x]) perPixel(tp, ctx->colourTable[sp[x]]);
  }
  EndDriver();
  return 0;
}

}  // namespace

int32_t zglDrawMaskAdd(PaintKernelTable* ctx) {
  return MaskDriver(ctx, [](uint8_t* t, uint32_t T) {
    for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(Sat(t[c] + ((T >> (8 * c)) & 0xFF)));
  });
}

// Two pixels a step; a pair of coverage 0 is skipped.
int32_t zglDrawMaskAddMMX(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* tp = RowOf(ctx->targetView, y);
    int32_t x = 0;
    for (; x + 2 <= s.width; x += 2) {
      if (!sp[x] && !sp[x + 1]) continue;
      // Coverage 0 adds nothing whatever its table entry holds.
      const uint64_t lo = sp[x] ? ctx->colourTable[sp[x]] : 0, hi = sp[x + 1] ? ctx->colourTable[sp[x + 1]] : 0;
      // Clearing the top byte of both colours makes the saturating add leave the target's fourth
      // byte unchanged, matching zglDrawMaskAdd. Unlike that driver, this one addresses the target
      // in fixed steps of four bytes.
      const uint64_t pair = (lo | hi << 32) & 0x00FFFFFF00FFFFFFull;
      __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tp + 4 * x));
      t = _mm_adds_epu8(t, _mm_cvtsi64_si128(static_cast<int64_t>(pair)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(tp + 4 * x), t);
    }
    if (x < s.width && sp[x]) {
      const uint32_t T = ctx->colourTable[sp[x]];
      for (int c = 0; c < 3; ++c) tp[4 * x + c] = static_cast<uint8_t>(Sat(tp[4 * x + c] + ((T >> (8 * c)) & 0xFF)));
    }
  }
  EndDriver();
  return 0;
}

int32_t zglDrawMaskBlend(PaintKernelTable* ctx) {
  return MaskDriver(ctx, [](uint8_t* t, uint32_t T) {
    // The table colour is added unscaled, so entries must already be multiplied by their alpha.
    // With alpha 128, k is 127 and a target value of 200 gives m = 25527: 99 from the shift plus a
    // rounding bit of 1. The first channel omits that bit and contributes 99 where the others
    // contribute 100.
    const uint32_t k = 255 - (T >> 24);
    for (int c = 0; c < 3; ++c) {
      const uint32_t m = t[c] * k + 127;
      const uint32_t round = c == 0 ? 0 : (m >> 7) & 1;
      t[c] = static_cast<uint8_t>(Sat((m >> 8) + ((T >> (8 * c)) & 0xFF) + round));
    }
  });
}

int32_t zglDrawMaskBlendAlpha(PaintKernelTable* ctx) {
  return MaskDriver(ctx, [](uint8_t* t, uint32_t T) {
    // Counting from 256 makes alpha 0 an exact pass-through, since t * 256 >> 8 is t. As in
    // zglDrawMaskBlend, the table colour must already be scaled by its alpha.
    const uint32_t k = 256 - (T >> 24);
    for (int c = 0; c < 3; ++c) {
      const uint32_t m = t[c] * k;
      t[c] = static_cast<uint8_t>(Sat((m >> 8) + ((T >> (8 * c)) & 0xFF) + ((m >> 7) & 1)));
    }
    // The transparencies are multiplied, not the alphas: with k = 128 a target alpha of 55 has 200
    // left, 200 * 128 >> 8 = 100, and the result is 155. An entry with alpha 255 gives 255. The
    // write to t[3] requires four-byte target pixels.
    t[3] = static_cast<uint8_t>(255 - (((255 - t[3]) * k) >> 8));
  });
}
