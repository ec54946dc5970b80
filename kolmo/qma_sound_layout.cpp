/*
 * Turns a band code word into a weight table: one rising index fills it segment by segment between
 * the band centres, then a second pass scales every sixteenth entry.
 */
#include "kolmo/qma_sound_layout.h"

#include <cmath>

namespace Kolmo {

void qmaBandCentres(uint32_t m, uint32_t c[kQMABands]) {
  c[0] = m / 128;
  c[1] = m / 64 + m / 128;
  c[2] = m / 32 + m / 64;
  c[3] = m / 16 + m / 32;
  c[4] = m / 8 + m / 16;
  c[5] = m / 4 + m / 8;
  c[6] = m / 2 + m / 4;
}

void qmaBuildWeights(float* table, uint32_t m, uint32_t codeWord) {
  float w[kQMABands];
  for (int k = 0; k < kQMABands - 1; ++k) {
    // A field of 17 gives e = 2 and weight 0.5; 15 gives weight 1.
    const int e = static_cast<int>((codeWord >> (5 * k)) & 31) - 15;
    w[k] = static_cast<float>(std::exp2(-e * 0.5));
  }
  w[kQMABands - 1] = 1.0f;
  uint32_t c[kQMABands];
  qmaBandCentres(m, c);
  uint32_t i = 0;
  for (; i < c[0] && i < m; ++i) table[i] = w[0];
  for (int k = 0; k + 1 < kQMABands; ++k) {
    // Equal centres would make this 0, but then the loop below has no entry to divide for.
    const uint32_t span = c[k + 1] - c[k];
    for (; i < c[k + 1] && i < m; ++i)
      table[i] = w[k] + (w[k + 1] - w[k]) * static_cast<float>(i - c[k]) / static_cast<float>(span);
  }
  for (; i < m; ++i) table[i] = 1.0f;
  const float emphasis = static_cast<float>((codeWord >> 30) + 2) * 0.5f;
  for (i = 15; i < m; i += 16) table[i] *= emphasis;
}

}  // namespace Kolmo
