// The deferred light item: properties, distance fade, light total and the
// pass through the device's "DELAY_LIGHT" filter.
#include "common/mirelglx/render/composition/effects/s3d_delay_light_item.h"

#include <cmath>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DDelayLightSerializer, S3DCommonEffectorItemSerializer,
                                 "MirelGL::S3DDelayLightSerializer")

const PROPERTY_DESCRIPTOR S3DDelayLightSerializer::kLightProperties[14] = {
    {u"light_type", typeSelector, 0x101D, u"光源タイプ", nullptr, 0, 0},
    {u"write_emission", typeBoolean, 0x1001, u"発光出力", u"発光フレームバッファにも書き出す", 0, 0},
    {u"cutoff_distance", typeScalar, 0x1001, u"影響消失距離",
     u"カメラからの距離がこれ以上の時に遅延シェーダーは省略されます", 0, 0},
    {u"fadeout_distance", typeScalar, 0x1001, u"影響消失フェード",
     u"カメラからの距離が影響消失距離以内でも、影響消失距離からフェード距離の区間では遅延シェーダーの影響は補完フェードします",
     0, 0},
    {u"light_diffusion", typeScalar, 0x1041, u"拡散反射", nullptr, 0, 1},
    {u"light_specular", typeScalar, 0x1041, u"鏡面反射", nullptr, 0, 1},
    {u"air_scattering", typeScalar, 0x1040, u"大気散乱効果", nullptr, 0, 1},
    {u"air_unit_length", typeScalar, 0x1001, u"散乱単位距離", nullptr, 0, 0},
    {u"light_color", typeColor, 0x1000, u"光源色", nullptr, 0, 0},
    {u"light_brightness", typeScalar, 0x1040, u"光源輝度", nullptr, 0, 1},
    {u"light_direction", typeDirection, 0x1000, u"光源向き", nullptr, 0, 0},
    {u"light_attenuation", typeScalar, 0x1041, u"距離減衰次元", nullptr, 0, 2},
    {u"light_angle", typeScalar, 0x1040, u"スポット範囲角", nullptr, 0, 180},
    {u"light_gradation", typeScalar, 0x1040, u"スポットぼかし角", nullptr, 0, 180},
};
const PROPERTY_DESCRIPTOR_LIST S3DDelayLightSerializer::kLightChain = {&kEffectorChain, 14, kLightProperties};
const S3DNamedValue S3DDelayLightSerializer::kKindNames[2] = {{u"point", int32_t(lightTypePoint)},
                                                               {u"spot", int32_t(lightTypeSpot)}};

namespace {

S3DRenderContextInterface* AsRenderContext(MGLPaintContextInterface* paint) {
  return paint ? S3DRenderContextInterface::FromCast(paint->DynamicCast(&S3DRenderContextInterface::m_RuntimeClass))
               : nullptr;
}

S4DFloatVector Float4(const S3DVector& v, float w) { return S4DFloatVector{float(v.x), float(v.y), float(v.z), w}; }

}  // namespace

S3DDelayLightSerializer::S3DDelayLightSerializer() : S3DCommonEffectorItemSerializer(u"delay_light", &kLightChain) {
  m_pEffector = &m_effector;
  m_nEffectorClass = classAbove;
  m_effector.SetDrawLayer(10);
  m_light.typeLight = lightTypePoint;
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemUpdateFrame);
}

int32_t S3DDelayLightSerializer::GetInteger(uint32_t index) {
  return index == 21 ? int32_t(m_light.typeLight) : S3DCommonEffectorItemSerializer::GetInteger(index);
}

void S3DDelayLightSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index != 21) return S3DCommonEffectorItemSerializer::SetInteger(index, value);
  m_light.typeLight = uint32_t(value);
}

const char16_t* S3DDelayLightSerializer::GetString(uint32_t index) {
  if (index != 21) return S3DCommonEffectorItemSerializer::GetString(index);
  const char16_t* name = S3DNameOfValue(kKindNames, 2, int32_t(m_light.typeLight));
  return name ? name : u"";
}

void S3DDelayLightSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != 21) return S3DCommonEffectorItemSerializer::SetString(index, text);
  int32_t kind = int32_t(m_light.typeLight);
  if (S3DValueOfName(kKindNames, 2, text, kind)) m_light.typeLight = uint32_t(kind);
}

bool S3DDelayLightSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 21) return S3DCommonEffectorItemSerializer::GetChoiceList(index, out);
  S3DAppendNames(kKindNames, 2, out);
  return true;
}

bool S3DDelayLightSerializer::GetBoolean(uint32_t index) {
  return index == 22 ? m_fWriteEmission : S3DCommonEffectorItemSerializer::GetBoolean(index);
}

void S3DDelayLightSerializer::SetBoolean(uint32_t index, bool value) {
  if (index != 22) return S3DCommonEffectorItemSerializer::SetBoolean(index, value);
  m_fWriteEmission = value;
}

double S3DDelayLightSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 23: return m_fpCutoff;
    case 24: return m_fpFadeout;
    case 25: return m_fpDiffuse;
    case 26: return m_fpSpecular;
    case 27: return m_fpScattering;
    case 28: return m_fpUnitLength;
    case 30: return m_light.fpBrightness;
    case 32: return m_light.fpAttenuationPower;
    case 33: return m_fpSpotAngle;
    case 34: return m_fpSpotGradation;
    default: return S3DCommonEffectorItemSerializer::GetScalar(index);
  }
}

void S3DDelayLightSerializer::SetScalar(uint32_t index, double value) {
  const bool own = (index >= 23 && index <= 28) || index == 30 || (index >= 32 && index <= 34);
  if (own && !S3DKeepableScalar(value, index == 30 || index == 32)) return;
  switch (index) {
    case 23: m_fpCutoff = value; return;
    case 24: m_fpFadeout = value; return;
    case 25: m_fpDiffuse = value; return;
    case 26: m_fpSpecular = value; return;
    case 27: m_fpScattering = value; return;
    case 28: m_fpUnitLength = value; return;
    case 30: m_light.fpBrightness = float(value); return;
    case 32: m_light.fpAttenuationPower = float(value); return;
    case 33: m_fpSpotAngle = value; UpdateSpotCosines(); return;
    case 34: m_fpSpotGradation = value; UpdateSpotCosines(); return;
    default: S3DCommonEffectorItemSerializer::SetScalar(index, value);
  }
}

void S3DDelayLightSerializer::UpdateSpotCosines() {
  const double a = m_fpSpotAngle, g = m_fpSpotGradation;
  const double difference = a - g > 0.0 ? a - g : 0.0;
  m_light.fpAngle = float(std::cos(a * kPi / 180.0));
  m_light.fpGradation = float(std::cos(difference * kPi / 180.0) - std::cos(a * kPi / 180.0));
}

S3DVector& S3DDelayLightSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == 29) return S3DVectorFromColor(out, m_light.rgbColor);
  if (index == 31) {
    out = S3DVector{m_light.vecDirection.x, m_light.vecDirection.y, m_light.vecDirection.z};
    return out;
  }
  return S3DCommonEffectorItemSerializer::GetVector(out, index);
}

void S3DDelayLightSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 29) {
    S3DColorFromVector(m_light.rgbColor, value);
  } else if (index == 31) {
    m_light.vecDirection = Float4(value, m_light.vecDirection.w);
  } else {
    S3DCommonEffectorItemSerializer::SetVector(index, value);
  }
}

bool S3DDelayLightSerializer::IsPropertyEnabled(uint32_t index) {
  const uint32_t kind = m_light.typeLight & lightTypeMask;
  switch (index) {
    case 0: return true;
    case 30: return kind == lightTypeVector || kind == lightTypePoint || kind == lightTypeSpot;
    case 31: return kind == lightTypeVector || kind == lightTypeSpot;
    case 32: return kind == lightTypePoint || kind == lightTypeSpot;
    case 33:
    case 34: return kind == lightTypeSpot;
    default: return S3DCommonEffectorItemSerializer::IsPropertyEnabled(index);
  }
}

const char16_t* S3DDelayLightSerializer::GetGroupCaption(uint32_t group) {
  return group == 1 ? u"光源設定" : S3DCommonEffectorItemSerializer::GetGroupCaption(group);
}

void S3DDelayLightSerializer::OnUpdateFrame(S3DScene* scene) {
  if (!scene || !(S3DScene::Item::GetItemFlags() & S3DScene::Item::itemRender)) return;
  S3DMatrix matrix;
  S3DVector position;
  S3DScene::Item::GetGlobalTransform(matrix, position);
  scene->AddLightContribution(matrix, position, m_light);
}

double S3DDelayLightSerializer::DistanceFade(double d, double cutoff, double fadeout) {
  if (!(d < cutoff)) return 0.0;
  if (!(fadeout > 0.0)) return 1.0;  // no band: a hard step at the cut-off
  const double start = cutoff - fadeout;
  return d > start ? 1.0 - (d - start) / fadeout : 1.0;
}

int32_t S3DDelayLightSerializer::FadeTransparency(double fade) {
  const double t = (1.0 - fade) * 256.0;
  return !(t > 0.0) ? 0 : t >= 256.0 ? 256 : int32_t(t);
}

void S3DDelayLightSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  S3DScene::Item* camera = scene && layer == S3DScene::phasePrerender ? scene->GetCurrentCamera() : nullptr;
  if (camera) {
    S3DMatrix m;
    S3DVector p, c;
    S3DScene::Item::GetGlobalTransform(m, p);
    camera->GetGlobalTransform(m, c);
    m_fpDistanceFade = DistanceFade((p - c).Length(), m_fpCutoff, m_fpFadeout);
    if (m_fpDistanceFade <= 0.0) {
      ItemBasicSerializer::OnItemRenderEvent(scene, layer);  // the controllers still hear it
      return;
    }
  }
  S3DCommonEffectorItemSerializer::OnItemRenderEvent(scene, layer);
}

int32_t S3DDelayLightSerializer::Effector::DrawLayer(intptr_t scene, MGLPaintContextInterface* paint,
                                                     MGLImageObject* const* images, uint32_t count, int32_t last) {
  m_owner.Draw(reinterpret_cast<S3DScene*>(scene), paint, images, count);
  return last;
}

int32_t S3DDelayLightSerializer::Draw(S3DScene* scene, MGLPaintContextInterface* paint, MGLImageObject* const* images,
                                      uint32_t count) {
  if (!(m_fpDistanceFade > 0.0) || !(m_light.fpBrightness > 0.0f) || count < 4 || !images || !scene) return 0;
  S3DRenderContextInterface* context = AsRenderContext(paint);
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  S3DCustomShader* filter = device ? device->GetCustomShaderAs(u"DELAY_LIGHT") : nullptr;
  ZSLObject* cast = filter ? filter->DynamicCast(&S3DDelayLightShaderInterface::m_RuntimeClass) : nullptr;
  auto* shader = reinterpret_cast<S3DDelayLightShaderInterface*>(cast);
  if (!shader) return 0;
  // The light in view space (y down on the screen).
  S3DLightEntry light = m_light;
  S3DMatrix m;
  S3DVector p;
  S3DScene::Item::GetGlobalTransform(m, p);
  S3DVector at = p;
  scene->PointToView(at);
  const S3DVector direction =
      *scene->GetViewMatrix() * (m * S3DVector{m_light.vecDirection.x, m_light.vecDirection.y, m_light.vecDirection.z});
  light.vecPosition = Float4(S3DVector{at.x, -at.y, at.z}, m_light.vecPosition.w);
  light.vecDirection = Float4(S3DVector{direction.x, -direction.y, direction.z}, m_light.vecDirection.w);
  light.fpBrightness = float(m_light.fpBrightness * scene->GetLightScale());
  // The frame context's draw buffers, restored afterwards.
  uint32_t rememberedCount = 0;
  MGLImageObject* const* remembered = context->GetMultiTargetImages(&rememberedCount);
  MSystem::SArray<MGLImageObject*> kept;
  for (uint32_t i = 0; i < rememberedCount && remembered; ++i) kept.Add(remembered[i]);
  if (m_fWriteEmission)
    context->AttachMultiTargetImages(&images[1], 1);
  else
    context->AttachMultiTargetImages(nullptr, 0);
  S4DFloatMatrix perspective;
  context->GetPerspectiveMatrix(perspective);
  shader->SetLight(light);
  shader->SetDiffusionAndSpecular(float(m_fpDiffuse), float(m_fpSpecular));
  shader->SetAirScattering(float(m_fpScattering), float(m_fpUnitLength));
  shader->SetSamplePerspective(&perspective.m[0][0]);
  shader->SetGBufferTextures(images, int32_t(count), scene->GetEffectorDepthImage());
  MSystem::SObject* previous = context->GetCustomShader();
  context->AttachCustomShader(filter);
  MGLPaintParam param;
  param.nTransparency = FadeTransparency(m_fpDistanceFade);
  context->DrawImage(param, images[3], nullptr);
  context->Finish();
  context->AttachMultiTargetImages(kept.GetData(), kept.GetLength());
  context->AttachCustomShader(previous);
  return 0;
}

}  // namespace MirelGL
