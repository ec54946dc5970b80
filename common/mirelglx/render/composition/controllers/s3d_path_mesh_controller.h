// S3DMeshBezierPathController ("path_mesh"): lays copies of reference
// meshes of a model end to end along a path curve, bent and twisted to
// follow it, into the meshes of a mesh-buffer item (one per material).
//
// Rules that hold throughout:
// - Reference-mesh properties: material count x mesh count of them after
//   the five fixed ones; property 5 + k is row k / mesh count, column
//   k mod mesh count; keys "ref_mesh%d" (k), labels "参照メッシュ[%d][%d]"
//   (row, column). A mesh count of 0 declares none and resolves nothing.
// - The mesh names are row-major; a new mesh count keeps each row's first
//   columns (the new ones empty); a material count change adds or drops
//   rows at the end.
// - Cells hold reference-mesh records built from the resolved model (the
//   model's source model when it has one): the mesh found by name in the
//   mesh-name table, its vertex indices sorted by ascending z, least and
//   greatest z. A curve point's mesh index is checked against its row
//   before a cell is used.
// - A generation samples the curve (65 samples on the first segment, 64
//   after) and lays placements from arc length 0 until one ends at the
//   total length. A unit length not above 1e-6 lays nothing; the vertices
//   of one row's placements are held within the 32-bit index range of
//   the output mesh (the rest is not laid), and a row walks at most
//   kMaxPlacements placements, laid or not, so tiny placements on a long
//   path end.
// - The model is held by a reference that clears itself when the store
//   deletes it: a removed or replaced model is never read again.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;
class S3DVertexBufferInterface;

class S3DMeshBezierPathController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DMeshBezierPathController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;

  static constexpr uint32_t kFixedPropertyCount = 5;
  static const PROPERTY_DESCRIPTOR kProperties[kFixedPropertyCount];
  static constexpr uint32_t kSamplesPerSegment = 64;
  // Placements walked per row and generation, laid or not (a row without
  // the curve's cell lays nothing but still walks).
  static constexpr uint32_t kMaxPlacements = 65536;

  // One reference mesh: its vertices (positions and normals of the model's
  // pools, copied), texture coordinates, colours and indices, and its
  // vertex order by ascending z.
  struct ReferenceMesh {
    MSystem::SArray<S4DFloatVector> positions;
    MSystem::SArray<S4DFloatVector> normals;
    MSystem::SArray<S2DFloatVector> uvs;
    MSystem::SArray<S3DColor> colors;
    MSystem::SArray<uint32_t> indices;
    uint32_t countTriangle = 0;
    float fpMinZ = 0.0f;
    float fpMaxZ = 0.0f;
    MSystem::SArray<uint32_t> order;
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };
  // One material's cells, one per column (null: no record).
  struct Row {
    MSystem::SObjectArray<ReferenceMesh> cells;
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  struct Sample {
    double fpArcLength;
    double fpDistance;  // to the next sample, 0 for the last
    S3DFloatVector vPosition;
    float fpWidthScale, fpHeightScale, fpLengthScale;
    float fpRoll;  // radians
    uint32_t rgbColor;
    int32_t iMesh;
    S3DFloatVector vDirection;  // unit, toward the next sample (the last: the unit tangent)
    S3DFloatQuaternion orientation;
  };
  struct Samples {
    MSystem::SArray<Sample> samples;
    double fpTotalLength = 0.0;
    double fpUnitLength = 0.0;
  };

  S3DMeshBezierPathController();
  ~S3DMeshBezierPathController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;

  // The mesh operation: lays the placements of row i into output mesh i.
  // Returns the placements laid.
  uint32_t BuildMeshes(S3DScene* scene, S3DVertexBufferInterface* const* meshes, uint32_t count);
  // The mesh-buffer item's asks: generating is BuildMeshes; updating does
  // nothing.
  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // Looks the model up by name among the composer's model resources and
  // rebuilds the cells.
  void ResolveModel();
  // The cells rebuilt from model (null: none), as ResolveModel does with
  // the model it found.
  void ResolveModelFrom(S3DModelBuffer* model);
  // Samples the curve; false (out empty) for fewer than 2 points.
  bool SamplePath(Samples& out) const;

  S3DModelBuffer* GetModel() const;
  int32_t GetMaterialCount() const { return m_nMaterialCount; }
  int32_t GetMeshCount() const { return m_nMeshCount; }
  uint32_t GetReferencePropertyCount() const { return m_nReferenceCount; }
  // The record of a cell, or null.
  const ReferenceMesh* GetCell(uint32_t row, uint32_t column) const;
  S3DPathCurve& GetCurve() { return m_curve; }

 private:
  void Redeclare(uint32_t cells);
  void Reshape(int32_t meshCount);
  void ResolveCell(uint32_t k);
  ReferenceMesh* BuildRecord(const char16_t* name) const;
  // The source of mesh tables and records: the model's source model when
  // it has one.
  S3DModelBuffer* TableModel() const;
  uint32_t LayRow(S3DVertexBufferInterface* mesh, const Row& row, const Samples& samples);

  double m_fpUnitLength = 1.0;
  MSystem::SString m_strModel;
  // The store's model, not owned: the reference clears itself when the
  // model is deleted (the store replaces or removes it).
  // It holds the model's render-buffer root.
  MSystem::SSyncReference m_model;
  MSystem::SObjectArray<MSystem::SString> m_meshNames;
  S3DPathCurve m_curve;
  uint32_t m_nReferenceCount = 0;
  int32_t m_nMaterialCount = 1;
  int32_t m_nMeshCount = 1;
  MSystem::SObjectArray<Row> m_placements;
  MSystem::SObjectArray<MSystem::SString> m_keys;
  MSystem::SObjectArray<MSystem::SString> m_labels;
};

}  // namespace MirelGL
