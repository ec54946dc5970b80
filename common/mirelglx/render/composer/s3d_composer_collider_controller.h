// S3DSceneComposer::ColliderController (keyword "collider_controller"): adds
// the colliders of the markers of its item's model to the item's collision
// pass.
//
// Rules that hold throughout:
// - Marker type -1 is every marker ("every_marker"), else an index into
//   kMarkerTypes (0 "position" .. 4 "effector").
// - An empty lead ID takes every marker name; else only the names that
//   begin with it. Its document key is "marker_lead_id".
// - RenderCollision gives the collision set the controller's collider
//   flags as its user classes for the call and puts the set's own value
//   back afterwards.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSceneComposer::ColliderController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(ColliderController, S3DSceneComposer::Controller)
 public:
  static constexpr uint32_t kMarkerTypeCount = 5;
  static const char16_t* const kMarkerTypes[kMarkerTypeCount];
  static constexpr const char16_t* kEveryMarker = u"every_marker";
  static constexpr uint32_t kDefaultColliderFlags = 0x10;

  ColliderController();
  ~ColliderController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void RenderCollision(S3DScene* scene, ItemSerializer* serializer, S3DCollision* collector) override;

  int32_t GetMarkerType() const { return m_nMarkerType; }
  const MSystem::SString& GetLeadId() const { return m_strLeadId; }
  uint32_t GetColliderFlags() const { return m_nColliderFlags; }

 private:
  int32_t m_nMarkerType = -1;
  MSystem::SString m_strLeadId;
  uint32_t m_nColliderFlags = kDefaultColliderFlags;
};

}  // namespace MirelGL
