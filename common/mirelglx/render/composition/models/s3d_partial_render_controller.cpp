// The model partial render controller.
#include "common/mirelglx/render/composition/models/s3d_partial_render_controller.h"

#include <iterator>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"

namespace MirelGL {

// Holds a draw layer and four 64-bit flag values and uses them to change a model item for the
// length of one render. Editors reach the fields through property getters and setters that choose
// by index. BeforeRenderModel saves the item's render-flag words and mesh masks, then changes one
// of the two pairs depending on the layer being drawn. AfterRenderModel puts both pairs back. The
// two share a single save slot, so a before and its after must enclose one item at a time.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DModelPartialRenderController, "MirelGL::S3DModelPartialRenderController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DModelPartialRenderController);
                                       })

const MSystem::KEYWORD_ENTRY S3DModelPartialRenderController::kFlagNames[] = {
    {u"nothing", 0},
    {u"no_zbuffer", 0x20000},
    {u"no_write_zbuffer", 0x40000},
    {u"no_shadow_object", 0x1000000},
    {u"no_drop_shadow", 0x2000000},
    {u"no_reflect_object", 0x4000000},
    {u"global_reflect_object", 0x8000000},
    {u"no_fog_effect", 0x10000000},
    {u"app_extension1", 0x1000000000000},
    {u"app_extension2", 0x2000000000000},
    {u"app_extension3", 0x4000000000000},
    {u"app_extension4", 0x8000000000000},
    {nullptr, 0},
};

namespace {

// The position of a row is the index that the getters and setters test: 0 is the class, 1 the
// priority, 2 to 5 the flags. Moving a row means changing those tests too.
const PROPERTY_DESCRIPTOR kPartialProperties[] = {
    {u"render_class", typeSelector, 0xd, u"アイテムクラス", nullptr, 0, 0},
    {u"render_priority", typeInteger, 0x1, u"プライオリティ", nullptr, 0, 0},
    {u"partial_flag0", typeSelector, 0xd, u"対象フラグ[0]", nullptr, 0, 0},
    {u"partial_flag1", typeSelector, 0xd, u"対象フラグ[1]", nullptr, 0, 0},
    {u"partial_flag2", typeSelector, 0xd, u"対象フラグ[2]", nullptr, 0, 0},
    {u"partial_flag3", typeSelector, 0xd, u"対象フラグ[3]", nullptr, 0, 0},
};

// Indices 2 to 5 map to m_nPartialFlags[0] to [3]; index 4, for example, reaches slot 2.
constexpr uint32_t kFirstFlagIndex = 2;

// The model item bound to the serializer, or null.
S3DScene::ModelItem* ModelItemOf(S3DSceneComposer::ItemSerializer* serializer) {
  // A null serializer, one of another kind, a null item and an item that is no model all end as
  // null, since dynamic_cast passes null through.
  auto* common = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(serializer);
  return common ? dynamic_cast<S3DScene::ModelItem*>(common->GetItem()) : nullptr;
}

}  // namespace

S3DModelPartialRenderController::S3DModelPartialRenderController() : Controller(u"partial_renderer") {
  ReserveProperties(static_cast<uint32_t>(std::size(kPartialProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kPartialProperties) AddProperty(d);
  // Or-ing keeps the flags that the base constructor may have set.
  m_nFlags |= ctrlRenderModel | ctrlAroundRenderModel;
  // The mask must match the class from the start: the default 14 gives 0x4000.
  m_nRenderRequest = 1u << m_nRenderClass;
}

S3DModelPartialRenderController::~S3DModelPartialRenderController() = default;

// Class and mask change together or not at all. The phase check has to come first, because the
// value is used as a shift count here and as an array index in GetString.
void S3DModelPartialRenderController::SetRenderClass(int32_t layer) {
  if (!S3DScene::IsPhase(layer)) return;
  m_nRenderClass = layer;
  m_nRenderRequest = 1u << layer;
}

void S3DModelPartialRenderController::SetRenderPriority(int32_t priority) {
  // For example, -3 becomes 0, 20 becomes 15 and 7 stays 7.
  m_nRenderPriority = priority < 0 ? 0 : (priority > 15 ? 15 : priority);
}

int32_t S3DModelPartialRenderController::GetInteger(uint32_t index) {
  return index == 1 ? m_nRenderPriority : Controller::GetInteger(index);
}

void S3DModelPartialRenderController::SetInteger(uint32_t index, int32_t value) {
  if (index == 1)
    m_nRenderPriority = value;
  else
    Controller::SetInteger(index, value);
}

const char16_t* S3DModelPartialRenderController::GetString(uint32_t index) {
  // Needs no range check, as SetRenderClass is the one place that changes the class and it refuses
  // anything that is not a phase.
  if (index == 0) return S3DScene::kPhaseNames[m_nRenderClass];
  if (index >= kFirstFlagIndex && index < kFirstFlagIndex + kFlagCount)
    return MSystem::GetKeywordOfValue(kFlagNames, static_cast<int64_t>(m_nPartialFlags[index - kFirstFlagIndex]));
  return Controller::GetString(index);
}

void S3DModelPartialRenderController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) {
    // Null text becomes -1 and is left to the phase check in SetRenderClass.
    SetRenderClass(text ? S3DScene::FindPhase(text) : -1);
    return;
  }
  if (index >= kFirstFlagIndex && index < kFirstFlagIndex + kFlagCount) {
    // The reference lets the lookup receive the current value and store its result in the same
    // slot.
    uint64_t& flag = m_nPartialFlags[index - kFirstFlagIndex];
    flag = static_cast<uint64_t>(MSystem::GetKeywordValue(kFlagNames, text, static_cast<int64_t>(flag)));
    return;
  }
  Controller::SetString(index, text);
}

bool S3DModelPartialRenderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    for (const char16_t* name : S3DScene::kPhaseNames) out.Add(new MSystem::SString(name));
    return true;
  }
  if (index >= kFirstFlagIndex && index < kFirstFlagIndex + kFlagCount) {
    // The null keyword ends the walk, so a new flag must be added to the table before that last
    // row.
    for (const MSystem::KEYWORD_ENTRY* e = kFlagNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  // Rows without a list, such as the priority, report false; the base class is not asked.
  return false;
}

void S3DModelPartialRenderController::BeforeRenderModel(S3DScene*, int32_t layer,
                                                        S3DSceneComposer::ItemSerializer* serializer,
                                                        S3DRenderContextInterface*, int32_t, int32_t) {
  S3DScene::ModelItem* item = ModelItemOf(serializer);
  if (!item) return;
  if (m_bSaved && m_pSavedItem == item) {
    // The last before's after never came: its changes go first, so they
    // are not saved as the item's own words.
    item->SetRenderFlags(m_nSavedRenderFlags[0], m_nSavedRenderFlags[1]);
    item->SetMeshMask(m_nSavedMeshMask[0], m_nSavedMeshMask[1]);
  }
  // Both pairs are saved although only one is changed below, so AfterRenderModel can restore
  // without knowing which branch ran.
  item->GetRenderFlags(m_nSavedRenderFlags[0], m_nSavedRenderFlags[1]);
  item->GetMeshMask(m_nSavedMeshMask[0], m_nSavedMeshMask[1]);
  m_pSavedItem = item;
  m_bSaved = true;
  uint64_t all = 0;
  // The four values are merged before the split into words. With 0x1000000 and 0x1000000000000
  // chosen, low is 0x1000000 and high is 0x10000.
  for (uint64_t flag : m_nPartialFlags) all |= flag;
  const uint32_t low = static_cast<uint32_t>(all);
  const uint32_t high = static_cast<uint32_t>(all >> 32);
  // In other layers the bits are added to the item's own words: 0x20000 with low 0x1000000 gives
  // 0x1020000. In the render class the masks are replaced outright. With four zero flags the other
  // layers keep the item's own words, while the render class gets masks of 0 and 0.
  if (layer != m_nRenderClass)
    item->SetRenderFlags(m_nSavedRenderFlags[0] | low, m_nSavedRenderFlags[1] | high);
  else
    item->SetMeshMask(low, high);
}

void S3DModelPartialRenderController::AfterRenderModel(S3DScene*, int32_t,
                                                       S3DSceneComposer::ItemSerializer* serializer,
                                                       S3DRenderContextInterface*, int32_t, int32_t) {
  S3DScene::ModelItem* item = ModelItemOf(serializer);
  // Restores only the save of this very item, once.
  if (!item || !m_bSaved || m_pSavedItem != item) return;
  item->SetRenderFlags(m_nSavedRenderFlags[0], m_nSavedRenderFlags[1]);
  item->SetMeshMask(m_nSavedMeshMask[0], m_nSavedMeshMask[1]);
  // Without this reset, the next BeforeRenderModel of the same item would write the old save over
  // any change made to the item in between.
  m_bSaved = false;
  m_pSavedItem = nullptr;
}

}  // namespace MirelGL
