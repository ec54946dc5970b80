// The bone space item: properties, material reference, events and the
// physics step (s3d_bone_space.h). The edit commands are in
// s3d_bone_space_commands.cpp.
#include "common/mirelglx/render/mesh/s3d_bone_space.h"

#include <cstring>

#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

using Bone = S3DBoneSerializer;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
using Material = S3DBonePhysMaterialSerializer;

// Publishes a bone's property table, routes typed reads and writes by number to its members and
// hands other numbers to the space base class. Physics writes go to the bone's own record first
// and then to the linked material item, while reads use the record alone. Timer ticks run the
// spring with the parent's transform and spring state, and a step that took place rebuilds the
// local matrix. Boolean writes in the command range run an edit command instead of storing a
// value. The material link is looked up again on a new reference text and on notifications with
// bit 2.
ZSLRuntimeClass Bone::m_RuntimeClass = {"MirelGL::S3DBoneSerializer", &SpaceSerializer::m_RuntimeClass,
                                        []() -> ZSLObject* { return static_cast<S3DScene::Space*>(new Bone); }};
const ZSLRuntimeClass* Bone::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Bone::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Bone::IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass || SpaceSerializer::IsKindOf(rc); }
// The result is reached through S3DScene::Space because a bone has more than one ZSLObject root.
// FromObject casts back along the same path, so the two must change together or the pointer would
// land on the wrong address.
ZSLObject* Bone::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  return SpaceSerializer::DynamicCast(rc);
}

namespace {

constexpr uint32_t kPhysicsGroup = 0x3000;
// Must stay constexpr: the constinit table below copies these rows one by one, which needs their
// values at compile time.
constexpr std::array<PROPERTY_DESCRIPTOR, bonephys::kPropertyCount> kPhysicsRows = bonephys::MakeDescriptors(
    kPhysicsGroup, u"当たり判定の対象から除外するクラスのビットマスク\n０の時には全てに当たり判定有効");

}  // namespace

// The eleven physics rows (42-52) are the shared table's, for group 3.
constinit const PROPERTY_DESCRIPTOR Bone::kOwnProperties[kOwnPropertyCount] = {
    {u"bone_handle", typePosition, 0x2001, u"ボーンハンドル", nullptr, 0, 0},
    {u"enable_bend_dir", typeBoolean, 0x2001, u"IK曲げ方向有効", nullptr, 0, 0},
    {u"use_parent_axis", typeBoolean, 0x2001, u"IK親ボーン回転軸", nullptr, 0, 0},
    {u"ik_terminate_flag", typeBoolean, 0x2001, u"IK終端フラグ", u"IKで曲げる際にこのボーンより親のボーンへは影響しない",
     0, 0},
    {u"bend_dir", typeDirection, 0x2001, u"IK曲げ方向",
     u"IKで曲げる際にボーンハンドルとの内積がプラス方向になるように曲げる。\n「IK親ボーン回転軸」が有効の場合、"
     u"親ボーンの回転軸としても使用する。",
     0, 0},
    {u"bend_max_angle", typeScalar, 0x2040, u"IK曲げ最大角 [deg]", nullptr, 1, 180},
    {u"bend_weight", typeScalar, 0x2040, u"IK曲げ重み", u"IKで曲げる際の曲がりやすさ（0.0の時IKで曲げない）", 0, 1},
    {u"org_matrix4", typeMatrix4, 0x2001, u"元ボーン行列", nullptr, 0, 0},
    {u"enable_physics", typeBoolean, 0x2011, u"物理演算有効", nullptr, 0, 0},
    {u"disable_bone_col", typeBoolean, 0x2001, u"当たり判定無効", nullptr, 0, 0},
    {u"pose_weight", typeScalar, 0x2040, u"ポーズ適用度",
     u"物理演算などの他処理よりタイムライン上のポーズを優先する適用度", 0, 1},
    {u"phys_material_ref", typeSelector, 0x2015, u"物理演算パラメータ", nullptr, 0, 0},
    kPhysicsRows[0], kPhysicsRows[1], kPhysicsRows[2], kPhysicsRows[3], kPhysicsRows[4], kPhysicsRows[5],
    kPhysicsRows[6], kPhysicsRows[7], kPhysicsRows[8], kPhysicsRows[9], kPhysicsRows[10],
    {u"param_ref_pose_lib", typeSelector, 0x4005, u"参照ポーズライブラリ", nullptr, 0, 0},
    {u"param_cmd_pose_id", typeSelector, 0x4005, u"ポーズ名", nullptr, 0, 0},
    {u"cmd_reset_matrix", typeBoolean, 0x4101, u"ボーン行列リセット", nullptr, 0, 0},
    {u"cmd_reverse_bone", typeBoolean, 0x4111, u"ボーン左右反転", nullptr, 0, 0},
    {u"cmd_apply_ref_phys_params", typeBoolean, 0x4111, u"参照物理演算マテリアルをボーンに反映", nullptr, 0, 0},
    {u"cmd_copy_phys_params", typeBoolean, 0x4111, u"子ボーンへ物理演算パラメータを複製", nullptr, 0, 0},
    {u"cmd_register_pose", typeBoolean, 0x4101, u"ポーズ登録", nullptr, 0, 0},
    {u"cmd_restore_pose", typeBoolean, 0x4101, u"ポーズ展開", nullptr, 0, 0},
};
// Row i of the own table is property 30 + i, so the row order must match the Property enum. For
// example, kPhysicsRows[0] is row 12 and thus property 42, and the last row, 30, is cmdRestorePose
// at 60.
const PROPERTY_DESCRIPTOR_LIST Bone::kChain = {&SpaceSerializer::kSpaceChain, kOwnPropertyCount, kOwnProperties};

Bone::S3DBoneSerializer() : SpaceSerializer(u"bone_space", &kChain) {}

Bone::~S3DBoneSerializer() = default;

Bone* Bone::GetParentBone() {
  SpaceSerializer* parent = GetParentSpace();
  return parent ? FromObject(static_cast<S3DScene::Space*>(parent)) : nullptr;
}

S3DSceneComposer::Composition* Bone::GetOwningComposition() {
  return dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
}

// Resolved from the reference at each call rather than cached as a raw pointer, because the
// material item can die while the bone still names it.
Material* Bone::GetResolvedMaterial() const { return Material::FromObject(m_material.Get()); }

// ---------------------------------------------------------------- values

S3DVector& Bone::GetVector(S3DVector& out, uint32_t index) {
  if (index == propHandle) return out = m_handle;
  if (index == propBendDir) return out = m_bendDir;
  return SpaceSerializer::GetVector(out, index);
}

void Bone::SetVector(uint32_t index, const S3DVector& value) {
  if (index == propHandle)
    m_handle = value;
  else if (index == propBendDir)
    m_bendDir = value;
  else
    SpaceSerializer::SetVector(index, value);
}

double Bone::GetScalar(uint32_t index) {
  switch (index) {
    case propBendMaxAngle: return m_bendMaxAngle;
    case propBendWeight: return m_bendWeight;
    case propPoseWeight: return m_poseWeight;
    default: break;
  }
  // The upper bound leaves out propPhysicsMask, which is an integer and has its own getter. The
  // offset picks the member: property 44 reads kReals[2].
  if (index >= propFirstPhysics && index < propPhysicsMask)
    return m_physics.*bonephys::kReals[index - propFirstPhysics];
  return SpaceSerializer::GetScalar(index);
}

void Bone::SetScalar(uint32_t index, double value) {
  switch (index) {
    case propBendMaxAngle: m_bendMaxAngle = value; return;
    case propBendWeight: m_bendWeight = value; return;
    case propPoseWeight: m_poseWeight = value; return;
    default: break;
  }
  if (index >= propFirstPhysics && index < propPhysicsMask) {
    const uint32_t i = index - propFirstPhysics;
    m_physics.*bonephys::kReals[i] = value;
    // The same offset i addresses the material's property, so the material's rows must keep the
    // order of kReals. Property 44 becomes Material::kFirstProperty + 2. Without a linked item, as
    // with a preset or an empty reference, only the bone's record changes.
    if (Material* m = GetResolvedMaterial()) m->SetScalar(Material::kFirstProperty + i, value);
    return;
  }
  SpaceSerializer::SetScalar(index, value);
}

int32_t Bone::GetInteger(uint32_t index) {
  if (index == propPhysicsMask) return bonephys::MaskOf(m_physics);
  return SpaceSerializer::GetInteger(index);
}

void Bone::SetInteger(uint32_t index, int32_t value) {
  if (index != propPhysicsMask) return SpaceSerializer::SetInteger(index, value);
  m_physics.ex_flags1 = bonephys::MaskWord(value);
  if (Material* m = GetResolvedMaterial()) m->SetInteger(Material::kMaskProperty, value);
}

bool Bone::GetBoolean(uint32_t index) {
  switch (index) {
    case propEnableBendDir: return m_enableBendDir;
    case propUseParentAxis: return m_useParentAxis;
    case propIKTerminate: return m_ikTerminate;
    case propEnablePhysics: return m_enablePhysics;
    case propDisableBoneCollision: return m_disableBoneCollision;
    default: return SpaceSerializer::GetBoolean(index);
  }
}

void Bone::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propEnableBendDir: m_enableBendDir = value; return;
    case propUseParentAxis: m_useParentAxis = value; return;
    case propIKTerminate: m_ikTerminate = value; return;
    case propDisableBoneCollision: m_disableBoneCollision = value; return;
    case propEnablePhysics:
      // Switched on from off: the next step starts from rest.
      if (!m_enablePhysics) m_spring.Reset();
      m_enablePhysics = value;
      return;
    // Commands: the value itself is not stored.
    case cmdResetMatrix: ResetMatrix(); return;
    // The written value is not tested, so a write of false runs the command just as true does.
    case cmdReverseBone: ReverseBone(); return;
    case cmdApplyMaterial: ApplyReferencedMaterial(); return;
    case cmdCopyPhysics: CopyPhysicsToChildren(); return;
    case cmdRegisterPose: RegisterPose(); return;
    case cmdRestorePose: RestorePose(); return;
    default: SpaceSerializer::SetBoolean(index, value); return;
  }
}

const char16_t* Bone::GetString(uint32_t index) {
  switch (index) {
    case propMaterialRef: return m_materialRef.GetString();
    case propPoseLibrary: return m_poseLibrary.GetString();
    case propPoseName: return m_poseName.GetString();
    default: return SpaceSerializer::GetString(index);
  }
}

void Bone::SetString(uint32_t index, const char16_t* text) {
  const char16_t* t = text ? text : u"";
  switch (index) {
    case propMaterialRef:
      // Writing the text already held does nothing. Otherwise a repeated write would load the
      // material's values again and overwrite what the bone's record holds.
      if (m_materialRef.Compare(t) == 0) return;
      // The text is stored first because ResolveMaterial reads it from the member.
      m_materialRef.SetString(t);
      ResolveMaterial(true);
      return;
    case propPoseLibrary: m_poseLibrary.SetString(t); return;
    case propPoseName: m_poseName.SetString(t); return;
    // The base class gets the caller's pointer, null included, not the empty-string substitute
    // used for the bone's own texts.
    default: SpaceSerializer::SetString(index, text); return;
  }
}

uint32_t Bone::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index != propOrgMatrix) return SpaceSerializer::GetVectorX(buffer, size, index);
  // A null buffer asks for the size: the answer is 128, sixteen doubles of 8 bytes. With a buffer,
  // a size other than 128 copies nothing and returns 0.
  if (!buffer) return kOrgMatrixBytes;
  if (size != kOrgMatrixBytes) return 0;
  std::memcpy(buffer, m_orgMatrix, kOrgMatrixBytes);
  return kOrgMatrixBytes;
}

uint32_t Bone::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != propOrgMatrix) return SpaceSerializer::SetVectorX(index, buffer, size);
  // As in the getter, a null buffer only reports the size and leaves the matrix as it is.
  if (!buffer) return kOrgMatrixBytes;
  // A non-finite real would reach every vertex the bone moves.
  if (size != kOrgMatrixBytes || !SceneLimits::FiniteRealBytes(buffer, kOrgMatrixBytes / 8)) return 0;
  std::memcpy(m_orgMatrix, buffer, kOrgMatrixBytes);
  return kOrgMatrixBytes;
}

bool Bone::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  switch (index) {
    case propMaterialRef: {
      // The empty entry comes first so that the reference can be cleared from the list. Presets
      // and item paths share the one list because both are written as the same reference text.
      out.Add(new MSystem::SString(u""));
      for (const bonephys::Preset& p : bonephys::kPresets) out.Add(new MSystem::SString(p.name));
      if (S3DSceneComposer::Composition* c = GetOwningComposition())
        c->EnumerateItemPaths(out, &Material::m_RuntimeClass, nullptr);
      return true;
    }
    case propPoseLibrary:
      if (S3DSceneComposer* composer = GetComposer())
        composer->GetAssets().EnumNamesOfClass(out, &S3DModelPoseLibrary::m_RuntimeClass);
      return true;
    case propPoseName:
      // The library chosen in propPoseLibrary is not passed on, so it does not narrow this list.
      if (S3DSceneComposer* composer = GetComposer()) composer->GetAssets().EnumPoseNames(out);
      return true;
    default: return SpaceSerializer::GetChoiceList(index, out);
  }
}

bool Bone::IsPropertyEnabled(uint32_t index) {
  // Of the space's properties only 0 and 1, the position and the matrix, stay enabled; the bone's
  // own begin at 30.
  if (index >= 2 && index <= 29) return false;
  if (index >= propFirstPhysics && index <= propPhysicsMask) return m_enablePhysics || m_inDocument;
  return true;
}

const char16_t* Bone::GetGroupCaption(uint32_t category) {
  // Indexed by a descriptor's group, so the order is fixed: the physics rows, made with 0x3000 as
  // group 3, fall under the fourth caption. A category past the end gives null.
  static const char16_t* const kCaptions[] = {u"基本設定", u"レイヤード描画", u"ボーン", u"物理演算",
                                              u"編集コマンドパラメータ"};
  return category < std::size(kCaptions) ? kCaptions[category] : nullptr;
}

namespace {

// Sets a flag for the life of the scope, as it was afterwards.
struct FlagScope {
  bool& flag;
  // The earlier value is put back rather than false, so a scope opened inside another on the same
  // flag does not end the outer one early.
  bool before;
  explicit FlagScope(bool& f) : flag(f), before(f) { flag = true; }
  ~FlagScope() { flag = before; }
};

}  // namespace

int32_t Bone::ReadProperties(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                             MSystem::SXMLDocument& element) {
  // Held for the whole base call and released on every way out. Until then IsPropertyEnabled
  // answers true for 42-52 even with physics off.
  FlagScope scope(m_inDocument);
  return SpaceSerializer::ReadProperties(composer, composition, parent, element);
}

int32_t Bone::WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags) {
  FlagScope scope(m_inDocument);
  return SpaceSerializer::WriteElement(argument, element, writeFlags);
}

// ---------------------------------------------------------------- material

void Bone::ResolveMaterial(bool newText) {
  // Cleared before the lookup, so an empty text or a path that matches nothing leaves no link to
  // the previous material.
  m_material = static_cast<S3DScene::Item*>(nullptr);
  // An empty reference leaves the physics record with its current values, even when the text is
  // new.
  if (m_materialRef.IsEmpty()) return;
  S3DSceneComposer::Composition* c = GetOwningComposition();
  // An item is looked for first, so an item whose path equals a preset's name wins over the
  // preset.
  Material* found = c ? Material::FromObject(c->FindItemByPath(m_materialRef.GetString())) : nullptr;
  if (found) m_material = static_cast<S3DScene::Item*>(found);
  // A plain relink stops here. Going on would replace the record with the material's values at
  // every structural notification.
  if (!newText) return;
  if (found)
    bonephys::CopyValues(m_physics, found->GetParameters());
  else if (const bonephys::Preset* p = bonephys::FindPreset(m_materialRef.GetString()))
    bonephys::ApplyPreset(m_physics, *p);
}

// ---------------------------------------------------------------- events

uint32_t Bone::Notify(void* context, uint32_t flags) {
  const uint32_t bits = SpaceSerializer::Notify(context, flags);
  // Runs after the base class has handled the notification. Passing false renews the link only, so
  // the bone's physics values stay as they are.
  if (flags & 2) ResolveMaterial(false);
  return bits;
}

void Bone::OnUpdateFrame(double time, intptr_t argument) {
  // The spring is reset before the base class updates the frame, and the next physics step then
  // starts from rest.
  if (argument == 3) m_spring.Reset();
  SpaceSerializer::OnUpdateFrame(time, argument);
}

void Bone::UpdateItemTransform() {
  // The choice depends on the pose weight alone, not on m_enablePhysics. Below the limit the
  // spring's rotation is used even if no step has run yet, and that rotation starts as the
  // identity.
  if (m_poseWeight >= kRotationPoseWeight) return SpaceSerializer::UpdateItemTransform();
  S3DMatrix r;
  m_spring.GetRotation().GetMatrix(r);
  const double zoom[3] = {m_zoom.x, m_zoom.y, m_zoom.z};
  // Scales columns, not rows: a zoom of (2, 1, 1) doubles m[0][0], m[1][0] and m[2][0]. The bone
  // thus stretches along its own axes after turning.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] *= zoom[j];
  SetLocalMatrix(r);
  // Added to the flags already set, so other pending changes are kept.
  m_local.setFlags |= changeMatrix;
}

void Bone::StepPhysics(double dt, S3DCollider* collider) {
  S3DBoneSpringState::Input in;
  // A pointer to the live record, not a copy, so the step sees the values as they are now.
  in.params = &m_physics;
  GetParentTransform(in.G, in.T);
  in.p = m_local.position;
  in.h = m_handle;
  in.dt = dt;
  in.collider = collider;
  Bone* parent = GetParentBone();
  // Hands over the parent's spring so that the child's reaction can act on its velocity. A parent
  // that is no bone gives null.
  in.parent = parent ? &parent->m_spring : nullptr;
  // The transform is rebuilt only after a step that ran; a refused step leaves the matrix alone.
  if (m_spring.Step(in)) UpdateItemTransform();
}

void Bone::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  // Zero elapsed time is ruled out here because the spring needs a dt above 0. The weight limit,
  // 0.9999, lies just under the one for display, 0.99999: at 0.99995 no step runs, but the last
  // spring rotation is still shown.
  if (m_enablePhysics && elapsedMs != 0 && m_poseWeight < kPhysicsPoseWeight) {
    // Milliseconds become seconds: 16 ms gives dt = 0.016, or 0.96 of a 60 Hz frame. The scene
    // itself serves as the collider.
    StepPhysics(elapsedMs * 0.001, scene);
    if (scene) scene->OnTimersNotified(this);
  }
  // Runs whether or not a physics step took place, so the space's own timer work does not depend
  // on the bone's settings.
  SpaceSerializer::OnTimer(scene, elapsedMs);
}

}  // namespace MirelGL
