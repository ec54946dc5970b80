// S3DSceneComposer::ModelSerializer (keyword "model"): a scene model item
// and its item-common serializer in one object
// (s3d_composer_scene_item_serializer.h).
//
// Rules that hold throughout:
// - The model and collider model are named resources of the composer's
//   asset store; a name is resolved when it changes and on Notify with
//   bit 0. An empty name, a missing one, or no composer leaves no object
//   (no composer: nothing changes).
// - Poses are looked up in the pose library of the item's model (its data
//   source's when it has one) first, then as every serializer does.
// - The collider flags (property 21) are the model item's collision group
//   (the user classes of its collision set).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;
class S3DModelPoseLibrary;

class S3DSceneComposer::ModelSerializer : public S3DSceneComposer::SceneItemSerializer<S3DScene::ModelItem> {
  ZSL_DECLARE_CLASS(ModelSerializer, S3DScene::ModelItem)
 public:
  static constexpr uint32_t kPropertyCount = 3;  // 19 .. 21
  static const PROPERTY_DESCRIPTOR kModelProperties[kPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kModelChain;

  ModelSerializer();
  ~ModelSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  ResourceAssets* GetAssets() override;
  uint32_t FindPose(const char16_t* name) override;
  bool GetPoseName(MSystem::SString& out, uint32_t pose) override;
  ZSLObject* GetModelObject() override;
  // The model item's current pose (null while it has none).
  S3DModelPose* GetCurrentPose() override;
  uint32_t Notify(void* context, uint32_t flags) override;

  // The model (collider model) of the stored name from the composer's
  // asset store; see the rules above.
  void ResolveModel();
  void ResolveColliderModel();
  const MSystem::SString& GetModelName() const { return m_strModel; }
  const MSystem::SString& GetColliderModelName() const { return m_strColliderModel; }

 private:
  // The asset store of the composer of the composition, or null.
  ResourceAssets* ComposerAssets();
  // The pose library of the item's model (its data source's), or null.
  S3DModelPoseLibrary* ModelPoseLibrary();
  // The store's model of name as the root its class gives, or null.
  ZSLObject* FindModel(const MSystem::SString& name, bool& resolvable);

  MSystem::SString m_strModel;
  MSystem::SString m_strColliderModel;
};

}  // namespace MirelGL
