// S3DCascadePlaneMeshController ("cascade_plane_mesh"): a flat plane in
// y = 0 for level of detail: an n x n grid of quads in the middle, then
// rings of 16 vertices whose half size doubles from ring to ring, each
// stitched to the boundary inside it by a fan that walks both edges.
//
// Rules that hold throughout:
// - Vertex count (n + 1)^2 + 16 C, triangle count 2 n^2 (+ 4 n + 16 +
//   32 (C - 1) with rings); both worked out in 64 bits and held against the
//   caps of mesh_limits.h (rings at most kMaxCascade) before anything is
//   allocated: over a cap nothing is generated.
// - Texture coordinates map the outermost ring (or the grid without rings)
//   onto the unit square; "position" is kept and reported, never used.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

class S3DCascadePlaneMeshController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DCascadePlaneMeshController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 4;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DCascadePlaneMeshController();
  ~S3DCascadePlaneMeshController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;

  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // The counts the current properties give (n, rings as used); false when
  // nothing would be generated (division not positive, over a cap).
  bool GetCounts(uint64_t& vertices, uint64_t& indices) const;

 private:
  S3DVector m_position{0.0, 0.0, 0.0};
  double m_unitScale = 1.0;
  int32_t m_division = 4;
  int32_t m_cascade = 4;
};

}  // namespace MirelGL
