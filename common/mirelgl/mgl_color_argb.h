// MGLColorARGB: a packed 32-bit ARGB colour (A in the top byte) with the
// channel-wise arithmetic the scan converters and paint records use.
#pragma once
#include <cstdint>

namespace MirelGL {

struct MGLColorARGB {
  uint32_t argb = 0;

  constexpr MGLColorARGB() = default;
  constexpr explicit MGLColorARGB(uint32_t c) : argb(c) {}

  // Adds other channel by channel, each saturating at 255.
  constexpr MGLColorARGB& AddSaturate(uint32_t other) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t s = ((argb >> shift) & 0xFFu) + ((other >> shift) & 0xFFu);
      out |= (s > 255u ? 255u : s) << shift;
    }
    argb = out;
    return *this;
  }
};

// The packed colour blend: color's top byte is inverted first; all four of
// its bytes are then scaled by (256 - second's top byte) / 256 (truncated),
// and second's three colour bytes are added, each saturating at 255.
// (c, 0) gives c with its top byte inverted; a second word with top byte
// 0xFF keeps 1/256 of c, so the result is nearly second's colour.
constexpr uint32_t mglBlendColor(uint32_t color, uint32_t second) {
  const uint32_t keep = 256u - (second >> 24);
  const uint32_t first = color ^ 0xFF000000u;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t v = (((first >> shift) & 0xFFu) * keep) >> 8;
    if (shift < 24) v += (second >> shift) & 0xFFu;
    out |= (v > 255u ? 255u : v) << shift;
  }
  return out;
}

}  // namespace MirelGL
