// The per-pixel stages of the software paint buffer's image draws, on
// 32-bit working pixels (A in the top byte, the three colour channels
// below, in the target's colour type).
//
// Sources are treated as premultiplied: a source whose format says its
// colours are not multiplied by alpha goes through MGLPaintPremultiply
// first. A blend function (the top byte of the paint flags, 0x80 to 0x8A)
// replaces the default blend; with a transparency t it is applied to the
// source scaled by (256 - t) / 256 on all four channels, except Move,
// which has its own lerp. The default blend is chosen by whether the source
// has alpha and whether t is 0: opaque copy, opaque lerp, over, faded over.
#pragma once
#include <cstdint>

namespace MirelGL {

// B, G, R: s * (sA + 1) >> 8; alpha kept.
uint32_t MGLPaintPremultiply(uint32_t s);

// One pixel's draw: function is the flags' top byte (0 for the default
// blend), t the transparency 0..256, alpha whether the source has alpha.
class MGLPaintBlender {
 public:
  MGLPaintBlender(uint32_t function, int32_t t, bool alpha);
  uint32_t Blend(uint32_t d, uint32_t s) const;

 private:
  enum Kind { kCopy, kLerp, kOver, kFadedOver, kFunction };
  Kind m_kind;
  uint32_t m_function;
  int32_t m_t;
};

}  // namespace MirelGL
