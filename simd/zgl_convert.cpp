/*
 * Converts an image record into another of equal size, either by changing pixel depth or by
 * running a per-pixel colour-model routine. zglConvertImageFormat does the checks and picks the
 * branch; ConvertByDepth then takes the first depth pair that matches and falls through to a
 * slower path built on zglGetPixel and zglSetPixel. Both dithering generators start afresh in each
 * call, so equal input gives equal output and no state survives a call. The pixel routines work in
 * place on bytes 0 to 2 and can be called on their own.
 */
#include "simd/zgl_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "simd/zgl_image_buffer.h"
#include "zsl/zsl_processor.h"

namespace {

// Start of both per-call generators: the random rounding to 5 bits and the
// choice between the two nearest palette entries. Fixed once; results of
// a conversion depend on it.
constexpr uint32_t kGeneratorSeed = 0x87654321;

uint32_t Model(const ZGL_IMAGE_INFO* image) { return image->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK; }
bool Deep(const ZGL_IMAGE_INFO* image) { return image->bitsPerPixel == 24 || image->bitsPerPixel == 32; }

uint8_t* RowOf(const ZGL_IMAGE_INFO* image, int32_t y) {
  return image->pixels + static_cast<intptr_t>(y) * image->pitch;
}

// The palette entry of an index, or 0 past the palette's end.
uint32_t Entry(const ZGL_IMAGE_INFO* image, uint32_t index) {
  return image->palette && index < image->paletteCount ? image->palette[index] : 0;
}

// The 24-bit case touches exactly three bytes, so the last pixel of a row is read without going
// past it. Its result has a zero top byte, while the 32-bit case returns byte 3 as stored.
uint32_t ReadDeep(const uint8_t* p, uint32_t bits) {
  if (bits == 32) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return p[0] | p[1] << 8 | uint32_t{p[2]} << 16;
}

void WriteDeep(uint8_t* p, uint32_t bits, uint32_t v) {
  if (bits == 32) {
    std::memcpy(p, &v, 4);
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// Calls f(sourcePixel, destinationPixel) for every pixel of two records of
// byte-sized depths, each walked by its own pitch.
template <typename F>
void ForEachPixel(ZGL_IMAGE_INFO* d, const ZGL_IMAGE_INFO* s, F f) {
  // The loops run over the source's width and height only. The destination must therefore be at
  // least as large, which zglConvertImageFormat ensures by refusing unequal sizes.
  const uint32_t ds = d->bitsPerPixel / 8, ss = s->bitsPerPixel / 8;
  for (int32_t y = 0; y < s->height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* dp = RowOf(d, y);
    for (int32_t x = 0; x < s->width; ++x, sp += ss, dp += ds) f(sp, dp);
  }
}

// 24/32-bit colour to 5-5-5 by random rounding: per channel (B, G, R) the
// generator steps and the channel rounds up when it falls below a threshold
// made of the three bits dropped and an eighth of the previous threshold.
void ToFiveBits(ZGL_IMAGE_INFO* d, const ZGL_IMAGE_INFO* s) {
  uint32_t r = kGeneratorSeed;
  ForEachPixel(d, s, [&](const uint8_t* sp, uint8_t* dp) {
    uint32_t t = 0, out = 0;
    for (int c = 0; c < 3; ++c) {
      r = r * 9 - 0x7BC54AC7u;
      const uint32_t v = sp[c];
      // The three dropped bits land at the top of the 32-bit range: v = 5 gives 0xA0000000, so
      // about five steps in eight round up. The carried eighth stays below 2^29, so the sum cannot
      // overflow. The threshold passes from B to G to R and restarts at 0 with the next pixel.
      t = (v & 7) * (1u << 29) + (t >> 3);
      // The limit matters for v >= 248, where v >> 3 is already 31; rounding up to 32 would spill
      // into the next channel's bits.
      const uint32_t q = std::min<uint32_t>(31, (v >> 3) + (r < t ? 1 : 0));
      out |= q << (5 * c);
    }
    const uint16_t w = static_cast<uint16_t>(out);
    std::memcpy(dp, &w, 2);
  });
}

// The destination palette entry nearest to a colour; between the nearest
// and the second nearest a generator picks the second when it falls below
// the nearest one's distance, so an exact match always wins.
class NearestEntry {
 public:
  explicit NearestEntry(const ZGL_IMAGE_INFO* d) : m_palette(d->palette), m_count(d->paletteCount) {}
  uint32_t operator()(uint32_t colour) {
    uint32_t best = 0, second = 0;
    uint32_t bestD = UINT32_MAX, secondD = UINT32_MAX;
    for (uint32_t i = 0; i < m_count; ++i) {
      uint32_t dist = 0;
      for (int c = 0; c < 3; ++c) {
        const int32_t diff = static_cast<int32_t>((colour >> 8 * c) & 255) - static_cast<int32_t>((m_palette[i] >> 8 * c) & 255);
        dist += static_cast<uint32_t>(diff * diff);
      }
      // The strict comparison keeps the lower index among equal distances. A repeated entry then
      // becomes the second choice, since the old best moves down rather than being lost.
      if (dist < bestD) {
        second = best, secondD = bestD;
        best = i, bestD = dist;
      } else if (dist < secondD) {
        second = i, secondD = dist;
      }
    }
    // No second entry was found, as with a palette of one. Falling back to the best keeps the
    // returned index valid; an empty palette yields 0.
    if (secondD == UINT32_MAX) second = best;
    m_s = m_s * 5 + 0x351A29F3u;
    // The 18 random bits span 0 to 262143, and the largest possible distance is 3 * 255 * 255 =
    // 195075. A best distance of 65536 therefore yields the second entry about one time in four.
    return (m_s & 0x3FFFF) < bestD ? second : best;
  }

 private:
  const uint32_t* m_palette;
  uint32_t m_count;
  uint32_t m_s = kGeneratorSeed;
};

// Rule 4's paths by depth; 1 for a source palette that is needed and absent.
int32_t ConvertByDepth(ZGL_IMAGE_INFO* d, const ZGL_IMAGE_INFO* s) {
  const uint32_t sb = s->bitsPerPixel, db = d->bitsPerPixel;
  const bool keyed = s->formatFlags & ZGL_IMAGE_KEYED;
  const bool destAlpha = d->formatFlags & ZGL_IMAGE_ALPHA;

  if (sb == 8 && Deep(d)) {
    if (!s->palette) return 1;
    ForEachPixel(d, s, [&](const uint8_t* sp, uint8_t* dp) {
      uint32_t v = Entry(s, *sp);
      // The key only takes effect for a 32-bit destination with alpha. In other destinations a
      // keyed pixel receives its palette colour like the rest.
      if (db == 32 && destAlpha) v = keyed && *sp == s->key ? 0 : v | 0xFF000000u;
      WriteDeep(dp, db, v);
    });
    return 0;
  }
  if (sb == 16 && Deep(d)) {
    ForEachPixel(d, s, [&](const uint8_t* sp, uint8_t* dp) {
      uint16_t v;
      std::memcpy(&v, sp, 2);
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t five = (v >> (5 * c)) & 31;
        // Repeating the top bits at the bottom makes the range reach both ends: 31 becomes 248 | 7
        // = 255 and 16 becomes 128 | 4 = 132.
        out |= ((five << 3) | (five >> 2)) << (8 * c);
      }
      WriteDeep(dp, db, out);
    });
    return 0;
  }
  if (db == 16 && Deep(s)) {
    ToFiveBits(d, s);
    return 0;
  }
  if (sb == 4 || sb == 1) {
    if (!s->palette) return 1;
    for (int32_t y = 0; y < s->height; ++y)
      for (int32_t x = 0; x < s->width; ++x) {
        const uint32_t index = zglGetPixel(s, x, y);
        uint32_t v = 0;
        // Destinations below 24 bits receive the bare index, not a colour, so their palette has to
        // match the source's. Keyed pixels become 0 in either case.
        if (!(keyed && index == s->key)) v = db >= 24 ? Entry(s, index) | (destAlpha ? 0xFF000000u : 0) : index;
        zglSetPixel(d, x, y, v);
      }
    return 0;
  }
  if (Deep(s) && Deep(d)) {
    const bool sourceAlpha = s->formatFlags & ZGL_IMAGE_ALPHA;
    ForEachPixel(d, s, [&](const uint8_t* sp, uint8_t* dp) {
      uint32_t v = ReadDeep(sp, sb) & 0xFFFFFF;
      // A source flagged as having alpha passes on byte 3 if it is 32-bit, and yields 0 if it is
      // 24-bit and has no such byte. Without the flag the pixel is made opaque.
      if (db == 32) v |= sourceAlpha ? (sb == 32 ? uint32_t{sp[3]} << 24 : 0) : 0xFF000000u;
      WriteDeep(dp, db, v);
    });
    return 0;
  }

  // Generic path.
  const bool sourceAlpha = s->formatFlags & ZGL_IMAGE_ALPHA;
  // The whole flag word is compared, not just the model bits, so a grey destination with another
  // flag set does not take the luma formula.
  const bool toGrey = d->formatFlags == ZGL_MODEL_GREY;
  const bool toPalette = (d->formatFlags & ZGL_IMAGE_PALETTED) && d->palette;
  NearestEntry nearest(d);
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      const uint32_t raw = zglGetPixel(s, x, y);
      uint32_t colour;
      if (keyed && raw == s->key)
        colour = 0;
      else if (s->palette)
        colour = raw < s->paletteCount ? s->palette[raw] | 0xFF000000u : 0;
      else
        colour = sourceAlpha ? raw : raw | 0xFF000000u;
      uint32_t out = colour;
      if (toGrey) {
        const uint32_t b = colour & 255, g = (colour >> 8) & 255, r = (colour >> 16) & 255;
        // The weights 1, 3, 2 sum to 6, and 6 * 43 is 258 rather than 256. White gives 65790 >> 8
        // = 256, which the limit brings back to 255 so that it does not wrap to 0 in a byte.
        out = std::min<uint32_t>(255, ((b + 3 * g + 2 * r) * 43) >> 8);
      } else if (toPalette) {
        // Every pixel steps the generator, keyed ones included, so the outcome depends on visiting
        // the pixels in this row order.
        out = nearest(colour);
      }
      zglSetPixel(d, x, y, out);
    }
  return 0;
}

}  // namespace

int32_t zglConvertImageFormat(ZGL_IMAGE_INFO* d, const ZGL_IMAGE_INFO* s, const void*) {
  if (!d || !s || d->width != s->width || d->height != s->height) return 1;
  if (!d->pixels || !s->pixels) return 1;
  const uint32_t dm = Model(d), sm = Model(s);

  if (dm == ZGL_MODEL_GREY || sm == ZGL_MODEL_GREY) {
    if (dm == ZGL_MODEL_GREY && d->bitsPerPixel == 8 && sm == ZGL_MODEL_RGB && Deep(s)) {
      // 10922 is close to 65536 / 6 and the added half rounds, so white ends at 255 without a
      // clamp. The generic path's formula differs slightly: a level of 128 stays 128 here but
      // becomes 129 there.
      ForEachPixel(d, s, [](const uint8_t* sp, uint8_t* dp) {
        *dp = static_cast<uint8_t>(((3u * sp[1] + 2u * sp[2] + sp[0]) * 10922 + 32768) >> 16);
      });
      return 0;
    }
    return ConvertByDepth(d, s);
  }

  if (dm != ZGL_MODEL_RGB || sm != ZGL_MODEL_RGB) {
    if (dm != ZGL_MODEL_RGB && sm != ZGL_MODEL_RGB) return 1;
    int32_t (*routine)(uint8_t*) = nullptr;
    if (dm == ZGL_MODEL_YCBCR)
      routine = zglRGBToYCbCrPixel;
    else if (dm == ZGL_MODEL_HLS)
      routine = zglRGBToHLSPixel;
    else if (sm == ZGL_MODEL_YCBCR)
      routine = zglYCbCrToRGBPixel;
    else if (sm == ZGL_MODEL_HLS)
      routine = zglHLSToRGBPixel;
    if (!routine || !Deep(d) || !Deep(s)) return 1;
    ForEachPixel(d, s, [&](const uint8_t* sp, uint8_t* dp) {
      // The routines overwrite their argument, so the pixel is copied first and the const source
      // stays intact. A 24-bit source supplies 0 as the fourth byte, which a 32-bit destination
      // then stores.
      uint8_t pixel[4] = {sp[0], sp[1], sp[2], static_cast<uint8_t>(s->bitsPerPixel == 32 ? sp[3] : 0)};
      routine(pixel);
      std::memcpy(dp, pixel, d->bitsPerPixel / 8);
    });
    return 0;
  }
  return ConvertByDepth(d, s);
}

void zglRGBToYCbCrPlain(uint8_t* p) {
  // All three channels are read before the first write because the results replace them in place.
  // The luma weights sum to 256, so white stays 255; the difference weights sum to 0, so greys
  // give 128 in both.
  const int32_t b = p[0], g = p[1], r = p[2];
  p[0] = static_cast<uint8_t>((32 * b + 149 * g + 75 * r) >> 8);
  p[1] = static_cast<uint8_t>((128 * b - 85 * g - 43 * r + 32768) >> 8);
  p[2] = static_cast<uint8_t>((121 * r - 21 * b - 100 * g + 32768) >> 8);
}

// Each channel as v x 128 times 16-bit coefficients in 1/16384, keeping the
// high 16 bits of each product; sums saturate; >> 5, +128 for the
// differences, clamped to a byte.
void zglRGBToYCbCrSse(uint8_t* p) {
  // 255 * 128 = 32640 is the largest lane value and still fits a signed 16-bit word. Each product
  // is cut down separately: white gives 1020 + 4759 + 2380 = 8159, and 8159 >> 5 is 254, where the
  // plain form gives 255.
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(p[0] * 128));
  const __m128i g = _mm_set1_epi16(static_cast<int16_t>(p[1] * 128));
  const __m128i r = _mm_set1_epi16(static_cast<int16_t>(p[2] * 128));
  // Lanes 0, 1, 2: Y, Cb, Cr.
  const __m128i cb = _mm_setr_epi16(2048, 8192, -1365, 0, 0, 0, 0, 0);
  const __m128i cg = _mm_setr_epi16(9557, -5461, -6372, 0, 0, 0, 0, 0);
  const __m128i cr = _mm_setr_epi16(4779, -2731, 7737, 0, 0, 0, 0, 0);
  const __m128i offset = _mm_setr_epi16(0, 128, 128, 0, 0, 0, 0, 0);
  __m128i sum = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(b, cb), _mm_mulhi_epi16(g, cg)), _mm_mulhi_epi16(r, cr));
  sum = _mm_add_epi16(_mm_srai_epi16(sum, 5), offset);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
  p[0] = static_cast<uint8_t>(out);
  p[1] = static_cast<uint8_t>(out >> 8);
  p[2] = static_cast<uint8_t>(out >> 16);
}

int32_t zglRGBToYCbCrPixel(uint8_t* pixel) {
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE)
    zglRGBToYCbCrSse(pixel);
  else
    zglRGBToYCbCrPlain(pixel);
  return 0;
}

int32_t zglYCbCrToRGBPixel(uint8_t* p) {
  const int32_t y = p[0], cb = p[1], cr = p[2];
  // The factors are 1.5 for red, 0.75 and 0.375 for green and 1.75 for blue, built from shifts
  // that round down. The added low bits turn that into rounding to nearest: cr = 129 with y = 100
  // gives c = 1 and r = 100 + 1 + 1 = 102.
  const int32_t c = (3 * cr - 384) >> 1, e = 3 * cb - 384;
  const int32_t r = y + c + (cr & 1);
  const int32_t g = y - (c >> 1) - (c & 1) - (e >> 3) - ((e >> 2) & 1);
  const int32_t b = y + ((7 * cb - 896) >> 2) + ((-cb >> 1) & 1);
  p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  return 0;
}

namespace {

// n / d rounded: the quotient plus 1 when the remainder exceeds d / 2.
int32_t RoundedQuotient(int32_t n, int32_t d) { return n / d + (n % d > d / 2 ? 1 : 0); }

}  // namespace

int32_t zglRGBToHLSPixel(uint8_t* p) {
  int32_t c[3] = {p[2], p[1], p[0]};  // R, G, B
  const int32_t mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  // This weighted sum stands for 255 times the lightness and decides the half: up to 32640 the
  // lightness is at most 128 and saturation is measured from black, above that from white. Pure
  // red gives 32640, hence l = 128 and s = 255.
  const int32_t g = 128 * mx + 127 * mn;
  int32_t l, s;
  if (g <= 32640) {
    l = (257 * g + 32768) >> 16;
    s = l == 0 || mx == mn ? 0 : (255 * (l - mn)) / l;
  } else {
    l = 128 * (g - 65025) / 32385 + 255;
    s = l == 255 || mx == mn ? 0 : (256 * (128 * mn - 127 * l)) / (128 * (l - 255));
  }
  // Each channel moved to lightness 128. Lightness 0 and 255 leave the
  // channels as they are (255 would divide by zero).
  if (l >= 1 && l <= 128) {
    const int32_t k = RoundedQuotient(32768, l);
    for (int32_t& v : c) v = (v * k) >> 8;
  } else if (l > 128 && l < 255) {
    const int32_t k = RoundedQuotient(32768, 255 - l);
    for (int32_t& v : c) v = (((v - 255) * k) >> 8) + 255;
  }
  if (s != 0) {
    // Stretching around 128 undoes the saturation, so the largest channel ends near 255 and the
    // smallest near 0. That leaves the middle one as the measure of the hue's distance from its
    // primary.
    const int32_t k = RoundedQuotient(65280, s);
    for (int32_t& v : c) {
      const int32_t scaled = (v - 128) * k;
      v = (scaled >> 8) + 128 + ((scaled >> 7) & 1);
    }
  }
  const int32_t r = c[0], gr = c[1], b = c[2];
  int32_t base, first, second;
  // Red wins its ties, and blue must exceed both others, so green wins a tie with blue. Cyan thus
  // starts from 85 and reaches 85 + 43 = 128.
  if (r >= gr && r >= b) {
    base = 0, first = gr, second = b;
  } else if (b > r && b > gr) {
    base = 171, first = r, second = gr;
  } else {
    base = 85, first = b, second = r;
  }
  int32_t h;
  if (first >= second)
    h = base + ((43 * first) >> 8) + (((43 * first) >> 7) & 1);
  else
    h = base - ((43 * second) >> 8) - (((43 * second) >> 7) & 1);
  // The hue wraps modulo 256: magenta comes out as -43 and is stored as 213. Greys carry s = 0 and
  // a hue that follows their level, which zglHLSToRGBPixel cancels by multiplying with s.
  p[0] = static_cast<uint8_t>(l);
  p[1] = static_cast<uint8_t>(s);
  p[2] = static_cast<uint8_t>(h & 255);
  return 0;
}

int32_t zglHLSToRGBPixel(uint8_t* p) {
  const int32_t l = p[0], s = p[1], h = p[2];
  const int32_t distance[3] = {h > 128 ? std::min(h, 256 - h) : h, h - 85, h - 170};  // R, G, B
  int32_t out[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t d = distance[i] < 0 ? -distance[i] : distance[i];
    // Each channel is a ramp around its own hue: full up to a distance of 42 and zero from 86 on.
    // The trip back is not exact: L 128, S 255, H 0 gives R 254, G 5, B 0.
    const int32_t base = std::clamp(((86 - d) * 1518) >> 8, 0, 255) - 128;
    const int32_t c = ((base * s) >> 8) + 128;
    // (c - 255)(255 - L) is never positive: >> 7 is the floor of / 128.
    out[i] = l <= 128 ? (c * l) >> 7 : 255 + (((c - 255) * (255 - l)) >> 7);
  }
  p[0] = static_cast<uint8_t>(out[2]);
  p[1] = static_cast<uint8_t>(out[1]);
  p[2] = static_cast<uint8_t>(out[0]);
  return 0;
}
