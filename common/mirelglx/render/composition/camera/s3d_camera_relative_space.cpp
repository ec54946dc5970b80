// S3DCameraRelativeSpace, S3DCameraRelativeController
// (s3d_camera_relative_space.h).
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"

namespace MirelGL {

// Ties placement to a camera in two ways. The space looks its camera up by path in the owning
// composition, keeps a placement of its own, and on each timer step combines the two into m_local,
// its scene transform. A position edit therefore changes only the own placement and shows after
// the next UpdateFromCamera. The controller stores no camera: on each timer step it asks the scene
// for the main one, works out a scene position for its item and writes it back in the item's
// parent frame.
ZSLRuntimeClass S3DCameraRelativeSpace::m_RuntimeClass = {
    "MirelGL::S3DCameraRelativeSpace", &SpaceSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Space*>(new S3DCameraRelativeSpace); }};
const ZSLRuntimeClass* S3DCameraRelativeSpace::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DCameraRelativeSpace::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DCameraRelativeSpace::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || SpaceSerializer::IsKindOf(rc);
}
// The creator above, this cast and FromObject must all go through the Space base. The serializer
// side can have another address, and FromObject's static_cast back from ZSLObject would then give
// a wrong pointer.
ZSLObject* S3DCameraRelativeSpace::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  return SpaceSerializer::DynamicCast(rc);
}
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCameraRelativeController, "MirelGL::S3DCameraRelativeController",
                                       []() -> ZSLObject* { return new S3DCameraRelativeController; })

const PROPERTY_DESCRIPTOR S3DCameraRelativeSpace::kProperties[2] = {
    {u"reference_camera", typeSelector, 0x4, u"参照カメラ", nullptr, 0.0, 0.0},
    {u"modified_camera_space", typeBoolean, 0x1, u"補正後カメラ空間", nullptr, 0.0, 0.0},
};
const PROPERTY_DESCRIPTOR_LIST S3DCameraRelativeSpace::kChain = {&SpaceSerializer::kSpaceChain, 2, kProperties};

namespace {

constexpr uint32_t kGlobalSpaceIndex = 12;
constexpr uint32_t kCameraShiftIndex = 13;

bool IsFinite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const S3DMatrix& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(m.m[i][j])) return false;
  return true;
}

// Null without a serializer, without a composition, or when the composition is of another type.
S3DSceneComposer::Composition* CompositionOf(S3DSceneComposer::ItemSerializer* serializer) {
  return serializer ? dynamic_cast<S3DSceneComposer::Composition*>(serializer->GetComposition()) : nullptr;
}

}  // namespace

S3DCameraRelativeSpace::S3DCameraRelativeSpace() : SpaceSerializer(u"rel_camera_space", &kChain) {
  S3DScene::Space::SetFlags(spaceNoParent, 0);
}

S3DCameraRelativeSpace::~S3DCameraRelativeSpace() = default;

// A path that leads to an item other than a camera also gives null.
S3DScene::Camera* S3DCameraRelativeSpace::FindCamera(const char16_t* path) {
  S3DSceneComposer::Composition* composition = CompositionOf(this);
  S3DSceneComposer::ItemSerializer* hit = composition ? composition->FindItemByPath(path) : nullptr;
  return hit ? zsl_cast<S3DScene::Camera>(static_cast<ZSLObject*>(hit)) : nullptr;
}

// The name is kept even when camera is null, so Notify can look it up again later. Only the low
// byte of modified counts: 0x100 stores false.
void S3DCameraRelativeSpace::SetReferenceCamera(S3DScene::Camera* camera, const char16_t* name, uint32_t modified) {
  m_camera = camera;
  m_strCameraName.SetString(name);
  m_bModified = (modified & 0xFF) != 0;
}

void S3DCameraRelativeSpace::GetReferenceView(S3DMatrix& matrix, S3DVector& position, S3DScene::Camera* camera) {
  if (m_bModified)
    S3DScene::GetCameraTransform(matrix, position, camera);
  else
    S3DScene::GetItemCameraTransform(matrix, position, camera);
}

void S3DCameraRelativeSpace::UpdateFromCamera() {
  S3DScene::Camera* camera = m_camera.Get();
  if (!camera) return;
  S3DMatrix m;
  S3DVector t;
  GetReferenceView(m, t, camera);
  S3DMatrix r;
  r.SetInverse(m);
  // With m the identity, t = (0, 0, 5) and an own position of (1, 0, 0), r is the identity too and
  // the space lands at (1, 0, 5).
  const S3DMatrix matrix = r * m_localMatrix;
  const S3DVector position = r * m_vLocalPosition + r * t;
  // A camera far out or nowhere gives no frame: the last one stays.
  if (!IsFinite(matrix) || !IsFinite(position)) return;
  // Written straight to m_local because this class's SetLocalMatrix and SetLocalPosition store the
  // own placement instead. Both parts are checked first, so the frame is never half updated.
  m_local.matrix = matrix;
  m_local.position = position;
}

void S3DCameraRelativeSpace::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  // Goes first so that the base class's step already finds this step's transform.
  UpdateFromCamera();
  SpaceSerializer::OnTimer(scene, elapsedMs);
}

void S3DCameraRelativeSpace::SetItemPosition(const S3DVector& position) {
  m_vLocalPosition = position;
  m_local.setFlags |= S3DScene::LocalTransform::setPosition;
}

void S3DCameraRelativeSpace::SetScaleFromMatrix(const S3DMatrix& m) {
  // The own matrix is stored after the base call, so it ends up as m whatever the base class does
  // with it.
  SpaceSerializer::SetScaleFromMatrix(m);
  m_localMatrix = m;
}

S3DVector& S3DCameraRelativeSpace::GetVector(S3DVector& out, uint32_t index) {
  // Reads back what SetItemPosition stored, not the scene position in m_local.
  if (index == 0) return out = m_vLocalPosition;
  return SpaceSerializer::GetVector(out, index);
}

bool S3DCameraRelativeSpace::GetBoolean(uint32_t index) {
  if (index == kModifiedIndex) return m_bModified;
  return SpaceSerializer::GetBoolean(index);
}

const char16_t* S3DCameraRelativeSpace::GetString(uint32_t index) {
  if (index == kReferenceCameraIndex) return m_strCameraName.GetString();
  return SpaceSerializer::GetString(index);
}

void S3DCameraRelativeSpace::SetBoolean(uint32_t index, bool value) {
  if (index == kModifiedIndex) {
    // No new lookup is needed: GetReferenceView reads the flag at the next update.
    m_bModified = value;
    return;
  }
  SpaceSerializer::SetBoolean(index, value);
}

void S3DCameraRelativeSpace::SetString(uint32_t index, const char16_t* text) {
  if (index != kReferenceCameraIndex) return SpaceSerializer::SetString(index, text);
  // A null text equals an empty name. Setting the same name again does not repeat a failed lookup;
  // notification bit 0x2 does.
  if (m_strCameraName == (text ? text : u"")) return;
  // The stored flag stays: a document read back shows the view it saved.
  SetReferenceCamera(FindCamera(text), text, m_bModified);
}

bool S3DCameraRelativeSpace::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kReferenceCameraIndex) return SpaceSerializer::GetChoiceList(index, out);
  if (S3DSceneComposer::Composition* composition = CompositionOf(this))
    composition->EnumerateItemPaths(out, &S3DScene::Camera::m_RuntimeClass, nullptr);
  return true;
}

bool S3DCameraRelativeSpace::IsPropertyEnabled(uint32_t index) {
  // The base class is not asked, so every other index counts as enabled.
  return index != kGlobalSpaceIndex && index != kCameraShiftIndex;
}

uint32_t S3DCameraRelativeSpace::Notify(void* context, uint32_t flags) {
  uint32_t result = SpaceSerializer::Notify(context, flags);
  if ((flags & 0x2) && !m_strCameraName.IsEmpty()) {
    // A copy, because SetReferenceCamera assigns to m_strCameraName and would otherwise be handed
    // that string's own buffer.
    const MSystem::SString name = m_strCameraName;
    SetReferenceCamera(FindCamera(name.GetString()), name.GetString(), m_bModified);
    // Reported even if the lookup found no camera, which also clears the reference; a nonzero
    // result from the base class is kept.
    if (result == 0) result = 2;
  }
  return result;
}

// ---- S3DCameraRelativeController ----

const PROPERTY_DESCRIPTOR S3DCameraRelativeController::kProperties[kPropertyCount] = {
    {u"position", typePosition, 0x2, u"基準座標", nullptr, 0.0, 1.0},
    {u"move_unit", typePosition, 0, u"移動単位",
     u"カメラ座標に従って、基準座標 + 移動単位 * N（整数）となる座標がアイテムに適用されます。\n0.0 の場合には 基準座標 + "
     u"カメラ座標 が適用されます。",
     0.0, 1.0},
    {u"relative_x", typeBoolean, 0x1, u"ｘ座標追従", nullptr, 0.0, 1.0},
    {u"relative_y", typeBoolean, 0x1, u"ｙ座標追従", nullptr, 0.0, 1.0},
    {u"relative_z", typeBoolean, 0x1, u"ｚ座標追従", nullptr, 0.0, 1.0},
};

S3DCameraRelativeController::S3DCameraRelativeController() : Controller(u"rel_camera_controller") {
  // The accessors below rely on the table order: 0 is the base, 1 the unit, 2 to 4 the x, y and z
  // switches.
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

S3DCameraRelativeController::~S3DCameraRelativeController() = default;

S3DVector& S3DCameraRelativeController::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case 0: return out = m_vBase;
    case 1: return out = m_vUnit;
    default: return out = S3DVector{};
  }
}

// The range test comes first, so index - 2 stays within 0 to 2; index 3 reads the y switch.
bool S3DCameraRelativeController::GetBoolean(uint32_t index) { return index >= 2 && index <= 4 && m_bFollow[index - 2]; }

void S3DCameraRelativeController::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 0) m_vBase = value;
  if (index == 1) m_vUnit = value;
}

void S3DCameraRelativeController::SetBoolean(uint32_t index, bool value) {
  if (index >= 2 && index <= 4) m_bFollow[index - 2] = value;
}

void S3DCameraRelativeController::OnTimer(void* context, ItemSerializer* serializer, uint32_t) {
  auto* common = dynamic_cast<S3DSceneComposer::CommonSerializer*>(serializer);
  // The context must be an S3DScene pointer passed as void*, since this cast checks nothing.
  auto* scene = static_cast<S3DScene*>(context);
  S3DScene::Camera* camera = scene ? scene->GetMainCamera() : nullptr;
  if (!common || !camera || !(m_bFollow[0] || m_bFollow[1] || m_bFollow[2])) return;
  S3DMatrix scratch;
  S3DVector c;
  camera->GetGlobalTransform(scratch, c);
  S3DVector v;
  // v starts as the item's scene position, so an axis that is not followed keeps its value. The
  // matrix in scratch is not used.
  common->GetGlobalTransform(scratch, v);
  double* const vk[3] = {&v.x, &v.y, &v.z};
  const double ck[3] = {c.x, c.y, c.z};
  const double mk[3] = {m_vUnit.x, m_vUnit.y, m_vUnit.z};
  const double bk[3] = {m_vBase.x, m_vBase.y, m_vBase.z};
  for (int k = 0; k < 3; ++k) {
    if (!m_bFollow[k]) continue;
    // With unit 10 and base 2, a camera at 27 gives floor(2.7) * 10 + 2 = 22, and one at -3 gives
    // -10 + 2 = -8. A negative unit rounds the other way: -10 with the camera at 27 gives 30 + 2 =
    // 32.
    const double snapped = std::fabs(mk[k]) > 1e-7 ? std::floor(ck[k] / mk[k]) * mk[k] + bk[k] : bk[k] + ck[k];
    // An infinite unit, a quotient or sum past the range, or a camera
    // nowhere gives no place on this axis: the item keeps its own.
    if (std::isfinite(snapped)) *vk[k] = snapped;
  }
  S3DMatrix q;
  S3DVector p;
  common->GetParentTransform(q, p);
  // Undoes the parent transform, as the item stores its position in the parent's frame. With a
  // parent that scales by 2 and sits at x = 10, a scene x of 22 is stored as 6.
  common->SetItemPosition(q.Inverse() * (v - p));
}

}  // namespace MirelGL
