// The rendering context a render buffer records with each entry, and the
// offset-border record of feature 2. Scripts mirror both structures.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MirelGL {

// Option bits of OptionalContextSet beyond those of the interface header.
constexpr uint32_t optionBlendOp = 0x20;
constexpr uint32_t optionPointSize = 0x40;
constexpr uint32_t optionLineWidth = 0x80;

struct OffsetBorderParam {
  uint32_t rgbBorder = 0;
  float aThickness = 0.0f;
  float bThickness = 1.0f;
};

struct OptionalContextSet {
  uint32_t nOptionMask = 0x1FF;
  uint64_t nShadingFlags = 0x402;
  MSystem::SObject* pShader = nullptr;
  OffsetBorderParam opbBorder;
  int32_t faceCulling = 0;
  int32_t depthMask = 0;
  int32_t blendOp = 0;
  float pointSize = 1.0f;
  float lineWidth = 1.0f;
  float fpReserved = 4.0f;

  // Equal shading flags, shader, culling, depth mask, blend, point size,
  // line width and last float; the border values only when the flags draw
  // the offset border (0x80000) and bit 0x20 of their upper word does not
  // forbid it. The option mask is not compared.
  bool IsEqual(const OptionalContextSet& other) const {
    if (nShadingFlags != other.nShadingFlags || pShader != other.pShader || faceCulling != other.faceCulling ||
        depthMask != other.depthMask || blendOp != other.blendOp || pointSize != other.pointSize ||
        lineWidth != other.lineWidth || fpReserved != other.fpReserved)
      return false;
    if ((nShadingFlags & 0x80000) && !(nShadingFlags & (uint64_t{0x20} << 32)))
      return opbBorder.rgbBorder == other.opbBorder.rgbBorder && opbBorder.aThickness == other.opbBorder.aThickness &&
             opbBorder.bThickness == other.opbBorder.bThickness;
    return true;
  }
};
// The block size of featureContextSet: the record with its 8-byte pointer.
constexpr uint32_t kOptionalContextSetSize = sizeof(OptionalContextSet);

}  // namespace MirelGL
