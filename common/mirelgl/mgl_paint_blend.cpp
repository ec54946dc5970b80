#include "common/mirelgl/mgl_paint_blend.h"

namespace MirelGL {

namespace {

inline uint32_t Ch(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }
inline uint32_t Min255(uint32_t v) { return v > 255 ? 255 : v; }

// Each of the four channels (c * k) >> 8.
inline uint32_t Scale4(uint32_t c, uint32_t k) {
  return ((((c & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu) | ((((c >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u);
}

// The "over" of a premultiplied source.
inline uint32_t Over(uint32_t d, uint32_t s) {
  const uint32_t k = 256 - (s >> 24);
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) out |= Min255(Ch(s, i) + ((Ch(d, i) * k) >> 8)) << (8 * i);
  return out | ((255 - (((255 - (d >> 24)) * k) >> 8)) << 24);
}

// Division table entry: floor(16384 / (255 - s)), 16384 for 255.
inline uint32_t DivisionFactor(uint32_t s) { return s == 255 ? 16384 : 16384 / (255 - s); }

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
      for (int i = 0; i < 3; ++i) out |= ((Ch(d, i) * (Ch(s, i) + 1)) >> 8) << (8 * i);
      return out | (d & 0xFF000000u);
    case 0x83:  // divide
      for (int i = 0; i < 3; ++i) {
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
      for (int i = 0; i < 3; ++i) out |= (255 - (((256 - Ch(s, i)) * (255 - Ch(d, i))) >> 8)) << (8 * i);
      return out | (d & 0xFF000000u);
    case 0x88:  // move
      return s;
    case 0x89: {  // multiple by alpha
      const uint32_t a = (s >> 24) + 1;
      for (int i = 0; i < 3; ++i) out |= Min255(Ch(s, i) + ((Ch(d, i) * a) >> 8)) << (8 * i);
      return out | ((((d >> 24) * a) >> 8) << 24);
    }
    case 0x8A: {  // destination alpha mask
      const uint32_t da = d >> 24;
      if (da == 0) return d;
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

bool HasFunction(uint32_t fn) { return (fn >= 0x80 && fn <= 0x86) || fn == 0x88 || fn == 0x89 || fn == 0x8A; }

}  // namespace

uint32_t MGLPaintPremultiply(uint32_t s) {
  const uint32_t a = (s >> 24) + 1;
  uint32_t out = s & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= ((Ch(s, i) * a) >> 8) << (8 * i);
  return out;
}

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
        if (m_function == 0x88) return Scale4(s, o) + Scale4(d, t);
        s = Scale4(s, o);
      }
      return Function(m_function, d, s);
  }
  return d;
}

}  // namespace MirelGL
