// S3DPrimitiveBatch: an accumulator of one primitive list. Lists of one
// material and primitive type are appended (optionally transformed by a
// recorded transformation) and the batch is emitted as one primitive.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer.h"

namespace MirelGL {

class S3DPrimitiveBatch {
 public:
  // 0 appended; 1 for another material, type or attribute count than the
  // batch's, or no positions (the batch unchanged); 3 for an index at or
  // above v or an unknown type. v = 0 appends nothing.
  int32_t Append(S3DMaterial* material, int32_t type, uint32_t countIndex, uint32_t countVertex, uint32_t per,
                 const S4DFloatVector* positions, const S4DFloatVector* normals, const S2DFloatVector* uvs,
                 const S3DColor* colors, const uint32_t* ext, const uint32_t* indices,
                 const S3DRenderBuffer::TransformRecord* transform = nullptr);
  // Counts to 0, storage kept.
  void Reset();
  // Counts to 0, storage released.
  void Free();
  // AddIndexedPrimitive of the batch, then its extended attributes when the
  // target is a vertex buffer; the add result.
  int32_t EmitTo(S3DRenderBufferInterface* target);
  int32_t EmitWithoutAttributes(S3DRenderBufferInterface* target);
  bool IsEmpty() const { return m_countIndex == 0; }
  uint32_t GetIndexCount() const { return m_countIndex; }
  // Positions and normals through a matrix (normals without the offset).
  void Transform(const S3DFloatMatrix& matrix, const S3DFloatVector& offset);
  // The box of the positions; false without vertices.
  bool GetBoundingBox(S3DFloatVector& min, S3DFloatVector& max) const;
  void CopyFrom(const S3DPrimitiveBatch& other);

  S3DMaterial* m_pMaterial = nullptr;
  int32_t m_type = 0;
  uint32_t m_countVertex = 0;
  uint32_t m_nPerVertex = 0;
  uint32_t m_countIndex = 0;
  MSystem::SArray<S4DFloatVector> m_positions;
  MSystem::SArray<S4DFloatVector> m_normals;
  MSystem::SArray<S2DFloatVector> m_uvs;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<uint32_t> m_ext;
  MSystem::SArray<uint32_t> m_indices;
};

// Holds, for a scope, the lock of the render buffer behind a vertex buffer
// (found through a bounded chain of inner buffers; none: nothing held), so
// that its meshes keep their counts between queries.
class S3DMeshLockScope {
 public:
  explicit S3DMeshLockScope(S3DVertexBufferInterface* vb);
  ~S3DMeshLockScope();
  S3DMeshLockScope(const S3DMeshLockScope&) = delete;
  S3DMeshLockScope& operator=(const S3DMeshLockScope&) = delete;

 private:
  S3DRenderBuffer* m_pBuffer = nullptr;
};

// Appends every mesh of vb (through GetMeshInfoAt) to the batch, under the
// lock of its render buffer; the first non-zero Append result.
int32_t mglGatherMeshes(S3DPrimitiveBatch& batch, S3DVertexBufferInterface* vb);

}  // namespace MirelGL
