// LightSerializer (s3d_composer_light_serializer.h).
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"

#include <cmath>
#include <string_view>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

namespace MirelGL {

using LightSerializer = S3DSceneComposer::LightSerializer;

// Exposes one scene light as an indexed list of editable properties and keeps the renderer's light
// entry in step with them. The typed getters and setters route an index to a light field, to a
// shadow setting through ShadowScalar, or to the base class. The type, colour, spot angles and
// shadow switch are kept as edited, and three Update methods derive the entry's kind code, colour
// and cone from them, so a change to one of these sources must be followed by its Update call.
// Before rendering, OnPrepareToRender has PrepareShadowMaps make or reuse the shadow images.
MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(S3DSceneComposer::LightSerializer, S3DScene::Light,
                                     "MirelGL::S3DSceneComposer::LightSerializer")

const LightSerializer::LightType LightSerializer::kLightTypes[kLightTypeCount] = {
    {u"ambient", lightTypeAmbient}, {u"ambient_mul", lightTypeAmbientMul}, {u"vector", lightTypeVector},
    {u"point", lightTypePoint},     {u"spot", lightTypeSpot},              {u"fog", lightTypeFog},
};

// The order of the rows fixes the property indexes: the first row is index 19, so shadowmap_width,
// eight rows further, is 27. Inserting or moving a row shifts the later ones, and the index
// constants, ShadowScalar's cases and kEnableRows must then move with it.
const PROPERTY_DESCRIPTOR LightSerializer::kLightProperties[kPropertyCount] = {
    {u"light_type", typeSelector, 0x101D, u"光源タイプ", nullptr, 0, 0},
    {u"light_color", typeColor, 0x1000, u"光源色", nullptr, 0, 0},
    {u"light_brightness", typeScalar, 0x1040, u"光源輝度", nullptr, 0.0, 1.0},
    {u"light_direction", typeDirection, 0x1000, u"光源向き", nullptr, 0, 0},
    {u"light_attenuation", typeScalar, 0x1001, u"距離減衰次元", nullptr, 0, 0},
    {u"light_angle", typeScalar, 0x1040, u"スポット範囲角", u"スポットライトの範囲角[deg]", 0.0, 180.0},
    {u"light_gradation", typeScalar, 0x1000, u"スポットぼかし角", u"スポットライトのぼかし幅[deg]", 0, 0},
    {u"light_shadowmap", typeBoolean, 0x2001, u"シャドウマッピング有効", nullptr, 0, 0},
    {u"shadowmap_width", typeInteger, 0x2001, u"フレーム幅", nullptr, 0, 0},
    {u"shadowmap_height", typeInteger, 0x2001, u"フレーム高", nullptr, 0, 0},
    {u"shadowmap_pixel_density", typeScalar, 0x2001, u"ピクセル密度",
     u"投影空間距離／ピクセル（シャドウマップ１ピクセルのサイズ）", 0, 0},
    {u"shadowmap_distance", typeScalar, 0x2001, u"投影距離", nullptr, 0, 0},
    {u"shadowmap_adj_by_camera", typeBoolean, 0x2001, u"適応投影有効",
     u"カメラ注視点距離に応じて投影距離を変化させる", 0, 0},
    {u"shadowmap_camera_std_distance", typeScalar, 0x2001, u"適応投影基準距離",
     u"適応投影時の基準となるカメラ注視点距離（この距離の場合、投影距離、最小ｚ、最大ｚが1.0倍となる）", 0, 0},
    {u"shadowmap_pers_near", typeScalar, 0x2001, u"投影最小ｚ", nullptr, 0, 0},
    {u"shadowmap_pers_far", typeScalar, 0x2001, u"投影最大ｚ", nullptr, 0, 0},
    {u"shadowmap_error_precision", typeScalar, 0x2001, u"誤差精度", nullptr, 0, 0},
    {u"shadowmap_error_sub_precision", typeScalar, 0x2001, u"誤差精度２", nullptr, 0, 0},
    {u"shadowmap_filter_gauss", typeScalar, 0x2001, u"ガウス", u"深度を処理するガウス係数", 0, 0},
    {u"shadowmap_cascade_count", typeInteger, 0x2001, u"カスケード最大数",
     u"追加的に行うシャドウマッピングの数（実際に使用されるシャドウマッピングの数はこの数＋１となる）", 0, 0},
    {u"shadowmap_cascade_ratio", typeScalar, 0x2001, u"カスケード比",
     u"カスケードシャドウマッピングの2段目以降のピクセル密度に対する比率", 0, 0},
    {u"shadowmap_cascade_length", typeScalar, 0x2001, u"カスケード距離比",
     u"カスケードシャドウマッピングの2段目以降の注視点距離の1段目との比", 0, 0},
    {u"shadowmap_cascade_length_offset", typeScalar, 0x2001, u"カスケード距離オフセット",
     u"カスケードシャドウマッピングの2段目以降の注視点距離オフセット（カメラ注視点までとの距離によらない）", 0, 0},
    {u"shadowmap_cascade_depth", typeScalar, 0x2001, u"カスケード投影深度比",
     u"カスケードシャドウマッピングの2段目以降の投影深度の比率", 0, 0},
    {u"shadowmap_cascade_distance", typeScalar, 0x2001, u"カスケード投影距離オフセット",
     u"カスケードシャドウマッピングの2段目以降の投影距離のオフセット", 0, 0},
};
// Linking to the base's node places the light's rows after the inherited ones. The constants below
// hold only while the inherited nodes count 19 entries in total.
const PROPERTY_DESCRIPTOR_LIST LightSerializer::kLightChain = {&ItemCommonSerializer::kItemChain, kPropertyCount,
                                                               kLightProperties};

namespace {

// These indexes count along the whole chain, not within kLightProperties; subtract 19 to get the
// row.
constexpr uint32_t kTypeIndex = 19;
constexpr uint32_t kColorIndex = 20;
constexpr uint32_t kBrightnessIndex = 21;
constexpr uint32_t kDirectionIndex = 22;
constexpr uint32_t kAttenuationIndex = 23;
constexpr uint32_t kAngleIndex = 24;
constexpr uint32_t kGradationIndex = 25;
constexpr uint32_t kShadowIndex = 26;
constexpr uint32_t kWidthIndex = 27;
constexpr uint32_t kHeightIndex = 28;
constexpr uint32_t kAdaptIndex = 31;
constexpr uint32_t kCascadeCountIndex = 38;
// An inherited property, hence an index below 19.
constexpr uint32_t kTransparencyIndex = 3;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Which light types (bit t for type index t) enable a run of properties;
// indexes in no row are always enabled.
struct EnableRow {
  // Both ends are inclusive.
  uint32_t first, last;
  uint32_t types;
};
// An empty mask shares no bit with any type, so such a row disables its properties for all lights.
constexpr uint32_t kNever = 0;
constexpr uint32_t T(int t) { return uint32_t{1} << t; }
// The rows do not overlap, and the first one that contains an index decides. The first three
// switch off inherited properties; the others cover the light's own, for example brightness (21)
// for every type but ambient_mul.
const EnableRow kEnableRows[] = {
    {1, 5, kNever},
    {7, 11, kNever},
    {17, 17, kNever},
    {21, 21, T(0) | T(2) | T(3) | T(4) | T(5)},
    {22, 22, T(2) | T(4) | T(5)},
    {23, 23, T(3) | T(4)},
    {24, 25, T(4)},
    {26, 28, T(2) | T(3) | T(4)},
    {33, 38, T(2) | T(3) | T(4)},
    {29, 32, T(2)},
    {39, 43, T(2)},
};

}  // namespace

// The setters are not run here, so the three derived parts of the entry are computed once from the
// initial member values; otherwise the entry would disagree with the properties until the first
// edit.
LightSerializer::LightSerializer() : SceneItemSerializer(u"light", &kLightChain) {
  m_shadow.flags |= shadowExplicitDistance;
  UpdateKindCode();
  UpdateEffectiveColor();
  UpdateSpotCone();
}

LightSerializer::~LightSerializer() = default;

// --- derived state

void LightSerializer::UpdateKindCode() {
  // The shadow bit is added whatever the type is. The table is indexed unchecked, which relies on
  // the setters letting only valid indexes into m_nLightType.
  m_entry.typeLight = kLightTypes[m_nLightType].kind | (m_fShadowMapping ? lightShadowMapping : 0u);
}

// Only the ambient type (index 0) has its brightness multiplied into the colour; other types pass
// the colour on unchanged and leave the brightness to its own entry field.
void LightSerializer::UpdateEffectiveColor() {
  if (m_nLightType != 0) {
    m_entry.rgbColor = m_rgbColor;
    return;
  }
  float b = m_entry.fpBrightness;
  // Written as a negated comparison because a NaN fails every comparison and would otherwise reach
  // the integer conversion below.
  if (!(b > 0.0f)) b = 0.0f;  // NaN too
  if (b > 1.0f) b = 1.0f;
  // A scale of 256 rather than 255 lets full brightness keep the colour exactly: 255 * 256 >> 8 is
  // 255. At 0.5 the factor is 128 and a channel of 255 becomes 127, as the shift rounds down.
  const uint32_t e = static_cast<uint32_t>(b * 256.0f);
  const uint32_t r = (((m_rgbColor >> 16) & 0xFF) * e) >> 8;
  const uint32_t g = (((m_rgbColor >> 8) & 0xFF) * e) >> 8;
  const uint32_t bl = ((m_rgbColor & 0xFF) * e) >> 8;
  m_entry.rgbColor = (r << 16) | (g << 8) | bl;
}

// The entry holds cosines, not degrees: the cosine of the outer angle, and the amount by which the
// cosine at the inner edge exceeds it. With an angle of 60 and a gradation of 15 these are 0.5 and
// cos 45 - 0.5, about 0.207.
void LightSerializer::UpdateSpotCone() {
  const double cone = std::cos(m_fpSpotAngle * kDegree);
  const double inner = m_fpSpotAngle - m_fpSpotGradation;
  m_entry.fpAngle = static_cast<float>(cone);
  // A gradation wider than the angle stops at the axis. Without the limit the inner angle would
  // turn negative and, cosine being symmetric, the soft band would shrink again as the gradation
  // grows.
  m_entry.fpGradation = static_cast<float>(std::cos((inner > 0.0 ? inner : 0.0) * kDegree) - cone);
}

// An index out of range returns false and leaves the light as it was. The colour is derived again
// too, since entering or leaving the ambient type changes whether brightness is multiplied in.
bool LightSerializer::SetLightTypeIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(kLightTypeCount)) return false;
  m_nLightType = index;
  UpdateKindCode();
  UpdateEffectiveColor();
  return true;
}

void LightSerializer::SetLightColor(uint32_t rgb) {
  // Bits above the 24 colour bits are dropped.
  m_rgbColor = rgb & 0xFFFFFF;
  UpdateEffectiveColor();
}

void LightSerializer::SetLightBrightness(double brightness) {
  // Stored without limiting, so a value of 2.0 reads back as 2.0; only the ambient colour
  // calculation clamps its own copy.
  m_entry.fpBrightness = static_cast<float>(brightness);
  UpdateEffectiveColor();
}

void LightSerializer::SetShadowMapping(bool on) {
  m_fShadowMapping = on;
  UpdateKindCode();
}

void LightSerializer::SetSpotAngle(double degrees) {
  m_fpSpotAngle = degrees;
  UpdateSpotCone();
}

void LightSerializer::SetSpotGradation(double degrees) {
  m_fpSpotGradation = degrees;
  UpdateSpotCone();
}

// Maps an index to the shadow setting behind it, so GetScalar and SetScalar share one table. Null
// means the index is no shadow scalar and goes to the base class; 31 and 38 are absent because
// they are a boolean and an integer.
float* LightSerializer::ShadowScalar(uint32_t index) {
  switch (index) {
    case 29: return &m_shadow.pixelDensity;
    case 30: return &m_shadow.distance;
    case 32: return &m_shadow.cameraReferenceDistance;
    case 33: return &m_shadow.zNear;
    case 34: return &m_shadow.zFar;
    case 35: return &m_shadow.errorPrecision;
    case 36: return &m_shadow.errorSubPrecision;
    case 37: return &m_shadow.gauss;
    case 39: return &m_shadow.cascadeRatio;
    case 40: return &m_shadow.cascadeLength;
    case 41: return &m_shadow.cascadeLengthOffset;
    case 42: return &m_shadow.cascadeDepth;
    case 43: return &m_shadow.cascadeDistance;
    default: return nullptr;
  }
}

// --- values

S3DVector& LightSerializer::GetVector(S3DVector& out, uint32_t index) {
  // Reads the colour as edited, not the entry's, which for an ambient light is already dimmed;
  // reading that one back and setting it again would darken the light each time.
  if (index == kColorIndex) return S3DVectorFromColor(out, m_rgbColor);
  if (index == kDirectionIndex) {
    out = S3DVector{m_entry.vecDirection.x, m_entry.vecDirection.y, m_entry.vecDirection.z};
    return out;
  }
  return ItemCommonSerializer::GetVector(out, index);
}

void LightSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index == kColorIndex) {
    uint32_t rgb = 0;
    SetLightColor(S3DColorFromVector(rgb, value));
    return;
  }
  if (index == kDirectionIndex) {
    // The direction is stored as given, without normalising, and narrowed to float.
    m_entry.vecDirection.x = static_cast<float>(value.x);
    m_entry.vecDirection.y = static_cast<float>(value.y);
    m_entry.vecDirection.z = static_cast<float>(value.z);
    return;
  }
  ItemCommonSerializer::SetVector(index, value);
}

double LightSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case kTransparencyIndex: return ItemCommonSerializer::GetScalar(index);
    case kBrightnessIndex: return m_entry.fpBrightness;
    case kAttenuationIndex: return m_entry.fpAttenuationPower;
    // The degrees come from the members, since the entry's cosines would not give back the exact
    // angles.
    case kAngleIndex: return m_fpSpotAngle;
    case kGradationIndex: return m_fpSpotGradation;
    default: break;
  }
  if (const float* v = ShadowScalar(index)) return *v;
  return ItemCommonSerializer::GetScalar(index);
}

void LightSerializer::SetScalar(uint32_t index, double value) {
  switch (index) {
    case kBrightnessIndex: SetLightBrightness(value); return;
    case kAttenuationIndex: m_entry.fpAttenuationPower = static_cast<float>(value); return;
    case kAngleIndex: SetSpotAngle(value); return;
    case kGradationIndex: SetSpotGradation(value); return;
    default: break;
  }
  // Nothing is derived from these settings here, so a plain store is enough.
  if (float* v = ShadowScalar(index)) {
    *v = static_cast<float>(value);
    return;
  }
  ItemCommonSerializer::SetScalar(index, value);
}

int32_t LightSerializer::GetInteger(uint32_t index) {
  switch (index) {
    case kTypeIndex: return m_nLightType;
    case kWidthIndex: return m_shadow.width;
    case kHeightIndex: return m_shadow.height;
    case kCascadeCountIndex: return GetCascadeCount();
    default: return ItemCommonSerializer::GetInteger(index);
  }
}

void LightSerializer::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    // The result is ignored: an invalid index silently keeps the current type.
    case kTypeIndex: SetLightTypeIndex(value); return;
    // The upper bound is the device's, known when the images are made.
    case kWidthIndex: m_shadow.width = value < 1 ? 1 : value; return;
    case kHeightIndex: m_shadow.height = value < 1 ? 1 : value; return;
    case kCascadeCountIndex: SetCascadeCount(value); return;
    default: ItemCommonSerializer::SetInteger(index, value); return;
  }
}

bool LightSerializer::GetBoolean(uint32_t index) {
  if (index == kShadowIndex) return m_fShadowMapping;
  if (index == kAdaptIndex) return (m_shadow.flags & shadowAdaptToCamera) != 0;
  return ItemCommonSerializer::GetBoolean(index);
}

void LightSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == kShadowIndex) return SetShadowMapping(value);
  if (index == kAdaptIndex) {
    // The flag word is replaced as a whole, so the explicit distance flag the constructor sets
    // stays on in both cases.
    m_shadow.flags = value ? (shadowExplicitDistance | shadowAdaptToCamera) : shadowExplicitDistance;
    return;
  }
  ItemCommonSerializer::SetBoolean(index, value);
}

const char16_t* LightSerializer::GetString(uint32_t index) {
  if (index == kTypeIndex) return kLightTypes[m_nLightType].keyword;
  return ItemCommonSerializer::GetString(index);
}

// The type is also settable by keyword, which must match exactly, case included. A null or unknown
// text keeps the current type, and the updates below then only recompute the same values.
void LightSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != kTypeIndex) return ItemCommonSerializer::SetString(index, text);
  if (text)
    for (uint32_t i = 0; i < kLightTypeCount; ++i)
      if (std::u16string_view(text) == kLightTypes[i].keyword) {
        m_nLightType = static_cast<int32_t>(i);
        break;
      }
  UpdateKindCode();
  UpdateEffectiveColor();
}

bool LightSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kTypeIndex) return ItemCommonSerializer::GetChoiceList(index, out);
  // Added in table order, so in a list that starts empty the position of a choice equals its light
  // type index.
  for (const LightType& type : kLightTypes) out.Add(new MSystem::SString(type.keyword));
  return true;
}

const char16_t* LightSerializer::GetTypeName() { return u"Quillon4.SceneLight"; }

bool LightSerializer::IsPropertyEnabled(uint32_t index) {
  // For a point light (type 3, bit 8), attenuation has mask 0x18 and is enabled, while direction
  // has mask 0x34 and is not. This only answers the query: the setters here do not consult it, so
  // a disabled property can still be set and keeps its value across type changes.
  for (const EnableRow& row : kEnableRows)
    if (index >= row.first && index <= row.last) return (row.types & T(m_nLightType)) != 0;
  return true;
}

const char16_t* LightSerializer::GetGroupCaption(uint32_t category) {
  static const char16_t* const kCaptions[] = {u"基本設定", u"光源設定", u"シャドウマッピング設定"};
  return category < 3 ? kCaptions[category] : nullptr;
}

// --- frames

void LightSerializer::OnPrepareToRender(intptr_t a, intptr_t b) {
  // The base handling comes before the shadow test, so it also runs for lights without shadow
  // mapping.
  ItemSerializer::OnPrepareToRender(a, b);
  if (!IsShadowMapping()) return;
  // The event's first argument carries the render context as an integer. Without a context the
  // images are still made, with the default size limit, but not committed.
  auto* context = reinterpret_cast<S3DRenderContextInterface*>(a);
  PrepareShadowMaps(context ? context->GetRenderDevice(0) : nullptr);
}

void LightSerializer::PrepareShadowMaps(S3DRenderDevice* device) {
  int32_t largest = kLargestTextureWithoutDevice;
  if (device) {
    S3DRenderDevice::DeviceFeatures features;
    // The device's limit replaces the default only when the query succeeds (returns 0) and reports
    // a positive size.
    if (device->GetDeviceFeatures(&features) == 0 && features.maxTextureSize > 0) largest = features.maxTextureSize;
  }
  const MGLSize size = GetShadowImageSize(largest);
  const uint32_t layers = static_cast<uint32_t>(GetUsedCascades());
  // Render-target images on the device only, one layer per cascade.
  constexpr uint64_t kShadowImageFlags = MGLImageObject::bufferLayeredTexture | MGLImageObject::bufferOnDeviceOnly |
                                         MGLImageObject::bufferForRenderTarget;
  static_assert(kShadowImageFlags == 0x2140, "the shadow images' creation flags");
  // The images are reused while size and layer count match what was last made. The frame counts
  // are compared as well, so images whose contents no longer have those layers are made again.
  const bool same = size.w == m_nMadeWidth && size.h == m_nMadeHeight && layers == m_nMadeLayers &&
                    m_colorImage.GetFrameCount() == layers && m_depthImage.GetFrameCount() == layers;
  if (!same) {
    // The record is cleared first and filled in only after both images exist. If either creation
    // fails, the next call does not mistake a half-made pair for a finished one.
    m_nMadeWidth = m_nMadeHeight = 0;
    m_nMadeLayers = 0;
    if (m_colorImage.CreateImage(size.w, size.h, formatDefaultRGBA, 32, kShadowImageFlags, layers, 0) != 0 ||
        m_depthImage.CreateImage(size.w, size.h, formatDepth, 32, kShadowImageFlags, layers, 0) != 0)
      return;
    m_colorImage.SetImageName(u"shadow map color");
    m_depthImage.SetImageName(u"shadow map depth");
    m_nMadeWidth = size.w;
    m_nMadeHeight = size.h;
    m_nMadeLayers = layers;
  }
  // Runs on each call with a device, not just after creation, so images made earlier without a
  // device are still committed once there is one.
  if (device) {
    device->CommitImage(&m_colorImage, 0);
    device->CommitImage(&m_depthImage, 0);
  }
}

}  // namespace MirelGL
