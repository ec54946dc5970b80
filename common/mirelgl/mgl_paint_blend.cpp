/*
 * Blends rows of 32-bit pixels in integer arithmetic, where a factor of 256 stands for one and
 * products are shifted down by 8. A paint call picks row functions from the tables here: apply
 * rows first change the source pixels in place, then a blend row combines them with the target.
 * The rows read their parameters from a shared MGLPaintStageState, whose MakeTables must have run
 * before a row that uses the opacity or transparency table. MGLPaintBlender offers the formulas
 * for a single pixel.
 */
#include "common/mirelgl/mgl_paint_blend.h"

#include <emmintrin.h>

namespace MirelGL {

namespace {

inline uint32_t Ch(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }
inline uint32_t Min255(uint32_t v) { return v > 255 ? 255 : v; }

// Each of the four channels (c * k) >> 8.
inline uint32_t Scale4(uint32_t c, uint32_t k) {
  // Two channels share a multiplication: 255 * 256 still fits in 16 bits, so with k up to 256 no
  // lane spills into the next. The upper pair is shifted down before the product and needs only a
  // mask after it. With k = 128, 0x80402010 becomes 0x40201008.
  return ((((c & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu) | ((((c >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u);
}

// The "over" of a premultiplied source.
inline uint32_t Over(uint32_t d, uint32_t s) {
  // k runs from 1 to 256, so sA = 0 keeps the target exactly, and sA = 255 leaves d * 1 >> 8 = 0
  // of it. With sA = 128, a target channel of 200 and a source channel of 60 give 60 + 100 = 160.
  // The clamp is needed because a source colour may be larger than its alpha allows.
  const uint32_t k = 256 - (s >> 24);
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) out |= Min255(Ch(s, i) + ((Ch(d, i) * k) >> 8)) << (8 * i);
  // What is scaled is the target's missing opacity: dA = 0 under sA = 128 gives 255 - 127 = 128,
  // and an opaque target stays at 255.
  return out | ((255 - (((255 - (d >> 24)) * k) >> 8)) << 24);
}

// Division table entry: floor(16384 / (255 - s)), 16384 for 255.
inline uint32_t DivisionFactor(uint32_t s) { return s == 255 ? 16384 : 16384 / (255 - s); }

// Shared by the templated rows, the tail of AddRow and MGLPaintBlender::Blend. A code without a
// case returns the target unchanged.
uint32_t Function(uint32_t fn, uint32_t d, uint32_t s) {
  uint32_t out = 0;
  switch (fn) {
    case 0x80:  // add, all four
      for (int i = 0; i < 4; ++i) out |= Min255(Ch(d, i) + Ch(s, i)) << (8 * i);
      return out;
    case 0x81:  // subtract
      for (int i = 0; i < 3; ++i) out |= (Ch(d, i) > Ch(s, i) ? Ch(d, i) - Ch(s, i) : 0) << (8 * i);
      return out | (d & 0xFF000000u);
    case 0x82:  // multiply
      // The + 1 makes a source of 255 leave the target exactly as it is: 200 * 256 >> 8 = 200.
      for (int i = 0; i < 3; ++i) out |= ((Ch(d, i) * (Ch(s, i) + 1)) >> 8) << (8 * i);
      return out | (d & 0xFF000000u);
    case 0x83:  // divide
      for (int i = 0; i < 3; ++i) {
        // The factor carries 6 extra bits, hence the shift by 6 below. s = 127 gives 16384 / 128 =
        // 128, so d = 100 becomes 12800 >> 6 = 200. s = 0 gives 64 and keeps d; with s = 255 a
        // target of 1 or more saturates, while 0 stays 0.
        const uint32_t e = Ch(d, i) * DivisionFactor(Ch(s, i));
        out |= (e > 16383 ? 255 : e >> 6) << (8 * i);
      }
      return out | (d & 0xFF000000u);
    case 0x84:  // maximum
      for (int i = 0; i < 4; ++i) out |= (Ch(d, i) > Ch(s, i) ? Ch(d, i) : Ch(s, i)) << (8 * i);
      return out;
    case 0x85:  // minimum
      for (int i = 0; i < 4; ++i) out |= (Ch(d, i) < Ch(s, i) ? Ch(d, i) : Ch(s, i)) << (8 * i);
      return out;
    case 0x86:  // screen
      // 256 - s rather than 255 - s makes a black source keep the target exactly. s = 128 over d =
      // 100 gives 255 - (128 * 155 >> 8) = 178.
      for (int i = 0; i < 3; ++i) out |= (255 - (((256 - Ch(s, i)) * (255 - Ch(d, i))) >> 8)) << (8 * i);
      return out | (d & 0xFF000000u);
    case 0x88:  // move
      return s;
    case 0x89: {  // multiple by alpha
      // Here a higher source alpha keeps more of the target: alpha 255 adds the source to the
      // whole target, alpha 0 leaves the source colour alone.
      const uint32_t a = (s >> 24) + 1;
      for (int i = 0; i < 3; ++i) out |= Min255(Ch(s, i) + ((Ch(d, i) * a) >> 8)) << (8 * i);
      return out | ((((d >> 24) * a) >> 8) << 24);
    }
    case 0x8A: {  // destination alpha mask
      const uint32_t da = d >> 24;
      if (da == 0) return d;
      // The source is first weakened by the target's alpha, then blended over, and the target's
      // alpha is put back as it was, so the draw shows only where the target already has coverage.
      const uint32_t p = Scale4(s, da + 1);
      if (p == 0) return d;
      const uint32_t k = 256 - (p >> 24);
      for (int i = 0; i < 3; ++i) out |= Min255(Ch(p, i) + ((Ch(d, i) * k) >> 8)) << (8 * i);
      return out | (da << 24);
    }
    default:
      return d;
  }
}

// For codes 0x80 to 0x8F this has to agree with the non-null entries of kFunctionRows, or a single
// pixel and a row would fall back to the default blend for different codes.
bool HasFunction(uint32_t fn) { return (fn >= 0x80 && fn <= 0x86) || fn == 0x88 || fn == 0x89 || fn == 0x8A; }

// The code is a template argument because the row signature has no place for it. z is ignored; the
// depth test is left to mglPaintZFunctionRow.
template <uint32_t FN>
void FunctionRow(const MGLPaintStageState&, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = Function(FN, d[i], s[i]);
}

// Two channels a lane: min(255, s + (d * k >> 8)) for B, G, R.
inline uint32_t OverColour(uint32_t d, uint32_t s, uint32_t k) {
  uint32_t rb = (s & 0x00FF00FFu) + ((((d & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu);
  uint32_t g = ((s >> 8) & 0xFFu) + ((((d >> 8) & 0xFFu) * k) >> 8);
  // A sum of two channels needs a ninth bit, which lands in the gap above its lane. Multiplying
  // that carry by 0xFF fills the lane: 200 + 100 = 0x12C has the carry set, and 0x2C | 0xFF =
  // 0xFF.
  rb |= ((rb & 0x01000100u) >> 8) * 0xFFu;
  g = g > 255 ? 255 : g;
  return (rb & 0x00FF00FFu) | (g << 8);
}

inline uint32_t OverPixel(uint32_t d, uint32_t s) {
  const uint32_t k = 256 - (s >> 24);
  return OverColour(d, s, k) | ((255 - (((255 - (d >> 24)) * k) >> 8)) << 24);
}

inline uint32_t Table4(const uint8_t* table, uint32_t p) {
  return uint32_t(table[p & 0xFF]) | uint32_t(table[(p >> 8) & 0xFF]) << 8 | uint32_t(table[(p >> 16) & 0xFF]) << 16 |
         uint32_t(table[p >> 24]) << 24;
}

// Four pixels a step in SSE2 (the baseline), the same arithmetic as the
// scalar forms, which finish the tails.

// Each channel of p (four pixels) times k (a 16-bit factor a channel, low
// and high halves) >> 8.
inline __m128i ScaleChannels(__m128i p, __m128i kLo, __m128i kHi) {
  // Products reach at most 255 * 256 = 65280, which fits an unsigned 16-bit lane, so the low half
  // of the product is the whole of it. The shift must be the logical one, and the packing then has
  // nothing left to saturate.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), kLo), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), kHi), 8);
  return _mm_packus_epi16(lo, hi);
}

// 256 - sA of each pixel spread over its four 16-bit channel lanes.
inline void InverseAlphaFactors(__m128i s, __m128i* kLo, __m128i* kHi) {
  // k can be 256, which does not fit in a byte, so the factors live in 16-bit lanes. sA = 128
  // gives 0x00800080 for the pixel, and the unpacking doubles that to cover its four channels.
  const __m128i k = _mm_sub_epi32(_mm_set1_epi32(256), _mm_srli_epi32(s, 24));  // k in each 32-bit lane
  const __m128i k2 = _mm_or_si128(k, _mm_slli_epi32(k, 16));                     // k in both 16-bit halves
  *kLo = _mm_unpacklo_epi32(k2, k2);
  *kHi = _mm_unpackhi_epi32(k2, k2);
}

// The over formula on four pixels: colours min(255, s + (d * k >> 8)),
// alpha 255 - ((255 - dA) * k >> 8), k = 256 - sA.
inline __m128i Over4(__m128i d, __m128i s) {
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  __m128i kLo, kHi;
  InverseAlphaFactors(s, &kLo, &kHi);
  // The alpha lane works on 255 - dA and adds nothing, then turns back.
  const __m128i scaled = ScaleChannels(_mm_xor_si128(d, alpha), kLo, kHi);
  return _mm_xor_si128(_mm_adds_epu8(scaled, _mm_andnot_si128(alpha, s)), alpha);
}

// Each mask lane must be all ones or all zeros, as the compare instructions give; a partial mask
// would mix bits of a and b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

void AddRow(const MGLPaintStageState&, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
  }
  for (; i < n; ++i) d[i] = Function(0x80, d[i], s[i]);
}

constexpr MGLPaintBlendRow kFunctionRows[16] = {
    AddRow, FunctionRow<0x81>, FunctionRow<0x82>, FunctionRow<0x83>, FunctionRow<0x84>, FunctionRow<0x85>,
    FunctionRow<0x86>, nullptr,           FunctionRow<0x88>, FunctionRow<0x89>, FunctionRow<0x8A>, nullptr,
    nullptr,           nullptr,           nullptr,           nullptr};

void ColorAddRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // The added colour is weighted by the pixel's own alpha, which keeps the pixel premultiplied:
    // alpha 127 adds 100 * 128 >> 8 = 50, and alpha 0 adds nothing.
    const uint32_t p = s[i], a = (p >> 24) + 1;
    uint32_t out = p & 0xFF000000u;
    for (int c = 0; c < 3; ++c) out |= Min255(Ch(p, c) + ((Ch(st.applyColor, c) * a) >> 8)) << (8 * c);
    s[i] = out;
  }
}

void ColorMulRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n) {
  const uint32_t c = st.applyColor;
  // Alpha is multiplied as well, and an applyColor of 0xFFFFFFFF changes nothing.
  const uint32_t k[4] = {Ch(c, 0) + 1, Ch(c, 1) + 1, Ch(c, 2) + 1, Ch(c, 3) + 1};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = s[i];
    s[i] = ((Ch(p, 0) * k[0]) >> 8) | ((Ch(p, 1) * k[1]) >> 8) << 8 | ((Ch(p, 2) * k[2]) >> 8) << 16 |
           ((Ch(p, 3) * k[3]) >> 8) << 24;
  }
}

void ColorMaskRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n) {
  // Alpha takes no part in the comparison. A match clears the whole pixel to 0, the value that the
  // over rows skip.
  const uint32_t key = st.applyColor & 0x00FFFFFFu;
  for (uint32_t i = 0; i < n; ++i)
    if ((s[i] & 0x00FFFFFFu) == key) s[i] = 0;
}

constexpr MGLPaintApplyRow kApplyRows[16] = {ColorAddRow, nullptr, ColorMulRow, nullptr, nullptr, nullptr,
                                              nullptr,     nullptr, mglPaintPremultiplyRow, ColorMaskRow};

}  // namespace

void MGLPaintStageState::MakeTables() {
  // t must lie in 0 to 256, or the unsigned factor wraps. With t = 64, entry 200 is 200 * 192 >> 8
  // = 150 in the first table and 50 in the second.
  const uint32_t k = uint32_t(256 - t);
  for (uint32_t i = 0; i < 256; ++i) {
    opacityTable[i] = uint8_t((i * k) >> 8);
    transparencyTable[i] = uint8_t((i * uint32_t(t)) >> 8);
  }
}

MGLPaintBlendRow mglPaintFunctionRow(uint32_t index) { return index < 16 ? kFunctionRows[index] : nullptr; }

MGLPaintApplyRow mglPaintApplyRow(uint32_t index) { return index < 16 ? kApplyRows[index] : nullptr; }

void mglPaintMoveFadedRow(const MGLPaintStageState& st, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  // The plain additions cannot carry into a neighbouring channel: the two factors total 256, so
  // two channels of 255 come to 255 at most.
  for (uint32_t i = 0; i < n; ++i) d[i] = Table4(st.opacityTable, s[i]) + Table4(st.transparencyTable, d[i]);
}

void mglPaintCopyRow(const MGLPaintStageState&, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), alpha));
  for (; i < n; ++i) d[i] = s[i] | 0xFF000000u;
}

void mglPaintLerpRow(const MGLPaintStageState& st, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t colour = (Table4(st.opacityTable, s[i]) + Table4(st.transparencyTable, d[i])) & 0x00FFFFFFu;
    // The source counts as opaque with strength 256 - t, so alpha can only rise: dA = 0 with t =
    // 128 gives 255 - 127 = 128.
    d[i] = colour | uint32_t(255 - st.transparencyTable[255 - (d[i] >> 24)]) << 24;
  }
}

void mglPaintOverRow(const MGLPaintStageState&, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u)), zero = _mm_setzero_si128();
  const __m128i nearlyOpaque = _mm_set1_epi32(0xFD);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i none = _mm_cmpeq_epi32(sv, zero);
    // The test is for a pixel of 0, not for alpha 0: a premultiplied pixel with alpha 0 and some
    // colour still adds light to the target.
    if (_mm_movemask_epi8(none) == 0xFFFF) continue;
    // Alpha 0xFE and 0xFF both count as opaque, as in the tail loop below. The signed compare is
    // correct because the shifted alpha is never negative.
    const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(sv, 24), nearlyOpaque);
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i out = _mm_or_si128(sv, alpha);
    if (_mm_movemask_epi8(opaque) != 0xFFFF) out = Select(opaque, out, Over4(dv, sv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Select(none, dv, out));
  }
  for (; i < n; ++i) {
    const uint32_t p = s[i];
    if (p == 0) continue;
    d[i] = (p >> 24) >= 0xFE ? (p | 0xFF000000u) : OverPixel(d[i], p);
  }
}

void mglPaintFadedOverRow(const MGLPaintStageState& st, uint32_t* d, float*, const uint32_t* s, uint32_t n) {
  const uint32_t k = uint32_t(256 - st.t);
  const __m128i kv = _mm_set1_epi16(int16_t(k)), zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i none = _mm_cmpeq_epi32(sv, zero);
    if (_mm_movemask_epi8(none) == 0xFFFF) continue;
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // Scaling all four channels keeps the source premultiplied, so the ordinary over formula still
    // applies: t = 128 turns an alpha of 255 into 127.
    const __m128i out = Over4(dv, ScaleChannels(sv, kv, kv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Select(none, dv, out));
  }
  for (; i < n; ++i) {
    if (s[i] == 0) continue;
    d[i] = OverPixel(d[i], Scale4(s[i], k));
  }
}

void mglPaintZOverRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n) {
  const float zv = st.zValue;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = s[i];
    // Written as a negated <=, the test also skips the pixel when either z is NaN.
    if (p == 0 || !(zv <= z[i])) continue;
    if ((p >> 24) < 0xFE) {
      d[i] = OverPixel(d[i], p);
    } else {
      d[i] = p | 0xFF000000u;
      // A translucent pixel leaves z alone, so something painted later and farther back is not
      // hidden by it.
      if (st.zWrite) z[i] = zv;
    }
  }
}

void mglPaintZFunctionRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n) {
  const float zv = st.zValue;
  // Runs of pixels in front go through the function in one call.
  for (uint32_t i = 0; i < n;) {
    if (!(zv <= z[i])) {
      ++i;
      continue;
    }
    uint32_t e = i + 1;
    while (e < n && zv <= z[e]) ++e;
    // The function gets no z because the run has already passed the test. Passes at 0, 1 and 3
    // with a failure at 2 make the runs [0, 2) and [3, 4). Unlike mglPaintZOverRow, z is then
    // stored for the whole run, even where the source pixel is 0.
    st.function(st, d + i, nullptr, s + i, e - i);
    if (st.zWrite)
      for (uint32_t k = i; k < e; ++k) z[k] = zv;
    i = e;
  }
}

void mglPaintPaletteRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) s[i] = st.palette[s[i] & 0xFF];
}

void mglPaintPremultiplyRow(const MGLPaintStageState&, uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) s[i] = MGLPaintPremultiply(s[i]);
}

void mglPaintTransparencyRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) s[i] = Table4(st.opacityTable, s[i]);
}

uint32_t MGLPaintPremultiply(uint32_t s) {
  // With the + 1, alpha 255 keeps the colours exact and alpha 0 clears them; alpha 127 turns 200
  // into 100.
  const uint32_t a = (s >> 24) + 1;
  uint32_t out = s & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= ((Ch(s, i) * a) >> 8) << (8 * i);
  return out;
}

// t is clamped here because Blend computes 256 - t without a sign.
MGLPaintBlender::MGLPaintBlender(uint32_t function, int32_t t, bool alpha)
    : m_function(function), m_t(t < 0 ? 0 : t > 256 ? 256 : t) {
  // Entries without a function fall back to the default blend.
  if (HasFunction(function))
    m_kind = kFunction;
  else if (!alpha)
    m_kind = m_t == 0 ? kCopy : kLerp;
  else
    m_kind = m_t == 0 ? kOver : kFadedOver;
}

uint32_t MGLPaintBlender::Blend(uint32_t d, uint32_t s) const {
  const uint32_t t = uint32_t(m_t), o = 256 - t;
  switch (m_kind) {
    case kCopy:
      return s | 0xFF000000u;
    case kLerp:
      return ((Scale4(s, o) + Scale4(d, t)) & 0x00FFFFFFu) | ((255 - (((255 - (d >> 24)) * t) >> 8)) << 24);
    case kOver:
      if (s == 0) return d;
      if ((s >> 24) >= 0xFE) return s | 0xFF000000u;
      return Over(d, s);
    case kFadedOver:
      if (s == 0) return d;
      return Over(d, Scale4(s, o));
    case kFunction:
      if (t != 0) {
        // Move mixes source and target itself, so it must not also receive the scaled source that
        // the other functions get below.
        if (m_function == 0x88) return Scale4(s, o) + Scale4(d, t);
        s = Scale4(s, o);
      }
      return Function(m_function, d, s);
  }
  return d;
}

}  // namespace MirelGL
