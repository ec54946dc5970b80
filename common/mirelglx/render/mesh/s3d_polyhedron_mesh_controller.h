// S3DPolyhedronMeshController ("polyhedron"): one flat polygon or one
// polyhedron written face by face into the item's first vertex buffer,
// with optional bevels, swollen faces, a per-face texture projection into
// an atlas rectangle and reversed faces. The shape tables and placement
// are here; the faces are built in s3d_polyhedron_faces.cpp.
//
// Rules that hold throughout:
// - Shapes are in their own unit space; a point p is written as
//   m_transform p + m_position and a normal n as m_transform n (not
//   normalised again), m_transform = rotation x diag(zoom) of the current
//   generation.
// - The geodesic shapes use one cached S3DPolyhedronMesh, rebuilt only when
//   the level changes; its truncated faces are built on first need.
// - "swell_div" comes from compositions: above MeshLimits::kMaxSwellDivisions
//   a face writes nothing (its sizes would pass 32 bits); 0 or less acts
//   as 1.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_polyhedron_mesh.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DPolyhedronMeshController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DPolyhedronMeshController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 14;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static constexpr uint32_t kShapeCount = 13;
  static const char16_t* const kShapeNames[kShapeCount];
  static const char16_t* const kProjectionNames[2];
  static const char16_t* const kBevelNames[4];
  enum Bevel : int32_t { bevelNo = 0, bevelFlat, bevelCurved, bevelCutOff };
  enum Projection : int32_t { projectOrthogonal = 0, projectCube };
  // The most vertices of one face (the star).
  static constexpr uint32_t kMaxFaceVertices = 10;

  S3DPolyhedronMeshController();
  ~S3DPolyhedronMeshController() override;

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
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;

  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // The atlas rectangle from the composer's image asset of the atlas name:
  // kept when the image gives one, else {0, 0, 1, 1}.
  void UpdateAtlasRect();
  const int32_t* GetAtlasRect() const { return m_atlasRect; }

  // One convex face of n vertices (positions, vertex normals, face normal,
  // bevel depth factor): the bevel band first when a bevel is set, then
  // the face's rings and centre as one triangle list. Nothing for n < 3 or
  // n > kMaxFaceVertices. P is the face's own copy (the bevel insets it).
  void BuildFace(S3DVertexBufferInterface* vb, uint32_t n, S3DFloatVector* P, const S3DFloatVector* Nv,
                 const S3DFloatVector& N, float k);
  // Insets P toward the centroid c; writes the band for flat and curved.
  void BuildBevel(S3DVertexBufferInterface* vb, uint32_t n, S3DFloatVector* P, const S3DFloatVector* Nv, float k,
                  const S3DFloatVector& c, const S3DFloatVector& N);
  // The geodesic mesh at level L (truncated faces built when asked).
  void EnsurePolyhedron(int32_t level, bool truncate);
  const S3DPolyhedronMesh& GetPolyhedron() const { return m_polyhedron; }
  const PolyhedronFaces& GetTruncatedPolygons() const { return m_truncatedPolygons; }

 private:
  // The texture projection of a face with normal N and vertices P.
  void ProjectFace(const S3DFloatVector& N, const S3DFloatVector* P, uint32_t n);
  S2DFloatVector TexCoord(const S3DFloatVector& q) const;
  S4DFloatVector PlacePoint(const S3DFloatVector& q) const;
  S4DFloatVector PlaceNormal(const S3DFloatVector& v) const;
  // A polyhedron face given by vertex indices into a table: vertex normals
  // are the positions normalised, the face normal from the first three.
  void SolidFace(S3DVertexBufferInterface* vb, const S3DFloatVector* table, const uint32_t* face, uint32_t n,
                      float k);
  void BuildShape(S3DVertexBufferInterface* vb);

  int32_t m_shapeType = 6;
  int32_t m_uvProjection = projectOrthogonal;
  int32_t m_bevelType = bevelNo;
  bool m_backFace = false;
  S3DVector m_position{0.0, 0.0, 0.0};
  S3DVector m_zoom{1.0, 1.0, 1.0};
  S3DMatrix m_rotation;
  MSystem::SString m_atlasName;
  int32_t m_atlasRect[4] = {0, 0, 1, 1};
  double m_uvPosition[2] = {0.0, 0.0};
  double m_uvScale[2] = {1.0, 1.0};
  double m_bevelSize = 0.1;
  double m_bevelDepth = 1.0;
  double m_swelling = 0.0;
  int32_t m_swellDiv = 1;
  int32_t m_polyhedronLevel = 0;
  bool m_polyhedronBuilt = false;
  bool m_polyhedronTruncated = false;
  S3DPolyhedronMesh m_polyhedron;
  PolyhedronFaces m_truncatedPolygons;
  // Rows U and V and the offsets uo, vo of the current face.
  float m_uvMatrix[3][4] = {};
  float m_uvOffset[2] = {0.0f, 0.0f};
  S3DFloatMatrix m_transform;
};

}  // namespace MirelGL
