/*
 * Joins a colour image and an 8-bit mask into a 32-bit image, premultiplies such an image in
 * place, and splits one back into colour and mask. zglAttachAlphaMask checks the formats, turns
 * flags, scale and offset into an AlphaRule, picks one row routine for the whole image and runs it
 * over the area the three images share. zglSplitAlphaMask works pixel by pixel with a table of
 * reciprocals. The SIMD row routines assume four-byte colour pixels, a condition the attach
 * function checks before choosing them.
 */
#include "simd/zgl_alpha_mask.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "zsl/zsl_processor.h"

namespace {

// How a mask byte becomes alpha.
struct AlphaRule {
  // When false, scale and offset are ignored and the mask byte itself is the alpha.
  bool scaled;  // flag 2 or 4
  // Held in 64 bits so that a full-range 32-bit scale times 255 plus the offset cannot overflow
  // before the clamp.
  int64_t scale;
  int64_t offset;

  // With m = 200, scale 8 and offset 10 this gives (1600 + 8) >> 4 = 100, then 110. Scale 16 with
  // offset 0 returns m unchanged.
  uint32_t Plain(uint8_t m) const {
    if (!scaled) return m;
    return static_cast<uint32_t>(std::clamp<int64_t>(((m * scale + 8) >> 4) + offset, 0, 255));
  }
  // Can come out one lower than Plain: m = 3 at scale 8 gives 24 >> 4 = 1 here, but 32 >> 4 = 2
  // there.
  uint32_t Truncated(uint8_t m) const {
    if (!scaled) return m;
    return static_cast<uint32_t>(std::clamp<int64_t>(((m * scale) >> 4) + offset, 0, 255));
  }
};

// A row routine: n pixels from colour (colourBytes 3 or 4 a pixel) and mask
// into the 32-bit destination.
using RowRoutine = void (*)(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t colourBytes,
                            const AlphaRule& rule);

void StorePixel(uint8_t* d, const uint8_t* c, uint32_t alpha) {
  d[0] = c[0], d[1] = c[1], d[2] = c[2], d[3] = static_cast<uint8_t>(alpha);
}

// Attaches the mask as alpha and leaves the colour unmultiplied.
void CopyRow(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb, const AlphaRule&) {
  for (int32_t i = 0; i < n; ++i, d += 4, c += cb) StorePixel(d, c, m[i]);
}

void PremultiplyRowPlain(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb, const AlphaRule&) {
  for (int32_t i = 0; i < n; ++i, d += 4, c += cb) {
    const uint32_t a = m[i];
    if (a == 0) {
      std::memset(d, 0, 4);
    } else if (a == 255) {
      StorePixel(d, c, 255);
    } else {
      // 257 / 65536 is very nearly 1 / 255, so this is c x a / 255 rounded: c = 200, a = 128 gives
      // 6611968 >> 16 = 100. The largest product still fits 32 bits.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((c[k] * a * 257 + 32768) >> 16);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

void ScaledRowPlain(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb, const AlphaRule& rule) {
  for (int32_t i = 0; i < n; ++i, d += 4, c += cb) {
    const uint32_t a = rule.Plain(m[i]);
    if (a == 0) {
      std::memset(d, 0, 4);
    } else if (a == 255) {
      // This case is needed for exactness, not just speed: the formula below divides by 256 and
      // would turn an opaque 255 into (65025 + 128) >> 8 = 254.
      StorePixel(d, c, 255);
    } else {
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((c[k] * a + 128) >> 8);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

void ScaledSourceAlphaRowPlain(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb,
                               const AlphaRule& rule) {
  for (int32_t i = 0; i < n; ++i, d += 4, c += cb) {
    const uint32_t a = rule.Plain(m[i]);
    if (a == 0) {
      std::memset(d, 0, 4);
    } else if (a == 255) {
      StorePixel(d, c, cb == 4 ? c[3] : 255);
    } else {
      // The colour is multiplied by the mask's alpha alone, not by c[3]; the pixel's own alpha
      // enters just in byte 3.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((c[k] * a + 128) >> 8);
      if (cb == 4) {
        const uint32_t sa = c[3] * a;
        // Adding sa >> 8 turns the division by 256 into nearly one by 255. With c[3] = 128 and a =
        // 128, sa is 16384 and the result (16384 + 64 + 128) >> 8 = 64.
        d[3] = static_cast<uint8_t>((sa + (sa >> 8) + 128) >> 8);
      } else {
        d[3] = static_cast<uint8_t>(a);
      }
    }
  }
}

// SIMD helpers: four 32-bit pixels, each byte times its pixel's factor.
const __m128i kAlphaLane = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));

// (x x f + add) >> 8 per byte; f[i] applies to pixel i (f <= 256).
__m128i MultiplyBytes(__m128i pixels, const uint32_t* f, int16_t add) {
  // Bytes are widened to 16 bits for the product. The sum must stay within 65535: 255 x 256 + 0
  // and 255 x 255 + 255 both reach 65280. The logical shift then reads it as unsigned, so the
  // final pack has nothing to saturate.
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(add);
  const auto s = [](uint32_t v) { return static_cast<int16_t>(v); };
  const __m128i flo = _mm_setr_epi16(s(f[0]), s(f[0]), s(f[0]), s(f[0]), s(f[1]), s(f[1]), s(f[1]), s(f[1]));
  const __m128i fhi = _mm_setr_epi16(s(f[2]), s(f[2]), s(f[2]), s(f[2]), s(f[3]), s(f[3]), s(f[3]), s(f[3]));
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), flo), bias), 8);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), fhi), bias), 8);
  return _mm_packus_epi16(lo, hi);
}

// Puts the given alphas into byte 3, since MultiplyBytes has scaled that byte along with the
// colour. The values must be at most 255, as the shift by 24 drops higher bits.
__m128i WithAlpha(__m128i pixels, const uint32_t* a) {
  const __m128i alpha = _mm_setr_epi32(static_cast<int32_t>(a[0] << 24), static_cast<int32_t>(a[1] << 24),
                                       static_cast<int32_t>(a[2] << 24), static_cast<int32_t>(a[3] << 24));
  return _mm_or_si128(_mm_andnot_si128(kAlphaLane, pixels), alpha);
}

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Premultiply, "MMX" form: c' = (c x (a + 1)) >> 8 for every pixel.
void PremultiplyRowSimd(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t, const AlphaRule&) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, d += 16, c += 16) {
    const uint32_t a[4] = {m[i], m[i + 1], m[i + 2], m[i + 3]};
    // Using a + 1 makes both ends exact without special cases: a = 255 gives (c x 256) >> 8 = c,
    // and a = 0 gives c >> 8 = 0.
    const uint32_t f[4] = {a[0] + 1, a[1] + 1, a[2] + 1, a[3] + 1};
    Store(d, WithAlpha(MultiplyBytes(Load(c), f, 0), a));
  }
  // The tail keeps the a + 1 formula, so a pixel's result does not depend on its column.
  for (; i < n; ++i, d += 4, c += 4) {
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((c[k] * (m[i] + 1u)) >> 8);
    d[3] = m[i];
  }
}

// Scaled mask, SSE form: c' = (c x a + 255) >> 8, alpha a, with the all-0
// and all-255 groups short-cut; the tail goes through the plain form.
void ScaledRowSimd(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb, const AlphaRule& rule) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, d += 16, c += 16) {
    const uint32_t a[4] = {rule.Truncated(m[i]), rule.Truncated(m[i + 1]), rule.Truncated(m[i + 2]),
                           rule.Truncated(m[i + 3])};
    // The alphas are at most 255, so the AND equals 255 just when the four are opaque. A mixed
    // group is still exact at both ends, because (c x 255 + 255) >> 8 = c and 255 >> 8 = 0.
    const uint32_t all = a[0] & a[1] & a[2] & a[3], any = a[0] | a[1] | a[2] | a[3];
    if (any == 0)
      Store(d, _mm_setzero_si128());
    else if (all == 255)
      Store(d, _mm_or_si128(Load(c), kAlphaLane));
    else
      Store(d, WithAlpha(MultiplyBytes(Load(c), a, 255), a));
  }
  // d and c were advanced by the loop but m was not, hence m + i. The tail rounds by the plain
  // rule and may differ by one from the groups before it.
  ScaledRowPlain(d, c, m + i, n - i, cb, rule);
}

// Scaled mask with the colour's own alpha, SSE form: all four bytes
// x' = (x x a + 255) >> 8.
void ScaledSourceAlphaRowSimd(uint8_t* d, const uint8_t* c, const uint8_t* m, int32_t n, uint32_t cb,
                              const AlphaRule& rule) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, d += 16, c += 16) {
    const uint32_t a[4] = {rule.Truncated(m[i]), rule.Truncated(m[i + 1]), rule.Truncated(m[i + 2]),
                           rule.Truncated(m[i + 3])};
    const uint32_t all = a[0] & a[1] & a[2] & a[3], any = a[0] | a[1] | a[2] | a[3];
    if (any == 0)
      Store(d, _mm_setzero_si128());
    else if (all == 255)
      Store(d, Load(c));
    else
      Store(d, MultiplyBytes(Load(c), a, 255));
  }
  ScaledSourceAlphaRowPlain(d, c, m + i, n - i, cb, rule);
}

// The offset is computed at pointer width, so on a 64-bit platform it does not wrap at 32 bits.
uint8_t* RowOf(const ZGL_IMAGE_INFO* image, int32_t y) {
  return image->pixels + static_cast<intptr_t>(y) * image->pitch;
}

// Premultiplies a 32-bit image in place by each pixel's own alpha.
void PremultiplyInPlace(ZGL_IMAGE_INFO* image) {
  const bool simd = g_qlnProcessorFlags & QLN_PROCESSOR_SSE;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* p = RowOf(image, y);
    int32_t x = 0;
    if (simd) {
      for (; x + 4 <= image->width; x += 4, p += 16) {
        // The four alphas are read before the store overwrites them, and WithAlpha puts them back
        // unchanged. A second call would multiply the colour by alpha again.
        const uint32_t a[4] = {p[3], p[7], p[11], p[15]};
        const uint32_t f[4] = {a[0] + 1, a[1] + 1, a[2] + 1, a[3] + 1};
        Store(p, WithAlpha(MultiplyBytes(Load(p), f, 0), a));
      }
    }
    for (; x < image->width; ++x, p += 4) {
      const uint32_t a = p[3];
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>(simd ? (p[k] * (a + 1)) >> 8 : (p[k] * a * 257 + 32768) >> 16);
    }
  }
  if (simd) _mm_sfence();
}

}  // namespace

int32_t zglAttachAlphaMask(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* colour, const ZGL_IMAGE_INFO* mask,
                           uint32_t flags, int32_t offset, int32_t scale) {
  if (!destination || !destination->pixels) return 1;
  if (!colour || !mask) {
    if (destination->bitsPerPixel != 32 || destination->formatFlags != ZGL_ALPHA_IMAGE_FLAGS) return 1;
    PremultiplyInPlace(destination);
    return 0;
  }
  const uint32_t colourBits = colour->bitsPerPixel;
  if (destination->bitsPerPixel != 32 || mask->bitsPerPixel != 8 || (colourBits != 24 && colourBits != 32) ||
      !colour->pixels || !mask->pixels)
    return 1;
  const int32_t width = std::min({destination->width, colour->width, mask->width});
  const int32_t height = std::min({destination->height, colour->height, mask->height});
  // Set after the checks, so a call that fails on them leaves the destination's header as it was.
  destination->formatFlags = ZGL_ALPHA_IMAGE_FLAGS;

  // A colour image with alpha always takes the scaled rule; a scale or
  // offset the caller did not flag keeps its default.
  const AlphaRule rule{(flags & (ZGL_ALPHA_OFFSET | ZGL_ALPHA_SCALE)) != 0 || (colour->formatFlags & ZGL_IMAGE_ALPHA),
                       (flags & ZGL_ALPHA_SCALE) ? scale : 16, (flags & ZGL_ALPHA_OFFSET) ? offset : 0};
  const bool simd = colourBits == 32 && (g_qlnProcessorFlags & QLN_PROCESSOR_SSE);
  RowRoutine routine;
  // The order decides which rule wins: colour alpha first, then a scale or offset flag, then the
  // premultiply flag. The first two routes multiply the colour whether or not the premultiply flag
  // is set.
  if (colour->formatFlags & ZGL_IMAGE_ALPHA)
    routine = simd ? ScaledSourceAlphaRowSimd : ScaledSourceAlphaRowPlain;
  else if (rule.scaled)
    routine = simd ? ScaledRowSimd : ScaledRowPlain;
  else if (flags & ZGL_ALPHA_PREMULTIPLY)
    routine = simd ? PremultiplyRowSimd : PremultiplyRowPlain;
  else
    routine = CopyRow;

  for (int32_t y = 0; y < height; ++y)
    routine(RowOf(destination, y), RowOf(colour, y), RowOf(mask, y), width, colourBits / 8, rule);
  if (simd) _mm_sfence();
  return 0;
}

int32_t zglSplitAlphaMask(ZGL_IMAGE_INFO* colour, ZGL_IMAGE_INFO* mask, const ZGL_IMAGE_INFO* source, uint32_t flags) {
  if (!source || source->bitsPerPixel != 32 || !source->pixels) return 1;
  // Unlike attaching, which cuts down to the common area, splitting demands equal sizes and
  // non-null pixels from whichever outputs are given.
  auto sameSize = [source](const ZGL_IMAGE_INFO* image) {
    return image->width == source->width && image->height == source->height && image->pixels;
  };
  if (mask && (mask->bitsPerPixel != 8 || !sameSize(mask))) return 1;
  if (colour && ((colour->bitsPerPixel != 24 && colour->bitsPerPixel != 32) || !sameSize(colour))) return 1;
  if (!colour && !mask) return 0;

  // Reciprocals for undoing the premultiplication: T[a] = 2^24 / a.
  uint32_t reciprocal[256];
  // For a = 0 any byte gives (s x 256) >> 16 = 0, so a fully transparent pixel comes out black
  // without a division by zero.
  reciprocal[0] = 256;
  for (uint32_t a = 1; a < 256; ++a) reciprocal[a] = (1u << 24) / a;
  const bool undo = flags & ZGL_SPLIT_UNPREMULTIPLY;
  const uint32_t colourBytes = colour ? colour->bitsPerPixel / 8 : 0;
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* s = RowOf(source, y);
    uint8_t* m = mask ? RowOf(mask, y) : nullptr;
    uint8_t* c = colour ? RowOf(colour, y) : nullptr;
    for (int32_t x = 0; x < source->width; ++x, s += 4) {
      if (m) m[x] = s[3];
      if (!c) continue;
      // With s = 100 and a = 128 the reciprocal is 131072 and the result 200. A colour byte above
      // its alpha would pass 255, as s = 200 with a = 100 gives 511, and is clamped.
      for (int k = 0; k < 3; ++k)
        c[k] = undo ? static_cast<uint8_t>(std::min<uint64_t>(255, (uint64_t{s[k]} * reciprocal[s[3]]) >> 16)) : s[k];
      c += colourBytes;
    }
  }
  return 0;
}
