// The model reference controller (s3d_model_ref_mesh.h).
#include "common/mirelglx/render/mesh/s3d_model_ref_mesh.h"

#include <algorithm>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"

namespace MirelGL {

using ModelRef = S3DModelRefMeshController;

// Ties the class to its registered name and to the factory below, which makes a fresh controller
// on each call.
S3D_IMPLEMENT_MESH_CONTROLLER(S3DModelRefMeshController, "MirelGL::S3DModelRefMeshController",
                              []() -> ZSLObject* {
                                // Converts to Controller first, so the ZSLObject pointer handed
                                // out is the one reached through that base.
                                return static_cast<S3DSceneComposer::Controller*>(new S3DModelRefMeshController);
                              })

const PROPERTY_DESCRIPTOR ModelRef::kProperties[kPropertyCount] = {
    {u"ref_model", typeCommand, 21, u"参照モデル", nullptr, 0.0, 1.0},
    {u"ref_mesh", typeCommand, 5, u"参照メッシュ", nullptr, 0.0, 1.0},
    {u"out_buffer", typeInteger, 1, u"出力バッファ番号", nullptr, 0.0, 1.0},
    {u"rotate", typeRotation, 1, u"回転", nullptr, 0.0, 1.0},
    {u"zoom", typeZoom, 1, u"拡大率", nullptr, 0.0, 1.0},
    {u"position", typePosition, 1, u"頂点オフセット", nullptr, 0.0, 1.0},
};

// Properties are added in table order, and the accessors below use the positions as bare numbers:
// 0 ref_model, 1 ref_mesh, 2 out_buffer, 3 rotate, 4 zoom, 5 position. Moving a row in kProperties
// means changing those numbers too.
ModelRef::S3DModelRefMeshController() : S3DMeshController(u"ref_model_mesh") {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

ModelRef::~S3DModelRefMeshController() = default;

// The rotation is kept in single precision and widened element by element; an index other than 3
// yields a default matrix.
S3DMatrix& ModelRef::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = S3DMatrix();
  if (index == 3)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out.m[i][j] = m_rotation.m[i][j];
  return out;
}
void ModelRef::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index != 3) return;
  m_rotation.SetMatrix(value);
  // m_transform is derived from rotation and zoom, so each setter of either must rebuild it or
  // positions would be copied with the old placement.
  RebuildTransform();
}

S3DVector& ModelRef::GetVector(S3DVector& out, uint32_t index) {
  out = S3DVector{0.0, 0.0, 0.0};
  if (index == 4) out = S3DVector{m_zoom.x, m_zoom.y, m_zoom.z};
  if (index == 5) out = S3DVector{m_position.x, m_position.y, m_position.z};
  return out;
}
void ModelRef::SetVector(uint32_t index, const S3DVector& value) {
  const S3DFloatVector v{static_cast<float>(value.x), static_cast<float>(value.y), static_cast<float>(value.z)};
  if (index == 4) {
    m_zoom = v;
    RebuildTransform();
  }
  if (index == 5) m_position = v;  // the offset alone: the transform stays
}

int32_t ModelRef::GetInteger(uint32_t index) { return index == 2 ? m_outBuffer : 0; }
void ModelRef::SetInteger(uint32_t index, int32_t value) {
  if (index == 2) m_outBuffer = value;
}

const char16_t* ModelRef::GetString(uint32_t index) {
  return index == 0 ? m_refModel.GetString() : index == 1 ? m_refMesh.GetString() : nullptr;
}
void ModelRef::SetString(uint32_t index, const char16_t* text) {
  if (index > 1) return;
  MSystem::SString& name = index == 0 ? m_refModel : m_refMesh;
  // An unchanged name returns before the lookup; null counts as the empty string here and in the
  // store below.
  if (name.Compare(text ? text : u"") == 0) return;
  name.SetString(text ? text : u"");
  ResolveReferences();
}

// True means the property has a list, even when no entry could be added; an index past the two
// names gives false.
bool ModelRef::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    ItemSerializer* owner = GetOwnerSerializer();
    if (S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr)
      composer->GetAssets().EnumNamesOfClass(out, &S3DModelBuffer::m_RuntimeClass);
    return true;
  }
  if (index == 1) {
    ResolveReferences();
    if (m_model) {
      // Group names come from the model's reference model when it has one, otherwise from the
      // model itself.
      const S3DModelBuffer* table = m_model->GetReferenceModel() ? m_model->GetReferenceModel() : m_model;
      const auto& groups = table->GetMeshGroups();
      for (uint32_t i = 0; i < groups.GetLength(); ++i) out.Add(new MSystem::SString(groups.GetTagAt(i)));
    }
    return true;
  }
  return false;
}

// The base class handles the notice first. Bit 0 of flags asks for a new lookup, and bit 0 is then
// set in the result whether or not the names were found.
uint32_t ModelRef::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = S3DMeshController::Notify(context, serializer, flags);
  if (!(flags & 1)) return result;
  ResolveReferences();
  return result | 1;
}

bool ModelRef::ResolveReferences() {
  // Both pointers are cleared before the first return, so a failed lookup leaves null rather than
  // the previous model's addresses. A found group therefore also means a non-null model, which
  // GenerateMesh relies on when it dereferences both.
  m_model = nullptr;
  m_meshGroup = nullptr;
  ItemSerializer* owner = GetOwnerSerializer();
  S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr;
  if (m_refModel.IsEmpty() || !composer) return false;
  m_model = composer->GetAssets().GetModel(m_refModel.GetString());
  if (m_model) m_meshGroup = m_model->GetMeshGroupAs(m_refMesh.GetString());
  return m_meshGroup != nullptr;
}

// Keeps the zoom out of m_rotation, because CopyGroup turns normals by the rotation alone and uses
// m_transform only for positions.
void ModelRef::RebuildTransform() {
  S3DFloatMatrix scale;
  scale.SetDiagonal(m_zoom);
  m_transform = m_rotation;
  m_transform *= scale;
}

void ModelRef::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

void ModelRef::GenerateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  // The cast lets one comparison reject both ends: an output number of -1 becomes 4294967295,
  // which fails the test against count just as a too large number does.
  const uint32_t out = static_cast<uint32_t>(m_outBuffer);
  if (!buffers || out >= count || !buffers[out]) return;
  if (!ResolveReferences()) return;
  CopyGroup(*m_model, *m_meshGroup, buffers[out]);
}

// Each mesh is handled on its own: one that fails a check or an allocation is passed over and the
// rest still go in. The result counts only the lists the vertex buffer accepted.
uint32_t ModelRef::CopyGroup(S3DModelBuffer& model, const S3DModelBuffer::MeshGroup& group,
                             S3DVertexBufferInterface* vb) {
  uint32_t written = 0;
  // Only the meshes the model has: a group's count comes from the file.
  const uint64_t records = model.GetPrimitiveRecordCount();
  // Added in 64 bits and cut to the records present. With 10 records, a group starting at 8 with a
  // count of 5 ends at 10, so only meshes 8 and 9 are copied; a start past the records copies
  // nothing.
  const uint64_t end = std::min(uint64_t{group.iFirstMesh} + group.countMesh, records);
  for (uint64_t m = group.iFirstMesh; m < end; ++m) {
    const S3DModelBuffer::PrimitiveRecord* mesh = model.GetPrimitiveRecord(static_cast<int32_t>(m));
    if (!mesh) continue;
    const uint32_t n = mesh->countVertex, c = mesh->indices.GetLength();
    // The sign tests must precede the range tests below: a first position of -1 cast to uint64_t
    // and added to one vertex would wrap to 0 and pass.
    if (!MeshGenerator::FitsPrimitive(c, n) || mesh->iFirstPosition < 0 || mesh->iFirstNormal < 0) continue;
    // The whole range inside the model's shared arrays.
    if (uint64_t(mesh->iFirstPosition) + n > model.GetPositionCount() ||
        uint64_t(mesh->iFirstNormal) + n > model.GetNormalCount())
      continue;
    // At least 1, since the index loop advances by this amount and a step of 0 would never end.
    const int32_t per = std::max(GetPrimitiveVertexCount(mesh->typePrimitive), 1);
    S3DVertexBufferInterface::PrimitiveBuffer pb;
    if (vb->AllocatePrimitiveBuffer(pb, mesh->typePrimitive, c, n) != 0) continue;
    if (n > 0) {
      // Positions take scale, rotation and offset. Normals are directions, so they take the
      // rotation and a zero offset.
      m_transform.TransformVectors(pb.pvVertex, model.GetPosition(static_cast<uint32_t>(mesh->iFirstPosition)), n,
                                   m_position);
      m_rotation.TransformVectors(pb.pvNormal, model.GetNormal(static_cast<uint32_t>(mesh->iFirstNormal)), n,
                                  S3DFloatVector{0.0f, 0.0f, 0.0f});
    }
    for (uint32_t v = 0; v < n; ++v) {
      // Decided for the mesh as a whole: an array shorter than n is not used in part, and every
      // vertex then gets (0, 0) or opaque white.
      pb.pvUVMap[v] = mesh->uvs.GetLength() >= n ? mesh->uvs[v] : S2DFloatVector{0.0f, 0.0f};
      pb.pColor[v] = mesh->colors.GetLength() >= n ? mesh->colors[v] : MeshGenerator::OpaqueWhite();
    }
    // Whole primitives only, none with an index past the vertices.
    uint32_t kept = 0;
    // An incomplete tail is left out: with 3 indices per primitive and 8 in the mesh, the groups
    // at 0 and 3 are read and the last two indices are ignored.
    for (uint32_t first = 0; first + per <= c; first += per) {
      bool inside = true;
      for (int32_t i = 0; i < per; ++i) inside = inside && mesh->indices[first + i] < n;
      if (!inside) continue;
      for (int32_t i = 0; i < per; ++i) pb.pIndexedList[kept++] = mesh->indices[first + i];
    }
    // The list was allocated for c indices but is submitted with kept, because dropped primitives
    // leave the end of the index array unwritten.
    if (vb->AddPrimitiveBuffer(nullptr, 0, mesh->typePrimitive, pb, kept, n) == 0) ++written;
  }
  return written;
}

}  // namespace MirelGL
