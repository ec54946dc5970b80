// S3DStandardMeshController ("simple_mesh_builder"): one indexed triangle
// list of (H + 1) x (V + 1) vertices on a plane, cylinder, sphere, torus or
// paraboloid, scaled by radius and zoom, rotated and moved; texture
// coordinates in the atlas image's rectangle (pixels with an atlas) and a
// per-vertex alpha blended from six edge and centre alphas.
//
// Rules that hold throughout:
// - The "latitude" keys drive the columns and the "longitude" keys the
//   rows (their labels say the opposite; the keys are what compositions
//   hold).
// - Division counts are stored as at least 1; at generation the grid's
//   sizes are worked out in 64 bits, and a grid over the caps of
//   mesh_limits.h (divisions, vertices, indices) generates nothing.
// - Positions go through S3DFloatMatrix::TransformVectors (R p + position);
//   normals are turned by R and not normalised again.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DStandardMeshController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DStandardMeshController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 23;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum Shape : int32_t { shapePlane = 0, shapeCylinder, shapeSphere, shapeTorus, shapeParabola };
  static const char16_t* const kShapeNames[5];

  S3DStandardMeshController();
  ~S3DStandardMeshController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // {x, y, width, height} of the texture rectangle.
  const int32_t* GetAtlasRect() const { return m_atlasRect; }

 private:
  void ResolveAtlasRect();
  uint32_t VertexAlpha(uint32_t i, uint32_t j, uint32_t h, uint32_t v) const;

  int32_t m_shapeType = shapeSphere;
  bool m_backFace = false;
  S3DVector m_position{0.0, 0.0, 0.0};
  S3DMatrix m_rotation;
  S3DVector m_zoom{1.0, 1.0, 1.0};
  double m_radius = 1.0;
  int32_t m_horzDiv = 16;
  int32_t m_vertDiv = 16;
  double m_startLatitude = 0.0;
  double m_rangeLatitude = 360.0;
  double m_startLongitude = 0.0;
  double m_rangeLongitude = 180.0;
  MSystem::SString m_uvAtlas;
  int32_t m_atlasRect[4] = {0, 0, 1, 1};
  double m_uvOffset[2] = {0.0, 0.0};
  double m_uvScale[2] = {1.0, 1.0};
  uint32_t m_colorMul = 0x00FFFFFFu;
  uint32_t m_colorAdd = 0;
  double m_alphaMaster = 1.0;
  double m_alphaCenter = 1.0;
  double m_alphaTop = 1.0;
  double m_alphaBottom = 1.0;
  double m_alphaLeft = 1.0;
  double m_alphaRight = 1.0;
};

}  // namespace MirelGL
