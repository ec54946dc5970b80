// Light entries and the plain surface the rendering shader tests start from.
#pragma once

#include "common/mirelgl/render3d/s3d_rendering_shader.h"

namespace MirelGL {
namespace ShaderTest {

inline S3DLightEntry Light(uint32_t type, uint32_t rgb, float brightness, S4DFloatVector position = {},
                           S4DFloatVector direction = {}) {
  S3DLightEntry e;
  e.typeLight = type;
  e.rgbColor = rgb;
  e.fpBrightness = brightness;
  e.vecPosition = position;
  e.vecDirection = direction;
  return e;
}

// Gouraud, white multiplier, full diffusion, nothing else.
inline S3DSurfaceAttribute Surface() {
  S3DSurfaceAttribute s;
  s.flagsShading = shadingMethodGouraud;
  s.colorBase = {0x00FFFFFF, 0};
  s.colorShade = {0, 0};
  s.nDiffusion = 256;
  return s;
}

}  // namespace ShaderTest
}  // namespace MirelGL
