// S3DScene::MeshOperator and S3DScene::LayeredMeshEffector: the layered
// effector that draws its layer as a screen-space grid mesh, and the hooks
// that deform that grid before it is drawn.
//
// Grid rules: a grid of c x r cells has (c + 1) x (r + 1) points in
// row-major order and 2 c r triangles; a grid beyond SceneLimits::kMaxEffectorGridVertices
// points (counted in 64 bits) is never built, so the counts handed to the
// render buffer always fit 32 bits.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DScene::MeshOperator : public ZSLObject {
  ZSL_DECLARE_CLASS(MeshOperator, ZSLObject)
 public:
  // grid = {columns, rows} of cells; the arrays hold one element per point.
  // Visits every point, rows outer, columns inner; returns columns + 1.
  virtual int32_t Apply(S4DFloatVector* vertices, S3DColor* pairs, S2DFloatVector* coords, const uint32_t grid[2]);
  // Nothing here.
  virtual void ProcessVertex(S4DFloatVector* vertex, S3DColor* pair, S2DFloatVector* coord, const uint32_t grid[2],
                             int32_t index);
};

class S3DScene::LayeredMeshEffector : public S3DScene::LayeredEffector {
  ZSL_DECLARE_CLASS(LayeredMeshEffector, LayeredEffector)
 public:
  static constexpr uint32_t kMaterialFlags = 0x20021400;

  LayeredMeshEffector() = default;
  LayeredMeshEffector(const LayeredMeshEffector&) = delete;
  LayeredMeshEffector& operator=(const LayeredMeshEffector&) = delete;
  // Deletes the mesh operators.
  ~LayeredMeshEffector() override;

  void SetGridSize(uint32_t columns, uint32_t rows) {
    m_nColumns = columns;
    m_nRows = rows;
  }
  uint32_t GetColumns() const { return m_nColumns; }
  uint32_t GetRows() const { return m_nRows; }
  // Owned from now on (null is ignored).
  void AddMeshOperator(MeshOperator* op);
  uint32_t GetMeshOperatorCount() const { return m_operators.GetLength(); }

  // Points of a c x r grid in 64 bits; 0 when beyond SceneLimits::kMaxEffectorGridVertices.
  static uint64_t GridVertexCount(uint32_t columns, uint32_t rows);
  // The grid over a w x h layer at depth z: points, pairs (-1, 0),
  // coordinates and the triangle indices, then the mesh operators' turn.
  // False (arrays emptied) for an empty grid or one beyond the cap.
  bool BuildGrid(float width, float height, float z);
  const MSystem::SArray<S4DFloatVector>& GetVertices() const { return m_vertices; }
  const MSystem::SArray<S3DColor>& GetPairs() const { return m_pairs; }
  const MSystem::SArray<S2DFloatVector>& GetCoords() const { return m_coords; }
  const MSystem::SArray<uint32_t>& GetIndices() const { return m_indices; }
  S3DMaterial& GetMaterial() { return m_material; }

  // Draws buffers[0] as the grid mesh on context (nothing without a grid,
  // buffers or a buffer 0).
  int32_t DrawLayered(S3DScene* scene, S3DRenderContextInterface* context, MGLImageObject* const* buffers,
                      uint32_t count, intptr_t extra) override;

 protected:
  S3DMaterial m_material;
  uint32_t m_nColumns = 0;
  uint32_t m_nRows = 0;
  MSystem::SArray<S2DFloatVector> m_coords;
  MSystem::SArray<S4DFloatVector> m_vertices;
  MSystem::SArray<S3DColor> m_pairs;
  MSystem::SArray<uint32_t> m_indices;
  MSystem::SArray<MeshOperator*> m_operators;
};

}  // namespace MirelGL
