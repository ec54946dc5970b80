// Small helpers the patch and seam files share: little-endian words of the
// saved blocks, and the per-channel colour mix of blends and inserted lines.
#pragma once
#include <cmath>
#include <cstdint>

namespace MirelGL::meshedit {

inline void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every 8-bit channel: (a * ma) >> 8 + (b * mb) >> 8, saturated at 255.
inline uint32_t MixColor(uint32_t a, uint32_t b, uint32_t ma, uint32_t mb) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t v = ((((a >> shift) & 0xFF) * ma) >> 8) + ((((b >> shift) & 0xFF) * mb) >> 8);
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out;
}

// Every 8-bit channel of the bilinear blend: a to b and c to d at s, then
// the first result to the second at t, in double precision and rounded to
// the nearest integer once. The weights sum to one, so equal inputs give
// exactly their value (a truncating mix drifts 0xFF down to 0xFD).
inline uint32_t BlendColor(uint32_t a, uint32_t b, uint32_t c, uint32_t d, double s, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto channel = [shift](uint32_t v) { return double((v >> shift) & 0xFF); };
    const double x = channel(a) + (channel(b) - channel(a)) * s;
    const double y = channel(c) + (channel(d) - channel(c)) * s;
    const double v = std::floor(x + (y - x) * t + 0.5);
    out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
  }
  return out;
}

// One blend from a to b at t, rounded as above.
inline uint32_t BlendColor(uint32_t a, uint32_t b, double t) { return BlendColor(a, b, a, b, t, 0.0); }

}  // namespace MirelGL::meshedit
