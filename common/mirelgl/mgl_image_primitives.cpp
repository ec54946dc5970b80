// Pixel primitives on image buffers: clip, fill, copy, the four blends, mask
// multiplication, halving, quarter turns and bitmap coverage.
//
// Every primitive works on views made by InitView, so a rectangle never
// reaches past its buffer; lines are addressed through pitchLine and no
// lock is taken. Blends work on packed 32-bit pixels (B, G, R, A in
// memory): SSE2 over four pixels at a time, with the scalar form finishing
// each line and defining the results.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

namespace {

bool HasPixels(const MGLImageBuffer& b) { return b.pixels != nullptr; }

uint8_t* Line(const MGLImageBuffer& b, int32_t y) { return b.pixels + int64_t(b.info.pitchLine) * y; }

// The absolute column of a view's x in its root (for byte alignment).
int64_t AbsoluteX(const MGLImageBuffer* img, int32_t x) {
  return int64_t(x) + (img->parent ? img->placement.x : 0);
}

// --- Blend kernels: d and s are lines of count pixels ---

// mglBlendPixel (d, s) on four pixels at once. With d's alpha byte
// inverted, one product serves all four channels: t = (d' x c) >> 8 is the
// colour term, and in the alpha lane (c x (255 - A(d))) >> 8, whose
// complement 255 - t (t XOR 255) is the new alpha. The final pack
// saturates the colour sums at 255.
inline __m128i BlendPixels4(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaByte = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i flip = _mm_set_epi16(0xFF, 0, 0, 0, 0xFF, 0, 0, 0);
  // c runs from 1 to 256, so a product is at most 255 x 256 = 65280 and fits an unsigned word. A
  // source of 0 gives c = 256 and returns the destination unchanged; an alpha of 255 gives c = 1,
  // every t is 0 and the source comes back. The shortcuts in BlendLine therefore change no result.
  const __m128i c32 = _mm_sub_epi32(_mm_set1_epi32(256), _mm_srli_epi32(s, 24));
  const __m128i cc = _mm_or_si128(c32, _mm_slli_epi32(c32, 16));
  const __m128i dInv = _mm_xor_si128(d, alphaByte);
  // Source colours are added unscaled, so they must already be multiplied by their alpha. For
  // source alpha 128, c is 128: a destination colour of 200 contributes 100, and a destination
  // alpha of 0 becomes 255 - (255 x 128 >> 8) = 128.
  const __m128i sColour = _mm_andnot_si128(alphaByte, s);
  __m128i tLo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dInv, zero), _mm_unpacklo_epi32(cc, cc)), 8);
  __m128i tHi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dInv, zero), _mm_unpackhi_epi32(cc, cc)), 8);
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(sColour, zero), _mm_xor_si128(tLo, flip));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(sColour, zero), _mm_xor_si128(tHi, flip));
  return _mm_packus_epi16(lo, hi);
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i AlphaIs255(__m128i p) {
  return _mm_cmpeq_epi32(_mm_srli_epi32(p, 24), _mm_set1_epi32(255));
}

void BlendLine(uint32_t* d, const uint32_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Runs of empty or opaque source pixels (text, sprites) skip the
    // arithmetic.
    __m128i zeroS = _mm_cmpeq_epi32(sv, _mm_setzero_si128());
    const int zeroMask = _mm_movemask_epi8(zeroS);
    // The test covers all 32 bits, not alpha alone: a pixel with alpha 0 and some colour still
    // adds that colour to the destination. The mask has four bits a pixel, so 0xFFFF means all
    // four pixels.
    if (zeroMask == 0xFFFF) continue;
    __m128i opaque = AlphaIs255(sv);
    const int opaqueMask = _mm_movemask_epi8(opaque);
    if (opaqueMask == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
      continue;
    }
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if ((zeroMask | opaqueMask) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Select(opaque, sv, dv));
      continue;
    }
    __m128i r = Select(opaque, sv, BlendPixels4(dv, sv));
    if (zeroMask) r = Select(zeroS, dv, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  for (; i < n; ++i) {
    uint32_t sp = s[i];
    if (sp == 0) continue;
    d[i] = (sp >> 24) == 255 ? sp : mglBlendPixel(d[i], sp);
  }
}

// BlendLine with the roles exchanged: the destination lies on top and its own alpha decides how
// much of the source shows behind it. An opaque destination pixel stays, an empty one takes the
// source whole.
void BlendBackLine(uint32_t* d, const uint32_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i r = Select(AlphaIs255(dv), dv, BlendPixels4(sv, dv));
    r = Select(_mm_cmpeq_epi32(dv, _mm_setzero_si128()), sv, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  for (; i < n; ++i) {
    uint32_t dp = d[i];
    if (dp == 0)
      d[i] = s[i];
    else if ((dp >> 24) != 255)
      d[i] = mglBlendPixel(s[i], dp);
  }
}

void AddLine(uint32_t* d, const uint32_t* s, int32_t n) {
  int32_t i = 0;
  // A zero source leaves the destination as it is, which the saturated sum
  // does anyway.
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_adds_epu8(dv, sv));
  }
  for (; i < n; ++i)
    if (s[i]) d[i] = mglAddPixelsSaturated(d[i], s[i]);
}

// Adding 1 to d makes 255 neutral on either side: d = 255 gives s, and s = 255 gives d. With d =
// 127 and s = 100 the result is 128 x 100 >> 8 = 50. Alpha is multiplied like the colours.
inline uint32_t MultiplyPixel(uint32_t d, uint32_t s) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((((d >> shift) & 0xFF) + 1) * ((s >> shift) & 0xFF)) >> 8) << shift;
  return out;
}

void MultiplyLine(uint32_t* d, const uint32_t* s, int32_t n) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // ((d + 1) * s) >> 8 per byte; (256 * 255) fits an unsigned word.
    __m128i lo = _mm_srli_epi16(
        _mm_mullo_epi16(_mm_add_epi16(_mm_unpacklo_epi8(dv, zero), one), _mm_unpacklo_epi8(sv, zero)), 8);
    __m128i hi = _mm_srli_epi16(
        _mm_mullo_epi16(_mm_add_epi16(_mm_unpackhi_epi8(dv, zero), one), _mm_unpackhi_epi8(sv, zero)), 8);
    __m128i r = _mm_packus_epi16(lo, hi);
    // White sources are skipped, which the product reproduces exactly.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  for (; i < n; ++i)
    if (s[i] != 0xFFFFFFFFu) d[i] = MultiplyPixel(d[i], s[i]);
}

using LineOp = void (*)(uint32_t*, const uint32_t*, int32_t);

// Common frame of the four blends. Both views come out of the clip with equal size, which is why
// op gets one width for two lines. A non-zero clip result goes straight back to the caller, which
// relies on mglResultOK being 0.
int32_t Blend(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y, const MGLImageRect* rect,
              LineOp op) {
  if (!imgDst || !imgSrc) return mglResultInvalid;
  if (imgDst->info.pitchPixel != 4 || imgSrc->info.pitchPixel != 4) return mglResultInvalid;
  MGLImageBuffer vd, vs;
  if (int32_t r = mglClipImageBuffers(&vd, &vs, imgDst, imgSrc, x, y, rect)) return r;
  if (!HasPixels(vd) || !HasPixels(vs)) return mglResultInvalid;
  for (int32_t line = 0; line < vd.info.height; ++line)
    op(reinterpret_cast<uint32_t*>(Line(vd, line)), reinterpret_cast<const uint32_t*>(Line(vs, line)), vd.info.width);
  return mglResultOK;
}

// Coverage of n set bits out of 64, scaled to 0..255.
struct CoverageTable {
  uint8_t t[65];
  constexpr CoverageTable() : t() {
    // The divisor is 63, so 63 bits already reach 255, and 64, which gives 259, has to be capped;
    // 32 bits give 129. Both 0 and 64 occur, hence 65 entries.
    for (int n = 0; n <= 64; ++n) t[n] = uint8_t(n * 255 / 63 > 255 ? 255 : n * 255 / 63);
  }
};
constexpr CoverageTable kCoverage;

// Set bits of a byte (the baseline processor has no population count
// instruction, and the library call costs more than the lookup).
struct BitCountTable {
  uint8_t t[256];
  constexpr BitCountTable() : t() {
    // Entry i >> 1 is filled before entry i needs it: t[13] is 1 + t[6] = 3. Entry 0 reads itself,
    // so t() has to clear the array beforehand.
    for (int i = 0; i < 256; ++i) t[i] = uint8_t((i & 1) + t[i >> 1]);
  }
};
constexpr BitCountTable kBitCount;

}  // namespace

// Cuts a source rectangle, placed at (x, y) of the destination, to what lies in both images, and
// makes two views of equal size. The images must not be null, and the views are usable only after
// mglResultOK.
int32_t mglClipImageBuffers(MGLImageBuffer* viewDst, MGLImageBuffer* viewSrc, const MGLImageBuffer* imgDst,
                            const MGLImageBuffer* imgSrc, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  MGLImageBounds area(0, 0, imgSrc->info.width - 1, imgSrc->info.height - 1);
  if (area.IsEmpty()) return mglResultNothing;
  if (rectSrc && !area.Intersect(MGLImageBounds::FromRect(*rectSrc))) return mglResultNothing;
  int64_t left = area.left, top = area.top;
  int64_t w = area.Width(), h = area.Height();
  // From here on the arithmetic is 64-bit, since x and y may be any int32_t and negating the
  // smallest one would overflow 32 bits.
  int64_t dx = x, dy = y;
  // A negative position cuts the same amount from the source's left edge: x = -3 with a width of
  // 10 leaves width 7, read from source column 3 and written at destination column 0.
  if (dx < 0) {
    w += dx;
    left -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    top -= dy;
    dy = 0;
  }
  // This must follow the two steps above, as it measures from the final dx. A width of 10 at
  // column 95 of a 100-wide destination shrinks to 5; a position past the edge makes w zero or
  // negative, which the next test catches.
  if (w > int64_t(imgDst->info.width) - dx) w = int64_t(imgDst->info.width) - dx;
  if (h > int64_t(imgDst->info.height) - dy) h = int64_t(imgDst->info.height) - dy;
  if (w <= 0 || h <= 0) return mglResultNothing;
  bool okDst = viewDst->InitView(imgDst, MGLImageRect(int32_t(dx), int32_t(dy), int32_t(w), int32_t(h)));
  bool okSrc = viewSrc->InitView(imgSrc, MGLImageRect(int32_t(left), int32_t(top), int32_t(w), int32_t(h)));
  return okDst && okSrc ? mglResultOK : mglResultNothing;
}

int32_t mglFillImageBuffer(MGLImageBuffer* imgbuf, const uint32_t* pxcmp, const MGLImageRect* rect) {
  if (!imgbuf || !pxcmp) return mglResultInvalid;
  MGLImageBuffer v;
  if (!v.InitView(imgbuf, rect ? *rect : MGLImageRect(0, 0, imgbuf->info.width, imgbuf->info.height)))
    return mglResultNothing;
  const int32_t pp = v.info.pitchPixel;
  if (pp < 1 || pp > 4) return mglResultNothing;
  if (!HasPixels(v)) return mglResultInvalid;
  const uint32_t value = *pxcmp;
  const int32_t w = v.info.width;
  for (int32_t line = 0; line < v.info.height; ++line) {
    uint8_t* p = Line(v, line);
    switch (pp) {
      case 4: {
        // Single pixels up to a 16-byte boundary, then aligned stores of
        // 64 bytes.
        const __m128i fill = _mm_set1_epi32(int32_t(value));
        int32_t i = 0;
        // When the line does not start on a multiple of 4 bytes, no pixel ever meets the boundary
        // and this loop fills the whole line. Otherwise it runs at most three times, and the
        // aligned stores below depend on it.
        for (; i < w && (reinterpret_cast<uintptr_t>(p + 4 * i) & 15); ++i) std::memcpy(p + 4 * i, &value, 4);
        for (; i + 16 <= w; i += 16) {
          auto* q = reinterpret_cast<__m128i*>(p + 4 * i);
          _mm_store_si128(q, fill);
          _mm_store_si128(q + 1, fill);
          _mm_store_si128(q + 2, fill);
          _mm_store_si128(q + 3, fill);
        }
        for (; i + 4 <= w; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), fill);
        for (; i < w; ++i) std::memcpy(p + 4 * i, &value, 4);
        break;
      }
      case 3:
        for (int32_t i = 0; i < w; ++i) {
          p[3 * i] = uint8_t(value);
          p[3 * i + 1] = uint8_t(value >> 8);
          p[3 * i + 2] = uint8_t(value >> 16);
        }
        break;
      case 2: {
        uint16_t v16 = uint16_t(value);
        for (int32_t i = 0; i < w; ++i) std::memcpy(p + 2 * i, &v16, 2);
        break;
      }
      default: {
        // Below 8 bits a byte holds several pixels, so the low byte of the value is written as a
        // ready pattern. The length is rounded up: 10 pixels of depth 1 take (10 + 7) / 8 = 2
        // bytes.
        int64_t bytes = v.info.depth < 8 ? (int64_t(w) * v.info.depth + 7) / 8 : w;
        std::memset(p, uint8_t(value), size_t(bytes));
      }
    }
  }
  return mglResultOK;
}

int32_t mglCopyImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                           const MGLImageRect* rectSrc) {
  if (!imgDst || !imgSrc) return mglResultInvalid;
  if (imgDst->info.pitchPixel != imgSrc->info.pitchPixel) return mglResultInvalid;
  const bool subByte = imgDst->info.depth < 8 || imgSrc->info.depth < 8;
  // Below 8 bits a line is copied as whole bytes: both depths must agree.
  if (subByte && imgDst->info.depth != imgSrc->info.depth) return mglResultInvalid;
  MGLImageBuffer vd, vs;
  if (int32_t r = mglClipImageBuffers(&vd, &vs, imgDst, imgSrc, x, y, rectSrc)) return r;
  if (!HasPixels(vd) || !HasPixels(vs)) return mglResultInvalid;
  const int32_t w = vd.info.width;
  if (subByte) {
    const uint32_t depth = vd.info.depth;
    if (depth == 0) return mglResultInvalid;
    // Lines start on whole bytes, or the byte copy would shift pixels.
    if ((AbsoluteX(imgDst, vd.placement.x) * depth) % 8 || (AbsoluteX(imgSrc, vs.placement.x) * depth) % 8)
      return mglResultInvalid;
    // For 13 pixels of depth 1, whole is 1, rest is 5 and keep is 0xFF >> 5 = 0x07, so the last
    // byte takes its upper five bits from the source and keeps its lower three.
    const int64_t bits = int64_t(w) * depth;
    const size_t whole = size_t(bits / 8);
    const uint32_t rest = uint32_t(bits % 8);
    // The last partial byte keeps the destination's pixels after the
    // copied ones (the leftmost pixel is in the high bits).
    const uint8_t keep = uint8_t(0xFF >> rest);
    for (int32_t line = 0; line < vd.info.height; ++line) {
      uint8_t* d = Line(vd, line);
      const uint8_t* s = Line(vs, line);
      std::memmove(d, s, whole);
      if (rest) d[whole] = uint8_t((d[whole] & keep) | (s[whole] & ~keep));
    }
    return mglResultOK;
  }
  const size_t bytes = size_t(w) * size_t(vd.info.pitchPixel);
  for (int32_t line = 0; line < vd.info.height; ++line) std::memmove(Line(vd, line), Line(vs, line), bytes);
  return mglResultOK;
}

int32_t mglBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                            const MGLImageRect* rectSrc) {
  return Blend(imgDst, imgSrc, x, y, rectSrc, BlendLine);
}

int32_t mglBlendBackImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                const MGLImageRect* rectSrc) {
  return Blend(imgDst, imgSrc, x, y, rectSrc, BlendBackLine);
}

int32_t mglAdditionalBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                      const MGLImageRect* rectSrc) {
  return Blend(imgDst, imgSrc, x, y, rectSrc, AddLine);
}

int32_t mglMultiplierBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                      const MGLImageRect* rectSrc) {
  return Blend(imgDst, imgSrc, x, y, rectSrc, MultiplyLine);
}

// The mask is laid on the destination's top left corner, and only the area common to both is
// changed. Alpha is scaled with the colours, so premultiplied pixels stay premultiplied.
int32_t mglMultiplyMaskImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgMask) {
  if (!imgDst || !imgMask) return mglResultInvalid;
  if (imgDst->info.pitchPixel != 4 || imgMask->info.pitchPixel != 1) return mglResultInvalid;
  MGLImageBuffer vd, vm;
  if (int32_t r = mglClipImageBuffers(&vd, &vm, imgDst, imgMask, 0, 0, nullptr)) return r;
  if (!HasPixels(vd) || !HasPixels(vm)) return mglResultInvalid;
  for (int32_t line = 0; line < vd.info.height; ++line) {
    uint8_t* d = Line(vd, line);
    const uint8_t* m = Line(vm, line);
    for (int32_t i = 0; i < vd.info.width; ++i) {
      const uint32_t a = m[i];
      // Skipping 255 changes nothing, as 255 x (d + 1) >> 8 is d anyway. A mask of 128 turns 200
      // into 128 x 201 >> 8 = 100, and 0 clears the pixel.
      if (a == 255) continue;
      for (int c = 0; c < 4; ++c) d[4 * i + c] = uint8_t((a * (d[4 * i + c] + 1u)) >> 8);
    }
  }
  return mglResultOK;
}

int32_t mglEnlargeHalfImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc) {
  if (!imgDst || !imgSrc) return mglResultInvalid;
  const int32_t pp = imgSrc->info.pitchPixel;
  if (imgDst->info.pitchPixel != pp || (pp != 1 && pp != 4)) return mglResultInvalid;
  if (!imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  const int32_t sw = imgSrc->info.width, sh = imgSrc->info.height;
  // An odd size is rounded up, so 5 source columns give 3, the last from one column alone; a
  // smaller destination cuts the result. The sum is 64-bit so that the largest int32_t can take
  // the 1.
  const int32_t ow = std::min(imgDst->info.width, int32_t((int64_t(sw) + 1) / 2));
  const int32_t oh = std::min(imgDst->info.height, int32_t((int64_t(sh) + 1) / 2));
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* s0 = Line(*imgSrc, 2 * y);
    const bool twoRows = 2 * y + 1 < sh;
    const uint8_t* s1 = twoRows ? Line(*imgSrc, 2 * y + 1) : s0;
    uint8_t* d = Line(*imgDst, y);
    for (int32_t x = 0; x < ow; ++x) {
      const bool twoCols = 2 * x + 1 < sw;
      for (int32_t c = 0; c < pp; ++c) {
        const uint32_t a = s0[2 * x * pp + c];
        const uint32_t b = twoCols ? s0[(2 * x + 1) * pp + c] : a;
        const uint32_t e = s1[2 * x * pp + c];
        const uint32_t f = twoCols ? s1[(2 * x + 1) * pp + c] : e;
        uint32_t v;
        // The two cases round differently. One-byte pixels are summed and shifted once; four-byte
        // pixels are averaged in pairs, which can drop a remainder twice. The values 1, 2, 2, 3
        // give 2 in the first case and 1 in the second.
        if (pp == 1)
          v = twoRows && twoCols ? (a + b + e + f) >> 2 : twoRows ? (a + e) >> 1 : twoCols ? (a + b) >> 1 : a;
        else
          v = twoRows ? (((a + b) >> 1) + ((e + f) >> 1)) >> 1 : (a + b) >> 1;
        d[x * pp + c] = uint8_t(v);
      }
    }
  }
  return mglResultOK;
}

int32_t mglOrthogonalRotateImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t angle) {
  if (!imgDst || !imgSrc) return mglResultInvalid;
  // Rounds to the nearest quarter turn, halves away from zero: 44 gives 0, 45 and 100 give 1, -45
  // gives -1. The low two bits then fold any count of turns into 0 to 3, so -1 becomes 3.
  const int64_t q = angle >= 0 ? (int64_t(angle) + 45) / 90 : (int64_t(angle) - 45) / 90;
  const int32_t r = int32_t(q & 3);
  const int32_t W = imgSrc->info.width, H = imgSrc->info.height;
  // An odd number of quarter turns swaps width and height, and the destination must already have
  // that exact size; nothing is clipped or scaled here.
  if (q & 1) {
    if (imgDst->info.width != H || imgDst->info.height != W) return mglResultNothing;
  } else if (imgDst->info.width != W || imgDst->info.height != H) {
    return mglResultNothing;
  }
  if (imgDst->info.depth != imgSrc->info.depth) return mglResultNothing;
  int32_t bytes;
  switch (imgSrc->info.depth) {
    case 32: bytes = 4; break;
    case 24: bytes = 3; break;
    case 16: bytes = 2; break;
    case 8: bytes = 1; break;
    default: return mglResultNothing;
  }
  // pitchPixel may exceed the bytes of the depth and may differ between the images, as with 24-bit
  // pixels kept in 4 bytes. Only the depth's bytes are copied; a spare byte keeps its old value.
  if (imgDst->info.pitchPixel < bytes || imgSrc->info.pitchPixel < bytes) return mglResultInvalid;
  if (!imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  // Source address of destination (0, y) and the steps along x and y.
  const int64_t pp = imgSrc->info.pitchPixel, pl = imgSrc->info.pitchLine;
  // Take W = 3, H = 2, pp = 4, pl = 12 and r = 1: origin is 8, stepX 12 and stepY -4. Destination
  // (1, 2) reads offset 8 - 8 + 12 = 12, which is source (0, 1). The right source column becomes
  // the top line.
  int64_t origin, stepX, stepY;
  switch (r) {
    case 0: origin = 0; stepX = pp; stepY = pl; break;                               // (x, y)
    case 1: origin = (W - 1) * pp; stepX = pl; stepY = -pp; break;                   // (W-1-y, x)
    case 2: origin = (W - 1) * pp + (H - 1) * pl; stepX = -pp; stepY = -pl; break;   // (W-1-x, H-1-y)
    default: origin = (H - 1) * pl; stepX = -pl; stepY = pp; break;                  // (y, H-1-x)
  }
  const int32_t dw = imgDst->info.width, dh = imgDst->info.height, dpp = imgDst->info.pitchPixel;
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t* s = imgSrc->pixels + origin + stepY * y;
    uint8_t* d = Line(*imgDst, y);
    for (int32_t x = 0; x < dw; ++x, s += stepX) std::memcpy(d + int64_t(x) * dpp, s, size_t(bytes));
  }
  return mglResultOK;
}

int32_t mglAddBitmapCoverage(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc) {
  if (!imgDst || !imgSrc) return mglResultInvalid;
  if (imgDst->info.pitchPixel != 1 || imgDst->info.depth != 8 || imgSrc->info.depth != 1) return mglResultInvalid;
  // Each destination pixel stands for a block of 8 x 8 source bits, with the sizes rounded up: 20
  // x 9 bits need exactly 3 x 2 pixels.
  const int32_t sw = imgSrc->info.width, sh = imgSrc->info.height;
  if (imgDst->info.width != int32_t((int64_t(sw) + 7) / 8) || imgDst->info.height != int32_t((int64_t(sh) + 7) / 8))
    return mglResultInvalid;
  if (!imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  for (int32_t y = 0; y < imgDst->info.height; ++y) {
    uint8_t* d = Line(*imgDst, y);
    const int32_t last = std::min(sh, 8 * y + 8);
    for (int32_t x = 0; x < imgDst->info.width; ++x) {
      int n = 0;
      // Byte x of a line holds this block's 8 bits, so their order does not matter. In a last byte
      // only partly used, the spare bits are counted too and have to be 0. The total is at most
      // 64, the last index of kCoverage.
      for (int32_t line = 8 * y; line < last; ++line) n += kBitCount.t[Line(*imgSrc, line)[x]];
      d[x] = uint8_t(d[x] + kCoverage.t[n]);
    }
  }
  return mglResultOK;
}

}  // namespace MirelGL
