// S3DDynamicModelSerializer ("dynamic_model"): a posed, animated model item
// and its composition description in one object. It resolves its model,
// collision model, marker collision, pose and variant-draw target by name,
// keeps a private copy of its model so that its bones can be posed, and
// poses it every frame in a fixed order: its own "pose", then the pose
// controllers attached to it (PoseInterface, in list order), then the
// item's pose animators by ascending priority.
//
// Rules that hold throughout:
// - The private copy belongs to this object; the item's model is either
//   that copy or null.
// - Names are resolved when they change and again on Notify 0x1
//   (resources reloaded); the same name set twice loads nothing.
// - The pose value holds weak pose ids: a pose that a reload removed
//   resolves to null and applies nothing; Notify 0x1 reads the names again.
// - While a variant-draw target path is set the item's flag 0x1 (drawn)
//   stays cleared: the item is drawn only through its target, at render
//   phase 2, as a variant of its posed model placed in the target's frame.
//   Only a multi-model item is drawn into (it culls the item first and
//   owns the variant until its next frame); the item is never its own
//   target.
// - With dynamic collision the posed bones are copied into the collision
//   model by name after every bone update.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_dynamic_model_item.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "system/s_object.h"
#include "system/s_scoped_locks.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;
class S3DModelPoseLibrary;

class S3DDynamicModelSerializer : public S3DSceneComposer::SceneItemSerializer<S3DDynamicModelItem> {
  ZSL_DECLARE_CLASS(S3DDynamicModelSerializer, S3DDynamicModelItem)
 public:
  // What a pose controller adds to the item's pose each frame.
  class PoseInterface : public ZSLObject {
    ZSL_DECLARE_CLASS(PoseInterface, ZSLObject)
   public:
    PoseInterface() = default;
    ~PoseInterface() override = default;
    // Applies this controller's share of the pose to the item's bones.
    virtual void OnPoseTrack(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) = 0;
    // The item's model changed (modelBuffer may be null): poses are looked
    // up in its library from now on.
    virtual void AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) = 0;
  };
  class PoseConntoller;
  class PoseTrack;
  class IKBoneTrack;

  static constexpr uint32_t kFirstIndex = 19;
  static constexpr uint32_t kPropertyCount = 11;  // 19 .. 29
  static const PROPERTY_DESCRIPTOR kDynamicProperties[kPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kDynamicChain;
  static constexpr uint32_t kMarkerKindCount = 5;
  static const char16_t* const kMarkerKinds[kMarkerKindCount];
  // The bone-physics step length after a restart (mode 3).
  static constexpr double kRestartStepLength = 0.016667;

  S3DDynamicModelSerializer();
  ~S3DDynamicModelSerializer() override;

  // --- item side
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  using SceneItemSerializer::OnTimer;
  void SetModel(ZSLObject* object) override;
  // Hides the model item's: a rebuild needs a model or marker collision.
  void SetCollisionModel(ZSLObject* object, bool rebuild);
  // The item's pose step: the own pose, the pose controllers, the animators.
  void ApplyAnimators(S3DModelBuffer* model) override { ApplyPoses(model); }
  // The item's bone update; with dynamic collision the posed bones are
  // then copied into the collision model and the collision rebuilt.
  void UpdatePose(S3DModelBuffer* buffer) override;
  // With a variant-draw target the item draws only through it: here just
  // the listener's model event.
  void Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) override;
  // Render phase 2 with a target: this item's posed model handed to the
  // target's model as an instance variant.
  void OnRenderEvent(S3DScene* scene, int32_t layer) override;
  virtual void ApplyPoses(S3DModelBuffer* modelBuffer);
  virtual void AttachPoseLibraries(S3DModelBuffer* modelBuffer);

  // --- serializer side
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  void SetPose(uint32_t index, const S3DPoseBlendValue& value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetTypeName() override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  uint32_t FindPose(const char16_t* name) override;
  bool GetPoseName(MSystem::SString& out, uint32_t pose) override;
  ZSLObject* GetModelObject() override { return GetModel(); }
  // The item's own pose as last applied (null while it has none).
  S3DModelPose* GetCurrentPose() override { return S3DScene::ModelItem::GetCurrentPose(); }
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnUpdateFrame(double time, intptr_t mode) override;
  using SceneItemSerializer::OnUpdateFrame;

  // --- resolution
  void LoadModel(const char16_t* name);
  void ResolveModel();
  void SetModelResource(S3DModelBuffer* resource);
  void LoadCollision(const char16_t* name);
  void ResolveCollision();
  void SetVariantDrawTarget(const char16_t* path);
  // Whether the path found an object (true for an empty path).
  bool ResolveVariantDrawTarget();

  const MSystem::SString& GetModelName() const { return m_strModel; }
  const MSystem::SString& GetCollisionName() const { return m_strCollision; }
  const MSystem::SString& GetVariantDrawTargetPath() const { return m_strTargetPath; }
  MSystem::SObject* GetVariantDrawTarget() const;
  bool IsDynamicCollision() const { return m_bDynamicCollision; }
  void SetDynamicCollision(bool on) { m_bDynamicCollision = on; }
  int32_t GetMarkerCollisionIndex() const { return m_nMarkerIndex; }
  const S3DPoseBlendValue& GetPoseValue() const { return m_pose; }
  // The private copy when it is the current model, else null.
  S3DModelBuffer* GetOwnModelIfCurrent() const;
  // The variant of the posed model last handed to the target (the
  // target's; gone after the target's next frame: compare, never read).
  S3DVertexVariantBuffer* GetDrawnVariant() const { return m_variant; }
  // Private copies made so far (a copy per resolved model resource).
  uint32_t GetModelLoadCount() const { return m_nModelLoads; }
  // The pose library poses are looked up in: the model's source buffer's,
  // else the private copy's; null without a model.
  S3DModelPoseLibrary* GetModelPoseLibrary() const;

 protected:
  // For subclasses: their keyword and the chain of their own rows, whose
  // parent is kDynamicChain.
  S3DDynamicModelSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);

  // The item's lock for a scope.
  using ItemLock = MSystem::SObjectLockHold<S3DScene::Item>;

 private:
  // The composer's model of that name as the root its class gives; null
  // when missing, resolvable false without a composer.
  S3DModelBuffer* FindModelResource(const MSystem::SString& name, bool& resolvable);
  void SetMarkerCollisionText(const char16_t* text);
  // The item's drawn flag from the visible field and the target path.
  void ApplyVisibility();

  // The private copy (owned; null before a model was resolved).
  S3DModelBuffer* m_modelBuffer = nullptr;
  MSystem::SString m_strModel;
  MSystem::SString m_strCollision;
  int32_t m_nMarkerIndex = -1;
  bool m_bDynamicCollision = false;
  S3DPoseBlendValue m_pose;
  MSystem::SString m_strPose;
  MSystem::SString m_strTargetPath;
  MSystem::SSyncReference m_target;
  bool m_bVisible = false;
  uint32_t m_nModelLoads = 0;
  // The resource the copy was made from (cleared when it dies).
  MSystem::SSyncReference m_copiedFrom;
  S3DVertexVariantBuffer* m_variant = nullptr;
};

// A controller with the pose interface (so spelled).
class S3DDynamicModelSerializer::PoseConntoller : public S3DSceneComposer::Controller,
                                                  public S3DDynamicModelSerializer::PoseInterface {
 public:
  using ZSLBaseClass = S3DSceneComposer::Controller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  explicit PoseConntoller(const char16_t* keyword) : Controller(keyword) {}
  ~PoseConntoller() override = default;

  // The pose interface of a controller, or null.
  static PoseInterface* InterfaceOf(S3DSceneComposer::Controller* controller);

 protected:
  // The library a pose sequencer of that property resolves against (the
  // model's, else the composition assets'), set on its sequencer.
  void AttachLibraryToParameter(uint32_t index, S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer);
  // Re-reads a pose text (formatted first when empty) on a reload.
  void ReparsePose(S3DPoseBlendValue& value, MSystem::SString& text);
  // The text of a pose value, formatted by the owner when empty.
  const char16_t* PoseText(const S3DPoseBlendValue& value, MSystem::SString& text);
};

}  // namespace MirelGL
