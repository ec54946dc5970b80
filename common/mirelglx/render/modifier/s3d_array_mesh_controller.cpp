// The array modifier's properties and ApplyToMesh (s3d_array_mesh_controller.h).
#include "common/mirelglx/render/modifier/s3d_array_mesh_controller.h"

#include "system/s_xml_document.h"

namespace MirelGL {

using Array = S3DArrayMeshController;

// Presents the settings of S3DArrayMesh as indexed properties and runs the copy step with them.
// The row number of a property in kProperties is the index that the typed getters and setters
// compare with, so the order of the table and the literal indices below have to change together.
// Settings() turns the members into a plain S3DArrayMesh at the time of the call, and both
// CountOutputPoints and ApplyToMesh go through it, so the count and the copies rest on the same
// values.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DArrayMeshController, "MirelGL::S3DArrayMeshController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(new S3DArrayMeshController);
                                       })

const PROPERTY_DESCRIPTOR Array::kProperties[kPropertyCount] = {
    {u"position", typePosition, 3, u"基準座標", nullptr, 0.0, 1.0},
    {u"rotation", typeRotation, 1, u"基準回転", nullptr, 0.0, 1.0},
    {u"zoom", typeZoom, 1, u"基準拡大率", nullptr, 0.0, 1.0},
    {u"array_count", typeInteger, 1, u"配列数", nullptr, 0.0, 1.0},
    {u"keep_original", typeBoolean, 1, u"元メッシュを保持", nullptr, 0.0, 1.0},
    {u"copy_original", typeBoolean, 1, u"元メッシュを配列", nullptr, 0.0, 1.0},
    {u"move_delta", typePosition, 3, u"移動量", nullptr, 0.0, 1.0},
    {u"rot_center", typePosition, 3, u"回転中心", nullptr, 0.0, 1.0},
    {u"rot_axis", typeSelector, 0x0D, u"回転軸", nullptr, 0.0, 1.0},
    {u"rot_angle", typeScalar, 0x41, u"回転角", nullptr, 0.0, 180.0},
    {u"zoom_delta", typeZoom, 1, u"拡大率差分", nullptr, 0.0, 1.0},
    {u"seam_flag", typeBoolean, 1, u"近接頂点縮退", nullptr, 0.0, 1.0},
    {u"seam_gap", typeScalar, 0x40, u"縮退許容距離", nullptr, 0.0, 1.0},
};

namespace {
// The row with a null keyword ends the table; GetChoiceList walks up to it, so new axes go before
// it.
const MSystem::KEYWORD_ENTRY kAxes[] = {{u"x", 0}, {u"y", 1}, {u"z", 2}, {nullptr, 0}};
}  // namespace

// Adds the rows in table order, which is the order the literal indices count in: "zoom_delta" is
// row 10, and VectorAt(10) gives m_zoomDelta.
Array::S3DArrayMeshController() : S3DMeshModifierController(MeshModifierKeywords::kArray) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Array::~S3DArrayMeshController() = default;

// The one place that maps an index to a vector member, shared by GetVector and SetVector. An index
// of another kind, such as 9 for the angle, gives null: reading it then yields a zero vector and
// writing it does nothing.
S3DVector* Array::VectorAt(uint32_t index) {
  switch (index) {
    case 0: return &m_position;
    case 2: return &m_zoom;
    case 6: return &m_moveDelta;
    case 7: return &m_rotCenter;
    case 10: return &m_zoomDelta;
    default: return nullptr;
  }
}

S3DMatrix& Array::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == 1 ? m_rotation : S3DMatrix();
  return out;
}
S3DVector& Array::GetVector(S3DVector& out, uint32_t index) {
  const S3DVector* v = VectorAt(index);
  out = v ? *v : S3DVector{0.0, 0.0, 0.0};
  return out;
}
double Array::GetScalar(uint32_t index) { return index == 9 ? m_rotAngle : index == 12 ? m_seamGap : 0.0; }
int32_t Array::GetInteger(uint32_t index) { return index == 3 ? m_count : 0; }
bool Array::GetBoolean(uint32_t index) {
  return index == 4 ? m_keepOriginal : index == 5 ? m_copyOriginal : index == 11 ? m_seamFlag : false;
}
const char16_t* Array::GetString(uint32_t index) {
  return index == 8 ? MSystem::GetKeywordOfValue(kAxes, m_rotAxis) : nullptr;
}
void Array::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == 1) m_rotation = value;
}
void Array::SetVector(uint32_t index, const S3DVector& value) {
  if (S3DVector* v = VectorAt(index)) *v = value;
}
void Array::SetScalar(uint32_t index, double value) {
  if (index == 9) m_rotAngle = value;
  if (index == 12) m_seamGap = value;
}
void Array::SetInteger(uint32_t index, int32_t value) {
  if (index == 3) m_count = value;
}
void Array::SetBoolean(uint32_t index, bool value) {
  if (index == 4) m_keepOriginal = value;
  if (index == 5) m_copyOriginal = value;
  if (index == 11) m_seamFlag = value;
}
void Array::SetString(uint32_t index, const char16_t* text) {
  // A null text leaves the axis as it is.
  if (index == 8 && text) m_rotAxis = static_cast<int32_t>(MSystem::GetKeywordValue(kAxes, text, m_rotAxis));
}
// For an index other than 8 the list is left untouched and the answer is false.
bool Array::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 8) return false;
  for (const MSystem::KEYWORD_ENTRY* e = kAxes; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}
const char16_t* Array::GetGroupCaption(uint32_t category) { return category == 0 ? u"複製配列" : nullptr; }

S3DArrayMesh Array::Settings() const {
  S3DArrayMesh s;
  // The two arrays are paired by position, so from[2] and to[2] must both be the move; reordering
  // one without the other would swap settings without any error.
  const S3DVector* from[5] = {&m_position, &m_zoom, &m_moveDelta, &m_rotCenter, &m_zoomDelta};
  double* to[5] = {s.position, s.zoom, s.moveDelta, s.rotCenter, s.zoomDelta};
  for (int i = 0; i < 5; ++i) {
    to[i][0] = from[i]->x;
    to[i][1] = from[i]->y;
    to[i][2] = from[i]->z;
  }
  // Written row by row: m[1][2] lands in rotation[5].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s.rotation[3 * r + c] = m_rotation.m[r][c];
  s.count = m_count;
  s.keepOriginal = m_keepOriginal;
  s.copyOriginal = m_copyOriginal;
  s.rotAxis = m_rotAxis;
  s.rotAngle = m_rotAngle;
  s.seamFlag = m_seamFlag;
  s.seamGap = m_seamGap;
  return s;
}

// Picks the source by the same rule as ApplyToMesh, work standing in when there is none.
uint64_t Array::CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor* source) const {
  return Settings().CountOutputPoints(work, source ? *source : work);
}

S3DMeshEditor* Array::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) {
  // A null work is handed back as null. Without a source, Apply gets one and the same editor for
  // both of its arguments.
  if (!work) return work;
  // Without a source the working mesh stands in for it.
  Settings().Apply(*work, source ? *source : *work);
  return work;
}

}  // namespace MirelGL
