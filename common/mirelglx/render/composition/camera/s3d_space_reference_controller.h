// S3DSpaceReferenceController ("space_referencer"): attaches what its owner
// stands for (its space, its scene item, or one bone of its model) to the
// space a path names ("item@bone" names a bone of a model item), keeping
// the target's place in the scene at the moment of attachment.
//
// Rules that hold throughout:
// - Resolution runs when a property changes to another text and at
//   notification bit 0x2; setting the text it holds already does nothing.
// - Attachment never closes a loop: a space that is the target, lies below
//   it, follows it, or is a bone of a model the target item carries (or
//   follows such a bone) is refused, and the target stays where it is.
// - An owner that rides a model bone still finds its composition (through
//   the spaces it was placed in), so it can be moved on again.
// - Without an owner model a non-empty bone name leaves the controller
//   without a target; the owner's space or item is taken only for an
//   empty name.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSpaceReferenceController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DSpaceReferenceController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;

  S3DSpaceReferenceController();
  ~S3DSpaceReferenceController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  void SetReferenceSpace(S3DScene::Space* space, const char16_t* path);
  void SetTarget(MSystem::SObject* object, const char16_t* boneName);
  void Resolve(S3DSceneComposer::SpaceSerializer* composition);

  // The attached object as a space or as an item (null when it is the other
  // or there is none).
  S3DScene::Space* GetTargetSpace() const;
  S3DScene::Item* GetTargetItem() const;
  // How many times a path was resolved (a changed text resolves once).
  uint32_t GetResolveCount() const { return m_nResolves; }

  // True when attaching target (a space or an item) to space would close a
  // loop: space is the target, lies below it or depends on it.
  static bool WouldFollowItself(S3DScene::Space* space, S3DScene::Space* targetSpace, S3DScene::Item* targetItem);

 private:
  // The owner's composition, also while the owner rides a model bone
  // (outside the composition's tree of parents); null without an owner.
  S3DSceneComposer::SpaceSerializer* OwnerComposition();
  // Back to the target's owner space, keeping its place; the reference
  // cleared.
  void DetachTarget();
  // Attaches the target to space (its owner space for null) unless that
  // closes a loop.
  void Attach(S3DScene::Space* space);

  MSystem::SString m_strReferencePath;
  MSystem::SString m_strBoneName;
  MSystem::SSyncReference m_target;
  int32_t m_nReferenceIndex = 0;
  int32_t m_nBoneIndex = 1;
  uint32_t m_nResolves = 0;
};

}  // namespace MirelGL
