// S3DBoneSerializer ("bone_space"): a space of a composition that is a bone.
// What it holds moves with it, so nested bone spaces form a skeleton. Each
// bone carries a handle (direction and length), inverse-kinematics
// settings it stores and publishes, a pose weight, an optional spring
// simulation (S3DBoneSpringState) with its physics record and a reference
// to a physics material item or preset, and six edit commands run by
// writing boolean command properties (s3d_bone_space_commands.cpp).
//
// Rules that hold throughout:
// - Property numbers continue the space's (0-29): 30-60 are the bone's own.
// - The physics record (42-52) is the bone's own copy; writes also go to
//   the resolved material item, so edits on a bone change the shared
//   material. The material is copied into the record only when a new
//   reference text is written (or by command 57).
// - The resolved material is a reference cleared by the material's death
//   and looked up again on every structural notification (bit 2).
// - 42-52 are disabled while physics is off, yet documents keep them: they
//   count as enabled while the bone's own element is written or read.
// - The local matrix is the rotation (zoom applied to its columns) while
//   the pose weight is at least 0.99999, else the physics rotation (zoom
//   applied the same way).
// - Commands go through the composition's edit host when there is one
//   (each property change a step of one BeginEdit), else change the
//   properties directly; register and restore need both the composition
//   and the host.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_physics_step.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DCollider;
class S3DModelPose;

class S3DBoneSerializer : public S3DSceneComposer::SpaceSerializer {
  ZSL_DECLARE_CLASS(S3DBoneSerializer, S3DSceneComposer::SpaceSerializer)
 public:
  enum Property : uint32_t {
    propHandle = 30,
    propEnableBendDir = 31,
    propUseParentAxis = 32,
    propIKTerminate = 33,
    propBendDir = 34,
    propBendMaxAngle = 35,
    propBendWeight = 36,
    propOrgMatrix = 37,
    propEnablePhysics = 38,
    propDisableBoneCollision = 39,
    propPoseWeight = 40,
    propMaterialRef = 41,
    propFirstPhysics = 42,  // attenuation ... frictional_resistance: 42-51
    propPhysicsMask = 52,
    propPoseLibrary = 53,
    propPoseName = 54,
    cmdResetMatrix = 55,
    cmdReverseBone = 56,
    cmdApplyMaterial = 57,
    cmdCopyPhysics = 58,
    cmdRegisterPose = 59,
    cmdRestorePose = 60,
  };
  static constexpr uint32_t kOwnPropertyCount = 31;
  static constexpr uint32_t kOrgMatrixBytes = 128;
  // The physics step runs below this pose weight...
  static constexpr double kPhysicsPoseWeight = 0.9999;
  // ... and the physics rotation is shown below this one.
  static constexpr double kRotationPoseWeight = 0.99999;
  // A physics bone at or below this pose weight gives no joint to a pose.
  static constexpr double kCapturePoseWeight = 0.00001;
  static const PROPERTY_DESCRIPTOR kOwnProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kChain;

  S3DBoneSerializer();
  ~S3DBoneSerializer() override;
  // The bone an object (either root) is, or null.
  static S3DBoneSerializer* FromObject(ZSLObject* object) {
    ZSLObject* cast = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
    return cast ? static_cast<S3DBoneSerializer*>(static_cast<S3DScene::Space*>(cast)) : nullptr;
  }

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  // --- document element (42-52 count as enabled meanwhile)
  int32_t ReadProperties(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                         MSystem::SXMLDocument& element) override;
  int32_t WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags) override;

  // --- events
  uint32_t Notify(void* context, uint32_t flags) override;
  using SpaceSerializer::OnUpdateFrame;
  void OnUpdateFrame(double time, intptr_t argument) override;
  using SpaceSerializer::OnTimer;
  // The physics step (when physics is on, the time not 0 and the pose
  // weight below 0.9999), the scene's timer notice, then the space's step.
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void UpdateItemTransform() override;

  // One physics step of dt seconds against collider (null: none), with the
  // parent transform and the parent bone's state; then the transform.
  void StepPhysics(double dt, S3DCollider* collider);

  // --- material reference
  // Steps 1-2 (the resolved reference from the text), and with newText
  // step 3 (the material's values, or a preset's, into the record).
  void ResolveMaterial(bool newText);
  S3DBonePhysMaterialSerializer* GetResolvedMaterial() const;

  // --- commands (also reached through properties 55-60)
  void ResetMatrix();
  void ReverseBone();
  void ApplyReferencedMaterial();
  void CopyPhysicsToChildren();
  void RegisterPose();
  void RestorePose();

  // --- state
  const S3DVector& GetHandle() const { return m_handle; }
  const S3DVector& GetBendDirection() const { return m_bendDir; }
  const double* GetOrgMatrix() const { return m_orgMatrix; }
  bool IsPhysicsEnabled() const { return m_enablePhysics; }
  double GetPoseWeight() const { return m_poseWeight; }
  const S3DBonePhysicsParameters& GetPhysics() const { return m_physics; }
  S3DBonePhysicsParameters& GetPhysics() { return m_physics; }
  S3DBoneSpringState& GetSpring() { return m_spring; }
  const MSystem::SString& GetMaterialReference() const { return m_materialRef; }
  // The parent space when it is a bone, else null.
  S3DBoneSerializer* GetParentBone();
  // The composition this bone belongs to, or null.
  S3DSceneComposer::Composition* GetOwningComposition();

 private:
  struct ChildVisit;
  template <class F>
  void ForEachChildBone(F f);
  void ApplyMaterialTo(S3DSceneComposer::EditHost* host, S3DSceneComposer::Composition* c, int depth);
  void CopyPhysicsInto(S3DBoneSerializer& child, int depth);
  void ReverseRecursive(S3DSceneComposer::EditHost* host, S3DSceneComposer::Composition* c, int depth);
  void ResetRecursive(S3DSceneComposer::EditHost* host, S3DSceneComposer::Composition* c, int depth);
  void CaptureInto(S3DModelPose& pose, S3DSceneComposer::Composition& c, int depth);
  void RestoreFrom(S3DModelPose& pose, S3DSceneComposer::EditHost& host, S3DSceneComposer::Composition& c,
                   int depth);

  S3DVector m_handle{0.0, 0.0, 1.0};
  S3DVector m_bendDir{1.0, 0.0, 0.0};
  double m_orgMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool m_enableBendDir = false;
  bool m_useParentAxis = false;
  bool m_ikTerminate = false;
  bool m_enablePhysics = false;
  bool m_disableBoneCollision = false;
  bool m_inDocument = false;
  double m_bendMaxAngle = 180.0;
  double m_bendWeight = 1.0;
  double m_poseWeight = 1.0;
  S3DBonePhysicsParameters m_physics;
  MSystem::SString m_materialRef;
  MSystem::SSmartReference<S3DScene::Item> m_material;
  MSystem::SString m_poseLibrary;
  MSystem::SString m_poseName;
  S3DBoneSpringState m_spring;
};

}  // namespace MirelGL
