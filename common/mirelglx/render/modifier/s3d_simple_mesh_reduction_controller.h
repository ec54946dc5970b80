// S3DSimpleMeshReductionController ("simple_mesh_reductor"): replaces the
// working mesh by reduced triangle patches, one per material slot that
// received triangles, named "reducted_<slot>": the slot's triangles are
// merged into one indexed record and thinned by the engine's simple mesh
// reduction "repetition" times (at most 8) at the threshold "reducing".
//
// Rules that hold throughout:
// - Without an owner mesh-editor item the mesh is returned unchanged.
// - Seams and the grids of the old patches do not survive.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

class S3DSimpleMeshReductionController : public S3DMeshModifierController {
  ZSL_DECLARE_CLASS(S3DSimpleMeshReductionController, S3DMeshModifierController)
 public:
  static constexpr uint32_t kPropertyCount = 2;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DSimpleMeshReductionController();
  ~S3DSimpleMeshReductionController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;

 private:
  double m_reducing = 0.5;
  int32_t m_repetition = 1;
};

}  // namespace MirelGL
