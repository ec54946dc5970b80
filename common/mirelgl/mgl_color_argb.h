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

}  // namespace MirelGL
