// The simple reduction modifier (s3d_simple_mesh_reduction_controller.h).
#include "common/mirelglx/render/modifier/s3d_simple_mesh_reduction_controller.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "common/mirelglx/render/modifier/s3d_held_mesh.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Reduction = S3DSimpleMeshReductionController;

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSimpleMeshReductionController,
                                       "MirelGL::S3DSimpleMeshReductionController", []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DSimpleMeshReductionController);
                                       })

const PROPERTY_DESCRIPTOR Reduction::kProperties[kPropertyCount] = {
    {u"reducing", typeScalar, 0x41, u"削減閾値", nullptr, 0.0, 1.0},
    {u"repetition", typeInteger, 1, u"反復回数", nullptr, 0.0, 1.0},
};

// The table's order fixes the indices the accessors test: 0 is reducing and 1 is repetition. Rows
// and accessors have to change together.
Reduction::S3DSimpleMeshReductionController() : S3DMeshModifierController(MeshModifierKeywords::kReduction) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Reduction::~S3DSimpleMeshReductionController() = default;

double Reduction::GetScalar(uint32_t index) {
  if (index == 0) return m_reducing;
  return S3DMeshModifierController::GetScalar(index);
}
void Reduction::SetScalar(uint32_t index, double value) {
  if (index == 0) m_reducing = value;
  else S3DMeshModifierController::SetScalar(index, value);
}
int32_t Reduction::GetInteger(uint32_t index) {
  if (index == 1) return m_repetition;
  return S3DMeshModifierController::GetInteger(index);
}
// The value is stored as given and limited only in ApplyToMesh, so GetInteger returns exactly what
// was set.
void Reduction::SetInteger(uint32_t index, int32_t value) {
  if (index == 1) m_repetition = value;
  else S3DMeshModifierController::SetInteger(index, value);
}

S3DMeshEditor* Reduction::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor*) {
  S3DMeshEditorSerializer* item = HeldMesh::OwnerItem(*this);
  if (!work || !item) return work;
  constexpr uint32_t kSlots = S3DMeshEditorSerializer::kParts;
  S3DVertexBuffer buffers[kSlots];
  S3DVertexBufferInterface* list[kSlots];
  S3DMaterial* materials[kSlots];
  for (uint32_t i = 0; i < kSlots; ++i) {
    list[i] = &buffers[i];
    materials[i] = item->GetMaterialAt(i);
  }
  uint32_t counts[kSlots] = {};
  // The triangles are read from the patches, so this has to come before RemoveAllPatches.
  work->BuildMeshBuffers(list, materials, counts, nullptr, item->Options(), 0);
  work->RemoveAllPatches();
  work->SetModified();
  // A repetition of 20 is cut to the limit. Zero or less skips the reduction, but the slot's
  // triangles still become a patch.
  const int32_t passes = std::min(m_repetition, MeshLimits::kMaxReductionRepetition);
  for (uint32_t i = 0; i < kSlots; ++i) {
    S3DPrimitiveData record;
    // A slot without one whole triangle gets no patch, so patch index and slot can differ: with
    // only slots 0 and 2 filled, patches 0 and 1 are named reducted_0 and reducted_2 and have
    // layers 0 and 2.
    if (!record.FromVertexBuffer(&buffers[i]) || record.m_indexCount < 3) continue;
    if (passes > 0) {
      S3DRenderBuffer::RenderEntry mesh{};
      mesh.typePrimitive = 4;
      mesh.countVertex = record.m_vertexCount;
      mesh.countIndex = record.m_indexCount;
      mesh.countPrimitive = record.m_indexCount / 3;
      // The entry borrows the record's arrays, so they must stay in place while the reduction
      // works on them.
      mesh.pvVertex = record.m_positions.GetData();
      mesh.pvNormal = record.m_normals.GetData();
      mesh.pIndex = record.m_indices.GetData();
      S3DSimpleMeshReduction reduction;
      // If this fails, the record keeps its full index list and the patch is built from it
      // unreduced.
      if (reduction.Initialize(&mesh) == 0) {
        for (int32_t r = 0; r < passes; ++r) {
          // Three passes run as reduce, recompute, reduce, recompute, reduce; the first works on
          // what Initialize prepared.
          if (r > 0) reduction.Recompute();
          reduction.ReducePass(m_reducing);
        }
        const MSystem::SArray<uint32_t>& kept = reduction.GetResult();
        // The result is held by the reduction, so it is copied before Release. The record's
        // indices are replaced only afterwards, because the entry points at them until then.
        MSystem::SArray<uint32_t> indices;
        indices.SetLength(kept.GetLength());
        if (kept.GetLength()) std::memcpy(indices.GetData(), kept.GetData(), kept.GetLength() * sizeof(uint32_t));
        reduction.Release();
        record.m_indices = indices;
        record.m_indexCount = indices.GetLength();
      }
    }
    S3DMeshEditor::Patch* patch = new S3DMeshEditor::Patch(&work->GetSeams());
    // The patch gets as many weight layers as the mesh has, so the mesh's layer indices hold for
    // it too.
    patch->InsertWeightLayers(0, work->GetWeightLayerCount());
    MSystem::SString name(u"reducted_");
    name += MSystem::SString(int64_t{i}, 0, 10);
    patch->SetName(name);
    patch->SetFlags(patch->GetFlags() | S3DMeshEditor::Patch::PATCH_TRIANGLE_MESH);
    patch->SetLayer(static_cast<int32_t>(i));
    patch->SetModified();
    patch->LoadTriangleMesh(record);
    work->InsertPatchAt(work->GetPatchCount(), patch);
  }
  return work;
}

}  // namespace MirelGL
