// The bullet item and the battery.
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/s3d_item_path_reference.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/mcl_randomizer.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using Composition = S3DSceneComposer::Composition;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The object's item root from a pointer to either root.
S3DScene::Item* ItemRootOf(ZSLObject* object, const ZSLRuntimeClass* rc) {
  // The casts below are unchecked, so rc must be a record on the item side. For a record found
  // only in the serializer's chain, DynamicCast hands back the other root, and treating that
  // pointer as an S3DScene::Item would give a wrong address.
  ZSLObject* root = object ? object->DynamicCast(rc) : nullptr;
  return root ? static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root)) : nullptr;
}

// The kind test and cast over an item serializer's two roots: the chain
// of its own class record reaches the item root, the serializer's chain
// the serializer root.
bool IsKindOfEitherRoot(const ZSLRuntimeClass& own, const ZSLRuntimeClass* rc) {
  return own.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
template <class T>
ZSLObject* CastToEitherRoot(T* object, const ZSLRuntimeClass& own, const ZSLRuntimeClass* rc) {
  // The object has two ZSLObject bases, so the conversion has to name the root it goes through.
  // The item root is tested first, so a record that both chains reach yields the item root.
  if (own.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(object));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(object));
  return nullptr;
}

// Category 0 is the basic settings, 1 the item's own.
const char16_t* GroupCaption(uint32_t category, const char16_t* own) {
  // Any category above 1 has no caption and gives null.
  return category == 0 ? u"基本設定" : category == 1 ? own : nullptr;
}

// Only the direction of v counts, its length is dropped: (0, 3, 4) at speed 10 becomes (0, 0.6,
// 0.8) * 10 = (0, 6, 8).
S3DVector Scaled(const S3DVector& v, double speed) {
  S3DVector n;
  v.GetNormalized(n);
  return n * speed;
}

}  // namespace

// ---------------------------------------------------------------- bullet item

// Category 1 ("弾設定") and attrConstant unless stated.
const PROPERTY_DESCRIPTOR S3DBulletItemSerializer::kBulletProperties[kOwnPropertyCount] = {
#define MGLX_BULLET_CLASS_HELP                                                                             \
  u"当たり判定の対象を判別するためのビット集合を指定する。\nシステム既定値として 0x01 が形状、0x02 が移動障壁として定義済み。\n" \
  u"0x04 は当たり判定（敵）、0x08 は（敵）攻撃当たり判定、0x10 はイベント発生判定として推奨。\n"                  \
  u"0x10～0x80 は未定義の予約領域で、0x0100 以上がユーザー領域である。"
    {u"enable_collider", typeBoolean, 0x1001, u"当たり判定", u"当たり判定を行います。", 0, 0},
    {u"collider_classes", typeInteger, 0x1021, u"衝突フラグ", MGLX_BULLET_CLASS_HELP, 0, 0},
    {u"enable_collision", typeBoolean, 0x1001, u"被当たり判定", u"被当たり判定を設定します", 0, 0},
    {u"collision_classes", typeInteger, 0x1021, u"被衝突フラグ", MGLX_BULLET_CLASS_HELP, 0, 0},
    {u"collider_track_count", typeInteger, 0x1001, u"当たり判定軌跡長", u"当たり判定に使用する軌跡頂点数", 0, 0},
    {u"collider_radius", typeScalar, 0x1001, u"当たり判定半径", u"当たり判定の半径を指定します", 0, 0},
    {u"enable_pierce", typeBoolean, 0x1001, u"貫通弾", u"貫通弾として処理します", 0, 0},
    {u"enable_direction", typeBoolean, 0x1001, u"指向ビーム",
     u"指向ビームとして処理します\n発射元の方向は発射後に変更できます", 0, 0},
    {u"enable_laser", typeBoolean, 0x1001, u"レーザー", u"レーザーとして処理します\n速度が無限大の指向ビームです", 0,
     0},
    {u"enable_multi_hit", typeBoolean, 0x1001, u"同時多数当たり判定", u"同時に多数のアイテムに当たり判定できます", 0,
     0},
    {u"enable_transform", typeBoolean, 0x1001, u"座標変換あり", u"弾の座標をローカル座標として座標変換を行います", 0,
     0},
    {u"max_track_count", typeInteger, 0x1001, u"軌跡最大数", u"軌跡描画のための記録する頂点数", 0, 0},
    {u"bullet_life", typeScalar, 0x1001, u"寿命", u"最大継続時間 [秒]", 0, 0},
    {u"beam_max_length", typeScalar, 0x1001, u"レーザー最大長", u"レーザーの最大到達距離", 0, 0},
    {u"laser_pre_time", typeScalar, 0x1001, u"レーザー予備時間", u"レーザー発射前のガイド表示時間 [秒]", 0, 0},
    {u"laser_pre_thickness", typeScalar, 0x1041, u"レーザー発射前幅", u"レーザー発射前のガイド表示幅（比率）", 0, 1},
    {u"laser_pre_alpha", typeScalar, 0x1041, u"レーザー発射前α", u"レーザー発射前の表示不透明度", 0, 1},
    {u"laser_flash_time", typeScalar, 0x1001, u"レーザー発射閃光時間", u"レーザー発射直後の閃光時間 [秒]", 0, 0},
    {u"laser_flash_thickness", typeScalar, 0x1041, u"レーザー発射閃光幅", u"レーザー発射直後の閃光表示幅（比率）", 0,
     1},
    {u"bullet_fadeout", typeScalar, 0x1001, u"フェードアウト時間", u"フェードアウト時間 [秒]", 0, 0},
    {u"hit_interval", typeScalar, 0x1001, u"衝突インターバル", u"貫通弾の当たり判定インターバル [秒]", 0, 0},
#undef MGLX_BULLET_CLASS_HELP
};
// Property indices run on from the common item chain, so the first entry here is index 19 and
// entry k is 19 + k: bullet_life is entry 12 and so index 31. The switches in the getters and
// setters and kFlagProperties use these numbers directly; inserting or moving an entry means
// renumbering all of them.
const PROPERTY_DESCRIPTOR_LIST S3DBulletItemSerializer::kBulletChain = {&ItemCommonSerializer::kItemChain,
                                                                        kOwnPropertyCount, kBulletProperties};

// The factory returns the new object through its item root, the same root CastToEitherRoot gives
// for this record, so FromObject can take the pointer back to the full type.
ZSLRuntimeClass S3DBulletItemSerializer::m_RuntimeClass = {
    "MirelGL::S3DBulletItemSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DBulletItemSerializer); }};
const ZSLRuntimeClass* S3DBulletItemSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletItemSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletItemSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The bullet store's record is in neither root's chain, so it is compared on its own.
  // DynamicCast has the matching case, and the two must agree on which records they accept.
  return IsKindOfEitherRoot(m_RuntimeClass, rc) || rc == &S3DBulletItemInterface::m_RuntimeClass;
}

ZSLObject* S3DBulletItemSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The store is no ZSLObject: its part travels as the cast's pointer and
  // S3DBulletItemInterface::FromObject reads it back.
  if (rc == &S3DBulletItemInterface::m_RuntimeClass)
    return reinterpret_cast<ZSLObject*>(static_cast<S3DBulletItemInterface*>(this));
  return CastToEitherRoot(this, m_RuntimeClass, rc);
}

S3DBulletItemSerializer* S3DBulletItemSerializer::FromObject(ZSLObject* object) {
  // Safe to downcast from the item root because m_RuntimeClass lies in the item chain. The result
  // is null for a null object or one of another kind.
  return static_cast<S3DBulletItemSerializer*>(ItemRootOf(object, &m_RuntimeClass));
}

S3DBulletItemSerializer::S3DBulletItemSerializer() : ItemBasicSerializer(u"bullet", &kBulletChain) {
  // The timer flag is added to the flags the base has already set. Bullets move only through
  // OnTimer, which leads to UpdateBullets in TimerStep.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
  SetDrawLayer(S3DScene::phaseDynamicItem1);
  // The bullets are drawn from the prerender phase in OnItemRenderEvent, not from the draw layer
  // set above, so the item needs that phase's bit in its mask as well.
  SetLayerMask(GetLayerMask() | (1u << S3DScene::phasePrerender));
}

// The store goes first (all bullets freed under its lock), then the
// serializer and item parts.
S3DBulletItemSerializer::~S3DBulletItemSerializer() { ClearBullets(); }

double S3DBulletItemSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 3: return ItemBasicSerializer::GetScalar(index);
    case 24: return GetColliderRadius();
    case 31: return m_fpBulletLife;
    case 32: return m_fpBeamMaxLength;
    case 33: return m_fpLaserPreTime;
    case 34: return m_fpLaserPreThickness;
    case 35: return m_fpLaserPreAlpha;
    case 36: return m_fpLaserFlashTime;
    case 37: return m_fpLaserFlashThickness;
    case 38: return m_fpBulletFadeout;
    case 39: return m_fpHitInterval;
    default: return 0.0;
  }
}

void S3DBulletItemSerializer::SetScalar(uint32_t index, double value) {
  // Infinities and NaN are dropped without a report and the old value stays.
  if (!SceneLimits::Finite(value)) return;
  double* field = nullptr;
  switch (index) {
    case 3: ItemBasicSerializer::SetScalar(index, value); return;
    case 24:  // held in single precision
      // A finite double can still be too large for a float, 1e39 for example; such a value is
      // ignored before the narrowing cast.
      if (SceneLimits::FitsFloat(value)) SetColliderRadius(static_cast<float>(value));
      return;
    case 31: field = &m_fpBulletLife; break;
    case 32: field = &m_fpBeamMaxLength; break;
    case 33: field = &m_fpLaserPreTime; break;
    case 34: field = &m_fpLaserPreThickness; break;
    case 35: field = &m_fpLaserPreAlpha; break;
    case 36: field = &m_fpLaserFlashTime; break;
    case 37: field = &m_fpLaserFlashThickness; break;
    case 38: field = &m_fpBulletFadeout; break;
    case 39: field = &m_fpHitInterval; break;
    default: return;
  }
  // Reached only when the switch has picked a field, since the other cases return. The write is
  // made under the bullet store's lock, as SetBoolean does for the flags.
  LockBullets();
  *field = value;
  UnlockBullets();
}

int32_t S3DBulletItemSerializer::GetInteger(uint32_t index) {
  switch (index) {
    case 18: return ItemBasicSerializer::GetInteger(index);
    // The class masks are unsigned bit sets carried through a signed property. The casts keep all
    // 32 bits, so a mask with the top bit set reads as a negative number and comes back unchanged
    // through SetInteger.
    case 20: return static_cast<int32_t>(GetColliderClasses());
    case 22: return static_cast<int32_t>(GetCollisionClasses());
    case 23: return GetColliderTrackCount();
    case 30: return GetMaxTrackCount();
    default: return 0;
  }
}

void S3DBulletItemSerializer::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case 18: ItemBasicSerializer::SetInteger(index, value); return;
    case 20: SetColliderClasses(static_cast<uint32_t>(value)); return;
    case 22: SetCollisionClasses(static_cast<uint32_t>(value)); return;
    case 23: SetColliderTrackCount(value); return;
    case 30: SetMaxTrackCount(value); return;
    default: return;
  }
}

namespace {
// Boolean properties and their store flags.
struct FlagProperty {
  uint32_t index;
  uint32_t flag;
};
// GetBoolean and SetBoolean both go through this table, so an on/off property backed by a store
// flag needs just one entry here. Indices not listed fall through to the basic serializer.
constexpr FlagProperty kFlagProperties[] = {
    {19, S3DBulletItemInterface::flagCollider},  {21, S3DBulletItemInterface::flagCollision},
    {25, S3DBulletItemInterface::flagPierce},    {26, S3DBulletItemInterface::flagDirection},
    {27, S3DBulletItemInterface::flagLaser},     {28, S3DBulletItemInterface::flagMultiHit},
    {29, S3DBulletItemInterface::flagTransform},
};
const FlagProperty* FindFlagProperty(uint32_t index) {
  for (const FlagProperty& p : kFlagProperties)
    if (p.index == index) return &p;
  return nullptr;
}
}  // namespace

bool S3DBulletItemSerializer::GetBoolean(uint32_t index) {
  if (const FlagProperty* p = FindFlagProperty(index)) return (GetBulletFlags() & p->flag) != 0;
  return ItemBasicSerializer::GetBoolean(index);
}

void S3DBulletItemSerializer::SetBoolean(uint32_t index, bool value) {
  const FlagProperty* p = FindFlagProperty(index);
  if (!p) return ItemBasicSerializer::SetBoolean(index, value);
  LockBullets();
  SetBulletFlag(p->flag, value);
  UnlockBullets();
  if (p->flag == flagCollision) {
    // The item's own collision bit follows (the bit of "use_collision").
    const uint32_t flags = S3DScene::Item::GetItemFlags();
    // Only this one bit changes and the item's other flags are kept. Without this step the item's
    // collision bit and the store's flagCollision could disagree after an edit.
    S3DScene::Item::SetItemFlags(value ? (flags | S3DScene::Item::itemCollision)
                                       : (flags & ~S3DScene::Item::itemCollision));
  }
}

bool S3DBulletItemSerializer::IsPropertyEnabled(uint32_t index) {
  // Everything from index 17 up is open, which includes all the bullet's own properties from 19
  // on; below that only a few of the common ones are.
  if (index >= 17) return true;
  return index == 0 || index == 1 || index == 6 || (index >= 12 && index <= 14);
}

const char16_t* S3DBulletItemSerializer::GetGroupCaption(uint32_t category) {
  return GroupCaption(category, u"弾設定");
}

const char16_t* S3DBulletItemSerializer::GetTypeName() { return u"Quillon4.SceneBulleteItem"; }

void S3DBulletItemSerializer::OnAttachController(S3DSceneComposer::Controller* controller) {
  // ListenerOf gives null for a controller that does not listen to bullets; such a controller is
  // attached in the ordinary way only. OnDetachController mirrors this, so a listener leaves the
  // store before its controller is detached.
  if (BulletListener* listener = BulletController::ListenerOf(controller)) AddBulletListener(listener);
  ItemBasicSerializer::OnAttachController(controller);
}

void S3DBulletItemSerializer::OnDetachController(S3DSceneComposer::Controller* controller) {
  if (BulletListener* listener = BulletController::ListenerOf(controller)) RemoveBulletListener(listener);
  ItemBasicSerializer::OnDetachController(controller);
}

void S3DBulletItemSerializer::GetItemGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  S3DScene::Item::GetGlobalTransform(matrix, position);
}

void S3DBulletItemSerializer::OnBulletBudgetExceeded() {
  // Without a composer there is nowhere to report to, and the message is dropped.
  if (S3DSceneComposer* composer = GetComposer())
    composer->OutputError(u"bullet item: the bullets' memory budget is full; new bullets are refused", nullptr, 0,
                          GetName());
}

// The item root and the serializer root each have their own OnTimer, told apart by the type of the
// first argument. Both end in TimerStep, and this one runs the item's own timer first. Each call
// to either moves the bullets on by elapsedMs.
void S3DBulletItemSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Item::OnTimer(scene, elapsedMs);
  TimerStep(scene, elapsedMs);
}

void S3DBulletItemSerializer::OnTimer(void* context, uint32_t elapsedMs) { TimerStep(context, elapsedMs); }

void S3DBulletItemSerializer::TimerStep(void* context, uint32_t elapsedMs) {
  S3DMatrix matrix;
  S3DVector position;
  // The transform is read before the controllers' step below, so the bullets are updated with the
  // item's placement as it stood at the start of this step.
  S3DScene::Item::GetGlobalTransform(matrix, position);
  // The context must really be the scene, as the cast from void* checks nothing. Milliseconds
  // become seconds here: 16 gives 0.016.
  UpdateBullets(static_cast<S3DScene*>(context), matrix, position, static_cast<float>(elapsedMs / 1000.0));
  // The controllers' step and the layer mask from their requests.
  ItemCommonSerializer::OnTimer(context, elapsedMs);
}

void S3DBulletItemSerializer::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  RenderBulletCollision(scene, collector);
  ItemBasicSerializer::OnItemRenderCollision(scene, collector);
}

void S3DBulletItemSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  // Bullets are drawn once, in the prerender phase; the basic serializer still gets every layer,
  // this one included.
  if (layer == S3DScene::phasePrerender) RenderBullets(scene);
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
}

// ---------------------------------------------------------------- battery

const char16_t* const S3DBatteryItemSerializer::kScatterNames[kScatterTypeCount] = {
    u"1way", u"1way_beam", u"odd_x_way", u"event_x_way", u"2d_random", u"3d_random", u"cone_3d_random"};

// Category 1 ("砲台設定").
const PROPERTY_DESCRIPTOR S3DBatteryItemSerializer::kBatteryProperties[kOwnPropertyCount] = {
    {u"bullet_item", typeSelector, 0x1004, u"弾アイテム", u"発射する弾アイテムを指定します", 0, 0},
    {u"interval", typeInteger, 0x1000, u"発射間隔", u"発射する間隔[frame]を指定します", 0, 0},
    {u"fire_count", typeInteger, 0x1000, u"発射数", u"発射する数を指定します", 0, 0},
    {u"scatter_type", typeSelector, 0x101C, u"撒布タイプ", u"弾の撒き方を指定します", 0, 0},
    {u"direction", typeDirection, 0x1000, u"方向", u"発射する方向を指定します", 0, 0},
    {u"sub_direction", typeDirection, 0x1000, u"副方向", u"平面上に複数発射する場合の発射角と平面を指定します", 0, 0},
    {u"speed", typeScalar, 0x1000, u"速度", u"発射する弾の速度を指定します", 0, 0},
    {u"thickness", typeScalar, 0x1040, u"太さ", u"発射する弾の太さの比率を指定します", 0, 1},
    {u"scatter_angle", typeScalar, 0x1000, u"撒布範囲角", u"弾をばら撒く範囲を指定します [deg]", 0, 0},
    {u"cone_angle", typeScalar, 0x1000, u"円錐角", u"弾を円錐状にばら撒く時の角度を指定します [deg]", 0, 0},
};
// Numbering follows the same scheme as the bullet item's: bullet_item is index 19 and cone_angle,
// the tenth entry, is 28. The switches below depend on this order.
const PROPERTY_DESCRIPTOR_LIST S3DBatteryItemSerializer::kBatteryChain = {&ItemCommonSerializer::kItemChain,
                                                                          kOwnPropertyCount, kBatteryProperties};

ZSLRuntimeClass S3DBatteryItemSerializer::m_RuntimeClass = {
    "MirelGL::S3DBatteryItemSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DBatteryItemSerializer); }};
const ZSLRuntimeClass* S3DBatteryItemSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBatteryItemSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBatteryItemSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return IsKindOfEitherRoot(m_RuntimeClass, rc);
}

ZSLObject* S3DBatteryItemSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  return CastToEitherRoot(this, m_RuntimeClass, rc);
}

S3DBatteryItemSerializer* S3DBatteryItemSerializer::FromObject(ZSLObject* object) {
  return static_cast<S3DBatteryItemSerializer*>(ItemRootOf(object, &m_RuntimeClass));
}

S3DBatteryItemSerializer::S3DBatteryItemSerializer() : ItemBasicSerializer(u"battery", &kBatteryChain) {
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
}

// The list only points at records that live in the bullet item's store, so its own storage is
// released and the bullets are left alone.
S3DBatteryItemSerializer::~S3DBatteryItemSerializer() { m_beams.FreeStorage(); }

S3DVector& S3DBatteryItemSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == 23) return out = m_vDirection;
  if (index == 24) return out = m_vSubDirection;
  return ItemBasicSerializer::GetVector(out, index);
}

void S3DBatteryItemSerializer::SetVector(uint32_t index, const S3DVector& value) {
  // A vector with a non-finite component is ignored as a whole; no component is taken from it.
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == 23)
    m_vDirection = value;
  else if (index == 24)
    m_vSubDirection = value;
  else
    ItemBasicSerializer::SetVector(index, value);
}

double S3DBatteryItemSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 3: return ItemBasicSerializer::GetScalar(index);
    case 25: return m_fpSpeed;
    case 26: return m_fpThickness;
    case 27: return m_fpScatterAngle;
    case 28: return m_fpConeAngle;
    default: return 0.0;
  }
}

void S3DBatteryItemSerializer::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case 3: ItemBasicSerializer::SetScalar(index, value); return;
    case 25: m_fpSpeed = value; return;
    case 26: m_fpThickness = value; return;
    case 27: m_fpScatterAngle = value; return;
    case 28: m_fpConeAngle = value; return;
    default: return;
  }
}

int32_t S3DBatteryItemSerializer::GetInteger(uint32_t index) {
  switch (index) {
    case 18: return ItemBasicSerializer::GetInteger(index);
    case 20: return m_nInterval;
    case 21: return m_nFireCount;
    default: return 0;
  }
}

void S3DBatteryItemSerializer::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case 18: ItemBasicSerializer::SetInteger(index, value); return;
    case 20: m_nInterval = value; return;
    case 21: m_nFireCount = value; return;
    default: return;
  }
}

const char16_t* S3DBatteryItemSerializer::GetString(uint32_t index) {
  if (index == 19) return m_strBulletItem.GetString();
  // A type outside the name table gives null instead of reading past its end.
  if (index == 22)
    return m_nScatterType >= 0 && m_nScatterType < kScatterTypeCount ? kScatterNames[m_nScatterType] : nullptr;
  return ItemBasicSerializer::GetString(index);
}

void S3DBatteryItemSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index == 19) {
    // Setting the same path again does nothing, which avoids a needless lookup.
    if (!(m_strBulletItem != (text ? text : u""))) return;
    m_strBulletItem.SetString(text);
    // The target may not be found yet, so the result is not used here; Notify tries again when bit
    // 0x2 is passed.
    ResolveBulletItem();
    return;
  }
  if (index == 22) {
    // The position in kScatterNames is the scatter type's value, so the names must stay in the
    // order of the scatter constants. An unknown name or null text leaves the current type as it
    // is.
    for (int32_t i = 0; text && i < kScatterTypeCount; ++i)
      if (MSystem::SString(kScatterNames[i]) == text) m_nScatterType = i;
    return;
  }
  ItemBasicSerializer::SetString(index, text);
}

bool S3DBatteryItemSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 19) {
    // Only items of the bullet kind are offered. Without a composition nothing is added, but the
    // property still counts as one with a choice list.
    if (auto* composition = dynamic_cast<Composition*>(GetComposition()))
      composition->EnumerateItemPaths(out, &S3DBulletItemSerializer::m_RuntimeClass, nullptr);
    return true;
  }
  if (index == 22) {
    for (const char16_t* name : kScatterNames) out.Add(new MSystem::SString(name));
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

bool S3DBatteryItemSerializer::IsPropertyEnabled(uint32_t index) {
  if ((index >= 2 && index <= 11) || (index >= 15 && index <= 17)) return false;
  // These range tests rely on the order of the scatter constants. sub_direction matters for the
  // two x-way types and the 2D random one, scatter_angle for the three random types, cone_angle
  // for the cone alone.
  if (index == 24) return m_nScatterType >= scatterOddXWay && m_nScatterType <= scatter2DRandom;
  if (index == 27) return m_nScatterType >= scatter2DRandom && m_nScatterType <= scatterCone3DRandom;
  if (index == 28) return m_nScatterType == scatterCone3DRandom;
  return true;
}

const char16_t* S3DBatteryItemSerializer::GetGroupCaption(uint32_t category) {
  return GroupCaption(category, u"砲台設定");
}

uint32_t S3DBatteryItemSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Bit 0x2 asks for references to be resolved, and the same bit in the result reports that the
  // bullet item's path could not be. Bits set by the basic serializer are kept.
  if ((flags & 0x2) && !ResolveBulletItem()) result |= 0x2;
  return result;
}

bool S3DBatteryItemSerializer::ResolveBulletItem() { return ResolveItemPath(this, m_strBulletItem, m_bulletItem); }

// Sets the reference and the path together without comparing them. The name must be the item's
// real path, because a later Notify with bit 0x2 resolves the reference from the path again.
void S3DBatteryItemSerializer::SetBulletItem(S3DBulletItemSerializer* item, const char16_t* name) {
  m_bulletItem.SetReference(item ? static_cast<MSystem::SObject*>(static_cast<S3DSceneComposer::ItemSerializer*>(item))
                                 : nullptr);
  m_strBulletItem.SetString(name);
}

S3DBulletItemSerializer* S3DBatteryItemSerializer::GetBulletItem() {
  MSystem::SObject* target = m_bulletItem.GetTarget();
  // The cast retraces the one in SetBulletItem, SObject to ItemSerializer, so both must go through
  // the same base. A target that is not a bullet item gives null.
  return target ? S3DBulletItemSerializer::FromObject(static_cast<S3DSceneComposer::ItemSerializer*>(target)) : nullptr;
}

void S3DBatteryItemSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Item::OnTimer(scene, elapsedMs);
  FiringStep(scene, elapsedMs);
}

void S3DBatteryItemSerializer::OnTimer(void* context, uint32_t elapsedMs) { FiringStep(context, elapsedMs); }

void S3DBatteryItemSerializer::FiringStep(void* context, uint32_t elapsedMs) {
  // The controllers step first, the reverse of the bullet item's order, so a volley leaves from
  // where they have put the battery in this step.
  ItemCommonSerializer::OnTimer(context, elapsedMs);
  if (m_nFireCount == 0) {
    // With a count of 0 the battery rests and the countdown is held at 0, so the first step that
    // advances after the count is raised fires at once.
    m_fpCountdown = 0.0;
  } else {
    double frames = 1.0;  // one frame per step without a composition
    if (auto* composition = dynamic_cast<Composition*>(GetComposition())) {
      const S3DSceneComposer::CompositionInfo* info = composition->GetDefinition();
      const double num = info ? info->GetFramesPerSec() : 60.0;
      const double den = info ? info->GetFrameScale() : 1.0;
      // Elapsed time in frames: 50 ms at 60 frames per second and scale 1 is 3 frames. A zero
      // scale gives 0 frames, so the countdown stands still.
      frames = den == 0.0 ? 0.0 : elapsedMs / 1000.0 * num / den;
      // A step within 1.5 ms of whole frames counts as those frames.
      const double whole = std::nearbyint(frames);
      // At 60 frames per second the tolerance is 0.09 frame. A 16 ms step is 0.96 frame and a 17
      // ms step 1.02, and both count as 1, so millisecond rounding does not make the firing rhythm
      // drift.
      if (den != 0.0 && std::fabs(frames - whole) < num * 0.0015 / den) frames = whole;
    }
    m_fpCountdown -= frames;
    // A volley once the countdown has run past 0: volleys are `interval`
    // frames apart, the first at the first step.
    if (m_fpCountdown < 0.0) {
      // With interval 3 and one frame per step, the countdown goes 0, -1 and back to 2 with a
      // volley, then 1, 0, and -1 again with the next volley on the fourth step.
      m_fpCountdown += m_nInterval;
      // A step longer than the interval fires one volley, not several, and the excess is
      // forgotten: interval 2 and a step of 5 frames gives -5 + 2 = -3, which is set to 0.
      if (m_fpCountdown < 0.0) m_fpCountdown = 0.0;
      FireVolley();
    }
  }
  // Runs after the firing, so a beam fired in this step is already placed and aimed by it.
  if (m_nScatterType == scatter1WayBeam) FollowBeams();
}

uint32_t S3DBatteryItemSerializer::FireVolley() {
  S3DBulletItemSerializer* item = GetBulletItem();
  // The cap bounds the work of one volley however large fire_count is. A negative count passes the
  // test in FiringStep and ends here with nothing fired.
  const int32_t n = m_nFireCount < kVolleyLimit ? m_nFireCount : kVolleyLimit;
  if (!item || n <= 0) return 0;
  S3DMatrix m;
  S3DVector p;
  GetGlobalTransform(m, p);
  MirelCL::MCLRandomizer* random = nullptr;
  // The random types are the constants from scatter2DRandom up. They draw from the composition
  // manager's generator and fire nothing without a manager; the other types never touch `random`.
  if (m_nScatterType >= scatter2DRandom) {
    S3DCompositionManager* manager = GetCompositionManager();
    if (!manager) return 0;
    random = &manager->GetRandomizer();
  }
  const float thickness = static_cast<float>(m_fpThickness);
  uint32_t fired = 0;
  auto fire = [&](const S3DVector& velocity) {
    S3DBulletItemInterface::BulletRecord* b = item->FireBullet(p, velocity, thickness, nullptr, nullptr);
    // FireBullet can refuse a bullet and return null, so the result counts the bullets really
    // made, not those asked for.
    if (b) ++fired;
    return b;
  };
  // Velocities of local directions: the battery's matrix, then the speed.
  auto velocityOf = [&](const S3DVector& local) { return Scaled(m * local, m_fpSpeed); };
  // The x-way step: the turn from direction to sub_direction in the
  // battery's own space, so every bullet lies in their plane.
  S3DMatrix step;
  step.SetVectorRotation(m_vDirection, m_vSubDirection);
  // The transpose of a rotation is its inverse, so `back` turns by the same angle the other way.
  const S3DMatrix back = step.Transposed();
  switch (m_nScatterType) {
    case scatter1Way:
      fire(velocityOf(m_vDirection));
      break;
    case scatter1WayBeam:
      // The id is stored beside the pointer so that FollowBeams can tell this beam from a later
      // bullet that uses the same record.
      if (S3DBulletItemInterface::BulletRecord* b = fire(velocityOf(m_vDirection))) m_beams.Add(Beam{b, b->id});
      break;
    case scatterOddXWay: {
      fire(velocityOf(m_vDirection));
      S3DVector left = m_vDirection, right = m_vDirection;
      // One bullet goes straight ahead and the rest in pairs, each pair one step further out. With
      // a step of 10 degrees and n = 5 the angles are 0, ±10 and ±20; n = 4 gives one pair and so
      // 3 bullets.
      for (int32_t k = 0; k < (n - 1) / 2; ++k) {
        left = step * left;
        right = back * right;
        fire(velocityOf(left));
        fire(velocityOf(right));
      }
      break;
    }
    case scatterEvenXWay: {
      S3DVector left = step * m_vDirection, right = back * m_vDirection;
      for (int32_t k = 0; k < n / 2; ++k) {
        if (k > 0) {
          // No bullet goes straight ahead. The first pair is one step out and each later one two
          // steps further, which keeps the gaps equal: with a 10 degree step and n = 4 the angles
          // are ±10 and ±30, all 20 apart. An odd n is rounded down.
          left = step * (step * left);
          right = back * (back * right);
        }
        fire(velocityOf(left));
        fire(velocityOf(right));
      }
      break;
    }
    case scatter2DRandom: {
      S3DVector d, u, cross;
      m_vDirection.GetNormalized(d);
      // The double cross product leaves the part of sub_direction at right angles to direction.
      // With d it spans the plane of fire, and d * cos(a) + u * sin(a) is then d turned by a
      // within that plane.
      m_vDirection.ExteriorProduct(cross, m_vSubDirection);
      cross.ExteriorProduct(u, m_vDirection);
      u.Normalize();
      d = m * d;
      u = m * u;
      const double width = m_fpScatterAngle * kPi / 180.0;
      for (int32_t i = 0; i < n; ++i) {
        const double a = random->NextSpread() * width;
        fire((d * std::cos(a) + u * std::sin(a)) * m_fpSpeed);
      }
      break;
    }
    case scatter3DRandom:
    case scatterCone3DRandom: {
      // The turn that carries the third axis onto the volley's direction.
      S3DMatrix l;
      l.RotateOnVector(m * m_vDirection);
      const double width = m_fpScatterAngle * kPi / 180.0;
      const double cone = m_nScatterType == scatterCone3DRandom ? m_fpConeAngle * kPi / 180.0 : 0.0;
      for (int32_t i = 0; i < n; ++i) {
        // Here a is the angle away from the volley's direction and b the angle around it. The cone
        // type adds its angle to a, which moves the scatter from the axis to a ring: at 30 degrees
        // with no spread, the local direction has 0.866 along the axis and 0.5 across it.
        const double a = random->NextSpread() * width + cone;
        const double b = random->NextSpread() * 2.0 * kPi;
        const S3DVector local{std::cos(b) * std::sin(a), std::sin(b) * std::sin(a), std::cos(a)};
        fire(l * (local * m_fpSpeed));
      }
      break;
    }
    default:
      break;
  }
  return fired;
}

void S3DBatteryItemSerializer::FollowBeams() {
  S3DBulletItemSerializer* item = GetBulletItem();
  // Beams can be steered after firing only while the bullet item has its direction flag. Without
  // it, or without a bullet item, the list is dropped, and beams already in flight are no longer
  // followed even if the flag returns.
  if (!item || !(item->GetBulletFlags() & S3DBulletItemInterface::flagDirection)) {
    m_beams.Clear();
    return;
  }
  // The battery in the bullet item's space.
  S3DMatrix itemMatrix, m;
  S3DVector itemPosition, p;
  item->S3DScene::Item::GetGlobalTransform(itemMatrix, itemPosition);
  GetGlobalTransformWith(m, p, itemMatrix, itemPosition);
  const S3DVector velocity = Scaled(m * m_vDirection, m_fpSpeed);
  // The lock is held over the whole pass, so a beam found alive cannot be removed before its head
  // and velocity are written.
  item->LockBullets();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_beams.GetLength(); ++i) {
    S3DBulletItemInterface::BulletRecord* beam = m_beams[i].record;
    // The order matters: the record is read for its id only after the store has confirmed that it
    // is alive. A different id means the record now belongs to another bullet, which must not be
    // steered.
    if (!item->IsBulletAlive(beam) || beam->id != m_beams[i].id) continue;
    beam->vHead = p;
    beam->vVelocity = velocity;
    // Surviving entries move down over the dropped ones in the same pass and keep their order. Of
    // 5 beams with the second and fourth gone, 3 remain at the front and SetLength cuts off the
    // rest.
    m_beams[kept++] = m_beams[i];
  }
  m_beams.SetLength(kept);
  item->UnlockBullets();
}

}  // namespace MirelGL
