// S3DMaterial, as far as the default materials need it: a material made
// from its front surface attribute, with its surface parameter record.
// Texture stages come with the 3D render context.
//
// g_defaultMaterials: six materials built before main, in index order, and
// destroyed at exit. Element 0 is the 3D code's default material (for
// vertex buffers and draw calls that bring none, listed by the mesh editor
// as "@default_material"); elements 1 to 5 are built and destroyed only.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {

class S3DMaterial {
 public:
  struct SurfaceParameter {
    uint32_t nFlags = 0;
    uint32_t nValue = 0;
  };

  explicit S3DMaterial(const S3DSurfaceAttribute& front) : m_attrFront(front) {}

  const S3DSurfaceAttribute& GetFrontAttribute() const { return m_attrFront; }
  S3DSurfaceAttribute& FrontAttribute() { return m_attrFront; }
  const SurfaceParameter& GetSurfaceParameter() const { return m_paramSurface; }
  SurfaceParameter& SurfaceParameterRecord() { return m_paramSurface; }

 private:
  S3DSurfaceAttribute m_attrFront;
  SurfaceParameter m_paramSurface;
};

constexpr int32_t kDefaultMaterials = 6;
extern S3DMaterial g_defaultMaterials[kDefaultMaterials];

}  // namespace MirelGL
