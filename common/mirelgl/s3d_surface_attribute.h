// S3DSurfaceAttribute: the surface attribute of a 3D material (the script
// struct SurfaceAttribute mirrors it member by member), with its shading
// flags. Colour transforms are {multiplier, addend} pairs of packed colours;
// the white defaults are 0x00FFFFFF, with a zero alpha byte.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_color.h"

namespace MirelGL {

// Shading flags of flagsShading.
constexpr uint64_t shadingMethodGouraud = 0x2;
constexpr uint64_t shadingMethodPhong = 0x4;
constexpr uint64_t shadingSingleSidePlane = 0x10000;
constexpr uint64_t shadingNoZBuffer = 0x20000;

struct S3DSurfaceAttribute {
  uint64_t flagsShading = 0;
  S3DColor colorBase = {0x00FFFFFF, 0};
  S3DColor colorShade = {0, 0};
  int32_t nAmbient = 0;
  int32_t nDiffusion = 0;
  int32_t nSpecular = 0;
  int32_t nSpecularSize = 0;
  int32_t nTransparency = 0;
  int32_t nDeepness = 0;
  int32_t nDeepnessPower = 256;
  uint32_t nReflection = 0;
  float fpRefraction = 0.0f;
  uint32_t nEmission = 0;
  uint32_t nExFlags = 0;
  float cosShadeThreshold = 0.0f;
  float fpToonShadeThreshold = 0.5f;
  float fpToonShadeBrightness = 0.5f;
  uint32_t rgbSpecularColor = 0x00FFFFFF;
  uint32_t rgbBorderColor = 0;
  float fpBorderThicknessA = 1.0f;
  float fpBorderThicknessB = 0.0f;
  float fpBackLight = 0.0f;
  S3DColor colorBackLight = {0x00FFFFFF, 0};
  float fpRimLight = 0.0f;
  float fpRimLightDeepness = 0.1f;
  uint32_t rgbRimLightColor = 0x00FFFFFF;
  int32_t nBackDiffusion = 0;

  bool operator==(const S3DSurfaceAttribute&) const = default;
};

}  // namespace MirelGL
