// The bone physics material item and the presets (s3d_bone_phys_material.h).
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"

#include <string_view>

namespace MirelGL {

namespace bonephys {

using P = S3DBonePhysicsParameters;
// The order is shared by three users: the columns of kPresets, the descriptors of MakeDescriptors
// and the property index minus kFirstProperty. Property 23, for example, is entry 4, max_stretch.
// Moving one entry alone would make values land in the wrong field.
double P::* const kReals[kRealCount] = {&P::attenuation, &P::shrinkable, &P::elasticity, &P::min_stretch,
                                        &P::max_stretch, &P::hardness,   &P::effect,     &P::limited_angle,
                                        &P::collision_radius, &P::frictional_resistance};

// Names as the compositions spell them (full-width parentheses kept).
const Preset kPresets[kPresetCount] = {
    {u"[@preset:板金]", {0.9999, 0.9, 0.9, 0.99, 1.01, 0.9, 0.5, 120, 0, 0.001}},
    {u"[@preset:プラスチック板]", {0.99, 0.9, 0.9, 0.9, 1.1, 0.7, 0.5, 120, 0, 0.001}},
    {u"[@preset:ゴム膜（硬質）]", {0.99, 0.9, 0.9, 0.9, 1.1, 0.5, 0.5, 120, 0, 0.001}},
    {u"[@preset:ゴム膜（軟質）]", {0.99, 0.9, 0.9, 0.7, 1.5, 0.3, 0.5, 120, 0, 0.001}},
    {u"[@preset:布（厚手）]", {0.997, 0.7, 0.7, 0.95, 1.05, 0.13, 0.5, 120, 0, 0.001}},
    {u"[@preset:布（薄手）]", {0.999, 0.7, 0.7, 0.95, 1.05, 0.1, 0.5, 120, 0, 0.001}},
    {u"[@preset:フィルム]", {0.9999, 0.8, 0.8, 0.99, 1.01, 0.03, 0.5, 120, 0, 0.001}},
};

// Copies field by field rather than assigning the record, so anything else the destination holds
// is kept.
void CopyValues(S3DBonePhysicsParameters& to, const S3DBonePhysicsParameters& from) {
  for (double P::* r : kReals) to.*r = from.*r;
  to.ex_flags1 = from.ex_flags1;
  to.ex_flags2 = from.ex_flags2;
}

// The match is exact, full-width parentheses included. The result points into the static table, so
// it stays valid and must not be freed.
const Preset* FindPreset(const char16_t* name) {
  if (!name) return nullptr;
  for (const Preset& p : kPresets)
    if (std::u16string_view(p.name) == std::u16string_view(name)) return &p;
  return nullptr;
}

void ApplyPreset(S3DBonePhysicsParameters& to, const Preset& preset) {
  for (uint32_t i = 0; i < kRealCount; ++i) to.*kReals[i] = preset.reals[i];
  // Clearing the words drops a collision mask set earlier, so the result does not depend on what
  // the record held before.
  to.ex_flags1 = 0;
  to.ex_flags2 = 0;
}

}  // namespace bonephys

using Material = S3DBonePhysMaterialSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;

// The factory hands out the new object through its S3DScene::Item base, the same root DynamicCast
// returns for this class.
ZSLRuntimeClass Material::m_RuntimeClass = {
    "MirelGL::S3DBonePhysMaterialSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DBonePhysMaterialSerializer); }};
const ZSLRuntimeClass* Material::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Material::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool Material::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* Material::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

Material* Material::FromObject(ZSLObject* object) {
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  // Retraces in reverse the upcast made in DynamicCast, through S3DScene::Item. Going down through
  // another base would give a wrong address.
  return root ? static_cast<Material*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root))) : nullptr;
}

// Built at compile time, so kChain can take its data pointer whatever the order of static
// initialisation. 0x1000 puts the properties in group 1, which GetGroupCaption names.
constinit const std::array<PROPERTY_DESCRIPTOR, bonephys::kPropertyCount> Material::kOwnProperties = bonephys::MakeDescriptors(
    0x1000, u"当たり判定から除外するクラスのビットマスク\n０の時には全てに当たり判定有効");
const PROPERTY_DESCRIPTOR_LIST Material::kChain = {&ItemCommonSerializer::kItemChain, bonephys::kPropertyCount,
                                                   kOwnProperties.data()};

Material::S3DBonePhysMaterialSerializer() : ItemBasicSerializer(u"bone_phys_material", &kChain) {}

Material::~S3DBonePhysMaterialSerializer() = default;

double Material::GetScalar(uint32_t index) {
  // Indices 19 to 28 map to entries 0 to 9 of kReals; 29 is the mask, an integer, and reads as 0.0
  // here. Of the inherited scalars only index 3 is passed on.
  if (index >= kFirstProperty && index < kMaskProperty) return m_params.*bonephys::kReals[index - kFirstProperty];
  return index == 3 ? ItemBasicSerializer::GetScalar(index) : 0.0;
}

void Material::SetScalar(uint32_t index, double value) {
  if (index >= kFirstProperty && index < kMaskProperty) {
    m_params.*bonephys::kReals[index - kFirstProperty] = value;
    return;
  }
  // Writes to other scalar indices are dropped silently, matching the 0.0 that GetScalar returns
  // for them.
  if (index == 3) ItemBasicSerializer::SetScalar(index, value);
}

int32_t Material::GetInteger(uint32_t index) {
  if (index == kMaskProperty) return bonephys::MaskOf(m_params);
  return ItemBasicSerializer::GetInteger(index);
}

void Material::SetInteger(uint32_t index, int32_t value) {
  if (index == kMaskProperty) {
    // Reading back need not give the value written: 0x20003 is stored as 0x10003 and reads as 3,
    // while 0x20000 is stored as 0x10000 and reads as 0. ex_flags2 is not touched.
    m_params.ex_flags1 = bonephys::MaskWord(value);
    return;
  }
  ItemBasicSerializer::SetInteger(index, value);
}

// Turns off the inherited indices 2 to 18. The getters and setters here do not consult this, so
// scalar 3 still works while disabled.
bool Material::IsPropertyEnabled(uint32_t index) { return index < 2 || index > 18; }

const char16_t* Material::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : category == 1 ? u"物理演算パラメータ" : nullptr;
}

}  // namespace MirelGL
