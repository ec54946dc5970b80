// S3DSurfaceAttribute: the surface attribute of a 3D material (the script
// struct SurfaceAttribute mirrors it member by member), with its shading
// flags. Colour transforms are {multiplier, addend} pairs of packed colours;
// the white defaults are 0x00FFFFFF, with a zero alpha byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/s3d_color.h"

namespace MSystem {
struct KEYWORD_ENTRY;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

// Shading flags of flagsShading. The method (0, 0x2, 0x4, 0x8) and the
// priority hint (flags & shadingHintMask) >> shadingHintShifter are small
// fields inside the set; the others are single bits.
constexpr uint64_t kShadingHigh = uint64_t{1} << 32;
constexpr uint64_t shadingMethodNothing = 0;
constexpr uint64_t shadingMethodGouraud = 0x2;
constexpr uint64_t shadingMethodPhong = 0x4;
constexpr uint64_t shadingMethodToon = 0x8;
constexpr uint64_t shadingTextureTiling = 0x100;
constexpr uint64_t shadingTextureTriming = 0x200;
constexpr uint64_t shadingTextureSmoothing = 0x400;
constexpr uint64_t shadingTextureMapping = 0x1000;
constexpr uint64_t shadingEnvironmentMapping = 0x2000;
constexpr uint64_t shadingGEnvironmentMapping = 0x4000;
constexpr uint64_t shadingNormalTexture = 0x8000;
constexpr uint64_t shadingSingleSidePlane = 0x10000;
constexpr uint64_t shadingNoZBuffer = 0x20000;
constexpr uint64_t shadingZBufferNoWrite = 0x40000;
constexpr uint64_t shadingDrawOffsetBorder = 0x80000;
constexpr uint64_t shadingHintPriority0 = 0;
constexpr uint64_t shadingHintPriority1 = 0x100000;
constexpr uint64_t shadingHintPriority2 = 0x200000;
constexpr uint64_t shadingHintPriority3 = 0x300000;
constexpr uint64_t shadingHintMask = 0x300000;
constexpr int32_t shadingHintShifter = 20;
constexpr uint64_t shadingLuminousTexture = 0x400000;
constexpr uint64_t shadingAlphaTexture = 0x800000;
constexpr uint64_t shadingNoShadowObject = 0x1000000;
constexpr uint64_t shadingNoDropShadow = 0x2000000;
constexpr uint64_t shadingNoReflectObject = 0x4000000;
constexpr uint64_t shadingGlobalReflectObject = 0x8000000;
constexpr uint64_t shadingNoFogEffect = 0x10000000;
constexpr uint64_t shadingVertexAlpha = 0x20000000;
constexpr uint64_t shadingHeightTexture = 0x40000000;
constexpr uint64_t shadingHintNoZSort = 0x2 * kShadingHigh;
constexpr uint64_t shadingMeshSurfaceOffset = 0x4 * kShadingHigh;
constexpr uint64_t shadingMakeBlendAdd = 0x8 * kShadingHigh;
constexpr uint64_t shadingEmisiveTarget = 0x10 * kShadingHigh;
constexpr uint64_t shadingNoDrawOffsetBorder = 0x20 * kShadingHigh;
constexpr uint64_t shadingRefractEnvMapping = 0x40 * kShadingHigh;
constexpr uint64_t shadingSpecularMapping = 0x80 * kShadingHigh;
constexpr uint64_t shadingNormalizedUVScale = 0x100 * kShadingHigh;
constexpr uint64_t shadingGlobalAOLightmap = 0x1000 * kShadingHigh;
constexpr uint64_t shadingAppExtension1 = 0x10000 * kShadingHigh;
constexpr uint64_t shadingAppExtension2 = 0x20000 * kShadingHigh;
constexpr uint64_t shadingAppExtension3 = 0x40000 * kShadingHigh;
constexpr uint64_t shadingAppExtension4 = 0x80000 * kShadingHigh;
// Every flag that asks for a texture of the material's own.
constexpr uint64_t shadingAllLocalTextureMask = 0x40C0B000 | 0x1080 * kShadingHigh;

// The extra flags of nExFlags: which extra parameters are in force.
constexpr uint32_t shadingExVarietyShade = 0x1;
constexpr uint32_t shadingExBackDiffusion = 0x2;
constexpr uint32_t shadingExSpecularColor = 0x4;
constexpr uint32_t shadingExBorderParam = 0x8;
constexpr uint32_t shadingExBackLight = 0x10;
constexpr uint32_t shadingExRimLight = 0x20;

// Texture types: the low byte of a texture slot's type word.
constexpr uint32_t textureTypeMask = 255;
constexpr int32_t textureMaxCount = 5;
constexpr int32_t textureMain = 0;
constexpr int32_t textureDiffusion = 0;
constexpr int32_t textureSub = 1;
constexpr int32_t textureNormal = 2;
constexpr int32_t textureLuminous = 3;
constexpr int32_t textureEnvironment = 4;
constexpr int32_t textureAlpha = 5;
constexpr int32_t textureHeight = 6;
constexpr int32_t textureSpecular = 7;
constexpr int32_t textureGlobalAO = 8;

// One row per texture type 0 to 8: its keyword in materials XML (null for
// the sub texture) and the shading flag that asks for it (0 for none).
struct S3DTextureTypeEntry {
  int32_t type;
  const char16_t* keyword;
  uint64_t flagShading;
};
constexpr int32_t kS3DTextureTypeCount = 9;
extern const S3DTextureTypeEntry g_s3dTextureTypes[kS3DTextureTypeCount];

// Keyword tables, in the order their keywords are written; each ends with
// a null keyword. Shading flags (zero-valued rows name a 0 field), extra
// flags, and texture types ("diffusion" before its reading alias "main").
extern const MSystem::KEYWORD_ENTRY* const g_s3dShadingFlagKeywords;
extern const MSystem::KEYWORD_ENTRY* const g_s3dExFlagKeywords;
extern const MSystem::KEYWORD_ENTRY* const g_s3dTextureKeywords;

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

  S3DSurfaceAttribute() = default;
  // The given flags, base colour and refraction, nDiffusion 256, every
  // other field its default.
  S3DSurfaceAttribute(uint64_t flags, const S3DColor& base, float refraction)
      : flagsShading(flags), colorBase(base), nDiffusion(256), fpRefraction(refraction) {}

  // From / into an "attribute" element of materials XML: every field by its
  // attribute, a missing or unreadable one its default. Both return 0.
  int32_t ReadXML(MSystem::SXMLDocument* element);
  int32_t WriteXML(MSystem::SXMLDocument* element) const;

  bool operator==(const S3DSurfaceAttribute&) const = default;
};
// 31 words of data: the 64-bit flags, then 29 words; the size is rounded
// up to the flags' alignment.
static_assert(offsetof(S3DSurfaceAttribute, nBackDiffusion) + sizeof(int32_t) == 124);

}  // namespace MirelGL
