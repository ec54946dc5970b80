// BC1 block encoder: ends by colour density, extended along their axis,
// indexes by nearest palette entry with optional error diffusion.
#include "common/mirelgl/mgl_bc1.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace MirelGL {

namespace {

// Channels are floats from 0 to 255, the scale on which densities and the end search work.
struct Colour {
  float r, g, b;
};

inline float Distance2(const Colour& a, const Colour& b) {
  const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// An R5 G6 B5 code widened to 8 bits a channel: B, G, R, A = 255.
inline void Widen(uint32_t code, int32_t* bgra) {
  // The top bits refill the low ones, so both limits are met exactly: 31 widens to 255 and 0 to 0,
  // while 16 gives 128 | 4 = 132.
  const int32_t r = (code >> 11) & 31, g = (code >> 5) & 63, b = code & 31;
  bgra[0] = (b << 3) | (b >> 2);
  bgra[1] = (g << 2) | (g >> 4);
  bgra[2] = (r << 3) | (r >> 2);
  bgra[3] = 255;
}

// Among the remaining pixels whose code differs from end's and whose squared
// distance to it reaches the threshold, the one with the greatest distance
// times density; -1 when none qualifies.
int PickOtherEnd(int end, const int* remaining, int n, const Colour* colour, const uint16_t* code,
                 const float* density, float threshold) {
  int best = -1;
  float bestValue = 0.0f;
  for (int k = 0; k < n; ++k) {
    const int i = remaining[k];
    // Two ends with equal codes would give the block a single end colour, however the pixels
    // differed before truncation.
    if (code[i] == code[end]) continue;
    const float d2 = Distance2(colour[i], colour[end]);
    if (d2 < threshold) continue;
    const float value = d2 * density[i];
    if (value > bestValue) bestValue = value, best = i;
  }
  return best;
}

}  // namespace

void MGLBC1BlockSource::ClearPixels() { std::memset(pixels, 0, sizeof(pixels)); }

// Works in four steps: some pixels are set aside, two of the others become the ends, the ends give
// the palette, and each pixel gets an index into it. The number set aside also decides which
// palette is used, so the indexes can only be chosen last.
void mglEncodeBC1Block(uint8_t* block, const MGLBC1BlockSource& source) {
  const bool alphaCounts = source.alpha != 0;
  Colour colour[16];
  uint16_t code[16];
  bool aside[16];
  int remaining[16];
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t p = source.pixels[i];
    const uint32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255, a = p >> 24;
    // Low bits are dropped, not rounded: r 255, g 128, b 7 becomes 0xF800 | 0x0400 | 0 = 0xFC00.
    code[i] = static_cast<uint16_t>(((r & 0xF8) << 8) | ((g >> 2) << 5) | (b >> 3));
    colour[i] = {float(r), float(g), float(b)};
    // Without alpha, the pixels set aside are exactly those whose code is 0, close enough to black
    // for index 3 of the three-colour palette. They have no say in choosing the ends.
    aside[i] = alphaCounts ? a < 128 : (b <= 7 && g <= 3 && r <= 7);
    if (!aside[i]) remaining[n++] = i;
  }

  // Density: how crowded each pixel's neighbourhood is, four neighbours at
  // a time; the distance sum runs over ordered pairs.
  float density[16] = {};
  float sum = 0.0f;
  {
    alignas(16) float rs[16] = {}, gs[16] = {}, bs[16] = {};
    for (int k = 0; k < n; ++k) rs[k] = colour[remaining[k]].r, gs[k] = colour[remaining[k]].g, bs[k] = colour[remaining[k]].b;
    const __m128 k1024 = _mm_set1_ps(1024.0f), k16 = _mm_set1_ps(16.0f);
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    __m128 distances = _mm_setzero_ps();
    for (int a = 0; a < n; ++a) {
      const __m128 ra = _mm_set1_ps(rs[a]), ga = _mm_set1_ps(gs[a]), ba = _mm_set1_ps(bs[a]);
      __m128 own = _mm_setzero_ps();
      for (int b = 0; b < n; b += 4) {
        const __m128 dr = _mm_sub_ps(_mm_load_ps(rs + b), ra), dg = _mm_sub_ps(_mm_load_ps(gs + b), ga),
                     db = _mm_sub_ps(_mm_load_ps(bs + b), ba);
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
        // Lanes of other remaining pixels only.
        const __m128i index = _mm_add_epi32(lane, _mm_set1_epi32(b));
        // With n = 6 the second group covers indexes 4 to 7, of which 4 and 5 count; for a = 5 its
        // own lane is dropped too, leaving 4.
        const __m128 use = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpeq_epi32(index, _mm_set1_epi32(a)),
                                                             _mm_cmplt_epi32(index, _mm_set1_epi32(n))));
        // An equal colour adds 1024 / 16 = 64, one at squared distance 1008 adds 1. The 16 also
        // keeps equal colours from dividing by zero.
        own = _mm_add_ps(own, _mm_and_ps(use, _mm_div_ps(k1024, _mm_add_ps(d2, k16))));
        distances = _mm_add_ps(distances, _mm_and_ps(use, d2));
      }
      alignas(16) float parts[4];
      _mm_store_ps(parts, own);
      density[remaining[a]] = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    }
    alignas(16) float parts[4];
    _mm_store_ps(parts, distances);
    sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
  }
  // Half the mean squared distance: two pixels at squared distance 100 sum to 200 over both
  // orders, so the threshold is 50. A single pixel has no pairs and must not reach the division by
  // n - 1.
  const float threshold = n < 2 ? sum * 0.5f : (sum / float(n * (n - 1))) * 0.5f;

  uint32_t code0 = 0, code1 = 0;
  // With all pixels set aside, both codes stay 0 and every index becomes 3.
  if (n > 0) {
    // The most crowded pixel is the starting point. The second end is sought from it, then the
    // first is sought anew from the second. When no pixel qualifies, both ends are the same pixel.
    int end0 = remaining[0];
    for (int k = 1; k < n; ++k)
      if (density[remaining[k]] > density[end0]) end0 = remaining[k];
    int end1 = PickOtherEnd(end0, remaining, n, colour, code, density, threshold);
    if (end1 < 0) end1 = end0;
    const int again = PickOtherEnd(end1, remaining, n, colour, code, density, threshold);
    if (again >= 0) end0 = again;

    // Push the ends outwards to pixels lying beyond them close to the axis.
    const Colour c0 = colour[end0], c1 = colour[end1];
    const float length = std::sqrt(Distance2(c0, c1));
    if (length > 0.0f) {
      const Colour axis = {(c1.r - c0.r) / length, (c1.g - c0.g) / length, (c1.b - c0.b) / length};
      const Colour middle = {(c0.r + c1.r) * 0.5f, (c0.g + c1.g) * 0.5f, (c0.b + c1.b) * 0.5f};
      // Starting from the ends' own projections, only a pixel beyond an end can replace it. Axis
      // and middle stay fixed while the ends move, which keeps the projections comparable.
      float reach0 = -length * 0.5f, reach1 = length * 0.5f;
      for (int k = 0; k < n; ++k) {
        const int i = remaining[k];
        const Colour v = {colour[i].r - middle.r, colour[i].g - middle.g, colour[i].b - middle.b};
        const float norm = std::sqrt(v.r * v.r + v.g * v.g + v.b * v.b);
        if (norm == 0.0f) continue;
        const float projection = v.r * axis.r + v.g * axis.g + v.b * axis.b;
        const float cosine = projection / norm;
        // A cosine past 0.966 holds the pixel within about 15 degrees of the axis.
        if (projection < reach0 && cosine < -0.966f) {
          end0 = i, reach0 = projection;
        } else if (projection > reach1 && cosine > 0.966f) {
          end1 = i, reach1 = projection;
        }
      }
    }
    code0 = code[end0];
    code1 = code[end1];
  }

  int32_t palette[4][4];
  // Five or more pixels set aside, or equal codes, select three colours. With fewer set aside the
  // four-colour palette is used and those pixels are matched like the rest.
  const bool threeColours = n < 12 || code0 == code1;
  // A decoder tells the palettes apart by the order of the codes alone. Swapping before the
  // palette is built makes the indexes refer to the final order.
  if (threeColours ? code0 > code1 : code0 < code1) std::swap(code0, code1);
  Widen(code0, palette[0]);
  Widen(code1, palette[1]);
  for (int c = 0; c < 3; ++c) {
    if (threeColours) {
      palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
      palette[3][c] = 0;
    } else {
      palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
      palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = threeColours ? 0 : 255;

  const int channels = alphaCounts ? 4 : 3;
  int32_t error[4] = {0, 0, 0, 0};
  uint8_t rows[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    uint32_t index = 3;
    // A pixel set aside keeps index 3 and neither takes nor leaves any error.
    if (!(threeColours && aside[i])) {
      const uint32_t p = source.pixels[i];
      int32_t pixel[4], target[4];
      for (int c = 0; c < 4; ++c) {
        pixel[c] = static_cast<int32_t>((p >> (8 * c)) & 255);
        // The error is what the block has overshot so far: choosing 110 for 100 leaves 10, and a
        // following 100 is matched as 90.
        target[c] = pixel[c] - error[c];
      }
      // Distances stay below 2^31: the carried error is at most 16 x 255.
      int32_t best = 0x7FFFFFFF;
      for (uint32_t e = 0; e < 4; ++e) {
        int32_t d = 0;
        for (int c = 0; c < channels; ++c) {
          const int32_t delta = palette[e][c] - target[c];
          d += delta * delta;
        }
        // Distances above the cap count as equal, and the strict comparison then keeps the lowest
        // index.
        const int32_t capped = std::min(d, 0xFFFFFF);
        if (capped < best) best = capped, index = e;
      }
      if (source.diffusion >= mglBC1DiffusionCarried && source.diffusion <= mglBC1DiffusionRowHalved)
        for (int c = 0; c < channels; ++c) error[c] += palette[index][c] - pixel[c];
    }
    // Pixel 6 lands in byte 1, bits 4 and 5.
    rows[i >> 2] |= static_cast<uint8_t>(index << (2 * (i & 3)));
    if ((i & 3) == 3) {
      if (source.diffusion == mglBC1DiffusionRowReset)
        for (int32_t& e : error) e = 0;
      else if (source.diffusion == mglBC1DiffusionRowHalved)
        for (int32_t& e : error) e /= 2;
    }
  }

  block[0] = static_cast<uint8_t>(code0);
  block[1] = static_cast<uint8_t>(code0 >> 8);
  block[2] = static_cast<uint8_t>(code1);
  block[3] = static_cast<uint8_t>(code1 >> 8);
  std::memcpy(block + 4, rows, 4);
}

// Partial blocks at the right and bottom are left out: a width of 10 gives two blocks, and columns
// 8 and 9 are not encoded.
int32_t mglCompressImageBC1(const MGLImageBuffer* imgSrc, MGLImageBuffer* imgDst, int32_t diffusion) {
  if (!imgSrc || !imgDst) return mglResultInvalid;
  if (imgSrc->info.depth != 32 || imgSrc->info.pitchPixel != 4) return mglResultNothing;
  if (!imgSrc->pixels || !imgDst->pixels) return mglResultInvalid;
  const int32_t blocksX = std::min(imgSrc->info.width, imgDst->info.width) / 4;
  const int32_t blocksY = std::min(imgSrc->info.height, imgDst->info.height) / 4;
  if (blocksX <= 0 || blocksY <= 0) return mglResultOK;
  // A block row fills four destination lines.
  if (int64_t(blocksX) * 8 > int64_t(imgDst->info.pitchLine) * 4) return mglResultInvalid;

  // One source serves all blocks, since the four row copies overwrite all 64 pixel bytes each
  // time.
  MGLBC1BlockSource source;
  source.alpha = (imgDst->info.format & formatFlagAlpha) ? 1 : 0;
  source.diffusion = diffusion;
  for (int32_t by = 0; by < blocksY; ++by) {
    uint8_t* out = imgDst->pixels + ptrdiff_t(imgDst->info.pitchLine) * 4 * by;
    const uint8_t* in = imgSrc->pixels + ptrdiff_t(imgSrc->info.pitchLine) * 4 * by;
    for (int32_t bx = 0; bx < blocksX; ++bx, out += 8) {
      for (int row = 0; row < 4; ++row)
        std::memcpy(source.pixels + 4 * row, in + ptrdiff_t(imgSrc->info.pitchLine) * row + 16 * bx, 16);
      mglEncodeBC1Block(out, source);
    }
  }
  return mglResultOK;
}

}  // namespace MirelGL
