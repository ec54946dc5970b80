// The pose track controller.
#include "common/mirelglx/render/composition/s3d_pose_controllers.h"

#include <iterator>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"

namespace MirelGL {

using PoseTrack = S3DDynamicModelSerializer::PoseTrack;

namespace {

// Row order matters: the accessors below test for index 0 as the pose and index 1 as the weight,
// and pass other indexes to the base class.
const PROPERTY_DESCRIPTOR kTrackProperties[] = {
    // The pose row carries 0..1 without the range flag.
    {u"pose", typePose, 0x4, u"ポーズ", nullptr, 0.0, 1.0},
    {u"blend_weight", typeScalar, 0x40, u"ブレンド", nullptr, 0.0, 1.0},
};

}  // namespace

ZSLRuntimeClass PoseTrack::m_RuntimeClass = {
    "MirelGL::S3DDynamicModelSerializer::PoseTrack", &PoseConntoller::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new PoseTrack); }};
const ZSLRuntimeClass* PoseTrack::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* PoseTrack::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool PoseTrack::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || PoseConntoller::IsKindOf(rc);
}
ZSLObject* PoseTrack::DynamicCast(const ZSLRuntimeClass* rc) {
  // Goes through Controller, the same path to ZSLObject that the class factory above takes.
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return PoseConntoller::DynamicCast(rc);
}

PoseTrack::PoseTrack() : PoseConntoller(u"pose_track") {
  ReserveProperties(static_cast<uint32_t>(std::size(kTrackProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kTrackProperties) AddProperty(d);
}

PoseTrack::~PoseTrack() = default;

double PoseTrack::GetScalar(uint32_t index) { return index == 1 ? m_fpWeight : PoseConntoller::GetScalar(index); }

void PoseTrack::SetScalar(uint32_t index, double value) {
  if (index == 1)
    m_fpWeight = value;
  else
    PoseConntoller::SetScalar(index, value);
}

const char16_t* PoseTrack::GetString(uint32_t index) {
  return index == 0 ? PoseText(m_pose, m_strPose) : PoseConntoller::GetString(index);
}

void PoseTrack::SetString(uint32_t index, const char16_t* text) {
  if (index != 0) return PoseConntoller::SetString(index, text);
  // An owner's parser is preferred; the controller's own serves only while the track belongs to no
  // serializer.
  if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer())
    owner->ParsePose(m_pose, text);
  else
    ParsePose(m_pose, text);
  // The text is kept beside the parsed value because Notify parses it again; null is stored as an
  // empty text.
  m_strPose.SetString(text ? text : u"");
}

S3DPoseBlendValue& PoseTrack::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  if (index == 0) return out = m_pose;
  return PoseConntoller::GetPose(out, index);
}

void PoseTrack::SetPose(uint32_t index, const S3DPoseBlendValue& value) {
  if (index == 0)
    SetPoseValue(value);
  else
    PoseConntoller::SetPose(index, value);
}

bool PoseTrack::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 0) return false;
  // The choices come from the owning model serializer. With no owner, or one of another type, out
  // is left as it was and the answer is still true.
  if (auto* owner = dynamic_cast<S3DDynamicModelSerializer*>(GetOwnerSerializer()))
    owner->GetChoiceList(24, out);
  return true;
}

uint32_t PoseTrack::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = PoseConntoller::Notify(context, serializer, flags);
  // Runs after the base class has handled the notification, and leaves the base's result as the
  // answer. The pose is rebuilt from the kept text, so m_strPose must stay in step with m_pose.
  if (flags & 0x1) ReparsePose(m_pose, m_strPose);
  return result;
}

void PoseTrack::OnPoseTrack(S3DDynamicModelSerializer*, S3DModelBuffer* modelBuffer) {
  S3DModelPose* a = S3DPoseOfId(m_pose.pose1);
  // Without a first pose nothing is applied, even when a second one is set.
  if (!a || !modelBuffer) return;
  a->ApplyPoseTo(modelBuffer, m_fpWeight, m_pose.weight1);
  // The second pose is applied after the first, its share scaled by the track weight as well:
  // weight 0.5 and factor 0.4 apply the first at 0.5 and the second at 0.2. The first is not
  // reduced by the factor.
  if (S3DModelPose* b = S3DPoseOfId(m_pose.pose2)) b->ApplyPoseTo(modelBuffer, m_pose.factor * m_fpWeight, m_pose.weight2);
}

void PoseTrack::AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) {
  // 0 is the index of the pose row in kTrackProperties.
  AttachLibraryToParameter(0, serializer, modelBuffer);
}

}  // namespace MirelGL
