// The particle emitter: properties, emission and the timer step (the
// drawing is in s3d_particle_draw.cpp, the shooter in
// s3d_particle_shooter.cpp).
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;

namespace {

constexpr float kPiF = 3.14159265f;
constexpr float kDegreeF = 0.017453292f;

// Both name tables end with a null keyword, the mark at which GetChoiceList stops its walk, so a
// new entry has to go before that last row.
const MSystem::KEYWORD_ENTRY kRotationNames[] = {
    {u"no_rotation", 0},
    {u"rotation_2d", S3DParticleSerializer::particleRotation2D},
    {u"rotation_3d", S3DParticleSerializer::particleRotation3D},
    {nullptr, 0},
};
const MSystem::KEYWORD_ENTRY kShapeNames[] = {
    {u"sphere", S3DParticleSerializer::shapeSphere},
    {u"disc", S3DParticleSerializer::shapeDisc},
    {nullptr, 0},
};

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
S3DVector ToDouble(const S3DFloatVector& v) { return S3DVector{v.x, v.y, v.z}; }
float Dot(const S3DFloatVector& a, const S3DFloatVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The bit of a flag word by a boolean row.
void SetBit(uint32_t& word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

}  // namespace

// Rows 19 .. 57 after the item-basic rows.
const PROPERTY_DESCRIPTOR S3DParticleSerializer::kParticleProperties[kOwnPropertyCount] = {
    {u"render_target", typeSelector, attrStringEnumeration, u"描画アイテム", nullptr, 0, 0},
    {u"use_duration", typeBoolean, attrConstant | attrCategory1, u"寿命有効", nullptr, 0, 0},
    {u"life_duration", typeScalar, attrCategory1, u"寿命", nullptr, 0, 0},
    {u"fadein_duration", typeScalar, attrCategory1, u"フェードイン長", nullptr, 0, 0},
    {u"fadeout_duration", typeScalar, attrCategory1, u"フェードアウト長", nullptr, 0, 0},
    {u"particle_zoom", typeScalar, attrCategory1, u"粒子サイズ（拡大率）", nullptr, 0, 0},
    {u"particle_zoom_indefinition", typeScalar, attrCategory1, u"粒子サイズ（揺らぎ率）", nullptr, 0, 0},
    {u"particle_scale_end", typeScalar, attrCategory1, u"消滅時拡大率（生成時比）", nullptr, 0, 0},
    {u"animation_speed", typeScalar, attrCategory1, u"画像アニメ速度", nullptr, 0, 0},
    {u"rotation_type", typeSelector, attrConstant | attrStringEnumeration | attrUIOnlyEnumeration | attrCategory1,
     u"粒子回転指定", nullptr, 0, 0},
    {u"rotation_speed", typeScalar, attrCategory1, u"粒子回転速度", nullptr, 0, 0},
    {u"use_face_dir", typeBoolean, attrConstant | attrCategory1, u"粒子表示向き使用", nullptr, 0, 0},
    {u"face_dir", typeDirection, attrCategory1, u"粒子表示向き", nullptr, 0, 0},
    {u"local_space_particle", typeBoolean, attrConstant | attrCategory1, u"粒子局所座標モード", nullptr, 0, 0},
    {u"blur_frames", typeInteger, attrConstant | attrCategory1, u"ブラーフレーム数",
     u"ブラー表示フレーム数。\n0 はブラー無し、最大 4 フレームまで", 0, 0},
    {u"blur_supplement", typeScalar, attrConstant | attrCategory1, u"ブラー補完距離",
     u"ブラー表示補完距離。\nブラー表示する時に、表示粒子を挿入する間隔", 0, 0},
    {u"use_move_aspect", typeBoolean, attrConstant | attrCategory1, u"移動方向伸長有効", nullptr, 0, 0},
    {u"base_aspect_speed", typeScalar, attrCategory1, u"移動方向伸長ベース速度",
     u"粒子の移動方向へ伸長します。ただし、ベース速度以下の場合には縮小はしません。", 0, 0},
    {u"emission_direction", typeDirection, attrCategory2, u"放出向き", nullptr, 0, 0},
    {u"emission_base_speed", typePosition, attrCategory2, u"放出加算速度", nullptr, 0, 0},
    {u"emission_min_angle", typeScalar, attrCategory2, u"放出最小角",
     u"放出方向に対して、最小角～（最小角＋範囲角）[deg] の範囲に生成します", 0, 0},
    {u"emission_angle", typeScalar, attrCategory2, u"放出範囲角",
     u"放出方向に対して、最小角～（最小角＋範囲角）[deg] の範囲に生成します", 0, 0},
    {u"emission_count", typeScalar, attrCategory2, u"秒間放出数", nullptr, 0, 0},
    {u"emission_speed", typeScalar, attrCategory2, u"放出速度", nullptr, 0, 0},
    {u"emission_indefinition", typeScalar, attrCategory2, u"放出速度（揺らぎ率）", nullptr, 0, 0},
    {u"emission_scale", typeScalar, attrCategory2, u"放出領域サイズ", nullptr, 0, 0},
    {u"emission_shape", typeSelector, attrStringEnumeration | attrUIOnlyEnumeration | attrCategory2,
     u"放出領域形状", nullptr, 0, 0},
    {u"acceleration_direction", typeDirection, attrCategory3, u"空間加速度向き", nullptr, 0, 0},
    {u"acceleration_velocity", typeScalar, attrCategory3, u"空間加速度", nullptr, 0, 0},
    {u"stream_direction", typeDirection, attrCategory3, u"空間流速向き", nullptr, 0, 0},
    {u"stream_velocity", typeScalar, attrCategory3, u"空間流速", nullptr, 0, 0},
    {u"attenuation", typeScalar, attrCategory3, u"秒間減速率", nullptr, 0, 0},
    {u"with_collision", typeBoolean, attrCategory3, u"当たり判定有効", nullptr, 0, 0},
    {u"with_extinction", typeBoolean, attrCategory3, u"衝突時消滅", nullptr, 0, 0},
    {u"reaction", typeScalar, attrCategory3, u"衝突反発係数", nullptr, 0, 0},
    {u"with_absorption", typeBoolean, attrCategory3, u"吸収", nullptr, 0, 0},
    {u"absorb_accel", typeScalar, attrCategory3, u"吸収加速度", nullptr, 0, 0},
    {u"absorb_ex_accel", typeScalar, attrCategory3, u"領域外吸収加速比",
     u"放出領域外で追加的な引力を発生させる比率（距離に比例した加速：遠距離になるほど加速度が強い）", 0, 0},
    {u"absorb_radius", typeScalar, attrCategory3, u"吸収半径", nullptr, 0, 0},
};
// The indexes in the switches below and in kFlagRows are positions in this joined chain, with the
// inherited rows first. A row put into the middle of kParticleProperties moves every later one, so
// those numbers have to move with it; blur_frames, for example, is the fifteenth own row and
// therefore index 33.
const PROPERTY_DESCRIPTOR_LIST S3DParticleSerializer::kParticleChain = {&ItemCommonSerializer::kItemChain,
                                                                        kOwnPropertyCount, kParticleProperties};

ZSLRuntimeClass S3DParticleSerializer::m_RuntimeClass = {
    "MirelGL::S3DParticleSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DParticleSerializer); }};
const ZSLRuntimeClass* S3DParticleSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DParticleSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class has two base branches, the item side and ItemCommonSerializer, and a runtime class
// record names one base. The second branch is therefore asked separately, here and in DynamicCast.
bool S3DParticleSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* S3DParticleSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  // ZSLObject is reached through both branches, so the result depends on the way taken. A request
  // for this class or a base on the item side gets the pointer that goes through S3DScene::Item,
  // which FromObject relies on for its way back.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

S3DParticleSerializer* S3DParticleSerializer::FromObject(ZSLObject* object) {
  // The cast goes on from the pointer DynamicCast returns and not from the object passed in,
  // because that one may be the ZSLObject of the other branch and the static casts down through
  // MGLObject and Item would then give a wrong address. Null or a foreign object gives null.
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<S3DParticleSerializer*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root)))
              : nullptr;
}

S3DParticleSerializer::S3DParticleSerializer() : ItemBasicSerializer(u"particle_emitter", &kParticleChain) {
  m_random.SetSeed(1);
  m_random.Randomize();
  // The new bits are or-ed into the present flags and layer mask, so what the base constructor set
  // stays. The draw layer has to be the prerender phase, as OnItemRenderEvent draws the particles
  // at that layer and at no other.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
  SetDrawLayer(S3DScene::phasePrerender);
  SetLayerMask(GetLayerMask() | (1u << S3DScene::phasePrerender));
}

S3DParticleSerializer::~S3DParticleSerializer() = default;

// ---------------------------------------------------------------- properties

S3DVector& S3DParticleSerializer::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case 31: return out = ToDouble(m_particle.faceDirection);
    case 37: return out = ToDouble(m_emission.direction);
    case 38: return out = ToDouble(m_emission.baseVelocity);
    // Rows 46 and 48 return the direction as it was set, not the product with its speed that the
    // timer step uses. An editor thus reads back its own value even while the speed is 0.
    case 46: return out = m_vAccelDirection;
    case 48: return out = m_vStreamDirection;
    default: return ItemBasicSerializer::GetVector(out, index);
  }
}

void S3DParticleSerializer::SetVector(uint32_t index, const S3DVector& value) {
  // A value refused here is dropped without a message and the old one stays. The test comes before
  // the switch, so it holds for the inherited vector rows as well and precedes any narrowing to
  // float.
  if (!SceneLimits::FitsFloatVector(value)) return;
  switch (index) {
    case 31: m_particle.faceDirection = ToFloat(value); return;
    case 37: m_emission.direction = ToFloat(value); return;
    case 38: m_emission.baseVelocity = ToFloat(value); return;
    // The step reads the ready product in m_physics, so a change of either factor has to be
    // followed by the update, here and in SetScalar. With direction (0, -1, 0) and a speed of 9.8
    // the acceleration becomes (0, -9.8, 0), whichever of the two is set first.
    case 46: m_vAccelDirection = value; UpdateAcceleration(); return;
    case 48: m_vStreamDirection = value; UpdateStream(); return;
    default: ItemBasicSerializer::SetVector(index, value); return;
  }
}

double S3DParticleSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 21: return m_particle.life;
    case 22: return m_particle.fadeIn;
    case 23: return m_particle.fadeOut;
    case 24: return m_particle.size;
    case 25: return m_particle.sizeRandomness;
    case 26: return m_particle.endScale;
    case 27: return m_particle.animationSpeed;
    case 29: return m_particle.rotationSpeed;
    case 34: return m_particle.blurSpacing;
    case 36: return m_particle.baseAspectSpeed;
    case 39: return m_emission.minAngle;
    case 40: return m_emission.rangeAngle;
    case 41: return m_emission.count;
    case 42: return m_emission.speed;
    case 43: return m_emission.speedRandomness;
    case 44: return m_emission.areaSize;
    case 47: return m_fpAccelVelocity;
    case 49: return m_fpStreamVelocity;
    case 50: return m_physics.attenuation;
    case 53: return m_physics.reaction;
    case 55: return m_physics.absorbAcceleration;
    case 56: return m_physics.absorbExtraRatio;
    case 57: return m_physics.absorbRadius;
    default: return ItemBasicSerializer::GetScalar(index);
  }
}

void S3DParticleSerializer::SetScalar(uint32_t index, double value) {
  // As in SetVector, a refused number leaves the property unchanged, and inherited scalar rows
  // pass through the same test.
  if (!SceneLimits::FitsFloat(value)) return;
  const float f = static_cast<float>(value);
  switch (index) {
    case 21: m_particle.life = f; return;
    case 22: m_particle.fadeIn = f; return;
    case 23: m_particle.fadeOut = f; return;
    case 24: m_particle.size = f; return;
    case 25: m_particle.sizeRandomness = f; return;
    case 26: m_particle.endScale = f; return;
    case 27: m_particle.animationSpeed = f; return;
    case 29: m_particle.rotationSpeed = f; return;
    case 34: m_particle.blurSpacing = f; return;
    case 36: m_particle.baseAspectSpeed = f; return;
    case 39: m_emission.minAngle = f; return;
    case 40: m_emission.rangeAngle = f; return;
    case 41: m_emission.count = f; return;
    case 42: m_emission.speed = f; return;
    case 43: m_emission.speedRandomness = f; return;
    case 44: m_emission.areaSize = f; return;
    // The two speeds are kept as doubles beside their double directions; the narrowing to float
    // happens once, after the multiplication.
    case 47: m_fpAccelVelocity = value; UpdateAcceleration(); return;
    case 49: m_fpStreamVelocity = value; UpdateStream(); return;
    case 50: m_physics.attenuation = f; return;
    case 53: m_physics.reaction = f; return;
    case 55: m_physics.absorbAcceleration = f; return;
    case 56: m_physics.absorbExtraRatio = f; return;
    case 57: m_physics.absorbRadius = f; return;
    default: ItemBasicSerializer::SetScalar(index, value); return;
  }
}

int32_t S3DParticleSerializer::GetInteger(uint32_t index) {
  if (index == 33) return m_particle.blurFrames;
  return ItemBasicSerializer::GetInteger(index);
}

void S3DParticleSerializer::SetInteger(uint32_t index, int32_t value) {
  // A negative count is stored as 0, which means no blur. There is no upper bound at this place:
  // DrawParticles clamps the count when it draws, so GetInteger can return more than is shown.
  if (index == 33)
    m_particle.blurFrames = value < 0 ? 0 : value;
  else
    ItemBasicSerializer::SetInteger(index, value);
}

// The boolean rows and the flag bits they keep.
namespace {
struct FlagRow {
  uint32_t index;
  bool physics;  // else the particle flags
  uint32_t bit;
};
// GetBoolean and SetBoolean both work from this table, so a new boolean property needs a row here
// and no new case. An index that is not listed goes on to the base class.
const FlagRow kFlagRows[] = {
    {20, false, S3DParticleSerializer::particleUseDuration},
    {30, false, S3DParticleSerializer::particleFaceDirection},
    {32, false, S3DParticleSerializer::particleLocalSpace},
    {35, false, S3DParticleSerializer::particleMoveAspect},
    {51, true, S3DParticleSerializer::physicsCollision},
    {52, true, S3DParticleSerializer::physicsExtinction},
    {54, true, S3DParticleSerializer::physicsAbsorption},
};
const FlagRow* FindFlagRow(uint32_t index) {
  for (const FlagRow& row : kFlagRows)
    if (row.index == index) return &row;
  return nullptr;
}
}  // namespace

bool S3DParticleSerializer::GetBoolean(uint32_t index) {
  if (const FlagRow* row = FindFlagRow(index)) return ((row->physics ? m_physics.flags : m_particle.flags) & row->bit) != 0;
  return ItemBasicSerializer::GetBoolean(index);
}

void S3DParticleSerializer::SetBoolean(uint32_t index, bool value) {
  if (const FlagRow* row = FindFlagRow(index)) {
    SetBit(row->physics ? m_physics.flags : m_particle.flags, row->bit, value);
    return;
  }
  ItemBasicSerializer::SetBoolean(index, value);
}

const char16_t* S3DParticleSerializer::GetString(uint32_t index) {
  switch (index) {
    case 19: return m_strTarget.GetString();
    case 28:
      return MSystem::GetKeywordOfValue(kRotationNames,
                                        m_particle.flags & (particleRotation2D | particleRotation3D));
    case 45: return MSystem::GetKeywordOfValue(kShapeNames, m_emission.shape);
    default: return ItemBasicSerializer::GetString(index);
  }
}

void S3DParticleSerializer::SetString(uint32_t index, const char16_t* text) {
  switch (index) {
    case 19:
      // Null counts as the empty text. Setting the name that is already stored returns before the
      // lookup, so it does not search the target again; Notify does that.
      if (!(m_strTarget != (text ? text : u""))) return;
      m_strTarget.SetString(text);
      ResolveRenderTarget();
      return;
    case 28: {
      // Any other text clears both rotation bits.
      const int64_t bits = text ? MSystem::GetKeywordValue(kRotationNames, text, 0) : 0;
      m_particle.flags = (m_particle.flags & ~(particleRotation2D | particleRotation3D)) | static_cast<uint32_t>(bits);
      return;
    }
    case 45:
      // An unknown word falls back to the present shape, and null changes nothing, unlike the
      // rotation type, where both clear the setting.
      if (text) m_emission.shape = static_cast<int32_t>(MSystem::GetKeywordValue(kShapeNames, text, m_emission.shape));
      return;
    default: ItemBasicSerializer::SetString(index, text); return;
  }
}

bool S3DParticleSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const MSystem::KEYWORD_ENTRY* table = nullptr;
  switch (index) {
    case 19:
      // Without a composition the list stays empty, yet the answer is still true, since the
      // property does have a choice list.
      if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
        composition->EnumerateItemPaths(out, &RenderTarget::m_RuntimeClass, nullptr);
      return true;
    case 28: table = kRotationNames; break;
    case 45: table = kShapeNames; break;
    default: return ItemBasicSerializer::GetChoiceList(index, out);
  }
  for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}

bool S3DParticleSerializer::IsPropertyEnabled(uint32_t index) {
  // The switched-off indexes all lie below 19 and so belong to inherited rows; the emitter's own
  // rows stay enabled whatever the flags say.
  if (index == 1 || index == 2 || (index >= 7 && index <= 11) || (index >= 15 && index <= 17)) return false;
  return true;
}

const char16_t* S3DParticleSerializer::GetGroupCaption(uint32_t category) {
  static const char16_t* const kCaptions[] = {u"基本設定", u"粒子設定", u"放出設定", u"物理設定"};
  return category < std::size(kCaptions) ? kCaptions[category] : nullptr;
}

uint32_t S3DParticleSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Bit 0x2 of the flags asks for the target to be looked up by its stored name. The same bit in
  // the result tells the caller that a name is set but was not found; an empty name is not
  // reported.
  if ((flags & 0x2) && !m_strTarget.IsEmpty() && !ResolveRenderTarget()) result |= 0x2;
  return result;
}

// A failed lookup also clears m_target, so an earlier target is not kept under a new name.
// DrawParticles then draws nothing, and StepParticles takes its limits as for a target without an
// animation.
bool S3DParticleSerializer::ResolveRenderTarget() {
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
  S3DSceneComposer::ItemSerializer* found = composition ? composition->FindItemByPath(m_strTarget.GetString()) : nullptr;
  ZSLObject* cast = found ? found->DynamicCast(&RenderTarget::m_RuntimeClass) : nullptr;
  RenderTarget* target = cast ? static_cast<RenderTarget*>(cast) : nullptr;
  m_target = target;
  return target != nullptr;
}

void S3DParticleSerializer::SetRenderTarget(ZSLObject* object, const char16_t* name) {
  // An object of another class leaves the target null, but the name is stored all the same, so a
  // later Notify with bit 0x2 can still find the target by its path.
  ZSLObject* cast = object ? object->DynamicCast(&RenderTarget::m_RuntimeClass) : nullptr;
  m_target = cast ? static_cast<RenderTarget*>(cast) : nullptr;
  m_strTarget.SetString(name);
}

void S3DParticleSerializer::UpdateAcceleration() {
  m_physics.acceleration = ToFloat(m_vAccelDirection * m_fpAccelVelocity);
}

void S3DParticleSerializer::UpdateStream() { m_physics.stream = ToFloat(m_vStreamDirection * m_fpStreamVelocity); }

// ---------------------------------------------------------------- emission

uint32_t S3DParticleSerializer::RandomCount(double n) {
  // A negative count is taken by its size, so -2.3 is treated like 2.3.
  double x = std::fabs(n);
  // Clamped before the conversion: NaN and huge counts never reach it.
  if (!(x < static_cast<double>(SceneLimits::kMaxParticles)))
    x = std::isnan(x) ? 0.0 : static_cast<double>(SceneLimits::kMaxParticles);
  const double k = std::floor(x);
  // The fraction left over becomes the chance of one more particle, which keeps the average right
  // when a step asks for less than a whole one. 100 particles a second over a 16 ms step give 1.6:
  // one particle for certain and a second one in about 60 of 100 steps. Plain truncation would
  // lose that share at each step.
  const double u = m_random.NextFraction();
  return static_cast<uint32_t>(k) + (x - k > u ? 1u : 0u);
}

// Appends zeroed records and returns the index of the first. The count is cut to the free room
// through the reference, so callers must loop over the changed value: with room for 3, a request
// for 5 becomes 3, and a full list makes it 0. The array may move as it grows, so references to
// particles are to be taken after this call.
uint32_t S3DParticleSerializer::MakeRoom(uint32_t& count) {
  const uint32_t m = m_particles.GetLength();
  const uint32_t room = SceneLimits::WithinCap(m, SceneLimits::kMaxParticles) ? SceneLimits::kMaxParticles - m : 0;
  if (count > room) count = room;
  if (count) m_particles.SetLength(m + count);  // new records are zero
  return m;
}

uint32_t S3DParticleSerializer::NextSerial() {
  const uint32_t serial = m_nSerial++;
  // When the counter wraps it goes on at 1, so the wrap does not bring 0 into use. The serial goes
  // to the render target with each trail in DrawParticles and stays with the particle when the
  // step moves its record.
  if (m_nSerial == 0) m_nSerial = 1;
  return serial;
}

float S3DParticleSerializer::DrawSize(float scale) {
  const float u = static_cast<float>(m_random.NextFraction());
  // The randomness only takes away for positive settings: with a size of 10, a randomness of 0.3
  // and a draw of 0.5 the particle gets 8.5, and a draw of 0 gives the full 10.
  return (1.0f - u * m_particle.sizeRandomness) * m_particle.size * scale;
}

// The 3D flag wins when both rotation bits are set. With neither bit nothing is written and no
// random number is drawn, so the angles keep the zeros of the new record. The speed setting is in
// degrees and is turned to radians here, 90 becoming about 1.571.
void S3DParticleSerializer::DrawRotation(PARTICLE& p) {
  const float spin = m_particle.rotationSpeed * kDegreeF;
  if (m_particle.flags & particleRotation3D) {
    for (int a = 0; a < 3; ++a) p.angles[a] = static_cast<float>(m_random.NextSpread()) * kPiF;
    for (int a = 0; a < 3; ++a) p.angularSpeeds[a] = static_cast<float>(m_random.NextSpread()) * spin;
  } else if (m_particle.flags & particleRotation2D) {
    p.angles.z = static_cast<float>(m_random.NextSpread()) * kPiF;
    p.angularSpeeds.z = static_cast<float>(m_random.NextSpread()) * spin;
  }
}

void S3DParticleSerializer::Emit(uint32_t count, const S3DVector& origin, const S3DFloatVector* direction,
                                 const S3DFloatVector* baseVelocity, const S3DFloatVector* face,
                                 const S3DColor* color, float scale, float ageRate, float speedScale,
                                 float speedAdd) {
  if (!count) return;
  // The lock is taken again by a thread that may hold it already: the timer step calls
  // EmitFromItem, which calls this method, and all three take it. The lock has to stay one that
  // its owner can enter repeatedly.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DColor pair;
  if (!color) GetItemColor(pair);
  // A missing argument falls back to the emitter's own setting, except the face, whose default is
  // the z axis and not m_particle.faceDirection. EmitFromItem passes that one itself, already
  // turned by the item's matrix.
  EmitOf(count, origin, m_emission, direction ? *direction : m_emission.direction,
         baseVelocity ? *baseVelocity : m_emission.baseVelocity, face ? *face : S3DFloatVector{0.0f, 0.0f, 1.0f},
         color ? *color : pair, scale, ageRate, speedScale, speedAdd);
}

void S3DParticleSerializer::EmitWithParameter(uint32_t count, const S3DVector& origin,
                                              const EMISSION_PARAMETER& parameter, const S3DColor* color,
                                              float scale, float ageRate, float speedScale, float speedAdd) {
  if (!count) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DColor pair;
  if (!color) GetItemColor(pair);
  EmitOf(count, origin, parameter, parameter.direction, parameter.baseVelocity, S3DFloatVector{0.0f, 0.0f, 1.0f},
         color ? *color : pair, scale, ageRate, speedScale, speedAdd);
}

// The shared core of Emit and EmitWithParameter, which hold the lock for it. Offsets and
// directions are made around the local z axis and turned by r towards the given direction; the
// base velocity is added after that turn, so callers give it in the space of the particles.
void S3DParticleSerializer::EmitOf(uint32_t count, const S3DVector& origin, const EMISSION_PARAMETER& e,
                                   const S3DFloatVector& direction, const S3DFloatVector& baseVelocity,
                                   const S3DFloatVector& face, const S3DColor& color, float scale, float ageRate,
                                   float speedScale, float speedAdd) {
  const uint32_t first = MakeRoom(count);
  S3DFloatMatrix r;
  r.RotateOnVector(direction);
  const float a = e.rangeAngle * kDegreeF;
  const float b = e.minAngle * kDegreeF;
  const float area = scale * e.areaSize;
  const float speedBase = speedScale * e.speed + speedAdd;
  for (uint32_t i = 0; i < count; ++i) {
    PARTICLE& p = m_particles[first + i];
    S3DFloatVector o;
    // Any shape other than the sphere is handled as a disc lying in the plane across the emission
    // direction. The particles then start inside a flat area and still leave along their own
    // direction from the cone.
    if (e.shape != shapeSphere) {
      const float rho = static_cast<float>(m_random.NextSpread());
      const float psi = static_cast<float>(m_random.NextSpread()) * kPiF;
      o = S3DFloatVector{rho * std::cos(psi), rho * std::sin(psi), 0.0f};
    }
    // The minimum angle shifts the drawn share of the range: a draw of 0.5 with a minimum of 10
    // and a range of 20 degrees gives 20 degrees away from the axis.
    const float theta = static_cast<float>(m_random.NextSpread()) * a + b;
    const float phi = static_cast<float>(m_random.NextSpread()) * kPiF;
    const float st = std::sin(theta);
    const S3DFloatVector d{st * std::cos(phi), st * std::sin(phi), std::cos(theta)};
    // For the sphere the start offset is the flight direction itself, a unit vector. With an area
    // of 5 and a scale of 1 each particle begins 5 units from the origin on the ray along which it
    // flies out.
    if (e.shape == shapeSphere) o = d;
    o *= area;
    const float speed = (1.0f - static_cast<float>(m_random.NextFraction()) * e.speedRandomness) * speedBase;
    // The base velocity gets its own draw, so it varies independently of the emission speed. With
    // a randomness of 0.2, a draw of 0.5 leaves 0.9 of the value it is applied to.
    const float k = 1.0f - static_cast<float>(m_random.NextFraction()) * e.speedRandomness;
    S3DFloatVector dv = d;
    dv *= speed;
    S3DFloatVector bv = baseVelocity;
    bv *= k;
    // The offset is added to the origin in doubles and the sum is narrowed once, which loses less
    // than adding floats when the origin is far from zero.
    p.position = ToFloat(origin + ToDouble(r * o));
    p.velocity = r * dv + bv;
    p.faceDirection = face;
    p.color = color;
    p.size = DrawSize(scale);
    p.ageRate = ageRate;
    p.serial = NextSerial();
    DrawRotation(p);
  }
}

void S3DParticleSerializer::EmitBatch(uint32_t count, const S3DVector* positions, const S3DFloatVector* faces,
                                      const S3DFloatVector* velocities, const S3DColor* colors,
                                      const float* sizeScales, const float* ageRates) {
  if (!count) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DColor pair;
  if (!colors) GetItemColor(pair);
  const uint32_t first = MakeRoom(count);
  for (uint32_t i = 0; i < count; ++i) {
    PARTICLE& p = m_particles[first + i];
    // Every array is optional, but one that is given is read at each index below the count. A
    // missing position or velocity stays zero because the record is new. If the list is nearly
    // full, the first entries of the arrays are used and the rest are left out.
    if (positions) p.position = ToFloat(positions[i]);
    if (faces) {
      p.faceDirection = faces[i];
      // Faces are brought to unit length here, while the velocities are taken as given, so a
      // caller sets the speed through their length.
      p.faceDirection.Normalize();
    } else {
      p.faceDirection = S3DFloatVector{0.0f, 0.0f, 1.0f};
    }
    if (velocities) p.velocity = velocities[i];
    p.color = colors ? colors[i] : pair;
    p.size = DrawSize(sizeScales ? sizeScales[i] : 1.0f);
    p.ageRate = ageRates ? ageRates[i] : 1.0f;
    p.serial = NextSerial();
    DrawRotation(p);
  }
}

void S3DParticleSerializer::EmitFromSurface(SurfaceSampler& model, const S3DMatrix& matrix,
                                            const S3DVector& position, uint32_t count, uint32_t flags,
                                            const S3DColor& colorMul, const S3DColor& colorAdd, float sizeScale,
                                            float ageRate, float speedScale, float speedAdd, const uint32_t* parts,
                                            uint32_t partCount) {
  if (!count) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // The count sizes four scratch arrays below, so it is bounded before they grow. The free room in
  // the particle list is looked at later, when it is known how many samples succeeded.
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxParticles)) count = SceneLimits::kMaxParticles;
  const uint32_t available = model.GetPartCount();
  // Null for the parts means the whole model, and partCount is then ignored. A given list may name
  // a part twice, which doubles its share, and a number past the model's parts weighs nothing.
  const uint32_t used = parts ? partCount : available;
  // Cumulative shares over the used parts, in order.
  m_surfaceShares.SetLength(used);
  double total = 0.0;
  for (uint32_t i = 0; i < used; ++i) {
    const uint32_t part = parts ? parts[i] : i;
    const double w = part < available ? model.GetPartWeight(part) : 0.0;
    // Weights that are negative, infinite or no number count as 0. This keeps the running shares
    // finite and rising, which the halving search below needs.
    total += (w > 0.0 && std::isfinite(w)) ? w : 0.0;
    m_surfaceShares[i] = total;
  }
  // Without any usable surface there is nothing to choose from, and the method ends without a
  // particle.
  if (!(total > 0.0)) return;
  m_surfacePositions.SetLength(count);
  m_surfaceFaces.SetLength(count);
  m_surfaceVelocities.SetLength(count);
  m_surfaceColors.SetLength(count);
  const float speedBase = speedScale * m_emission.speed + speedAdd;
  uint32_t made = 0;
  for (uint32_t n = 0; n < count; ++n) {
    // The picks are evenly spaced and not random, so the parts receive their proportions as
    // closely as whole particles allow. With weights 1 and 3 and a count of 4 the picks are 0.5,
    // 1.5, 2.5 and 3.5: one particle for the first part and three for the second.
    const double pick = (n + 0.5) / count * total;
    // The first part whose running share passes the pick, found by halving.
    const double* shares = m_surfaceShares.GetData();
    uint32_t i = static_cast<uint32_t>(std::upper_bound(shares, shares + used, pick) - shares);
    if (i >= used) i = used - 1;
    const uint32_t part = parts ? parts[i] : i;
    const double u = m_random.NextFraction();
    const double v = m_random.NextFraction();
    S3DVector point, normal;
    uint32_t sampled = 0xFFFFFFFFu;
    // A failed sample is skipped without advancing made, so the scratch arrays stay packed from
    // index 0 and fewer particles than requested may come out.
    if (!model.SamplePoint(part, u, v, point, normal, sampled)) continue;
    // Flag bit 0: the texel under the point stands for the surface's colour
    // where the part has a 32-bit texture.
    if ((flags & 0x1) && !(flags & 0x2)) {
      uint32_t texel = 0;
      // The same u and v as for the point are passed, so that the texel belongs to that very spot.
      // When no texel can be read, the colour reported by SamplePoint stays in use.
      if (model.SampleTexel(part, u, v, texel)) sampled = texel;
    }
    // The normal goes through the matrix without the position, being a direction. Its length after
    // that also scales the velocity, as it is normalised only for the stored face direction.
    const S3DFloatVector face = ToFloat(matrix * normal);
    const float k = (1.0f - static_cast<float>(m_random.NextFraction()) * m_emission.speedRandomness) * speedBase;
    S3DFloatVector velocity = face;
    velocity *= k;
    m_surfacePositions[made] = matrix * point + position;
    m_surfaceFaces[made] = face;
    m_surfaceVelocities[made] = velocity;
    S3DColor c{0xFFFFFFFFu, 0};
    if (!(flags & 0x2)) {
      S3DColor pair = colorMul;
      pair *= colorAdd;
      c = S3DColor{pair.Transform(sampled), pair.rgbAdd};
    }
    m_surfaceColors[made] = c;
    ++made;
  }
  // The particles are appended as a batch (size scale and age rate alike).
  S3DColor pair;
  GetItemColor(pair);
  // Room is taken for the samples that were really made, so skipped ones leave no empty records.
  // MakeRoom may cut the number again when the list is nearly full; the loop then uses the first
  // samples.
  const uint32_t first = MakeRoom(made);
  for (uint32_t i = 0; i < made; ++i) {
    PARTICLE& p = m_particles[first + i];
    p.position = ToFloat(m_surfacePositions[i]);
    p.faceDirection = m_surfaceFaces[i];
    p.faceDirection.Normalize();
    p.velocity = m_surfaceVelocities[i];
    // Flag bit 0x2 gives all the particles the item's colour and leaves the surface colours out,
    // which is why no texel was read for them above.
    p.color = (flags & 0x2) ? pair : m_surfaceColors[i];
    p.size = DrawSize(sizeScale);
    p.ageRate = ageRate;
    p.serial = NextSerial();
    DrawRotation(p);
  }
}

void S3DParticleSerializer::EmitFromItem(double count) {
  // Written as a negated comparison so that a count that is no number ends here too, along with 0
  // and negative ones.
  if (!(count > 0.0)) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DMatrix m;
  S3DVector position;
  S3DScene::Item::GetGlobalTransform(m, position);
  // Direction, base velocity and face go through the matrix alone, so they turn and scale with the
  // item but do not take on its position, which goes in separately as the origin.
  const S3DFloatVector direction = ToFloat(m * ToDouble(m_emission.direction));
  const S3DFloatVector base = ToFloat(m * ToDouble(m_emission.baseVelocity));
  const S3DFloatVector face = ToFloat(m * ToDouble(m_particle.faceDirection));
  const uint32_t n = RandomCount(count);
  Emit(n, position, &direction, &base, &face, nullptr, 1.0f, 1.0f, 1.0f, 0.0f);
}

void S3DParticleSerializer::ClearParticles() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_particles.SetLength(0);
}

void S3DParticleSerializer::BeginFadeOut() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // With no fade-out to play, the particles vanish at once. Otherwise the younger ones are moved
  // on to the moment at which the fade begins: with a life of 5 and a fade-out of 1 an age of 2
  // becomes 4, while 4.5 stays and fades on from where it is.
  if (!(m_particle.flags & particleUseDuration) || !(m_particle.fadeOut > 0.0f)) {
    m_particles.SetLength(0);
    return;
  }
  float from = m_particle.life - m_particle.fadeOut;
  // A fade-out longer than the life would start before birth; from 0 on, ages are left as they
  // are.
  if (!(from > 0.0f)) from = 0.0f;
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i)
    if (!(m_particles[i].age >= from)) m_particles[i].age = from;
}

// ---------------------------------------------------------------- timer step

void S3DParticleSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Item::OnTimer(scene, elapsedMs);
  StepParticles(scene, elapsedMs);
  // The context must be the S3DScene pointer itself, since the other OnTimer casts it back from
  // void* to that very type. A pointer to one of its bases could have another address.
  ItemCommonSerializer::OnTimer(static_cast<void*>(scene), elapsedMs);
}

void S3DParticleSerializer::OnTimer(void* context, uint32_t elapsedMs) {
  // The serializer's entry: the context is the scene, if any.
  auto* scene = static_cast<S3DScene*>(context);
  StepParticles(scene, elapsedMs);
  ItemCommonSerializer::OnTimer(context, elapsedMs);
}

// Advances the particles by one step in a fixed order: age, history, velocity, position,
// absorption, collision. New particles are emitted last, so they are not aged or moved before the
// next step and can use the room of those just dropped. A null collider turns the collision part
// off.
void S3DParticleSerializer::StepParticles(S3DCollider* collider, uint32_t elapsedMs) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const float dt = static_cast<float>(elapsedMs / 1000.0);
  S3DFloatVector accel = m_physics.acceleration;
  accel *= dt;
  // An attenuation above 1 (or no number) loses all the relative motion,
  // as 1 does: a negative base would make every velocity no number.
  float remaining = 1.0f - m_physics.attenuation;
  if (!(remaining >= 0.0f)) remaining = 0.0f;
  // The attenuation is a loss per second, so the power of the step time makes the result
  // independent of the step length: at 0.5, ten steps of 0.1 s leave the same half as one step of
  // 1 s. A step of 0 ms gives 1 and changes nothing, even at full attenuation.
  const float damping = std::pow(remaining, dt);
  const S3DFloatVector stream = m_physics.stream;

  // The maximum age: the target's animation only for a positive speed (a
  // speed of 0 would make it unbounded), else as without an animation.
  float animation = 1.0f;
  float maxAge = 0.0f;
  double duration = 0.0;
  if (RenderTarget* target = m_target.Get())
    if (target->GetAnimationDuration(duration) && m_particle.animationSpeed > 0.0f) {
      animation = m_particle.animationSpeed;
      maxAge = static_cast<float>(duration / m_particle.animationSpeed);
    }
  if (m_particle.flags & particleUseDuration) maxAge = m_particle.life;
  if (std::isnan(maxAge)) maxAge = 0.0f;  // a life that is no number ends at once

  const bool absorb = (m_physics.flags & physicsAbsorption) != 0;
  const bool collide = collider && (m_physics.flags & physicsCollision);
  S3DFloatVector centre;
  if (absorb && !(m_particle.flags & particleLocalSpace)) {
    S3DMatrix m;
    S3DVector p;
    S3DScene::Item::GetGlobalTransform(m, p);
    centre = ToFloat(p);
  }

  // The raw pointer holds for the whole loop because nothing inside it resizes the array;
  // shrinking and emission come after it.
  PARTICLE* list = m_particles.GetData();
  const uint32_t count = m_particles.GetLength();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Worked on in place; a survivor moves down over the dropped ones.
    PARTICLE& p = list[i];
    p.age += dt * p.ageRate;
    p.animationTime += dt * p.ageRate * animation;
    // A continue in this loop drops the particle: kept is not raised, so a later survivor takes
    // its place.
    if (p.age >= maxAge) continue;
    p.history[3] = p.history[2];
    p.history[2] = p.history[1];
    p.history[1] = p.history[0];
    // The history runs from newest to oldest, and the position is saved before it moves. Entry 0
    // is therefore the start of this step's path, which both the absorption and the collision test
    // below read.
    p.history[0] = p.position;
    if (p.historyCount < 4) ++p.historyCount;

    // Damping works on the motion relative to the stream, so a particle settles to the stream's
    // velocity and not to rest. Along one axis, with a stream of 3, a velocity of 5, no
    // acceleration and a damping of 0.5, the relative 2 becomes 1 and the new velocity is 4.
    S3DFloatVector w = p.velocity + accel - stream;
    if (absorb) {
      S3DFloatVector e = centre - p.position;
      // A particle exactly at the centre has no direction to be pulled in and is not normalised.
      // Elsewhere this pull has the same strength at any distance.
      if (e.Length() > 0.0) e.Normalize();
      e *= dt * m_physics.absorbAcceleration;
      w += e;
    }
    w *= damping;
    p.velocity = w + stream;
    // The step uses the velocity just computed, with the product and the sum in doubles so that
    // small steps at large coordinates are rounded once.
    p.position = S3DFloatVector{static_cast<float>(static_cast<double>(p.position.x) + static_cast<double>(p.velocity.x) * dt),
                                static_cast<float>(static_cast<double>(p.position.y) + static_cast<double>(p.velocity.y) * dt),
                                static_cast<float>(static_cast<double>(p.position.z) + static_cast<double>(p.velocity.z) * dt)};
    p.angularSpeeds *= damping;
    p.angles += p.angularSpeeds;

    if (absorb) {
      const S3DFloatVector e = centre - p.position;
      const double l = e.Length();
      if (l <= m_physics.absorbRadius) continue;
      const S3DFloatVector s = p.history[0] - p.position;
      const double sl = s.Length();
      if (sl > 1e-5) {
        // A fast particle can jump across the absorbing sphere within one step, so the nearest
        // point of its path is tested too; s points back to the old position. From x = -10 to x =
        // 10 with the centre at 0, t is 10 of a length of 20, the nearest point is the centre
        // itself, and the particle is absorbed. Outside 0 to sl the nearest point is an end of the
        // path.
        const double t = Dot(e, s) / sl;
        if (t >= 0.0 && t < sl) {
          S3DFloatVector onPath = s;
          onPath *= static_cast<float>(t / sl);
          if ((centre - (p.position + onPath)).Length() < m_physics.absorbRadius) continue;
        }
      }
      // Outside the emission area an extra pull is added that grows with the distance, as the
      // centre vector is not normalised here. The position has already been moved, so this pull
      // shows from the next step on.
      if (l > m_emission.areaSize) {
        S3DFloatVector pull = e;
        pull *= m_physics.absorbExtraRatio;
        p.velocity += pull;
      }
    }
    if (collide) {
      S3DColliderHitInfo hit;
      // The whole path of the step is tested and not just its end, so a thin surface is not passed
      // between two steps.
      if (collider->IsSegmentCrossing(ToDouble(p.history[0]), ToDouble(p.position), 1e-4f, hit)) {
        if (m_physics.flags & physicsExtinction) continue;
        S3DFloatVector n = hit.vNormal;
        if (n.Length() > 0.0) n.Normalize();
        p.position = hit.ptHit;
        S3DFloatVector back = n;
        // The velocity's part along the normal is taken out once and given back reversed by the
        // reaction factor. Falling at (0, -10, 0) on a floor with normal (0, 1, 0) and a reaction
        // of 0.5, the particle leaves at (0, 5, 0); a reaction of 0 keeps just the motion along
        // the surface.
        back *= Dot(n, p.velocity) * (m_physics.reaction + 1.0f);
        p.velocity -= back;
      }
    }
    // Survivors keep their order, and the copy is skipped until the first particle has been
    // dropped, when source and destination are still the same record.
    if (kept != i) list[kept] = p;
    ++kept;
  }
  m_particles.SetLength(kept);
  EmitFromItem(static_cast<double>(dt) * m_emission.count);
}

void S3DParticleSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  // The base class handles the event first for any layer; the particles follow in the prerender
  // phase alone, so other layers do not hand them over again.
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  if (layer == S3DScene::phasePrerender) DrawParticles(scene);
}

// ---------------------------------------------------------------- surface sampler

S3DParticleSerializer::TriangleSampler::TriangleSampler(const Part* parts, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // The part record is copied, but its points, texture coordinates and material are still the
    // caller's and are read at each sample. They have to outlive the sampler.
    m_parts.Add(parts[i]);
    // Running area sums of all parts share one array and restart at 0 for each part; this is where
    // the part's sums begin. Parts of 2 and 3 triangles start at 0 and 2.
    m_firstArea.Add(m_cumulative.GetLength());
    double sum = 0.0;
    for (uint32_t t = 0; t < parts[i].triangleCount; ++t) {
      const S3DVector* q = parts[i].points + 3 * t;
      const S3DVector a = q[1] - q[0];
      const S3DVector b = q[2] - q[0];
      const S3DVector c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      // A corner that is no number, or an area past the doubles, weighs
      // nothing (and spoils no running sum of the others).
      const double area = 0.5 * c.Length();
      if (std::isfinite(area)) sum += area;
      // An entry is added for a triangle without a usable area too, so that the index of a sum
      // remains the number of its triangle.
      m_cumulative.Add(sum);
    }
  }
}

S3DParticleSerializer::TriangleSampler::~TriangleSampler() = default;

double S3DParticleSerializer::TriangleSampler::GetPartWeight(uint32_t part) {
  // The part's last running sum is its total area. An empty part has no sum of its own, and its
  // last index would fall on another part's entry, hence the early 0.
  if (part >= m_parts.GetLength() || !m_parts[part].triangleCount) return 0.0;
  return m_cumulative[m_firstArea[part] + m_parts[part].triangleCount - 1];
}

// The default for surfaces without textures: false makes EmitFromSurface keep the colour from
// SamplePoint.
bool S3DParticleSerializer::SurfaceSampler::SampleTexel(uint32_t, double, double, uint32_t&) { return false; }

// Turns u into a triangle chosen by area, and what is left of u, together with v, into corner
// weights that add up to 1. With areas 1 and 3 and u = 0.5 the place is 2, inside the second
// triangle, a third of the way through its share. SamplePoint and SampleTexel both come through
// here, so equal arguments mean the same spot.
bool S3DParticleSerializer::TriangleSampler::Locate(uint32_t part, double u, double v, uint32_t& triangle,
                                                    double weights[3]) const {
  if (part >= m_parts.GetLength() || !m_parts[part].triangleCount) return false;
  const Part& p = m_parts[part];
  const double* areas = &m_cumulative[m_firstArea[part]];
  const double total = areas[p.triangleCount - 1];
  if (!(total > 0.0)) return false;
  // Below the total, so a triangle with a share is always found (by
  // halving: meshes may be large).
  double at = u * total;
  // At u = 1 the search for a sum above the total would run past the last triangle, so the place
  // is moved just below it.
  if (!(at < total)) at = std::nextafter(total, 0.0);
  if (!(at >= 0.0)) at = 0.0;
  uint32_t t = static_cast<uint32_t>(std::upper_bound(areas, areas + p.triangleCount, at) - areas);
  if (t >= p.triangleCount) t = p.triangleCount - 1;
  const double before = t ? areas[t - 1] : 0.0;
  const double share = areas[t] - before;
  double s = share > 0.0 ? (at - before) / share : 0.0;
  s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
  // The root spreads the points evenly over the triangle. The strip at a distance r from corner 0
  // widens with r, so using s directly would crowd points near that corner.
  const double r = std::sqrt(s);
  triangle = t;
  weights[0] = 1.0 - r;
  weights[1] = r * (1.0 - v);
  weights[2] = r * v;
  return true;
}

bool S3DParticleSerializer::TriangleSampler::SampleTexel(uint32_t part, double u, double v, uint32_t& texel) {
  uint32_t t = 0;
  double w[3];
  if (!Locate(part, u, v, t, w)) return false;
  const Part& p = m_parts[part];
  // Both texture coordinates and a material are needed. Each missing link up to the image ends in
  // false, which the caller takes as no texel and not as an error.
  if (!p.uvs || !p.material) return false;
  const int32_t slot = p.material->FindTextureTypeOf(textureMain);
  MGLImageObject* image = slot >= 0 ? p.material->GetTexture(slot) : nullptr;
  if (!image) return false;
  MGLImageInfo info;
  image->GetImageInfo(&info);
  const S2DFloatVector* q = p.uvs + 3 * t;
  // The weights that place the point are applied to the corners' texture coordinates, which must
  // therefore be stored in the same corner order as the points.
  const double tu = q[0].x * w[0] + q[1].x * w[1] + q[2].x * w[2];
  const double tv = q[0].y * w[0] + q[1].y * w[1] + q[2].y * w[2];
  // Texture coordinates to texels: the material's own reading (wrapped
  // when it tiles, clamped otherwise; false for another depth than 32).
  // The texel whose square holds the point: whole texel numbers read one
  // texel whether the material smooths or not.
  return S3DMaterial::SampleTexture(image, texel, p.material->SurfaceAttribute(), std::floor(tu * info.width),
                                    std::floor(tv * info.height));
}

bool S3DParticleSerializer::TriangleSampler::SamplePoint(uint32_t part, double u, double v, S3DVector& point,
                                                         S3DVector& normal, uint32_t& color) {
  uint32_t t = 0;
  double w[3];
  if (!Locate(part, u, v, t, w)) return false;
  const Part& p = m_parts[part];
  const S3DVector* q = p.points + 3 * t;
  point = q[0] * w[0] + q[1] * w[1] + q[2] * w[2];
  const S3DVector a = q[1] - q[0];
  const S3DVector b = q[2] - q[0];
  // The side the normal points to follows from the order of the corners. A triangle without area
  // has no share in Locate's search, so this does not normalise a zero vector for a chosen one.
  normal = S3DVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  normal.Normalize();
  color = p.color;
  return true;
}

// Works in two passes: the meshes are first unpacked into plain triangle lists, then parts are
// laid over them. The points are copied, so sampling does not go back to the buffer's vertices,
// while the materials are still referred to by pointer.
S3DParticleSerializer::VertexBufferSampler::VertexBufferSampler(S3DVertexBufferInterface* buffer) {
  if (!buffer) return;
  const uint32_t meshes = buffer->GetMeshCount();
  MSystem::SArray<uint32_t> triangles;  // per mesh
  // Per mesh: its material when it has texture coordinates too (texels
  // can be sampled), else null.
  MSystem::SArray<const S3DMaterial*> textured;
  MSystem::SArray<S4DFloatVector> vertices;
  MSystem::SArray<S2DFloatVector> uvs;
  MSystem::SArray<uint32_t> indices;
  for (uint32_t m = 0; m < meshes; ++m) {
    S3DVertexBufferInterface::MeshInfo info{};
    uint32_t made = 0;
    const S3DMaterial* material = nullptr;
    // The first call passes a capacity of 0 and serves to learn the type and the counts; the
    // arrays are sized from them before the second call fetches the data. A return of 0 means
    // success.
    if (buffer->GetMeshInfoAt(info, static_cast<int32_t>(m), 0) == 0 && info.typeMesh == primitiveTriangle &&
        info.countVertex && info.countPrimitive) {
      const uint32_t vertexCount = info.countVertex;
      const uint64_t indexCount = uint64_t{info.countPrimitive} * 3;
      vertices.SetLength(vertexCount);
      // Zeroed: a buffer that leaves the destination as it was (instead of
      // nulling it) reads as texture coordinates (0, 0), never as garbage.
      uvs.SetLength(vertexCount);
      for (uint32_t i = 0; i < vertexCount; ++i) uvs[i] = S2DFloatVector{};
      indices.SetLength(static_cast<uint32_t>(indexCount));
      S3DVertexBufferInterface::MeshInfo copy{};
      copy.pvVertex = vertices.GetData();
      copy.pvUVMap = uvs.GetData();
      copy.pIndexedList = indices.GetData();
      copy.countIndexCapacity = static_cast<uint32_t>(indexCount);
      if (buffer->GetMeshInfoAt(copy, static_cast<int32_t>(m), vertexCount) == 0 && copy.pvVertex &&
          copy.pIndexedList) {
        const bool mapped = copy.pvUVMap != nullptr;
        // Without texture coordinates the material is dropped, so SampleTexel answers false for
        // this mesh and the part's white colour is used.
        material = mapped ? copy.pMaterial : nullptr;
        for (uint32_t t = 0; t < info.countPrimitive; ++t) {
          const uint32_t* corner = &indices[3 * t];
          // An index past the vertices makes no triangle.
          if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) continue;
          for (int c = 0; c < 3; ++c) {
            const S4DFloatVector& q = vertices[corner[c]];
            m_points.Add(S3DVector{q.x, q.y, q.z});
            // An entry is added even for a mesh without coordinates, which keeps this array in
            // step with m_points so that one offset serves both.
            m_uvs.Add(mapped ? uvs[corner[c]] : S2DFloatVector{});
          }
          ++made;
        }
      }
    }
    // A mesh that was skipped or could not be read is entered with 0 triangles, so part numbers
    // stay equal to the buffer's mesh numbers and callers can select parts by mesh.
    triangles.Add(made);
    textured.Add(material);
  }
  MSystem::SArray<TriangleSampler::Part> parts;
  uint32_t first = 0;
  for (uint32_t m = 0; m < triangles.GetLength(); ++m) {
    // Pointers into m_points and m_uvs are taken now, after the last Add, because growth could
    // have moved the arrays. After a first mesh of 2 triangles the second part starts at point 6.
    TriangleSampler::Part part{m_points.GetData() + 3 * first, triangles[m], 0xFFFFFFFFu};
    if (textured[m]) {
      part.uvs = m_uvs.GetData() + 3 * first;
      part.material = textured[m];
    }
    parts.Add(part);
    first += triangles[m];
  }
  m_sampler = new TriangleSampler(parts.GetData(), parts.GetLength());
}

S3DParticleSerializer::VertexBufferSampler::~VertexBufferSampler() { delete m_sampler; }

}  // namespace MirelGL
