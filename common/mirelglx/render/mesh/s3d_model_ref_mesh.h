// S3DModelRefMeshController ("ref_model_mesh"): copies the meshes of one
// mesh group of a model asset of the composition into one output buffer
// of the item, each as its own primitive list: positions scaled, rotated
// and moved, normals rotated, texture coordinates and colours copied when
// the mesh has them for every vertex.
//
// Rules that hold throughout:
// - The model and group are found by name in the composer's assets; the
//   names are looked up again before every use (generation, the group
//   list), so a model replaced or removed in the store is never read
//   through an old pointer.
// - Model data comes from files: a mesh whose positions or normals would
//   lie outside the model's shared arrays, or whose counts pass the caps
//   of mesh_limits.h, is skipped; a primitive with an index at or past
//   the vertex count is dropped.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelRefMeshController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DModelRefMeshController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 6;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DModelRefMeshController();
  ~S3DModelRefMeshController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;

  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // Looks both names up again; true when a group was found.
  bool ResolveReferences();
  S3DModelBuffer* GetModel() const { return m_model; }
  S3DModelBuffer::MeshGroup* GetMeshGroup() const { return m_meshGroup; }
  // The meshes of group of model into vb (the placement of the
  // properties); the lists written.
  uint32_t CopyGroup(S3DModelBuffer& model, const S3DModelBuffer::MeshGroup& group, S3DVertexBufferInterface* vb);

 private:
  void RebuildTransform();

  S3DModelBuffer* m_model = nullptr;
  S3DModelBuffer::MeshGroup* m_meshGroup = nullptr;
  MSystem::SString m_refModel;
  MSystem::SString m_refMesh;
  S3DFloatMatrix m_transform;
  S3DFloatMatrix m_rotation;
  S3DFloatVector m_zoom{1.0f, 1.0f, 1.0f};
  S3DFloatVector m_position{0.0f, 0.0f, 0.0f};
  int32_t m_outBuffer = 0;
};

}  // namespace MirelGL
