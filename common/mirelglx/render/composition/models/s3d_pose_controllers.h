// The pose controllers of a dynamic model item's pose step:
// - PoseTrack ("pose_track") blends one pose value (poses A and B, their
//   times and the mix) into the bones with a weight;
// - IKBoneTrack ("bone_ik") pulls the joints above a bone back toward a
//   reference pose by the bone stability, then brings the bone's tip to a
//   target by the bone space's inverse kinematics.
//
// Rules that hold throughout:
// - The pose value holds weak pose ids: a pose removed by a reload
//   applies nothing; Notify 0x1 reads its names again.
// - The text and the value name the same poses: SetPose empties the text,
//   which GetString formats anew.
// - Rates below 1e-8 apply nothing (the pose's own rule).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBoneSpace;

class S3DDynamicModelSerializer::PoseTrack : public S3DDynamicModelSerializer::PoseConntoller {
 public:
  using ZSLBaseClass = PoseConntoller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  PoseTrack();
  ~PoseTrack() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index) override;
  void SetPose(uint32_t index, const S3DPoseBlendValue& value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void OnPoseTrack(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;
  void AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;

  const S3DPoseBlendValue& GetPoseValue() const { return m_pose; }
  void SetPoseValue(const S3DPoseBlendValue& value) {
    m_pose = value;
    m_strPose.SetString(u"");
  }
  double GetBlendWeight() const { return m_fpWeight; }
  void SetBlendWeight(double weight) { m_fpWeight = weight; }

 private:
  S3DPoseBlendValue m_pose;
  MSystem::SString m_strPose;
  double m_fpWeight = 1.0;
};

class S3DDynamicModelSerializer::IKBoneTrack : public S3DDynamicModelSerializer::PoseConntoller {
 public:
  using ZSLBaseClass = PoseConntoller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  IKBoneTrack();
  ~IKBoneTrack() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  void SetPose(uint32_t index, const S3DPoseBlendValue& value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void OnPoseTrack(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;
  void AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) override;

  const S3DPoseBlendValue& GetReferencePose() const { return m_refPose; }
  void SetReferencePose(const S3DPoseBlendValue& value) {
    m_refPose = value;
    m_strRefPose.SetString(u"");
  }

 private:
  // The rotation of bone in the pose at the time; identity without an
  // entry for it.
  static S3DQuaternion JointRotation(S3DModelBuffer* model, const S3DModelBoneSpace* bone, uint32_t pose,
                                     double time);

  MSystem::SString m_strBone;
  S3DVector m_vPosition{0.0, 0.0, 0.0};
  S3DMatrix m_rotation;
  bool m_bHandleTip = false;
  S3DVector m_vTipOffset{0.0, 0.0, 0.0};
  double m_fpGimbalWeight = 0.25;
  double m_fpIKWeight = 1.0;
  double m_fpTipBoneWeight = 1.0;
  int32_t m_nEffectJoints = 1;
  double m_fpStability = 0.5;
  S3DPoseBlendValue m_refPose;
  MSystem::SString m_strRefPose;
};

}  // namespace MirelGL
