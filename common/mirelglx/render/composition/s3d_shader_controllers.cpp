// The common shader controller base and the standard shader controller.
#include "common/mirelglx/render/composition/s3d_shader_controllers.h"

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DCommonShaderController, "MirelGL::S3DCommonShaderController")
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DStandardShaderController, "MirelGL::S3DStandardShaderController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DStandardShaderController);
                                       })

const MSystem::KEYWORD_ENTRY S3DCommonShaderController::kTargetClassNames[] = {
    {u"allways", -1},         {u"backscape", 6},      {u"scape", 7},          {u"field", 8},
    {u"static_item1", 9},     {u"static_item2", 10},  {u"dynamic_item1", 11}, {u"dynamic_item2", 12},
    {u"dynamic_item3", 13},   {u"effect_item", 14},   {u"layered_space", 15}, {u"layered_item1", 16},
    {u"layered_item2", 17},   {u"effect1", 18},       {u"effect2", 19},       {nullptr, 0},
};

const MSystem::KEYWORD_ENTRY S3DStandardShaderController::kShadingNames[] = {
    {u"no_shade", static_cast<int64_t>(shadingMethodNothing)},
    {u"gouraud", static_cast<int64_t>(shadingMethodGouraud)},
    {u"phong", static_cast<int64_t>(shadingMethodPhong)},
    {nullptr, 0},
};

namespace {

const PROPERTY_DESCRIPTOR kTargetClassRow = {u"target_class", typeSelector, 0xd, u"対象クラス", nullptr, 0, 0};
const PROPERTY_DESCRIPTOR kShadingTypeRow = {u"shading_type", typeSelector, 0xd, u"シェーディング", nullptr, 0, 0};

void AppendNames(const MSystem::KEYWORD_ENTRY* table, MSystem::SObjectArray<MSystem::SString>& out) {
  for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
}

}  // namespace

// --- common base

S3DCommonShaderController::S3DCommonShaderController(const char16_t* keyword) : Controller(keyword) {
  m_nFlags |= ctrlAroundRenderModel;
}

S3DCommonShaderController::~S3DCommonShaderController() = default;

void S3DCommonShaderController::AddTargetClassProperty() {
  m_nTargetClassIndex = static_cast<int32_t>(GetPropertyCount());
  AddProperty(kTargetClassRow);
}

int32_t S3DCommonShaderController::GetInteger(uint32_t index) {
  return IsTargetClassRow(index) ? m_nTargetClass : Controller::GetInteger(index);
}

void S3DCommonShaderController::SetInteger(uint32_t index, int32_t value) {
  if (IsTargetClassRow(index))
    m_nTargetClass = value;
  else
    Controller::SetInteger(index, value);
}

const char16_t* S3DCommonShaderController::GetString(uint32_t index) {
  if (IsTargetClassRow(index)) return MSystem::GetKeywordOfValue(kTargetClassNames, m_nTargetClass);
  return Controller::GetString(index);
}

void S3DCommonShaderController::SetString(uint32_t index, const char16_t* text) {
  if (IsTargetClassRow(index))
    m_nTargetClass = static_cast<int32_t>(MSystem::GetKeywordValue(kTargetClassNames, text, m_nTargetClass));
}

bool S3DCommonShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (!IsTargetClassRow(index)) return false;
  AppendNames(kTargetClassNames, out);
  return true;
}

void S3DCommonShaderController::BeforeRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer*,
                                                  S3DRenderContextInterface* context, int32_t, int32_t) {
  if (m_bSkipShadow && scene && scene->GetCurrentStage() == S3DScene::stageShadowMap) return;
  if (m_nTargetClass == -1 || m_nTargetClass == layer) ApplyShader(scene, layer, context);
}

// --- standard shader controller

S3DStandardShaderController::S3DStandardShaderController() : S3DCommonShaderController(u"standard_shader") {
  ReserveProperties(2);
  AddProperty(kShadingTypeRow);
  AddTargetClassProperty();
}

S3DStandardShaderController::~S3DStandardShaderController() = default;

const char16_t* S3DStandardShaderController::GetString(uint32_t index) {
  if (index == 0) return kShadingNames[m_nShadingType].pwszKeyword;
  return S3DCommonShaderController::GetString(index);
}

void S3DStandardShaderController::SetString(uint32_t index, const char16_t* text) {
  if (index != 0) {
    S3DCommonShaderController::SetString(index, text);
    return;
  }
  int32_t found = -1;
  MSystem::GetKeywordValue(kShadingNames, text, 0, &found);
  if (found >= 0) m_nShadingType = found;
}

bool S3DStandardShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 0) return S3DCommonShaderController::GetChoiceList(index, out);
  AppendNames(kShadingNames, out);
  return true;
}

const char16_t* S3DStandardShaderController::GetGroupCaption(uint32_t group) {
  return group == 0 ? u"標準シェーダー" : nullptr;
}

int32_t S3DStandardShaderController::ApplyShader(S3DScene*, int32_t, S3DRenderContextInterface* context) {
  if (!context) return 0;
  const uint64_t flags = context->GetShadingFlag();
  context->SetShadingFlag((flags & ~uint64_t{0xff}) |
                          static_cast<uint64_t>(kShadingNames[m_nShadingType].nValue));
  return 0;
}

}  // namespace MirelGL
