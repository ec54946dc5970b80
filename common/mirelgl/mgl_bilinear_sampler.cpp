/*
 * Mixes the four pixels around a fixed-point position into one colour. Setup records only the
 * pointer, pitch and last indexes, so the pixels must stay valid while Sample is in use.
 */
#include "common/mirelgl/mgl_bilinear_sampler.h"

#include "common/mirelgl/mgl_affine.h"

namespace MirelGL {

void MGLBilinearSampler::Setup(const void* pixels, const MGLImageInfo& info) {
  m_pPixels = static_cast<const uint8_t*>(pixels);
  m_nPitch = info.pitchLine;
  m_nMaxX = info.width - 1;
  m_nMaxY = info.height - 1;
}

uint32_t MGLBilinearSampler::Sample(int32_t x88, int32_t y88) const {
  // The limits start at -1, so a sampler without Setup, like an empty image, yields 0.
  if (!m_pPixels || m_nMaxX < 0 || m_nMaxY < 0) return 0;
  int32_t x0 = x88 >> 8, y0 = y88 >> 8;
  x0 = x0 < 0 ? 0 : x0 > m_nMaxX ? m_nMaxX : x0;
  y0 = y0 < 0 ? 0 : y0 > m_nMaxY ? m_nMaxY : y0;
  const int32_t x1 = x0 < m_nMaxX ? x0 + 1 : m_nMaxX, y1 = y0 < m_nMaxY ? y0 + 1 : m_nMaxY;
  // x88 = 640 reads columns 2 and 3 with fx = 128, half of each.
  const uint32_t fx = uint32_t(x88) & 255, fy = uint32_t(y88) & 255;
  const uint32_t* r0 = reinterpret_cast<const uint32_t*>(m_pPixels + y0 * m_nPitch);
  const uint32_t* r1 = reinterpret_cast<const uint32_t*>(m_pPixels + y1 * m_nPitch);
  // Each weighted pair sums to at most 255 a channel: no carries.
  const uint32_t top = mglScaleColor(r0[x0], 256 - fx) + mglScaleColor(r0[x1], fx);
  const uint32_t bottom = mglScaleColor(r1[x0], 256 - fx) + mglScaleColor(r1[x1], fx);
  return mglScaleColor(top, 256 - fy) + mglScaleColor(bottom, fy);
}

}  // namespace MirelGL
