// The pose track controller ("pose_track"): blends one pose value (poses A
// and B, their times and the mix) into a dynamic model item's bones with a
// weight, through the item's pose step.
//
// Rules that hold throughout:
// - The pose value holds weak pose ids: a pose removed by a reload
//   applies nothing; Notify 0x1 reads its names again.
// - The text and the value name the same poses: SetPose empties the text,
//   which GetString formats anew.
// - Rates below 1e-8 apply nothing (the pose's own rule).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/s3d_dynamic_model_serializer.h"
#include "system/s_string.h"

namespace MirelGL {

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

}  // namespace MirelGL
