// Small helpers the patch and seam files share: little-endian words of the
// saved blocks, and the per-channel colour mix of blends and inserted lines.
#pragma once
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

}  // namespace MirelGL::meshedit
