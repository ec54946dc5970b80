// Small helpers the patch and seam files share: little-endian words of the
// saved blocks, and the per-channel colour blends of subdivision, blends and
// inserted lines.
#pragma once
#include <cstdint>

namespace MirelGL::meshedit {

inline void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every 8-bit channel of the bilinear blend: a to b and c to d at s, then
// the first result to the second at t, in double precision and rounded to
// the nearest integer once. The weights sum to one, so equal inputs give
// exactly their value (a truncating mix drifts 0xFF down to 0xFD).
inline uint32_t BlendColor(uint32_t a, uint32_t b, uint32_t c, uint32_t d, double s, double t) {
  if (a == b && a == c && a == d) return a;  // the common case of one colour
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto channel = [shift](uint32_t v) { return double((v >> shift) & 0xFF); };
    const double x = channel(a) + (channel(b) - channel(a)) * s;
    const double y = channel(c) + (channel(d) - channel(c)) * s;
    // v + 0.5 is never negative for weights in [0, 1], so truncating is
    // flooring (and no call to floor).
    const double v = x + (y - x) * t + 0.5;
    const int32_t r = v > 0 ? static_cast<int32_t>(v) : 0;
    out |= uint32_t(r > 255 ? 255 : r) << shift;
  }
  return out;
}

// One blend from a to b at t in [0, 1], rounded as above, in integers: t
// as a multiple of 2^-40 is exact for every float from 2^-16 on, and
// below that the blend lies within 0.004 of a, far from any half.
inline uint32_t BlendColor(uint32_t a, uint32_t b, float t) {
  if (a == b) return a;
  constexpr int kBits = 40;
  const int64_t w = static_cast<int64_t>(double{t} * double(int64_t{1} << kBits));
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int64_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    const int64_t v = ((x << kBits) + (y - x) * w + (int64_t{1} << (kBits - 1))) >> kBits;
    out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
  }
  return out;
}

}  // namespace MirelGL::meshedit
