// S3DModelPartialRenderController ("partial_renderer"): draws its model item
// a second time in another draw layer (the render class), showing only the
// meshes that carry chosen flags. Its layer mask makes the owner draw the
// item in the render-class layer too; around every model render it changes
// the item's render-flag words (other layers) or mesh masks (render-class
// layer) from four 64-bit flag values and puts them back afterwards.
//
// Rules that hold throughout:
// - The render class is always one of the scene's draw layers and the
//   layer mask is 1 << render class.
// - AfterRenderModel restores only what a BeforeRenderModel of the same
//   item saved; without such a save (an exception path, a layer switch, a
//   second after) it changes nothing.
// - A BeforeRenderModel whose after never came is undone by the next one
//   of the same item before it saves, so the save is the item's own words.
// - Only model items are touched; other items pass unchanged.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DModelPartialRenderController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DModelPartialRenderController, S3DSceneComposer::Controller)
 public:
  static constexpr uint32_t kFlagCount = 4;
  // The flag keywords ({keyword, value}, ended by a null keyword).
  static const MSystem::KEYWORD_ENTRY kFlagNames[];

  S3DModelPartialRenderController();
  ~S3DModelPartialRenderController() override;

  // --- properties
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;

  // --- render events
  void BeforeRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer* serializer,
                         S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void AfterRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer* serializer,
                        S3DRenderContextInterface* context, int32_t a, int32_t b) override;

  // --- accessors
  int32_t GetRenderClass() const { return m_nRenderClass; }
  // A layer outside the scene's draw layers changes nothing.
  void SetRenderClass(int32_t layer);
  int32_t GetRenderPriority() const { return m_nRenderPriority; }
  // Clamped to 0..15 (the property's setter stores the value as given).
  void SetRenderPriority(int32_t priority);
  uint64_t GetPartialFlag(uint32_t i) const { return i < kFlagCount ? m_nPartialFlags[i] : 0; }
  void SetPartialFlag(uint32_t i, uint64_t value) {
    if (i < kFlagCount) m_nPartialFlags[i] = value;
  }

 private:
  int32_t m_nRenderClass = 14;  // "effect_item"
  int32_t m_nRenderPriority = 5;
  uint64_t m_nPartialFlags[kFlagCount] = {0, 0, 0, 0};
  // What BeforeRenderModel saved: render-flag words, mesh masks, the item.
  uint32_t m_nSavedRenderFlags[2] = {0, 0};
  uint32_t m_nSavedMeshMask[2] = {0, 0};
  const void* m_pSavedItem = nullptr;
  bool m_bSaved = false;
};

}  // namespace MirelGL
