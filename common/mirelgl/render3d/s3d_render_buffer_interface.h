// S3DRenderBufferInterface: the 3D render buffer that draw lists and
// vertex buffers record textured triangles into. The buffer that renders
// what it records belongs to the 3D render layer.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MirelGL {

struct MGLPaintTexture;

// Primitive kind of AddIndexedTriangleList: an indexed triangle list.
constexpr int32_t kS3DPrimitiveIndexedTriangles = 3;

class S3DRenderBufferInterface : public ZSLObject {
 public:
  // Records triangles: positions {x, y, z, 0} per vertex, texture
  // coordinates {u, v} in texels, colours {multiplier, addition} per
  // vertex, three indices per triangle. The arrays are read during the
  // call only.
  virtual int32_t AddIndexedTriangleList(MGLPaintTexture* texture, int32_t kind, uint32_t triangles,
                                         uint32_t vertices, const float* positions, const void* reserved,
                                         const float* texels, const uint32_t* colors, const uint32_t* indices) = 0;
};

}  // namespace MirelGL
