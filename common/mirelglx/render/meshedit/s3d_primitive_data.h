// S3DPrimitiveData: indexed primitive data held in plain arrays, filled from
// a vertex buffer's recorded meshes and turned into patches (the boolean
// and reduction modifiers work on it).
//
// Sizes that hold after FromVertexBuffer: positions, normals, texture
// coordinates and colours have m_vertexCount entries; weights m_vertexCount
// x m_weightsPerVertex (vertex i's weight j at i x per + j); indices
// m_indexCount. An index at or past m_vertexCount is the consumer's to
// refuse (LoadTriangleMesh drops such triangles).
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DVertexBufferInterface;

struct S3DPrimitiveData {
  int32_t m_primitiveType = 4;  // an indexed triangle list
  uint32_t m_vertexCount = 0;
  uint32_t m_weightsPerVertex = 0;
  uint32_t m_indexCount = 0;
  MSystem::SArray<S4DFloatVector> m_positions;
  MSystem::SArray<S4DFloatVector> m_normals;
  MSystem::SArray<S2DFloatVector> m_texCoords;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<float> m_weights;
  MSystem::SArray<uint32_t> m_indices;

  void Clear();
  // The triangle lists of the buffer's meshes joined (indices offset by the
  // vertices before them); meshes of other types add vertices only. No
  // weights. False (and the data empty) when the totals pass the limits of
  // one primitive.
  bool FromVertexBuffer(S3DVertexBufferInterface* buffer);
};

}  // namespace MirelGL
