// S3DDynamicModelItem: the scene item of a posed, animated model buffer.
//
// It keeps a list of pose animators in ascending layer order (equal layers:
// the newest first), advances them on the scene's timer and applies them
// to the model's bones, lowest layer first; and it steps the model's bone
// physics with the item's motion through the scene as input.
//
// Rules that always hold:
//  - the list owns its animators; a slot is null only inside UpdateAnimators
//    (an animator that finished there), which closes the list up before it
//    returns;
//  - the item's lock is the scene lock; every path that takes both locks
//    takes the scene lock first and then the model buffer's (UpdatePose,
//    Draw, RunPhysicsSteps); the list is read and changed only under the
//    scene lock, so a timer step on one thread and a pose update on
//    another never see it half changed;
//  - an animator handed to the listener may be removed by it: the item
//    looks the animator up again before deleting it, and deletes only what
//    is still in its list.
// Draw layer 11 ("dynamic_item1"); item flags 1 and 8 from construction;
// flags 1, 2, 4 and 8 as the model and collision model are attached.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "system/s_array.h"
#include "system/s_object.h"

namespace MSystem {
class SFileInterface;
}  // namespace MSystem

namespace MirelGL {

class S3DModelBuffer;
class S3DRenderContextInterface;

class S3DDynamicModelItem : public S3DScene::ModelItem {
  ZSL_DECLARE_CLASS(S3DDynamicModelItem, ModelItem)
 public:
  static constexpr int32_t kItemKind = 11;

  // Plays something on the item's model; the base plays nothing.
  class PoseAnimator : public MSystem::SObject {
    ZSL_DECLARE_CLASS(PoseAnimator, MSystem::SObject)
   public:
    PoseAnimator() = default;
    PoseAnimator(const PoseAnimator& other);
    PoseAnimator& operator=(const PoseAnimator&) = delete;
    ~PoseAnimator() override;

    // True when finished (the item then removes it); the base: true.
    virtual bool Update(S3DDynamicModelItem* item, uint32_t elapsedMs);
    virtual void Apply(S3DModelBuffer* model);
    virtual void Finish(S3DDynamicModelItem* item);
    virtual void Stop(S3DDynamicModelItem* item);
    // Flag bit 0 or 1.
    virtual bool IsDiscardable();
    // A new animator of the same class and state (the caller's).
    virtual PoseAnimator* Duplicate();

    int32_t GetLayer() const { return m_nLayer; }
    void SetLayer(int32_t layer) { m_nLayer = layer; }
    uint32_t GetFlags() const { return m_nFlags; }
    void SetFlags(uint32_t flags) { m_nFlags = flags; }
    double GetWeight() const { return m_fpWeight; }
    void SetWeight(double weight) { m_fpWeight = weight; }

   protected:
    int32_t m_nLayer = 0;
    uint32_t m_nFlags = 0;
    double m_fpWeight = 1.0;
  };

  // Why an animator left the item.
  enum DetachReason : int32_t {
    detachFinished = 0,
    detachDiscarded = 1,
    detachDetached = 2,
    detachRemoved = 3,
  };

  class AnimatorListener {
   public:
    virtual ~AnimatorListener() = default;
    virtual void OnAnimatorsUpdated(S3DDynamicModelItem* item) = 0;
    virtual void OnAnimatorAttached(S3DDynamicModelItem* item, PoseAnimator* animator) = 0;
    virtual void OnAnimatorDetached(S3DDynamicModelItem* item, PoseAnimator* animator, int32_t reason) = 0;
  };

  // Physics flags.
  static constexpr uint32_t physicsIgnoreRotation = 0x1;
  static constexpr uint32_t physicsSway = 0x2;
  static constexpr uint32_t physicsSceneCollision = 0x100;
  // User classes of the own physics collision set: the bone-physics class
  // 0x20 and the classes from 0x10000 up.
  static constexpr uint32_t kPhysicsCollisionClasses = 0xFFFF0020u;
  static constexpr uint32_t kBonePhysicsClass = 0x20u;
  static constexpr uint32_t kPhysicsMarkerSegments = 16;
  static constexpr int32_t kPhysicsMarkerKind = 1;
  // Steps RunPhysicsSteps and a warm-up run at most.
  static constexpr uint32_t kMaxPhysicsSteps = 10000;

  struct PhysicsParameters {
    uint32_t flags = physicsSway;
    double positionScale = 1.0;
    double inertia = 0.25;
    double swayAmplitude1 = 1.0;
    double swayAmplitude2 = 1.5;
    double swayPeriod1 = 5.0;
    double swayPeriod2 = 3.0;
  };

  // What the last physics step handed to the bones (for inspection).
  struct PhysicsStepRecord {
    S3DBonePhysicsEnvironment motion;  // with the flow handed on as wind
    S3DBoneCollisionContext target;
    bool hasTarget = false;
    double stepTime = 0.0;
    uint64_t steps = 0;  // physics steps since construction
  };

  S3DDynamicModelItem();
  S3DDynamicModelItem(const S3DDynamicModelItem&) = delete;
  S3DDynamicModelItem& operator=(const S3DDynamicModelItem&) = delete;
  ~S3DDynamicModelItem() override;

  // ---- Overridden slots ----
  // Animators, then the physics time; the scene's timer notification is
  // told when something moved.
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  // UpdatePose on the model buffer.
  void OnUpdateFrame(S3DScene* scene) override;
  void DrawCollision(S3DScene* scene, S3DCollision* set) override;
  void Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) override;
  void SetModel(ZSLObject* object) override;
  bool BuildCollision() override;

  // ---- Added slots ----
  virtual void ReleaseModel();
  virtual void UpdateGlobalTransform();
  virtual void NotifyAnimatorsUpdated();
  virtual void NotifyAnimatorAttached(PoseAnimator* animator);
  virtual void NotifyAnimatorDetached(PoseAnimator* animator, int32_t reason);
  virtual void UpdatePose(S3DModelBuffer* model);
  virtual bool HasPhysics(S3DModelBuffer* model);
  virtual void ApplyAnimators(S3DModelBuffer* model);
  virtual void StepPhysics(S3DModelBuffer* model);

  // ---- Animators (under the item's lock) ----
  // Takes ownership (null, or one already in the list, is ignored).
  void AddAnimator(PoseAnimator* animator);
  bool RemoveAnimator(PoseAnimator* animator);
  void RemoveAllAnimators();
  // Out of the list, not deleted: the caller's from now on; null when absent.
  PoseAnimator* DetachAnimator(PoseAnimator* animator);
  PoseAnimator* FindAnimator(int32_t layer);
  uint32_t GetLayerIndex(int32_t layer);
  uint32_t GetAnimatorCount();
  PoseAnimator* GetAnimatorAt(uint32_t index);
  void FinishAnimators();
  void StopAnimators();
  void RemoveDiscardableAnimators();
  bool HasDiscardableAnimator();
  void UpdateAnimators(S3DScene* scene, uint32_t elapsedMs);
  bool SetAnimatorListener(AnimatorListener* listener);
  bool RemoveAnimatorListener(AnimatorListener* listener);

  // ---- Model, collision and physics settings ----
  void AttachCollisionModel(ZSLObject* object);
  // Marker kinds 0 to 4 (bit n = kind n) added to the item's collision set.
  void SetMarkerCollision(uint32_t kinds);
  uint32_t GetMarkerCollision() const { return m_nMarkerCollisionKinds; }
  void SetAutoAnimate(bool on) { m_fAutoAnimate = on; }
  bool IsAutoAnimate() const { return m_fAutoAnimate; }
  void SetPhysicsEnabled(bool on) { m_fPhysicsEnabled = on; }
  bool IsPhysicsEnabled() const { return m_fPhysicsEnabled; }
  // Saturates at 2^32 - 1 milliseconds.
  void AddPhysicsTime(uint32_t ms);
  uint32_t GetPhysicsTime() const { return m_nPhysicsTime; }
  const PhysicsParameters& GetPhysicsParameters() const { return m_physics; }
  void SetPhysicsParameters(const PhysicsParameters& parameters) { m_physics = parameters; }
  uint32_t GetPhysicsFlags() const { return m_physics.flags; }
  void SetPhysicsFlags(uint32_t flags) { m_physics.flags = flags; }
  double GetPositionScale() const { return m_physics.positionScale; }
  void SetPositionScale(double scale) { m_physics.positionScale = scale; }
  double GetInertia() const { return m_physics.inertia; }
  void SetInertia(double inertia) { m_physics.inertia = inertia; }
  const S3DVector& GetGravity() const { return m_motion.gravity; }
  void SetGravity(const S3DVector& gravity) { m_motion.gravity = gravity; }
  const S3DVector& GetFlow() const { return m_motion.wind; }
  void SetFlow(const S3DVector& flow) { m_motion.wind = flow; }
  const S3DBonePhysicsEnvironment& GetMotion() const { return m_motion; }
  double GetTravelledDistance() const { return m_fpTravelled; }
  const PhysicsStepRecord& GetLastPhysicsStep() const { return m_lastStep; }
  bool IsPhysicsResetRequested() const { return m_fResetRequest; }
  uint32_t GetWarmUpCount() const { return m_nWarmUpCount; }
  double GetWarmUpInterval() const { return m_fpWarmUpInterval; }
  S3DCollision& GetPhysicsCollision() { return m_physicsCollision; }

  // count steps of the interval (at least 1 ms; at most kMaxPhysicsSteps).
  void RunPhysicsSteps(double interval, uint32_t count);
  // Physics time 0, a reset at the next UpdatePose, then count warm-up
  // steps of the interval.
  void ResetPhysics(double interval, uint32_t count);
  // Transform, kind, flags, model, collision model, duplicates of the
  // other's animators (its own deleted without notice), motion and
  // physics time.
  void CopyFrom(S3DDynamicModelItem* other);

  // The model as a model buffer, or null.
  S3DModelBuffer* GetModelBuffer() const;

 private:
  // The model's kind-1 markers added to the physics collision set with
  // the user classes given; the OR of their class bits, the count in *added.
  uint32_t FillPhysicsCollision(S3DModelBuffer* model, uint32_t userClasses, uint32_t* added);
  // Physics time in ms from seconds: max(seconds, 0.001) x 1000 rounded,
  // within 32 bits.
  static uint32_t IntervalMs(double seconds);
  // Deletes every animator, telling the listener (reason 3) when notify.
  void DeleteAnimators(bool notify);
  void ForgetModelBuffer();
  // NotifyAnimatorDetached, unless the listener is being told of that
  // animator already (it removes or detaches it from the notice).
  void TellDetached(PoseAnimator* animator, int32_t reason);

  MSystem::SObjectArray<PoseAnimator> m_animators;
  S3DBonePhysicsEnvironment m_motion;
  uint32_t m_nPhysicsTime = 0;
  bool m_fAutoAnimate = true;
  bool m_fPhysicsEnabled = true;
  bool m_fResetRequest = false;
  uint32_t m_nWarmUpCount = 0;
  double m_fpWarmUpInterval = 0.033;
  S3DCollision m_physicsCollision;
  PhysicsParameters m_physics;
  double m_fpTravelled = 0.0;
  AnimatorListener* m_pListener = nullptr;
  uint32_t m_nMarkerCollisionKinds = 0;
  PhysicsStepRecord m_lastStep;
  // The animators whose detach notice is running.
  MSystem::SPointerArray<PoseAnimator> m_leaving;
  // The model buffer whose owner item this item made itself.
  MSystem::SSyncReference m_ownedModelBuffer;
};

}  // namespace MirelGL
