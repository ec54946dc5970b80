// Strip restores. The strip buffer holds each macroblock's line y at
// y x 64 within its 1,024 bytes, pixel x of the macroblock at LayoutOffset
// below. Pixels are read straight from the strip, so no buffer is written
// beyond the strip's width (the line buffers are not needed).
//
// The SIMD forms (flag 2 or 8, grouped layout) convert eight pixels a step
// in 16-bit lanes: two groups {Y x 4, Cb x 4, Cr x 4, A x 4} give B, G, R, A
// in pixel order, two pixels per register; saturating packs give the clamps
// of the per-pixel form. Pixels past the last whole eight take the
// per-pixel form.
#include "simd/kolmo_strip_restore.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

int LayoutOffset(bool grouped, int x, int c) { return grouped ? (x / 4) * 16 + c * 4 + x % 4 : x * 4 + c; }

// One pixel's B, G, R from Y, Cb, Cr: key frames unsigned Y clamped to
// 0..255, difference frames signed Y clamped to -128..127 (or not clamped).
void Convert(int32_t y, int32_t cb, int32_t cr, int32_t out[3]) {
  out[0] = y + ((7 * cb) >> 2);
  out[1] = y - ((3 * cb + 6 * cr) >> 3);
  out[2] = y + ((3 * cr) >> 1);
}

// Line `line` of the strip's macroblock holding pixel x, and x's place in it.
const uint8_t* MacroblockLine(const KolmoDecoderState& d, int line, int x) {
  return d.strip + (x / 16) * KOLMO_MACROBLOCK_BYTES + line * 64;
}

// Pixel x of a strip line as B, G, R, A.
void PixelOf(const KolmoDecoderState& d, int line, int px, bool isSigned, bool clamp, int32_t bgra[4]) {
  const uint8_t* gathered = MacroblockLine(d, line, px);
  const bool grouped = KolmoGroupedLayout(d);
  const int x = px % 16;
  const int32_t y = isSigned ? int8_t(gathered[LayoutOffset(grouped, x, 0)]) : gathered[LayoutOffset(grouped, x, 0)];
  const int32_t cb = int8_t(gathered[LayoutOffset(grouped, x, 1)]);
  const int32_t cr = int8_t(gathered[LayoutOffset(grouped, x, 2)]);
  Convert(y, cb, cr, bgra);
  if (clamp) {
    for (int c = 0; c < 3; ++c) bgra[c] = isSigned ? std::clamp(bgra[c], -128, 127) : std::clamp(bgra[c], 0, 255);
  }
  bgra[3] = isSigned ? int8_t(gathered[LayoutOffset(grouped, x, 3)]) : gathered[LayoutOffset(grouped, x, 3)];
}

// Eight pixels from two groups at g: out[k] holds pixels 2k and 2k + 1 as
// 16-bit B, G, R, A (not clamped). Y and A are signed in difference frames.
inline void ConvertEight(const uint8_t* g, bool isSigned, __m128i out[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
  const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 16));
  const __m128i yc = _mm_unpacklo_epi32(g0, g1);  // Y of both groups, then Cb
  const __m128i ra = _mm_unpackhi_epi32(g0, g1);  // Cr, then A
  auto widenSigned = [&](__m128i v, bool high) {
    return _mm_srai_epi16(high ? _mm_unpackhi_epi8(zero, v) : _mm_unpacklo_epi8(zero, v), 8);
  };
  const __m128i y = isSigned ? widenSigned(yc, false) : _mm_unpacklo_epi8(yc, zero);
  const __m128i cb = widenSigned(yc, true), cr = widenSigned(ra, false);
  const __m128i a = isSigned ? widenSigned(ra, true) : _mm_unpackhi_epi8(ra, zero);
  const __m128i cb3 = _mm_add_epi16(_mm_add_epi16(cb, cb), cb), cr3 = _mm_add_epi16(_mm_add_epi16(cr, cr), cr);
  const __m128i b = _mm_add_epi16(y, _mm_srai_epi16(_mm_sub_epi16(_mm_slli_epi16(cb, 3), cb), 2));
  const __m128i gr = _mm_sub_epi16(y, _mm_srai_epi16(_mm_add_epi16(cb3, _mm_add_epi16(cr3, cr3)), 3));
  const __m128i r = _mm_add_epi16(y, _mm_srai_epi16(cr3, 1));
  const __m128i bgLo = _mm_unpacklo_epi16(b, gr), bgHi = _mm_unpackhi_epi16(b, gr);
  const __m128i raLo = _mm_unpacklo_epi16(r, a), raHi = _mm_unpackhi_epi16(r, a);
  out[0] = _mm_unpacklo_epi32(bgLo, raLo);
  out[1] = _mm_unpackhi_epi32(bgLo, raLo);
  out[2] = _mm_unpacklo_epi32(bgHi, raHi);
  out[3] = _mm_unpackhi_epi32(bgHi, raHi);
}

// The two groups holding pixels x..x + 7 of a strip line (x a multiple of 8).
inline const uint8_t* GroupsAt(const KolmoDecoderState& d, int line, int x) {
  return MacroblockLine(d, line, x) + (x % 16) * 4;
}

// Pixels 0..(whole eights) of a strip line converted and clamped into out as
// B, G, R, A bytes; returns how many were done.
int ConvertLineVector(const KolmoDecoderState& d, int line, bool isSigned, uint8_t* out) {
  int x = 0;
  for (; x + 8 <= d.width; x += 8) {
    __m128i p[4];
    ConvertEight(GroupsAt(d, line, x), isSigned, p);
    const __m128i lo = isSigned ? _mm_packs_epi16(p[0], p[1]) : _mm_packus_epi16(p[0], p[1]);
    const __m128i hi = isSigned ? _mm_packs_epi16(p[2], p[3]) : _mm_packus_epi16(p[2], p[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16), hi);
  }
  return x;
}

void KeyFrame(KolmoDecoderState& d, bool alpha) {
  const bool grouped = KolmoGroupedLayout(d);
  if (d.destinationBytesPerPixel == 4 && d.convertStep == 4 && grouped) {
    for (int line = 0; line < d.lines; ++line) {
      uint8_t* out = d.destination + line * d.destinationPitch;
      for (int x = ConvertLineVector(d, line, false, out); x < d.width; ++x) {
        int32_t p[4];
        PixelOf(d, line, x, false, true, p);
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t(p[c]);
      }
    }
    return;
  }
  ConvertStripLine(d, 0);
  // Never more bytes than a destination pixel holds.
  const int bytes = std::min(alpha ? 4 : 3, d.destinationBytesPerPixel);
  for (int line = 0; line < d.lines; ++line) {
    const uint8_t* in = d.convertBuffer + line * d.convertPitch;
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int x = 0; x < d.width; ++x) std::memcpy(out + x * d.destinationBytesPerPixel, in + x * d.convertStep, size_t(bytes));
  }
}

void DeltaFrame(KolmoDecoderState& d, bool alpha) {
  const bool grouped = KolmoGroupedLayout(d);
  if (d.width % 16 != 0 || d.destinationBytesPerPixel != 4 || d.convertStep != 4 || !grouped) {
    MotionCompensate(d);
    ConvertStripLine(d, KOLMO_CONVERT_SIGNED);
    const int bytes = std::min(alpha ? 4 : 3, d.destinationBytesPerPixel);
    for (int line = 0; line < d.lines; ++line) {
      const uint8_t* in = d.convertBuffer + line * d.convertPitch;
      uint8_t* out = d.destination + line * d.destinationPitch;
      for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < bytes; ++c) {
          uint8_t& o = out[x * d.destinationBytesPerPixel + c];
          o = uint8_t(std::clamp(o + 2 * int8_t(in[x * d.convertStep + c]), 0, 255));
        }
    }
    return;
  }
  const bool sse = (d.layoutFlags & 0x08) != 0;
  const bool fast = (d.decodeFlags & KOLMO_DECODE_FAST) != 0;
  const int blocks = d.width / 16;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int b = 0; b < blocks; ++b) {
      KolmoMotionRecord& m = d.motion[b];
      uint8_t* o = out + b * 64;
      const int codeA = fast ? 0 : m.halfPixelA & 3, codeB = fast ? 0 : m.halfPixelB & 3;
      const int group = sse ? 0 : 4;
      if (!m.rowA && !m.rowB) {
        std::memset(o, 0, 64);
      } else if (m.rowA && m.rowB) {
        if (sse) {
          KolmoFetchBlock(codeA, m.rowA, d.referencePitchA, o);
          KolmoFetchBlock(8 + codeB, m.rowB, d.referencePitchB, o);
        } else {
          const __m128i low7 = _mm_set1_epi8(0x7F);
          for (int i = 0; i < 64; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.rowA + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.rowB + i));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(o + i),
                _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 1), low7), _mm_and_si128(_mm_srli_epi16(b, 1), low7)));
          }
        }
      } else if (m.rowA) {
        KolmoFetchBlock(group + codeA, m.rowA, d.referencePitchA, o);
      } else {
        KolmoFetchBlock(group + codeB, m.rowB, d.referencePitchB, o);
      }
      if (m.rowA) m.rowA += d.referencePitchA;
      if (m.rowB) m.rowB += d.referencePitchB;
    }
    // Residual: signed luma, not clamped, doubled, added with saturation to all four bytes.
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x + 8 <= d.width; x += 8) {
      __m128i p[4];
      ConvertEight(GroupsAt(d, line, x), true, p);
      for (int h = 0; h < 2; ++h) {
        uint8_t* o = out + x * 4 + h * 16;
        const __m128i pred = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero), _mm_slli_epi16(p[2 * h], 1));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(pred, zero), _mm_slli_epi16(p[2 * h + 1], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(lo, hi));
      }
    }
    for (int x = d.width / 8 * 8; x < d.width; ++x) {
      int32_t p[4];
      PixelOf(d, line, x, true, false, p);
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t(std::clamp(out[x * 4 + c] + 2 * p[c], 0, 255));
    }
  }
}

}  // namespace

// avg is _mm_avg_epu8's rounded-up average; half halves each byte before
// the sum.
void KolmoFetchBlock(int entry, const uint8_t* p, ptrdiff_t pitch, uint8_t* out) {
  const uint8_t* n = p + pitch;
  const bool halves = entry >= 4 && entry < 8, onto = entry >= 8;
  const __m128i low7 = _mm_set1_epi8(0x7F);
  auto load = [](const uint8_t* a) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); };
  auto half = [&](__m128i a, __m128i b) {
    return _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 1), low7), _mm_and_si128(_mm_srli_epi16(b, 1), low7));
  };
  for (int i = 0; i < 64; i += 16) {
    __m128i v;
    switch (entry & 3) {
      case 0: v = load(p + i); break;
      case 1: v = halves ? half(load(p + i), load(p + i + 4)) : _mm_avg_epu8(load(p + i), load(p + i + 4)); break;
      case 2: v = halves ? half(load(p + i), load(n + i)) : _mm_avg_epu8(load(p + i), load(n + i)); break;
      default:
        v = halves
                ? half(load(p + i), load(n + i))
                : _mm_avg_epu8(_mm_avg_epu8(load(p + i), load(p + i + 4)), _mm_avg_epu8(load(n + i), load(n + i + 4)));
        break;
    }
    if (onto) v = _mm_avg_epu8(v, load(out + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
}

void ConvertStripLine(KolmoDecoderState& d, int32_t mode) {
  if (d.channelCount < 3) return;
  const bool isSigned = mode == KOLMO_CONVERT_SIGNED;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* row = d.convertBuffer + line * d.convertPitch;
    const int first = KolmoGroupedLayout(d) && d.convertStep == 4 ? ConvertLineVector(d, line, isSigned, row) : 0;
    for (int x = first; x < d.width; ++x) {
      int32_t p[4];
      PixelOf(d, line, x, isSigned, true, p);
      for (int c = 0; c < 4; ++c) row[x * d.convertStep + c] = uint8_t(p[c]);
    }
  }
}

void RestoreRGB(KolmoDecoderState& d) { KeyFrame(d, false); }
void RestoreRGBA(KolmoDecoderState& d) { KeyFrame(d, true); }
void RestoreDeltaRGB(KolmoDecoderState& d) { DeltaFrame(d, false); }
void RestoreDeltaRGBA(KolmoDecoderState& d) { DeltaFrame(d, true); }

void MotionCompensate(KolmoDecoderState& d) {
  const int bpp = d.destinationBytesPerPixel;
  const int blocks = (d.width + 15) / 16;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int b = 0; b < blocks; ++b) {
      KolmoMotionRecord& m = d.motion[b];
      const size_t bytes = size_t(std::min(16, d.width - b * 16)) * bpp;
      uint8_t* o = out + b * 16 * bpp;
      if (m.rowA && m.rowB) {
        for (size_t i = 0; i < bytes; ++i) o[i] = uint8_t((m.rowA[i] + m.rowB[i]) >> 1);
      } else if (m.rowA || m.rowB) {
        std::memcpy(o, m.rowA ? m.rowA : m.rowB, bytes);
      } else {
        std::memset(o, 0, bytes);
      }
      if (m.rowA) m.rowA += d.referencePitchA;
      if (m.rowB) m.rowB += d.referencePitchB;
    }
  }
}
