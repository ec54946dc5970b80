/*
 * Builds 256-entry byte lookup tables and runs them, a grey conversion and a doubling or halving
 * over whole images. zglApplyToneLevels makes one table per channel with zglMakeToneTable and
 * passes them to zglApplyToneTables; the other image functions stand alone. Each image function
 * checks pointers, sizes and depths before it writes a pixel, and returns 0 on success, else 1
 * (tone and grey) or 3 (scaling). The processor flags are the only shared state: for 32-bit images
 * they choose between blended and copied pixels when scaling, so the result depends on them, not
 * just the speed.
 */
#include "simd/zgl_tone.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "zsl/zsl_processor.h"

namespace {

uint8_t* Row(const ZGL_IMAGE_INFO* image, int32_t y) { return image->pixels + static_cast<intptr_t>(y) * image->pitch; }

bool SameSize(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  return a->width == b->width && a->height == b->height;
}

// The scaling functions address pixels by whole bytes, so depths such as 1 bit are refused.
bool WholeBytes(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

bool Sse32(const ZGL_IMAGE_INFO* image) {
  return image->bitsPerPixel == 32 && (g_qlnProcessorFlags & QLN_PROCESSOR_SSE);
}

__m128i Load4(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store4(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i Load2(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// One source row into one destination row of twice the width. Whole groups
// of four source pixels interpolate on the SSE path; the rest replicate.
void EnlargeRow(uint8_t* dst, const uint8_t* src, int32_t destWidth, uint32_t bytes, bool sse) {
  const int32_t pairs = destWidth >> 1;
  int32_t x = 0;
  if (sse) {
    for (; x + 4 <= pairs; x += 4) {
      const __m128i cur = Load4(src + 4 * x);
      // Pixels x - 1 .. x + 2, pixel 0 standing in for -1 at the row start.
      const __m128i prev = x == 0 ? _mm_or_si128(_mm_slli_si128(cur, 4), _mm_and_si128(cur, _mm_cvtsi32_si128(-1)))
                                  : Load4(src + 4 * x - 4);
      // Each source pixel becomes its average with the left neighbour, then itself: A B C D gives
      // A, A, avg(A,B), B, avg(B,C), C, avg(C,D), D. The average rounds up, so 1 and 2 give 2.
      const __m128i avg = _mm_avg_epu8(prev, cur);
      Store4(dst + 8 * x, _mm_unpacklo_epi32(avg, cur));
      Store4(dst + 8 * x + 16, _mm_unpackhi_epi32(avg, cur));
    }
  }
  for (; x < pairs; ++x) {
    std::memcpy(dst + 2 * x * bytes, src + x * bytes, bytes);
    std::memcpy(dst + (2 * x + 1) * bytes, src + x * bytes, bytes);
  }
  // With an odd width the last source pixel has no pair and is written once: width 5 has pairs =
  // 2, so source pixel 2 goes to column 4.
  if (destWidth & 1) std::memcpy(dst + (destWidth - 1) * bytes, src + pairs * bytes, bytes);
}

}  // namespace

int32_t zglMakeToneTable(uint8_t* table, int32_t level, int32_t kind) {
  // Kind 1 is kept out because its level 0 is a flat table of 127, not the identity.
  if (kind != 1 && level == 0) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    return 0;
  }
  uint32_t a0, step;
  switch (kind) {
    case 0:
      if (level > 0) {
        level = std::min(level, 256);
        // Level 128 starts at 127 and steps by 128/256, so entry 0 is 127 and entry 255 is 254;
        // level 256 has step 0 and gives 255 throughout.
        a0 = static_cast<uint32_t>(level - 1) * 256;
        step = static_cast<uint32_t>(256 - level);
      } else {
        level = std::max(level, -256);
        a0 = 0;
        // Level -128 halves the input (entry 255 is 127); level -256 gives all zeros.
        step = static_cast<uint32_t>(256 + level);
      }
      break;
    case 1:
      level = std::clamp(level, -256, 256);
      // Level 256 starts at 255 and falls by one per entry, an inversion; level -256 starts at 0
      // and rises by one, the identity. The extra 1 taken off for levels from 0 up keeps the start
      // within a byte.
      a0 = static_cast<uint32_t>((level >> 1) + 128 - (level >= 0 ? 1 : 0)) * 256;
      step = static_cast<uint32_t>(-level);
      break;
    case 2:
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::clamp(i + level, 0, 255));
      return 0;
    default: return 1;
  }
  // Entry i is bits 8-15 of a 32-bit accumulator a0 + i x step.
  uint32_t a = a0;
  // A falling table has a negative step stored as unsigned; the sum wraps modulo 2^32 and still
  // comes out right.
  for (int i = 0; i < 256; ++i, a += step) table[i] = static_cast<uint8_t>(a >> 8);
  return 0;
}

int32_t zglApplyToneTables(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* t0,
                           const uint8_t* t1, const uint8_t* t2, const uint8_t* t3) {
  if (!destination || !source || !SameSize(destination, source)) return 1;
  // The destination is written at the source's pixel size, so the depths
  // must agree.
  const uint32_t bits = source->bitsPerPixel;
  if (destination->bitsPerPixel != bits) return 1;
  const uint8_t* tables[4] = {t0, t1, t2, t3};
  const uint32_t channels = bits / 8;
  if (bits != 8 && bits != 24 && bits != 32) return 1;
  // Only the tables the depth uses must be present: t0 alone for 8 bits, t0 to t2 for 24.
  for (uint32_t c = 0; c < channels; ++c)
    if (!tables[c]) return 1;
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* s = Row(source, y);
    uint8_t* d = Row(destination, y);
    for (int32_t x = 0; x < source->width; ++x, s += channels, d += channels)
      for (uint32_t c = 0; c < channels; ++c) d[c] = tables[c][s[c]];
  }
  return 0;
}

int32_t zglApplyToneLevels(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, int32_t level0, int32_t level1,
                           int32_t level2, int32_t level3) {
  if (!source) return 1;
  uint8_t tables[4][256];
  const int32_t levels[4] = {level0, level1, level2, level3};
  const uint32_t channels = std::min<uint32_t>(source->bitsPerPixel / 8, 4);
  // Tables beyond the channel count stay unfilled; zglApplyToneTables doesn't read them.
  for (uint32_t c = 0; c < channels; ++c) zglMakeToneTable(tables[c], levels[c], 0);
  return zglApplyToneTables(destination, source, tables[0], tables[1], tables[2], tables[3]);
}

int32_t zglMakeGreyImage(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source) {
  if (!destination || !source || !SameSize(destination, source)) return 1;
  const uint32_t bits = source->bitsPerPixel;
  if ((bits != 24 && bits != 32) || destination->bitsPerPixel != bits) return 1;
  const uint32_t bytes = bits / 8;
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* s = Row(source, y);
    uint8_t* d = Row(destination, y);
    for (int32_t x = 0; x < source->width; ++x, s += bytes, d += bytes) {
      // Weights 3:2:1 for bytes 1, 2 and 0, divided by 6 through 10922 / 65536 with rounding.
      // White gives 1530 x 10922 + 32768, which shifts down to 255.
      const uint32_t grey = ((3u * s[1] + 2u * s[2] + s[0]) * 10922u + 32768u) >> 16;
      // The fourth byte of a 32-bit destination pixel is left as it was.
      d[0] = d[1] = d[2] = static_cast<uint8_t>(grey);
    }
  }
  return 0;
}

int32_t zglEnlargeImage2x(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source) {
  if (!destination || !source) return 3;
  const uint32_t bits = source->bitsPerPixel;
  if (bits != destination->bitsPerPixel || !WholeBytes(bits) || source->width != (destination->width + 1) >> 1 ||
      source->height != (destination->height + 1) >> 1)
    return 3;
  const uint32_t bytes = bits / 8;
  const bool sse = Sse32(source);
  const int32_t dw = destination->width, dh = destination->height;
  // Fills the even destination rows first, since the odd rows below are made from them.
  for (int32_t j = 0; j < source->height; ++j) EnlargeRow(Row(destination, 2 * j), Row(source, j), dw, bytes, sse);
  const size_t rowBytes = static_cast<size_t>(dw) * bytes;
  for (int32_t r = 1; r < dh; r += 2) {
    uint8_t* d = Row(destination, r);
    const uint8_t* above = Row(destination, r - 1);
    if (r + 1 < dh && sse) {
      const uint8_t* below = Row(destination, r + 1);
      // Only whole groups of eight pixels are averaged, the same columns EnlargeRow interpolates;
      // the rest repeat the row above. Width 13 averages columns 0 to 7 and copies 8 to 12.
      const int32_t blocks = dw & ~7;
      for (int32_t x = 0; x < blocks; x += 4) Store4(d + 4 * x, _mm_avg_epu8(Load4(above + 4 * x), Load4(below + 4 * x)));
      std::memcpy(d + 4 * blocks, above + 4 * blocks, rowBytes - 4 * static_cast<size_t>(blocks));
    } else {
      // Between two rows without SSE, or the last row of an even height.
      std::memcpy(d, above, rowBytes);
    }
  }
  if (sse) _mm_sfence();
  return 0;
}

int32_t zglShrinkImageHalf(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source) {
  if (!destination || !source) return 3;
  const uint32_t bits = source->bitsPerPixel;
  if (bits != destination->bitsPerPixel || !WholeBytes(bits) || destination->width != source->width >> 1 ||
      destination->height != source->height >> 1)
    return 3;
  const uint32_t bytes = bits / 8;
  // Otherwise the top left pixel of each 2 x 2 block is copied, as for any image whose formatFlags
  // equal 0x2005.
  const bool average = Sse32(source) && source->formatFlags != 0x2005;
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < destination->height; ++y) {
    const uint8_t* s0 = Row(source, 2 * y);
    const uint8_t* s1 = Row(source, 2 * y + 1);
    uint8_t* d = Row(destination, y);
    for (int32_t x = 0; x < destination->width; ++x) {
      if (average) {
        // Four pixels widened to 16-bit lanes, summed, shifted down by 2.
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(Load2(s0 + 8 * x), zero),
                                          _mm_unpacklo_epi8(Load2(s1 + 8 * x), zero));
        // Adds the right column's sums to the left's. Four bytes total at most 1020, so a lane
        // can't overflow; the shift truncates, so 1, 1, 1, 0 gives 0.
        const __m128i total = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 2);
        const int32_t pixel = _mm_cvtsi128_si32(_mm_packus_epi16(total, zero));
        std::memcpy(d + 4 * x, &pixel, 4);
      } else {
        std::memcpy(d + x * bytes, s0 + 2 * x * bytes, bytes);
      }
    }
  }
  return 0;
}
