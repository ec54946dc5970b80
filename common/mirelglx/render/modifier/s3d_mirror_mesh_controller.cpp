// The mirror modifier's properties and ApplyToMesh (s3d_mirror_mesh_controller.h).
#include "common/mirelglx/render/modifier/s3d_mirror_mesh_controller.h"

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Mirror = S3DMirrorMeshController;

// Publishes the settings of a mirror step as indexed properties and runs that step on a working
// mesh. A property's index is its position in kProperties, and the getters, setters, choice lists
// and enable test branch on that same number, so the table and those branches must change
// together. The setters only store values. Settings copies them into a fresh S3DMirrorMesh, on
// which ApplyToMesh and MirroredWeightName then make their call.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DMirrorMeshController, "MirelGL::S3DMirrorMeshController",
                                       []() -> ZSLObject* {
                                         // The conversion to ZSLObject* goes through the
                                         // Controller base, so the pointer handed out is that
                                         // base's ZSLObject.
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DMirrorMeshController);
                                       })

const PROPERTY_DESCRIPTOR Mirror::kProperties[kPropertyCount] = {
    {u"base_position", typePosition, 1, u"基準座標", nullptr, 0.0, 1.0},
    {u"mirror_axis", typeSelector, 0x0D, u"反転軸", nullptr, 0.0, 1.0},
    {u"seam_flag", typeBoolean, 1, u"近接頂点縮退", nullptr, 0.0, 1.0},
    {u"seam_gap", typeScalar, 0x40, u"縮退許容距離", nullptr, 0.0, 1.0},
    {u"mirror_weight", typeBoolean, 0x11, u"ウェイトマップ自動反転", nullptr, 0.0, 1.0},
    {u"weight_name_rule", typeSelector, 0x0D, u"反転名規則", nullptr, 0.0, 1.0},
    {u"weight_right_name", typeCommand, 1, u"ウェイト右側名", nullptr, 0.0, 1.0},
    {u"weight_left_name", typeCommand, 1, u"ウェイト左側名", nullptr, 0.0, 1.0},
};

namespace {

// The values are the numbers kept in m_mirrorAxis, and the null keyword ends the table for loops
// such as the one in GetChoiceList.
const MSystem::KEYWORD_ENTRY kAxes[] = {{u"x", 0}, {u"y", 1}, {u"z", 2}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY kRules[] = {{u"inclusive", 0}, {u"match_lead", 1}, {u"match_end", 2}, {nullptr, 0}};

// Null means the index is not a choice property; SetString and GetChoiceList both rely on that to
// tell the two cases apart.
const MSystem::KEYWORD_ENTRY* ChoicesOf(uint32_t index) {
  return index == 1 ? kAxes : index == 5 ? kRules : nullptr;
}

std::u16string Text(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetLength()); }

}  // namespace

Mirror::S3DMirrorMeshController() : S3DMeshModifierController(MeshModifierKeywords::kMirror) {
  ReserveProperties(kPropertyCount);
  // Added in table order, the order that the index numbers in the accessors follow.
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Mirror::~S3DMirrorMeshController() = default;

S3DVector& Mirror::GetVector(S3DVector& out, uint32_t index) {
  // Any index but 0 still writes out, as a zero vector, so the caller never reads a stale value.
  out = index == 0 ? m_basePosition : S3DVector{0.0, 0.0, 0.0};
  return out;
}
double Mirror::GetScalar(uint32_t index) { return index == 3 ? m_seamGap : 0.0; }
bool Mirror::GetBoolean(uint32_t index) { return index == 2 ? m_seamFlag : index == 4 ? m_mirrorWeight : false; }
const char16_t* Mirror::GetString(uint32_t index) {
  switch (index) {
    // Choice properties travel as keywords rather than numbers: a stored axis of 2 is given as
    // "z".
    case 1: return MSystem::GetKeywordOfValue(kAxes, m_mirrorAxis);
    case 5: return MSystem::GetKeywordOfValue(kRules, m_nameRule);
    case 6: return m_rightName.GetString();
    case 7: return m_leftName.GetString();
    default: return nullptr;
  }
}
void Mirror::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 0) m_basePosition = value;
}
void Mirror::SetScalar(uint32_t index, double value) {
  if (index == 3) m_seamGap = value;
}
void Mirror::SetBoolean(uint32_t index, bool value) {
  if (index == 2) m_seamFlag = value;
  if (index == 4) m_mirrorWeight = value;
}
void Mirror::SetString(uint32_t index, const char16_t* text) {
  if (const MSystem::KEYWORD_ENTRY* table = ChoicesOf(index)) {
    // A null text leaves a choice as it was, whereas for the two names below it stores an empty
    // string.
    if (!text) return;
    int32_t& value = index == 1 ? m_mirrorAxis : m_nameRule;
    // The current value goes in as the last argument, to be the result for a text that the table
    // does not hold.
    value = static_cast<int32_t>(MSystem::GetKeywordValue(table, text, value));
    return;
  }
  if (index == 6) m_rightName.SetString(text ? text : u"");
  if (index == 7) m_leftName.SetString(text ? text : u"");
}
bool Mirror::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const MSystem::KEYWORD_ENTRY* table = ChoicesOf(index);
  if (!table) return false;
  // Entries are appended; whatever out already holds is not cleared.
  for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}
// Indices 5 to 7 are the name rule and the two side names, which matter only while weight
// mirroring (index 4) is on.
bool Mirror::IsPropertyEnabled(uint32_t index) { return index >= 5 && index <= 7 ? m_mirrorWeight : true; }
const char16_t* Mirror::GetGroupCaption(uint32_t category) { return category == 0 ? u"鏡映反転" : nullptr; }

S3DMirrorMesh Mirror::Settings() const {
  // Built anew for each call, so a later property change does not reach a step already set up.
  S3DMirrorMesh s;
  s.basePosition[0] = m_basePosition.x;
  s.basePosition[1] = m_basePosition.y;
  s.basePosition[2] = m_basePosition.z;
  s.axis = m_mirrorAxis;
  s.seamFlag = m_seamFlag;
  s.seamGap = m_seamGap;
  s.mirrorWeight = m_mirrorWeight;
  s.nameRule = m_nameRule;
  s.rightName = Text(m_rightName);
  s.leftName = Text(m_leftName);
  return s;
}

MSystem::SString Mirror::MirroredWeightName(const MSystem::SString& name) const {
  const std::u16string out = Settings().MirroredWeightName(Text(name));
  return MSystem::SString(out.data(), static_cast<int32_t>(out.size()));
}

uint64_t Mirror::CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor*) const {
  // The count depends on the working mesh alone, not on the properties or the source.
  return S3DMirrorMesh::CountOutputPoints(work);
}

S3DMeshEditor* Mirror::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor*) {
  if (!work) return work;
  // Only the last row is preset; the loop below fills the three rows above it.
  float transform[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Stays null without an owner, which is how Apply learns that there is no item transform.
  const float* item = nullptr;
  if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer()) {
    S3DMatrix m;
    S3DVector p{0.0, 0.0, 0.0};
    owner->GetGlobalTransform(m, p);
    const double t[3] = {p.x, p.y, p.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) transform[4 * r + c] = static_cast<float>(m.m[r][c]);
      // The translation takes the fourth column, so p.x lands in transform[3], p.y in transform[7]
      // and p.z in transform[11].
      transform[4 * r + 3] = static_cast<float>(t[r]);
    }
    item = transform;
  }
  Settings().Apply(*work, item);
  return work;
}

}  // namespace MirelGL
