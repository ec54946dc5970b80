#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

namespace {

// The fields in which the six default materials differ from a new surface
// attribute.
struct DefaultMaterialRow {
  uint64_t flagsShading;
  uint32_t rgbBaseMul;
  uint32_t rgbBaseAdd;
  int32_t nDiffusion;
};

constexpr uint64_t kOneSided = shadingMethodGouraud | shadingSingleSidePlane;

constexpr DefaultMaterialRow kDefaultMaterialRows[kDefaultMaterials] = {
    {kOneSided, 0x00000000, 0x00FFFFFF, 256},
    {kOneSided, 0x00000000, 0x00000000, 256},
    {kOneSided, 0x00FFFFFF, 0x00000000, 256},
    {shadingMethodGouraud, 0x00000000, 0x00FFFFFF, 256},
    {shadingMethodGouraud, 0x00000000, 0x00000000, 256},
    {shadingMethodGouraud, 0x00FFFFFF, 0x00000000, 256},
};

S3DSurfaceAttribute DefaultAttribute(int32_t index) {
  const DefaultMaterialRow& row = kDefaultMaterialRows[index];
  S3DSurfaceAttribute attribute;
  attribute.flagsShading = row.flagsShading;
  attribute.colorBase = {row.rgbBaseMul, row.rgbBaseAdd};
  attribute.nDiffusion = row.nDiffusion;
  return attribute;
}

}  // namespace

S3DMaterial g_defaultMaterials[kDefaultMaterials] = {
    S3DMaterial(DefaultAttribute(0)), S3DMaterial(DefaultAttribute(1)), S3DMaterial(DefaultAttribute(2)),
    S3DMaterial(DefaultAttribute(3)), S3DMaterial(DefaultAttribute(4)), S3DMaterial(DefaultAttribute(5)),
};

}  // namespace MirelGL
