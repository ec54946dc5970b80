// ColliderController (s3d_composer_collider_controller.h).
#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"

#include <string_view>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"

namespace MirelGL {

using ColliderController = S3DSceneComposer::ColliderController;

// Feeds the colliders of a model's markers into the collision pass of an item. Marker type, lead
// ID and collider flags are kept as properties, written by the indexed setters and read back by
// the matching getters. RenderCollision takes the stored values, finds the model buffer behind the
// item serializer and has it add the matching markers to the collision set. Without a serializer,
// a collision set or a model buffer it leaves everything as it was.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::ColliderController,
                                       "MirelGL::S3DSceneComposer::ColliderController",
                                       []() -> ZSLObject* { return new S3DSceneComposer::ColliderController; })

const char16_t* const ColliderController::kMarkerTypes[kMarkerTypeCount] = {u"position", u"bone_collider",
                                                                             u"collision", u"collider", u"effector"};

namespace {

constexpr uint32_t kMarkerTypeIndex = 0;
constexpr uint32_t kLeadIdIndex = 1;
constexpr uint32_t kColliderFlagsIndex = 2;

}  // namespace

ColliderController::ColliderController() : Controller(u"collider_controller") {
  m_nFlags = ctrlRenderCollision;
  ReserveProperties(3);
  // The order of these calls must match the index constants above, since the accessors pick a
  // property by its position: marker type 0, lead ID 1, flags 2.
  AddProperty(u"marker_type", typeSelector, 0x5, u"対象マーカー", u"コリジョン処理に追加するマーカーの種別を指定します",
              0.0, 1.0);
  AddProperty(u"marker_lead_id", typeSelector, 0x1, u"対象マーカー・リードID",
              u"コリジョン処理に追加するマーカーの先頭IDを指定します。\n空文字列は全マーカーが対象になります。", 0.0,
              1.0);
  AddProperty(u"collider_flags", typeInteger, 0x21, u"衝突フラグ",
              u"当たり判定の対象を判別するためのビット集合を指定する。\n（※マーカーにコライダ指標が定義されている場合には"
              u"そちらを優先）\nシステム既定値として 0x01 が形状、0x02 が移動障壁として定義済み。\n0x04 "
              u"は当たり判定（敵）、0x08 は（敵）攻撃当たり判定、0x10 はイベント発生判定として推奨。\n0x10～0x80 "
              u"は未定義の予約領域で、0x0100 以上がユーザー領域である。",
              0.0, 1.0);
}

ColliderController::~ColliderController() = default;

const char16_t* ColliderController::GetString(uint32_t index) {
  if (index == kMarkerTypeIndex)
    return m_nMarkerType >= 0 && m_nMarkerType < int32_t(kMarkerTypeCount) ? kMarkerTypes[m_nMarkerType]
                                                                          : kEveryMarker;
  if (index == kLeadIdIndex) return m_strLeadId.GetString();
  return nullptr;
}

void ColliderController::SetString(uint32_t index, const char16_t* text) {
  if (index == kMarkerTypeIndex) {
    // Starting from -1 means that null, an unknown word and "every_marker" itself all end as every
    // marker, while "collider" is found at index 3. An unmatched text therefore replaces the
    // earlier choice instead of leaving it.
    m_nMarkerType = -1;
    if (text)
      for (uint32_t i = 0; i < kMarkerTypeCount; ++i)
        if (std::u16string_view(text) == kMarkerTypes[i]) {
          m_nMarkerType = int32_t(i);
          break;
        }
    return;
  }
  if (index == kLeadIdIndex) m_strLeadId.SetString(text ? text : u"");
}

int32_t ColliderController::GetInteger(uint32_t index) {
  return index == kColliderFlagsIndex ? int32_t(m_nColliderFlags) : 0;
}

void ColliderController::SetInteger(uint32_t index, int32_t value) {
  if (index == kColliderFlagsIndex) m_nColliderFlags = uint32_t(value);
}

bool ColliderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kMarkerTypeIndex) return false;
  for (const char16_t* keyword : kMarkerTypes) out.Add(new MSystem::SString(keyword));
  // The catch-all keyword sits at position 5 of the added entries but is stored as -1, so for this
  // entry the position is not the marker type.
  out.Add(new MSystem::SString(kEveryMarker));
  return true;
}

void ColliderController::RenderCollision(S3DScene*, ItemSerializer* serializer, S3DCollision* collector) {
  ZSLObject* object = serializer && collector ? serializer->GetModelObject() : nullptr;
  auto* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
  // The kind is tested here because the static_cast below makes no check of its own; other vertex
  // buffers add nothing.
  if (!vb || !vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) return;
  auto* model = static_cast<S3DModelBuffer*>(vb);
  const uint32_t saved = collector->GetUserClassesMask();
  collector->SetUserClassesMask(m_nColliderFlags);
  model->AddLeadMarkerColliders(collector, m_nMarkerType, m_strLeadId.GetString(), 0, nullptr);
  collector->SetUserClassesMask(saved);
}

}  // namespace MirelGL
