// The normal and displacement modifiers' properties and ApplyToMesh
// (s3d_weight_layer_mesh_controllers.h).
#include "common/mirelglx/render/modifier/s3d_weight_layer_mesh_controllers.h"

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DNormalMeshController, "MirelGL::S3DNormalMeshController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(new S3DNormalMeshController);
                                       })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DDisplacementMeshController, "MirelGL::S3DDisplacementMeshController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DDisplacementMeshController);
                                       })

const PROPERTY_DESCRIPTOR S3DNormalMeshController::kProperties[kPropertyCount] = {
    {u"ref_weight_layer", typeSelector, 5, u"参照ウェイトマップ", nullptr, 0.0, 1.0},
    {u"normal", typeDirection, 0, u"法線", nullptr, 0.0, 1.0},
    {u"coverage", typeScalar, 0x40, u"適用度", nullptr, 0.0, 1.0},
};
const PROPERTY_DESCRIPTOR S3DDisplacementMeshController::kProperties[kPropertyCount] = {
    {u"ref_weight_layer", typeSelector, 5, u"参照ウェイトマップ", nullptr, 0.0, 1.0},
    {u"disp_scale", typeScalar, 0x40, u"押し出しスケール", nullptr, 0.0, 10.0},
    {u"base_weight", typeScalar, 0x40, u"基準ウェイト値", nullptr, 0.0, 1.0},
};

namespace {
// The copy goes by the stored length, and the step then owns its text apart from the property
// string.
std::u16string Text(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetLength()); }
}  // namespace

// DynamicCast finds the interface part and yields null for an item that lacks it; the static cast
// is right only because the pointer already refers to that part. A controller without an owner
// gives null too.
S3DMeshEditor* S3DOwnerEditorOf(S3DSceneComposer::Controller& controller) {
  S3DSceneComposer::ItemSerializer* owner = controller.GetOwnerSerializer();
  ZSLObject* cast = owner ? owner->DynamicCast(&S3DMeshEditorInterface::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DMeshEditorInterface*>(cast)->GetEditor() : nullptr;
}

// True says that the property has a choice list, not that names were found: without an owner
// editor, out is left as it was. Names are appended, so entry i matches layer i only when out
// starts empty.
bool S3DAppendOwnerLayerNames(S3DSceneComposer::Controller& controller,
                              MSystem::SObjectArray<MSystem::SString>& out) {
  if (const S3DMeshEditor* editor = S3DOwnerEditorOf(controller))
    for (uint32_t i = 0; i < editor->GetWeightLayerCount(); ++i) {
      const char16_t* name = editor->GetWeightLayerName(i);
      // A null name is added as empty text, since skipping it would move the names after it up one
      // place.
      out.Add(new MSystem::SString(name ? name : u""));
    }
  return true;
}

// --- normal

S3DNormalMeshController::S3DNormalMeshController() : S3DMeshModifierController(MeshModifierKeywords::kNormal) {
  // The accessors below test positions in kProperties: 0 is the layer name, 1 the normal and 2 the
  // coverage. A moved row needs the same change there.
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}
S3DNormalMeshController::~S3DNormalMeshController() = default;

S3DVector& S3DNormalMeshController::GetVector(S3DVector& out, uint32_t index) {
  // Other indices write a zero vector, so the caller does not go on with an old value in out.
  out = index == 1 ? m_normal : S3DVector{0.0, 0.0, 0.0};
  return out;
}
double S3DNormalMeshController::GetScalar(uint32_t index) { return index == 2 ? m_coverage : 0.0; }
const char16_t* S3DNormalMeshController::GetString(uint32_t index) {
  // The text stays in m_layer, so a caller that needs it beyond the next SetString has to copy it.
  return index == 0 ? m_layer.GetString() : nullptr;
}
void S3DNormalMeshController::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 1) m_normal = value;
}
void S3DNormalMeshController::SetScalar(uint32_t index, double value) {
  if (index == 2) m_coverage = value;
}
void S3DNormalMeshController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) m_layer.SetString(text ? text : u"");
}
bool S3DNormalMeshController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  // The index is tested first, so the other properties return false and leave out untouched.
  return index == 0 && S3DAppendOwnerLayerNames(*this, out);
}
const char16_t* S3DNormalMeshController::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"法線" : nullptr;
}

S3DMeshEditor* S3DNormalMeshController::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) {
  if (!work || !source) return work;
  // The step is filled anew from the current properties on each call, so nothing carries over
  // between runs. It works on work in place and takes source as the second mesh.
  S3DNormalMesh step;
  step.layerName = Text(m_layer);
  step.normal[0] = m_normal.x;
  step.normal[1] = m_normal.y;
  step.normal[2] = m_normal.z;
  step.coverage = m_coverage;
  step.Apply(*work, *source);
  return work;
}

// --- displacement

S3DDisplacementMeshController::S3DDisplacementMeshController()
    : S3DMeshModifierController(MeshModifierKeywords::kDisplacement) {
  // Positions here are 0 for the layer name, 1 for the scale and 2 for the base weight.
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}
S3DDisplacementMeshController::~S3DDisplacementMeshController() = default;

double S3DDisplacementMeshController::GetScalar(uint32_t index) {
  // Index 0 is the text property, so it reads as 0.0 here, like an unknown index.
  return index == 1 ? m_scale : index == 2 ? m_baseWeight : 0.0;
}
const char16_t* S3DDisplacementMeshController::GetString(uint32_t index) {
  return index == 0 ? m_layer.GetString() : nullptr;
}
void S3DDisplacementMeshController::SetScalar(uint32_t index, double value) {
  // Values are stored without clamping and reach the step as they are; an index other than 1 or 2
  // changes nothing.
  if (index == 1) m_scale = value;
  if (index == 2) m_baseWeight = value;
}
void S3DDisplacementMeshController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) m_layer.SetString(text ? text : u"");
}
bool S3DDisplacementMeshController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  return index == 0 && S3DAppendOwnerLayerNames(*this, out);
}
const char16_t* S3DDisplacementMeshController::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"ディスプレイスメント" : nullptr;
}

S3DMeshEditor* S3DDisplacementMeshController::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) {
  if (!work || !source) return work;
  S3DDisplacementMesh step;
  step.layerName = Text(m_layer);
  step.scale = m_scale;
  step.baseWeight = m_baseWeight;
  // Both meshes are dereferenced here, which is why a null one returns early above with work as it
  // came.
  step.Apply(*work, *source);
  return work;
}

}  // namespace MirelGL
