// The particle shoot item: pushes particles into an emitter by path from its
// own place, orientation and scale.
#include <cmath>
#include <iterator>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/s3d_item_path_reference.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;

namespace {

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

// The row order fixes the property indexes: the inherited rows take 0 to 18, so particle_item is
// 19, gen_count 20, and face_dir, the last of the fourteen, 32. The switches in the getters and
// setters below use these numbers as literals, so a row that is inserted or moved must be followed
// there.
const PROPERTY_DESCRIPTOR S3DParticleShootSerializer::kShootProperties[kOwnPropertyCount] = {
    {u"particle_item", typeSelector, attrConstant | attrStringEnumeration | attrCategory1, u"パーティクル出力先",
     nullptr, 0, 0},
    {u"gen_count", typeScalar, attrCategory1, u"生成数", u"パーティクル生成数 [個/秒]", 0, 0},
    {u"count_per_frame", typeBoolean, attrConstant | attrCategory1, u"生成数毎フレーム",
     u"パーティクル生成数を [個/frame] に変更", 0, 0},
    {u"use_space_scale", typeBoolean, attrConstant | attrCategory1, u"空間スケール反映", nullptr, 0, 0},
    {u"size_scale", typeScalar, attrCategory1, u"粒子サイズ比率", nullptr, 0, 0},
    {u"speed_scale", typeScalar, attrCategory1, u"放出速度比", u"出力先パーティクルの放射方向の設定速度に対する比率",
     0, 0},
    {u"emission_speed", typeScalar, attrCategory1, u"放出速度加算", u"放射方向の速度に対する加算", 0, 0},
    {u"use_direction", typeBoolean, attrConstant | attrCategory1, u"放出方向有効", nullptr, 0, 0},
    {u"direction", typeDirection, attrCategory1, u"放出方向", nullptr, 0, 0},
    {u"use_speed", typeBoolean, attrConstant | attrCategory1, u"放出速度有効", nullptr, 0, 0},
    {u"speed_dir", typeDirection, attrCategory1, u"放出速度方向", nullptr, 0, 0},
    {u"speed", typeScalar, attrCategory1, u"放出速度", u"放出するベース速度", 0, 0},
    {u"use_face_dir", typeBoolean, attrConstant | attrCategory1, u"面の向き指定", nullptr, 0, 0},
    {u"face_dir", typeDirection, attrCategory1, u"面の向き", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DParticleShootSerializer::kShootChain = {&ItemCommonSerializer::kItemChain,
                                                                          kOwnPropertyCount, kShootProperties};

ZSLRuntimeClass S3DParticleShootSerializer::m_RuntimeClass = {
    "MirelGL::S3DParticleShootSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DParticleShootSerializer); }};
const ZSLRuntimeClass* S3DParticleShootSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DParticleShootSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The runtime record names a single parent, ItemBasicSerializer, so the ItemCommonSerializer line
// has to be asked separately.
bool S3DParticleShootSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

// Both bases lead to a ZSLObject, so the cast names the path it takes. A class that lies on both
// lines is answered with the S3DScene::Item side, because that test comes first.
ZSLObject* S3DParticleShootSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

S3DParticleShootSerializer::S3DParticleShootSerializer() : ItemBasicSerializer(u"particle_shooter", &kShootChain) {
  // The bit is added to the flags the base constructors set, so none of theirs is lost.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
  SetDrawLayer(S3DScene::phasePrerender);
}

S3DParticleShootSerializer::~S3DParticleShootSerializer() = default;

S3DVector& S3DParticleShootSerializer::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case 27: return out = m_vDirection;
    case 29: return out = m_vSpeedDirection;
    case 32: return out = m_vFaceDirection;
    default: return ItemBasicSerializer::GetVector(out, index);
  }
}

void S3DParticleShootSerializer::SetVector(uint32_t index, const S3DVector& value) {
  // A vector that is not finite is dropped and the old value stays. The test stands before the
  // switch, so it covers the inherited properties too.
  if (!SceneLimits::FiniteVector(value)) return;
  switch (index) {
    case 27: m_vDirection = value; return;
    case 29: m_vSpeedDirection = value; return;
    case 32: m_vFaceDirection = value; return;
    default: ItemBasicSerializer::SetVector(index, value); return;
  }
}

double S3DParticleShootSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 20: return m_fpCount;
    case 23: return m_fpSizeScale;
    case 24: return m_fpSpeedScale;
    case 25: return m_fpSpeedAdd;
    case 30: return m_fpSpeed;
    default: return ItemBasicSerializer::GetScalar(index);
  }
}

void S3DParticleShootSerializer::SetScalar(uint32_t index, double value) {
  // Only finiteness is checked here: a negative count is stored as given, and ShootStep then emits
  // nothing.
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case 20: m_fpCount = value; return;
    case 23: m_fpSizeScale = value; return;
    case 24: m_fpSpeedScale = value; return;
    case 25: m_fpSpeedAdd = value; return;
    case 30: m_fpSpeed = value; return;
    default: ItemBasicSerializer::SetScalar(index, value); return;
  }
}

bool S3DParticleShootSerializer::GetBoolean(uint32_t index) {
  switch (index) {
    case 21: return m_fCountPerFrame;
    case 22: return m_fUseSpaceScale;
    case 26: return m_fUseDirection;
    case 28: return m_fUseSpeed;
    case 31: return m_fUseFaceDir;
    default: return ItemBasicSerializer::GetBoolean(index);
  }
}

void S3DParticleShootSerializer::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case 21: m_fCountPerFrame = value; return;
    case 22: m_fUseSpaceScale = value; return;
    case 26: m_fUseDirection = value; return;
    case 28: m_fUseSpeed = value; return;
    case 31: m_fUseFaceDir = value; return;
    default: ItemBasicSerializer::SetBoolean(index, value); return;
  }
}

const char16_t* S3DParticleShootSerializer::GetString(uint32_t index) {
  if (index == 19) return m_strTarget.GetString();
  return ItemBasicSerializer::GetString(index);
}

void S3DParticleShootSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != 19) {
    ItemBasicSerializer::SetString(index, text);
    return;
  }
  // An unchanged path returns before the look-up, and null compares as the empty string. Setting
  // the same text again therefore does not refresh the reference; Notify does that.
  if (!(m_strTarget != (text ? text : u""))) return;
  m_strTarget.SetString(text);
  ResolveTarget();
}

// When the path leads nowhere the reference is released, so that the emitter of the former path
// does not go on receiving particles.
void S3DParticleShootSerializer::ResolveTarget() {
  if (!ResolveItemPath(this, m_strTarget, m_target)) m_target.ReleaseReference();
}

bool S3DParticleShootSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 19) return ItemBasicSerializer::GetChoiceList(index, out);
  // The list is narrowed to particle emitters. Without a composer composition nothing is added,
  // yet the call still returns true, since the property does have a choice list.
  if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
    composition->EnumerateItemPaths(out, &S3DParticleSerializer::m_RuntimeClass, nullptr);
  return true;
}

bool S3DParticleShootSerializer::IsPropertyEnabled(uint32_t index) {
  // These are inherited properties, all below 19, that are switched off for this item; for example
  // 11 is disabled while 12 and each of its own rows stay enabled.
  if (index == 1 || index == 2 || (index >= 6 && index <= 11) || (index >= 15 && index <= 17)) return false;
  return true;
}

const char16_t* S3DParticleShootSerializer::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : category == 1 ? u"放出設定" : nullptr;
}

// The base runs first and its result bits are kept. Bit 0x2 in flags makes the path be resolved
// anew; the same bit is set in the result when a path that is not empty finds no item. An empty
// path releases the reference without being reported.
uint32_t S3DParticleShootSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  if (flags & 0x2) {
    const bool found = ResolveItemPath(this, m_strTarget, m_target);
    if (!found) {
      m_target.ReleaseReference();
      if (!m_strTarget.IsEmpty()) result |= 0x2;
    }
  }
  return result;
}

void S3DParticleShootSerializer::SetTargetItem(S3DSceneComposer::ItemSerializer* item, const char16_t* name) {
  // The reference holds the serializer, as a path look-up gives it.
  m_target.SetReference(item ? static_cast<MSystem::SObject*>(item) : nullptr);
  // The name is stored without a look-up, so the given item stays the target until the next
  // resolve. A Notify with bit 0x2 goes by the name alone, so the name has to lead to the same
  // item.
  m_strTarget.SetString(name);
}

// The cube root of the volume factor gives one mean scale for all axes: scales of 1, 2 and 4 have
// the determinant 8 and give 2. The absolute value keeps a mirrored space, whose determinant is
// negative, from giving a negative scale.
double S3DParticleShootSerializer::SpaceScale(const S3DMatrix& m) { return std::cbrt(std::fabs(m.Determinant())); }

// Both bases get their timer step, then the item shoots once. The qualified call does not dispatch
// to the override below, which would shoot a second time in the same step.
void S3DParticleShootSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Item::OnTimer(scene, elapsedMs);
  ItemCommonSerializer::OnTimer(static_cast<void*>(scene), elapsedMs);
  ShootStep(elapsedMs);
}

void S3DParticleShootSerializer::OnTimer(void* context, uint32_t elapsedMs) {
  ItemCommonSerializer::OnTimer(context, elapsedMs);
  ShootStep(elapsedMs);
}

void S3DParticleShootSerializer::ShootStep(uint32_t elapsedMs) {
  // Written as a negated comparison, so zero, negative and NaN counts all stop here.
  if (!(m_fpCount > 0.0)) return;
  MSystem::SObject* object = m_target.GetTarget();
  S3DParticleSerializer* emitter = object ? S3DParticleSerializer::FromObject(object) : nullptr;
  if (!emitter) return;
  // Per second, a count of 30 over 16 ms gives 0.48 particles; per frame it gives 30 whatever the
  // elapsed time. The value may be a fraction, which RandomCount below turns into a whole number.
  const double c = m_fCountPerFrame ? m_fpCount : m_fpCount * elapsedMs / 1000.0;
  // The emitter's generator is shared with its own stream and other
  // shooters: its (recursive) lock is held around the draw and the emission.
  MSystem::SCriticalSection::AutoLock hold(&emitter->GetLock());
  const uint32_t n = emitter->RandomCount(c);
  // Many short steps yield no particle, so the transform and colour are fetched only after this
  // test.
  if (!n) return;
  S3DMatrix m;
  S3DVector p;
  S3DScene::Item::GetGlobalTransform(m, p);
  S3DColor color;
  GetItemColor(color);
  const double f = m_fUseSpaceScale ? SpaceScale(m) : 1.0;
  // Directions are multiplied by the matrix alone, without the position p, so they turn with the
  // item but do not shift with it.
  const S3DFloatVector d = ToFloat(m * m_vDirection);
  // The velocity takes the matrix's scale whether or not m_fUseSpaceScale is set: a unit direction
  // at speed 10 in a space scaled by 2 becomes 20 long.
  const S3DFloatVector s = ToFloat((m * m_vSpeedDirection) * m_fpSpeed);
  const S3DFloatVector face = ToFloat(m * m_vFaceDirection);
  // A null pointer stands for a direction, speed or facing that is switched off. The space scale f
  // multiplies the size, the speed ratio and the added speed alike, so with f = 2 a size scale of
  // 0.5 is passed as 1.0.
  emitter->Emit(n, p, m_fUseDirection ? &d : nullptr, m_fUseSpeed ? &s : nullptr, m_fUseFaceDir ? &face : nullptr,
                &color, static_cast<float>(f * m_fpSizeScale), 1.0f, static_cast<float>(f * m_fpSpeedScale),
                static_cast<float>(f * m_fpSpeedAdd));
}

}  // namespace MirelGL
