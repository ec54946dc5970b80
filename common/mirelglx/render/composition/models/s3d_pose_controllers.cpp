// The pose track controller.
#include "common/mirelglx/render/composition/models/s3d_pose_controllers.h"

#include <iterator>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"

namespace MirelGL {

using PoseTrack = S3DDynamicModelSerializer::PoseTrack;

namespace {

// Turns pose settings, held as controller properties, into changes to the bones of a model buffer.
// One controller applies up to two poses with a weight; the other pulls the joints above a bone
// toward a reference pose and then runs inverse kinematics on that bone. Each keeps its pose as a
// value with ids and as text. The setters update these under a state lock, Notify with bit 0x1
// parses the text again, and OnPoseTrack works from the value.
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
  // The class's own record is asked first, then the base method; a yes from either is enough.
  return m_RuntimeClass.IsDerivedFrom(rc) || PoseConntoller::IsKindOf(rc);
}
ZSLObject* PoseTrack::DynamicCast(const ZSLRuntimeClass* rc) {
  // The cast goes through Controller, the same route the creator takes, so both hand out the same
  // ZSLObject base.
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return PoseConntoller::DynamicCast(rc);
}

PoseTrack::PoseTrack() : PoseConntoller(u"pose_track") {
  ReserveProperties(static_cast<uint32_t>(std::size(kTrackProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kTrackProperties) AddProperty(d);
}

PoseTrack::~PoseTrack() = default;

// Index 1 is blend_weight, the second row of kTrackProperties; other indices go to the base.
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
  // Held until return, so the pose and its text change under one lock.
  S3DControllerStateLock hold(this);
  if (index != 0) return PoseConntoller::SetString(index, text);
  // A track with no owner yet falls back on its own ParsePose.
  if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer())
    owner->ParsePose(m_pose, text);
  else
    ParsePose(m_pose, text);
  // The text is stored whatever the parse made of it, because Notify parses it again on 0x1. Null
  // is stored as empty text.
  m_strPose.SetString(text ? text : u"");
}

S3DPoseBlendValue& PoseTrack::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  if (index == 0) return out = m_pose;
  return PoseConntoller::GetPose(out, index);
}

void PoseTrack::SetPose(uint32_t index, const S3DPoseBlendValue& value) {
  // SetPoseValue takes no lock itself, so it is taken here.
  S3DControllerStateLock hold(this);
  if (index == 0)
    SetPoseValue(value);
  else
    PoseConntoller::SetPose(index, value);
}

bool PoseTrack::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 0) return false;
  // The names come from the owner's property 24. Without a dynamic model owner the list is left as
  // it was, yet the answer is still true.
  if (auto* owner = dynamic_cast<S3DDynamicModelSerializer*>(GetOwnerSerializer()))
    owner->GetChoiceList(24, out);
  return true;
}

uint32_t PoseTrack::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  // The base runs first and its result is what the caller gets; the reparse does not alter it.
  const uint32_t result = PoseConntoller::Notify(context, serializer, flags);
  if (flags & 0x1) ReparsePose(m_pose, m_strPose);
  return result;
}

void PoseTrack::OnPoseTrack(S3DDynamicModelSerializer*, S3DModelBuffer* modelBuffer) {
  S3DModelPose* a = S3DPoseOfId(m_pose.pose1);
  // Pose A is required: if its id no longer resolves, B is not applied either.
  if (!a || !modelBuffer) return;
  a->ApplyPoseTo(modelBuffer, m_fpWeight, m_pose.weight1);
  // B goes over what A left, at the mix times the track weight. With weight 0.8 and factor 0.25, A
  // is applied at 0.8 and then B at 0.2. Despite their names, weight1 and weight2 are passed as
  // the poses' times, not as rates.
  if (S3DModelPose* b = S3DPoseOfId(m_pose.pose2)) b->ApplyPoseTo(modelBuffer, m_pose.factor * m_fpWeight, m_pose.weight2);
}

void PoseTrack::AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) {
  AttachLibraryToParameter(0, serializer, modelBuffer);
}

}  // namespace MirelGL

// ---------------------------------------------------------------- IK bone track

namespace MirelGL {

using IKBoneTrack = S3DDynamicModelSerializer::IKBoneTrack;

namespace {

// Row order fixes the indices used below: 0 and 10 are text, 1 and 4 vectors, 2 the matrix, 3 the
// switch, 5, 6, 7 and 9 scalars, and 8 the joint count.
const PROPERTY_DESCRIPTOR kIKProperties[] = {
    {u"bone_id", typeSelector, 0x4, u"ボーン", nullptr, 0, 0},
    {u"position", typePosition, 0x2, u"位置", nullptr, 0, 0},
    {u"rotation", typeRotation, 0x2, u"回転", nullptr, 0, 0},
    {u"handle_tip", typeBoolean, 0x0, u"ボーン頂点に合わせる", u"IK位置をボーンハンドルの頂点に合わせる", 0, 0},
    {u"tip_offset", typePosition, 0x2, u"頂点オフセット", u"IK位置を合わせる座標のオフセット（ボーンローカル座標）", 0,
     0},
    {u"gimbal_weight", typeScalar, 0x40, u"軸回転影響度", nullptr, 0.0, 1.0},
    {u"ik_weight", typeScalar, 0x40, u"IK適用度", nullptr, 0.0, 1.0},
    {u"tip_bone_weight", typeScalar, 0x40, u"先端ボーン回転適用度", nullptr, 0.0, 1.0},
    {u"effect_joints", typeInteger, 0x1, u"影響ジョイント数", nullptr, 0, 0},
    {u"bone_stability", typeScalar, 0x40, u"ボーン復元力",
     u"フレーム毎の対象ボーンを基準ボーズへの復元率。\n0.0 の時には復元しない。", 0.0, 1.0},
    {u"ref_pose", typePose, 0x4, u"基準ポーズ", u"ボーンを復元する際の基準ボーズ", 0, 0},
};

// Must stay the position of the ref_pose row in the table above.
constexpr uint32_t kRefPoseIndex = 10;

double Dot(const S3DQuaternion& a, const S3DQuaternion& b) { return a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3; }

// a x (1 - t) + b x t along the shorter side, normalised when not tiny.
S3DQuaternion Blend(const S3DQuaternion& a, const S3DQuaternion& b, double t) {
  // A quaternion and its negative are the same rotation, so a negative dot product flips a. With a
  // = (1, 0, 0, 0), b = (-1, 0, 0, 0) and t = 0.5 the sum is (-1, 0, 0, 0); without the flip it
  // would be zero and hold no rotation.
  const double s = Dot(a, b) < 0.0 ? -(1.0 - t) : 1.0 - t;
  S3DQuaternion q = b * t + a * s;
  // A straight mix of two unit quaternions is generally shorter than 1, and RotationOf needs unit
  // length.
  return q.Normalize();
}

// The rotation of a unit quaternion (w, x, y, z).
S3DMatrix RotationOf(const S3DQuaternion& q) {
  const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
  // A quarter turn about z, (0.7071, 0, 0, 0.7071), gives 0, -1, 0 and then 1, 0, 0 as the first
  // six arguments. A quaternion of length k would scale the whole matrix by k squared.
  return S3DMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),  //
                   2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),  //
                   2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
}

}  // namespace

ZSLRuntimeClass IKBoneTrack::m_RuntimeClass = {
    "MirelGL::S3DDynamicModelSerializer::IKBoneTrack", &PoseConntoller::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new IKBoneTrack); }};
const ZSLRuntimeClass* IKBoneTrack::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* IKBoneTrack::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool IKBoneTrack::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || PoseConntoller::IsKindOf(rc);
}
ZSLObject* IKBoneTrack::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return PoseConntoller::DynamicCast(rc);
}

IKBoneTrack::IKBoneTrack() : PoseConntoller(u"bone_ik") {
  ReserveProperties(static_cast<uint32_t>(std::size(kIKProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kIKProperties) AddProperty(d);
}

IKBoneTrack::~IKBoneTrack() = default;

// Indices other than 2 give a default-constructed matrix and do not reach the base class.
S3DMatrix& IKBoneTrack::GetMatrix(S3DMatrix& out, uint32_t index) { return out = index == 2 ? m_rotation : S3DMatrix(); }

S3DVector& IKBoneTrack::GetVector(S3DVector& out, uint32_t index) {
  out = index == 1 ? m_vPosition : (index == 4 ? m_vTipOffset : S3DVector{0.0, 0.0, 0.0});
  return out;
}

double IKBoneTrack::GetScalar(uint32_t index) {
  // Index 8 is absent because the joint count is an integer and is served by GetInteger.
  switch (index) {
    case 5: return m_fpGimbalWeight;
    case 6: return m_fpIKWeight;
    case 7: return m_fpTipBoneWeight;
    case 9: return m_fpStability;
    default: return 0.0;
  }
}

int32_t IKBoneTrack::GetInteger(uint32_t index) { return index == 8 ? m_nEffectJoints : 0; }
bool IKBoneTrack::GetBoolean(uint32_t index) { return index == 3 && m_bHandleTip; }

const char16_t* IKBoneTrack::GetString(uint32_t index) {
  if (index == 0) return m_strBone.GetString();
  if (index == kRefPoseIndex) return PoseText(m_refPose, m_strRefPose);
  return nullptr;
}

S3DPoseBlendValue& IKBoneTrack::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  if (index == kRefPoseIndex) return out = m_refPose;
  return PoseConntoller::GetPose(out, index);
}

void IKBoneTrack::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == 2) m_rotation = value;
}

void IKBoneTrack::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 1) m_vPosition = value;
  if (index == 4) m_vTipOffset = value;
}

void IKBoneTrack::SetScalar(uint32_t index, double value) {
  switch (index) {
    case 5: m_fpGimbalWeight = value; return;
    case 6: m_fpIKWeight = value; return;
    case 7: m_fpTipBoneWeight = value; return;
    case 9: m_fpStability = value; return;
    default: return;
  }
}

void IKBoneTrack::SetInteger(uint32_t index, int32_t value) {
  // Stored as given, negatives included; OnPoseTrack converts it to unsigned, where -1 becomes
  // 4294967295.
  if (index == 8) m_nEffectJoints = value;
}

void IKBoneTrack::SetBoolean(uint32_t index, bool value) {
  if (index == 3) m_bHandleTip = value;
}

void IKBoneTrack::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == 0) {
    // Only the name is kept. OnPoseTrack looks the bone up on each call, so no bone pointer can
    // outlive a model.
    m_strBone.SetString(text ? text : u"");
  } else if (index == kRefPoseIndex) {
    m_strRefPose.SetString(text ? text : u"");
    // Without an owner just the text is stored, and m_refPose keeps its value until the text is
    // parsed again.
    if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer()) owner->ParsePose(m_refPose, text);
  }
}

void IKBoneTrack::SetPose(uint32_t index, const S3DPoseBlendValue& value) {
  S3DControllerStateLock hold(this);
  if (index == kRefPoseIndex)
    SetReferencePose(value);
  else
    PoseConntoller::SetPose(index, value);
}

bool IKBoneTrack::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 0) return false;
  auto* owner = dynamic_cast<S3DDynamicModelSerializer*>(GetOwnerSerializer());
  // Bone names exist only with a model, so a missing owner or model returns false before anything
  // is added.
  S3DModelBuffer* model = owner ? owner->GetOwnModelIfCurrent() : nullptr;
  if (!model) return false;
  for (uint32_t i = 0; i < model->GetBoneCount(); ++i)
    out.Add(new MSystem::SString(model->GetBoneTable().GetAt(i)->m_strTag.GetString()));
  return true;
}

uint32_t IKBoneTrack::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = PoseConntoller::Notify(context, serializer, flags);
  // Refreshes the ids in the reference pose from its stored text.
  if (flags & 0x1) ReparsePose(m_refPose, m_strRefPose);
  return result;
}

void IKBoneTrack::AttachPoseLibrary(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) {
  AttachLibraryToParameter(kRefPoseIndex, serializer, modelBuffer);
}

S3DQuaternion IKBoneTrack::JointRotation(S3DModelBuffer* model, const S3DModelBoneSpace* bone, uint32_t poseId,
                                         double time) {
  S3DModelPose* pose = S3DPoseOfId(poseId);
  // Poses find joints by name, so the bone pointer is first turned into its name in this model. A
  // pose that is gone, a bone without an identity and a pose without that joint all lead to the
  // identity below.
  const MSystem::SStrSortElement* entry = pose ? model->GetBoneIdentityOf(bone) : nullptr;
  JointPose* joint = entry ? pose->GetJointPoseAs(entry->m_strTag.GetString()) : nullptr;
  if (!joint) return S3DQuaternion(1.0, 0.0, 0.0, 0.0);
  S3DModelPose::JointState state;
  pose->EvaluateJointPose(state, *joint, time);
  // A matrix that could be decomposed already has its rotation split off; otherwise the quaternion
  // is derived from the full matrix.
  if (state.decomposition.decomposable) return state.decomposition.rotation;
  S3DQuaternion q;
  return q.SetMatrix(state.decomposition.matrix);
}

void IKBoneTrack::OnPoseTrack(S3DDynamicModelSerializer*, S3DModelBuffer* modelBuffer) {
  // Written as a negated comparison so that NaN is refused too. A weight this small also skips the
  // pull toward the reference pose, not just the kinematics.
  if (!(m_fpIKWeight > 1e-7) || !modelBuffer) return;
  S3DModelBoneSpace* target = modelBuffer->GetBoneAs(m_strBone.GetString());
  // The early returns come before any bone is changed, so they need no invalidation.
  if (!target) return;
  if (m_fpStability > 0.001) {
    // The count compares unsigned: one joint always, a negative count
    // walks up to the root. The model's root space is no joint.
    const uint32_t joints = static_cast<uint32_t>(m_nEffectJoints);
    const S3DModelBoneSpace* root = &modelBuffer->GetRootBone();
    uint32_t n = 0;
    // Starts at the parent, so the target bone itself is not pulled back, and goes upward from the
    // nearest joint.
    for (S3DModelBoneSpace* b = target->GetParentBone(); b && b != root; b = b->GetParentBone()) {
      S3DQuaternion qc;
      qc.SetMatrix(b->GetLocalMatrix());
      // Identity is the goal when there is no reference pose, so the joints are then drawn toward
      // no local rotation.
      S3DQuaternion qr(1.0, 0.0, 0.0, 0.0);
      if (m_refPose.pose1) qr = JointRotation(modelBuffer, b, m_refPose.pose1, m_refPose.weight1);
      // A mix of 0.001 or less leaves pose A alone and saves evaluating B. If only B is set, it is
      // mixed with the identity.
      if (m_refPose.pose2 && m_refPose.factor > 0.001)
        qr = Blend(qr, JointRotation(modelBuffer, b, m_refPose.pose2, m_refPose.weight2), m_refPose.factor);
      // Moves the joint part of the way on each call. A joint turned 40 degrees from its reference
      // ends at 20 degrees with the default stability of 0.5.
      b->SetLocalMatrix(RotationOf(Blend(qc, qr, m_fpStability)));
      // The test follows the work, so a count of 0 stops after one joint and a count of 1 after
      // two.
      if (++n > joints) break;
    }
  }
  S3DVector offset = m_vTipOffset;
  // The handle is added to the user's offset rather than replacing it: a handle of (0, 0, 5) and
  // an offset of (0, 0, 1) aim the point (0, 0, 6).
  if (m_bHandleTip) offset = offset + target->GetBoneHandle();
  // Runs after the pull, so it starts from the restored joints; in the other order the pull would
  // move the bone off its target again.
  target->OperateInverseKinematics(m_vPosition, m_rotation, offset, m_fpIKWeight, m_fpGimbalWeight, m_fpTipBoneWeight,
                                   static_cast<uint32_t>(m_nEffectJoints));
  // Comes last because both steps above change bone matrices.
  modelBuffer->InvalidateBoneMatrices();
}

}  // namespace MirelGL
