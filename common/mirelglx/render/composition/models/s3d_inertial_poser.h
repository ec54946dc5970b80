// The inertial pose controller ("inertial_poser"): chosen bones of a
// dynamic model item swing with inertia. When the item moves each target
// bone's tip lags behind, a spring pulls it back to its rest direction
// (the bone handle), damping takes its speed and it never leaves a cone
// of the free angle around the rest direction. S3DBasicInertialPoser holds
// the simulation; the controller adds the properties and the timing.
//
// Rules that hold throughout:
// - Names, bones and states are parallel arrays; a bone is null for a name
//   the target model lacks (the name stays and does nothing).
// - The bone count (file input) is held to 0 .. SceneLimits::kMaxPoserBones, and to the
//   target model's bone count once a target is bound.
// - The target is known by its address and a reference that its death
//   clears: a model made anew where a dead one was is bound anew.
// - One simulation step covers at most kMaxStep seconds; a longer frame
//   (a stall) is split, so the spring cannot explode. Time gathered past
//   kMaxStall before a step is dropped, so a long or endless stall costs
//   a bounded number of steps. A tip that is no finite number goes back
//   to the rest direction at rest.
// - The rotation of a bone is applied on top of the local matrix that the
//   frame's earlier pose steps left (its base); frames without elapsed
//   time put the last simulated pose back.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBoneSpace;
class S3DModelBuffer;

class S3DBasicInertialPoser {
 public:
  static constexpr double kMaxStep = 0.1;
  static constexpr double kMaxStall = 10.0;  // seconds stepped at most per frame

  struct BoneState {
    S3DVector tip;       // bone frame
    S3DVector velocity;  // world
    S3DVector smoothed;  // world movement, smoothed
    S3DMatrix modelMatrix;  // the bone's model-space pair at the last step
    S3DVector modelPosition;
    S3DMatrix savedLocal;  // what the last step set
    S3DMatrix baseLocal;   // the local matrix under the swing
  };

  S3DBasicInertialPoser();
  S3DBasicInertialPoser(const S3DBasicInertialPoser&) = delete;
  S3DBasicInertialPoser& operator=(const S3DBasicInertialPoser&) = delete;
  ~S3DBasicInertialPoser();

  // Binds the names to the buffer's bones unless it is the same buffer and
  // force is off.
  void SetTarget(S3DModelBuffer* buffer, bool force);
  void RebindBones();
  S3DModelBuffer* GetTarget() const { return m_pTarget; }
  // Held to the limits above; names beyond are dropped.
  void SetBoneCount(int64_t count);
  uint32_t GetBoneCount() const { return m_names.GetLength(); }
  // The bone count limit for the bound target.
  uint32_t BoneLimit() const;
  void SetBoneName(uint32_t i, const char16_t* name);
  int32_t AddBoneName(const char16_t* name);
  const char16_t* GetBoneName(uint32_t i) const;
  S3DModelBoneSpace* GetBone(uint32_t i) const { return i < m_bones.GetLength() ? m_bones[i] : nullptr; }
  const BoneState* GetBoneState(uint32_t i) const { return i < m_states.GetLength() ? &m_states[i] : nullptr; }

  double GetFreeAngle() const { return m_fpFreeAngle; }
  void SetFreeAngle(double degrees) { m_fpFreeAngle = degrees; }
  double GetAttenuation() const { return m_fpAttenuation; }
  void SetAttenuation(double a) { m_fpAttenuation = a; }
  double GetHardness() const { return m_fpHardness; }
  void SetHardness(double h) { m_fpHardness = h; }
  double GetEffect() const { return m_fpEffect; }
  void SetEffect(double e) { m_fpEffect = e; }

  void Restart() {
    m_bRestart = true;
    m_fpTime = 0.0;
  }
  bool IsRestartPending() const { return m_bRestart; }
  void AddTime(double seconds);
  double GetTime() const { return m_fpTime; }
  // The item's global transform (with the model's placement) taken as both
  // the current and the previous one; each found bone at rest.
  void Reset(const S3DMatrix& itemMatrix, const S3DVector& itemPosition);
  // One frame with the item's global transform.
  void Step(const S3DMatrix& itemMatrix, const S3DVector& itemPosition);

 private:
  void ItemTransform(const S3DMatrix& itemMatrix, const S3DVector& itemPosition, S3DMatrix& m, S3DVector& p) const;
  void ResetBone(uint32_t i);
  void StepBone(uint32_t i, double dt);
  void ResizeStates();

  double m_fpFreeAngle = 5.0;
  double m_fpAttenuation = 0.2;
  double m_fpHardness = 0.05;
  double m_fpEffect = 0.3;
  MSystem::SObjectArray<MSystem::SString> m_names;
  S3DModelBuffer* m_pTarget = nullptr;
  MSystem::SSyncReference m_targetLife;  // cleared when the target dies: a new model at its address is new
  MSystem::SArray<S3DModelBoneSpace*> m_bones;
  MSystem::SArray<BoneState> m_states;
  S3DMatrix m_current;
  S3DVector m_vCurrent{0.0, 0.0, 0.0};
  S3DMatrix m_previous;
  S3DVector m_vPrevious{0.0, 0.0, 0.0};
  bool m_bRestart = true;
  double m_fpTime = 0.0;
};

class S3DInertialPoseController : public S3DDynamicModelSerializer::PoseConntoller, public S3DBasicInertialPoser {
 public:
  using ZSLBaseClass = S3DDynamicModelSerializer::PoseConntoller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kFirstBoneIndex = 5;

  S3DInertialPoseController();
  ~S3DInertialPoseController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer* serializer, double time, intptr_t mode) override;

  void OnPoseTrack(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;
  void AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;

  // The bone count with its property rows.
  void SetTargetCount(int64_t count);

 private:
  // The rows of the bone properties to the bone count.
  void SyncBoneRows();

  MSystem::SObjectArray<MSystem::SString> m_keys;
  MSystem::SObjectArray<MSystem::SString> m_labels;
};

}  // namespace MirelGL
