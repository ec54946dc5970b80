// The environment map item: its properties and the per-frame hand-over of
// the cube-map record.
#include "common/mirelglx/render/composition/effects/s3d_cube_environment_map.h"

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"

namespace MirelGL {

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DCubeEnvironmentMapSerializer, S3DSceneComposer::ItemBasicSerializer,
                                 "MirelGL::S3DCubeEnvironmentMapSerializer")

const PROPERTY_DESCRIPTOR S3DCubeEnvironmentMapSerializer::kEnvironmentProperties[10] = {
    {u"cubemap_width", typeInteger, 0x1001, u"解像度", u"環境マッピング用にレンダリングする画像サイズ", 0, 0},
    {u"update_envmap", typeBoolean, 0x1000, u"更新", u"環境マッピング用に再レンダリングします", 0, 0},
    {u"envmap_field", typeBoolean, 0x2000, u"field 描画", u"field クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_static_item1", typeBoolean, 0x2000, u"static_item1 描画",
     u"static_item1 クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_static_item2", typeBoolean, 0x2000, u"static_item2 描画",
     u"static_item2 クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_dynamic_item1", typeBoolean, 0x2000, u"dynamic_item1 描画",
     u"dynamic_item1 クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_dynamic_item2", typeBoolean, 0x2000, u"dynamic_item2 描画",
     u"dynamic_item2 クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_dynamic_item3", typeBoolean, 0x2000, u"dynamic_item3 描画",
     u"dynamic_item3 クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_effect_item", typeBoolean, 0x2000, u"effect_item 描画",
     u"effect_item クラスをレンダリング対象に追加します", 0, 0},
    {u"envmap_layered_item", typeBoolean, 0x2000, u"layered_item 描画",
     u"layered_item クラスをレンダリング対象に追加します", 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DCubeEnvironmentMapSerializer::kEnvironmentChain = {
    &S3DSceneComposer::ItemCommonSerializer::kItemChain, 10, kEnvironmentProperties};

namespace {

// Draw layers of properties 21 to 28: "field" to "effect_item", then
// "layered1" (not "layered_space").
constexpr int32_t kLayerOfProperty[8] = {
    S3DScene::phaseField,        S3DScene::phaseStaticItem1, S3DScene::phaseStaticItem2,
    S3DScene::phaseDynamicItem1, S3DScene::phaseDynamicItem2, S3DScene::phaseDynamicItem3,
    S3DScene::phaseEffectItem,   S3DScene::phaseLayered1};

}  // namespace

S3DCubeEnvironmentMapSerializer::S3DCubeEnvironmentMapSerializer()
    : ItemBasicSerializer(u"envmap_target", &kEnvironmentChain) {
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemUpdateFrame);
}

S3DCubeEnvironmentMapSerializer::~S3DCubeEnvironmentMapSerializer() {
  auto* scene = static_cast<S3DScene*>(m_handedScene.GetTarget());
  if (scene && scene->GetCubeMapImage() == &m_cube) DetachSecondaryView(scene, nullptr);
  m_handedScene.SetReference(nullptr);
  m_cube.ReleaseBuffer();
  m_depth.ReleaseBuffer();
}

uint32_t S3DCubeEnvironmentMapSerializer::LayerBitOf(uint32_t index) {
  return index >= 21 && index <= 28 ? uint32_t{1} << kLayerOfProperty[index - 21] : 0;
}

int32_t S3DCubeEnvironmentMapSerializer::GetInteger(uint32_t index) {
  return index == 19 ? m_nWidth : ItemBasicSerializer::GetInteger(index);
}

void S3DCubeEnvironmentMapSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index != 19) return ItemBasicSerializer::SetInteger(index, value);
  m_nWidth = m_nHeight = value;  // square faces; held to the limits where used
}

bool S3DCubeEnvironmentMapSerializer::GetBoolean(uint32_t index) {
  if (index == 20) return m_fUpdateEveryFrame;
  if (const uint32_t bit = LayerBitOf(index)) return (m_nLayerMask & bit) != 0;
  return ItemBasicSerializer::GetBoolean(index);
}

void S3DCubeEnvironmentMapSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == 20) {
    m_fUpdateEveryFrame = value;
  } else if (const uint32_t bit = LayerBitOf(index)) {
    m_nLayerMask = value ? (m_nLayerMask | bit) : (m_nLayerMask & ~bit);
  } else {
    ItemBasicSerializer::SetBoolean(index, value);
  }
}

bool S3DCubeEnvironmentMapSerializer::IsPropertyEnabled(uint32_t index) {
  return !((index >= 1 && index <= 11) || (index >= 15 && index <= 17));
}

const char16_t* S3DCubeEnvironmentMapSerializer::GetGroupCaption(uint32_t group) {
  switch (group) {
    case 0: return u"基本設定";
    case 1: return u"環境マップ";
    case 2: return u"環境マップ反映対象";
    default: return nullptr;
  }
}

void S3DCubeEnvironmentMapSerializer::DetachSecondaryView(S3DScene* scene, ZSLObject*) {
  if (!scene) return;
  scene->SetCubeMapImage(nullptr, nullptr);  // asks for a render when it had an image
  scene->EnableCubeMap(false);
}

bool S3DCubeEnvironmentMapSerializer::FitImage(MGLImage& image, int32_t width, int32_t height, uint32_t format,
                                               uint64_t flags) {
  const MGLSize size = image.GetImageSize();
  if (image.GetFrameCount() && size.w == width && size.h == height) return true;
  return image.CreateImage(width, height, format, 32, flags) == 0;
}

void S3DCubeEnvironmentMapSerializer::OnUpdateFrame(S3DScene* scene) {
  if (!scene) return;
  const int32_t width = m_nWidth > mglImageMaxSide ? mglImageMaxSide : m_nWidth;
  const int32_t height = m_nHeight > mglImageMaxSide ? mglImageMaxSide : m_nHeight;
  if (!m_fEnabled || width <= 0 || height <= 0 ||
      !FitImage(m_cube, width, height, formatDefaultRGBA, kCubeImageFlags) ||
      !FitImage(m_depth, width, height, formatDepth, kDepthImageFlags)) {
    DetachSecondaryView(scene, nullptr);
    return;
  }
  S3DMatrix matrix;
  S3DVector position;
  S3DScene::Item::GetGlobalTransform(matrix, position);
  m_handedScene.SetReference(scene);
  scene->SetCubeMapImage(&m_cube, &m_depth);  // asks for a render when the image is new to it
  S3DScene::CubeMapParameters parameters;
  parameters.position = position;
  parameters.renderFlagsA = kCubeRenderFlagsA;
  parameters.renderFlagsB = 0;
  parameters.phaseMaskLow = m_nLayerMask | kAlwaysDrawnLayers;
  parameters.phaseMaskHigh = 0;
  scene->SetCubeMapParam(parameters);  // the position is fixed
  if (m_fUpdateEveryFrame) scene->UpdateCubeMap();
  scene->EnableCubeMap(true);
}

}  // namespace MirelGL
