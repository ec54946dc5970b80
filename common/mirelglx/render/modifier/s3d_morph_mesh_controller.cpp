// The morph modifier (s3d_morph_mesh_controller.h).
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"

#include <algorithm>
#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/modifier/s3d_held_mesh.h"

namespace MirelGL {

using Morph = S3DMorphMeshController;
using Patch = S3DMeshEditor::Patch;

// Moves the points of a working mesh toward a target mesh held in the modifier, by a blend factor
// and an optional mask in the target's weight layer 0. The object is both a Controller and an
// S3DMeshEditorBridge, so its type queries and casts have to serve two base chains. As a bridge it
// passes update, material and transform requests through HeldMesh, giving itself as the argument.
// ApplyToMesh only reads the target, while the two notify methods edit it: one raises the mask,
// the other pulls points toward another mesh where the mask leaves room.
ZSLRuntimeClass Morph::m_RuntimeClass = {
    "MirelGL::S3DMorphMeshController", &S3DMeshModifierController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DMorphMeshController); }};
const ZSLRuntimeClass* Morph::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Morph::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Morph::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class names a single base, so the bridge's chain has to be asked separately.
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DMeshEditorBridge::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* Morph::DynamicCast(const ZSLRuntimeClass* rc) {
  // Requests for the bridge types get the bridge's own ZSLObject, which is a different subobject
  // from the Controller's. The caller must cast down along the same path.
  if (rc == &S3DMeshEditorBridge::m_RuntimeClass || rc == &S3DMeshEditorInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DMeshEditorBridge*>(this));
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this));
  return nullptr;
}

Morph* Morph::FromObject(ZSLObject* object) {
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  // Goes back down through Controller, the path DynamicCast took up for this class; going through
  // the bridge would give a wrong address.
  return root ? static_cast<Morph*>(static_cast<S3DSceneComposer::Controller*>(root)) : nullptr;
}

const PROPERTY_DESCRIPTOR Morph::kProperties[kPropertyCount] = {
    {u"mesh_editor", typeBinary, 1, u"メッシュエディタ", nullptr, 0.0, 1.0},
    {u"blend_param", typeScalar, 0x40, u"適用度", nullptr, 0.0, 1.0},
    {u"auto_sync_mesh", typeBoolean, 1, u"メッシュ同期", nullptr, 0.0, 1.0},
};

Morph::S3DMorphMeshController() : S3DMeshModifierController(MeshModifierKeywords::kMorph) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  // Links the target to this object as its bridge.
  m_target.SetLinkedInterface(static_cast<S3DMeshEditorBridge*>(this));
}

Morph::~S3DMorphMeshController() = default;

double Morph::GetScalar(uint32_t index) { return index == 1 ? m_blend : 0.0; }
void Morph::SetScalar(uint32_t index, double value) {
  if (index == 1) m_blend = value;
}
bool Morph::GetBoolean(uint32_t index) { return index == 2 ? m_sync : false; }
void Morph::SetBoolean(uint32_t index, bool value) {
  if (index == 2) m_sync = value;
}
const char16_t* Morph::GetString(uint32_t index) { return index == 0 ? HeldMesh::GetText(m_target) : nullptr; }
void Morph::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) HeldMesh::SetText(m_target, text);
}
uint32_t Morph::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  // Index 0 is the whole target mesh as a binary block, the same content GetString gives as text;
  // other indices go to the base class.
  return index == 0 ? HeldMesh::GetBlock(m_target, buffer, size) : S3DMeshModifierController::GetVectorX(buffer, size, index);
}
uint32_t Morph::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  return index == 0 ? HeldMesh::SetBlock(m_target, buffer, size) : S3DMeshModifierController::SetVectorX(index, buffer, size);
}
const char16_t* Morph::GetGroupCaption(uint32_t category) { return category == 0 ? u"モーフィング" : nullptr; }

int32_t Morph::UpdateMesh() { return HeldMesh::UpdateOwner(*this); }
S3DMaterial* Morph::GetMaterial(uint32_t slot) { return HeldMesh::OwnerMaterial(*this, slot); }
void Morph::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  HeldMesh::OwnerTransform(*this, matrix, position);
}
ZSLObject* Morph::GetOwnerObject() {
  S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer();
  // Null without an owner. The cast through ParameterProperty settles which ZSLObject base is
  // returned.
  return owner ? static_cast<S3DSceneComposer::ParameterProperty*>(owner) : nullptr;
}

S3DMeshEditor* Morph::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) {
  // Written as a negated comparison so that a NaN blend also leaves the mesh alone. The test is on
  // the magnitude, so a negative blend is applied and moves points away from the target.
  if (!work || !source || !(std::fabs(m_blend) >= kMinBlend)) return work;
  // Patches are paired by index, so only those present in all three meshes take part.
  const uint32_t count = std::min({work->GetPatchCount(), source->GetPatchCount(), m_target.GetPatchCount()});
  for (uint32_t i = 0; i < count; ++i) {
    Patch* w = work->GetPatchAt(i);
    const Patch* s = source->GetPatchAt(i);
    const Patch* t = m_target.GetPatchAt(i);
    if (!w || !s || !t || (s->GetFlags() & Patch::PATCH_NO_COLLIDER)) continue;
    const uint32_t points = w->GetPointCount();
    // Points are paired by index too; a patch whose counts differ is skipped whole and the others
    // still morph.
    if (s->GetPointCount() != points || t->GetPointCount() != points) continue;
    const bool masked = t->GetWeightLayerCount() != 0;
    for (uint32_t j = 0; j < points; ++j) {
      // The mask scales the blend point by point: blend 0.5 with mask 0.5 gives 0.25.
      const double f = masked ? m_blend * t->GetWeight(j, 0) : m_blend;
      if (f == 0.0) continue;
      float p[3], uv[2];
      // The offset is target minus source, added to what the working mesh has now, so earlier
      // changes to the point survive. With source 1, target 3, work 1.5 and f = 0.5 the result is
      // 1.5 + 2 * 0.5 = 2.5.
      for (int k = 0; k < 3; ++k)
        p[k] = w->GetPosition(j)[k] +
               static_cast<float>(static_cast<double>(t->GetPosition(j)[k] - s->GetPosition(j)[k]) * f);
      for (int k = 0; k < 2; ++k)
        uv[k] = w->GetUV(j)[k] + static_cast<float>(static_cast<double>(t->GetUV(j)[k] - s->GetUV(j)[k]) * f);
      w->SetPosition(j, p);
      w->SetUV(j, uv);
      // Moved points leave the face normals out of date; point normals and colours are not blended
      // here.
      w->SetFaceNormalsStale();
    }
    work->SetModified();
  }
  return work;
}

void Morph::NotifyUpdateVertex(const SelectSet& points) {
  // The mask only grows; nothing goes to the linked bridges.
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    Patch* patch = points[i].pPatch;
    // A selection made before the target changed may name a patch it no
    // longer holds or a point past the patch: such a write is dropped.
    if (!patch || m_target.IndexOfPatch(patch) < 0 || points[i].iPoint >= patch->GetPointCount()) continue;
    // Without a mask layer there is nothing to raise.
    if (patch->GetWeightLayerCount() == 0) continue;
    // Keeps the larger value: a selection weight of 0.7 lifts a mask of 0.4 to 0.7 but leaves 0.9
    // alone.
    if (patch->GetWeight(points[i].iPoint, 0) < points[i].weight) {
      patch->SetWeight(points[i].iPoint, 0, points[i].weight);
      patch->SetModified();
    }
  }
}

void Morph::ApplyNotifyUpdateVertex(const SelectSet& selection, const S3DMeshEditor* sender) {
  if (!sender) return;
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    // Here pPatch carries a patch index rather than an address, unlike in NotifyUpdateVertex, so a
    // selection made for one method must not be given to the other.
    const uint64_t index = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(selection[i].pPatch));
    if (index >= sender->GetPatchCount() || index >= m_target.GetPatchCount()) continue;
    const Patch* a = sender->GetPatchAt(static_cast<uint32_t>(index));
    Patch* b = m_target.GetPatchAt(static_cast<uint32_t>(index));
    const uint32_t point = selection[i].iPoint;
    if (!a || !b || point >= a->GetPointCount() || point >= b->GetPointCount()) continue;
    float x = selection[i].weight;
    // Masked points hold the target's own shape against the sender: weight 0.8 with mask 0.25
    // leaves 0.6, and a mask of 1 leaves nothing.
    if (b->GetWeightLayerCount() != 0) x *= 1.0f - b->GetWeight(point, 0);
    // The negated form skips NaN as well as weights too small to matter.
    if (!(x > 0.00001f)) continue;
    Patch::PatchPointData moved;
    a->GetPointData(moved, point);
    // Close to full weight the sender's point is taken as it is. Below that the target's own point
    // keeps a share of 1 - x, so 0.4 when x is 0.6.
    if (x < 0.99999f) {
      Patch::PatchPointData own;
      b->GetPointData(own, point);
      Patch::BlendPointData(moved, own, 1.0f - x);
    }
    b->SetPointData(point, moved);
  }
  m_target.SetModified();
}

}  // namespace MirelGL
