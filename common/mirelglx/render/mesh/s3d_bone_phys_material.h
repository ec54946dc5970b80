// S3DBonePhysMaterialSerializer ("bone_phys_material"): an item that holds
// one named set of bone physics parameters. It draws nothing; bone spaces
// refer to it by path, copy its values and write their edits back into it.
// Beside it, the seven built-in presets a bone can name instead.
//
// Rules that hold throughout:
// - The record is the model data's S3DBonePhysicsParameters; values are
//   stored as written (no range check): the physics step clamps at use, so
//   saved files keep what they were given.
// - The collision mask property shows bits 0-15 of ex_flags1; a write
//   stores v & 0xFFFF plus bit 16 whenever v is not 0.
// - The ten reals and the mask have one table of keys, labels, help texts
//   and ranges, shared with the bone space item (its properties 42-52),
//   which differs only in the group bits and the mask's help text.
#pragma once
#include <array>
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"

namespace MirelGL {

namespace bonephys {

constexpr uint32_t kRealCount = 10;
constexpr uint32_t kPropertyCount = kRealCount + 1;  // the reals and the mask
constexpr uint32_t kPresetCount = 7;

// The ten reals in record (and property) order.
extern double S3DBonePhysicsParameters::* const kReals[kRealCount];

// Bits 0-15 of ex_flags1 as the mask property shows them.
inline int32_t MaskOf(const S3DBonePhysicsParameters& p) { return static_cast<int32_t>(p.ex_flags1 & 0xFFFFu); }
// The word a write of v stores: v & 0xFFFF, plus bit 16 when v is not 0.
inline uint32_t MaskWord(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return (u & 0xFFFFu) | (u != 0 ? S3DBonePhysicsParameters::exFlagClassMask : 0u);
}
// The ten reals and both words of from into to.
void CopyValues(S3DBonePhysicsParameters& to, const S3DBonePhysicsParameters& from);

struct Preset {
  const char16_t* name;
  double reals[kRealCount];
};
extern const Preset kPresets[kPresetCount];
// The preset of that exact name, or null.
const Preset* FindPreset(const char16_t* name);
// The preset's reals, both words 0.
void ApplyPreset(S3DBonePhysicsParameters& to, const Preset& preset);

// The eleven descriptors for a group (its bits 12-15) and the mask's help.
constexpr std::array<PROPERTY_DESCRIPTOR, kPropertyCount> MakeDescriptors(uint32_t groupBits,
                                                                         const char16_t* maskHelp) {
  return {{
      {u"attenuation", typeScalar, groupBits | 0x41, u"速度減速率", u"1秒当たりの減速率", 0.0, 1.0},
      {u"shrinkable", typeScalar, groupBits | 0x41, u"縮み弾性", u"フレーム当たり縮み反発力比", 0.0, 1.0},
      {u"elasticity", typeScalar, groupBits | 0x41, u"伸び弾性", u"フレーム当たり伸び反発力比", 0.0, 1.0},
      {u"min_stretch", typeScalar, groupBits | 0x41, u"限界縮み率", nullptr, 0.0, 1.0},
      {u"max_stretch", typeScalar, groupBits | 0x41, u"限界伸び率", nullptr, 1.0, 2.0},
      {u"hardness", typeScalar, groupBits | 0x41, u"曲げ弾性", u"フレーム当たりの曲げ方向反発力比", 0.0, 1.0},
      {u"effect", typeScalar, groupBits | 0x41, u"加速度効果", u"外要因加速度の影響比率", 0.0, 1.0},
      {u"limited_angle", typeScalar, groupBits | 0x41, u"制限角",
       u"曲げ制限角[deg]\n実際に曲がることのできる角度範囲は θ-180 ～ 180-θ になる。\n0 "
       u"の時には制限なし、180 の時には一切曲がらない。",
       0.0, 180.0},
      {u"collision_radius", typeScalar, groupBits | 0x01, u"当たり判定半径", nullptr, 0.0, 0.0},
      {u"frictional_resistance", typeScalar, groupBits | 0x41, u"摩擦係数",
       u"当たり判定衝突時のフレーム当たりの速度係数（加速率）", 0.0, 1.0},
      {u"phys_ex_flags1", typeInteger, groupBits | 0x21, u"当たり判定マスク", maskHelp, 0.0, 0.0},
  }};
}

}  // namespace bonephys

class S3DBonePhysMaterialSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  static constexpr uint32_t kFirstProperty = 19;
  static constexpr uint32_t kMaskProperty = kFirstProperty + bonephys::kRealCount;  // 29
  static const std::array<PROPERTY_DESCRIPTOR, bonephys::kPropertyCount> kOwnProperties;
  static const PROPERTY_DESCRIPTOR_LIST kChain;

  S3DBonePhysMaterialSerializer();
  ~S3DBonePhysMaterialSerializer() override;
  // The material behind any root of the object, or null.
  static S3DBonePhysMaterialSerializer* FromObject(ZSLObject* object);

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  const S3DBonePhysicsParameters& GetParameters() const { return m_params; }
  S3DBonePhysicsParameters& GetParameters() { return m_params; }

 private:
  S3DBonePhysicsParameters m_params;
};

}  // namespace MirelGL
