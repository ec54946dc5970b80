// The inertial poser and its controller.
#include "common/mirelglx/render/composition/models/s3d_inertial_poser.h"

#include <cmath>
#include <iterator>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A movement sample counts when the step is longer than this.
constexpr double kMinMovementStep = 1e-5;
// Time scale of the smoothed movement: StepBone blends in dt / 0.05 of the new movement per step,
// so a 1/60 s step takes a third, and from 0.025 s upward the share stays at one half.
constexpr double kMovementSmoothing = 0.05;
// Below this a frame is no time: the last pose is put back.
constexpr double kMinFrameTime = 1e-7;

// The object root of a model buffer that its references hold.
MSystem::SObject* LifeOf(S3DModelBuffer* model) {
  return model ? dynamic_cast<MSystem::SObject*>(model->DynamicCast(&S3DModelBuffer::m_RuntimeClass)) : nullptr;
}

bool IsFinite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

S3DVector Normalized(const S3DVector& v) {
  S3DVector out;
  return v.GetNormalized(out);
}

// Any unit vector perpendicular to r (a unit vector).
S3DVector Perpendicular(const S3DVector& r) {
  // The helper axis must not be nearly parallel to r, or the cross product would shrink towards
  // zero and could not be normalized. For r = (1, 0, 0) the y axis is taken instead of x.
  const S3DVector axis = std::fabs(r.x) < 0.9 ? S3DVector{1.0, 0.0, 0.0} : S3DVector{0.0, 1.0, 0.0};
  S3DVector p;
  r.ExteriorProduct(p, axis);
  return Normalized(p);
}

// Row order is the index contract: the accessors below answer rows 0 to 4 by position, so a
// reordered row needs its case moved too.
const PROPERTY_DESCRIPTOR kInertialProperties[] = {
    {u"free_angle", typeScalar, 0x40, u"角自由度[deg]", nullptr, 0.0, 30.0},
    {u"attenuation", typeScalar, 0x40, u"減衰率", u"1/60 秒あたりの減衰率（数値が大きいほど速く減速する）", 0.0, 1.0},
    {u"hardness", typeScalar, 0x40, u"弾性", u"1/60 秒あたりの復元力", 0.0, 1.0},
    {u"effect", typeScalar, 0x40, u"慣性影響度", nullptr, 0.0, 1.0},
    {u"target_count", typeInteger, 0x10, u"対象ボーン数", nullptr, 0, 0},
};

}  // namespace

// ---------------------------------------------------------------- simulation

S3DBasicInertialPoser::S3DBasicInertialPoser() = default;
S3DBasicInertialPoser::~S3DBasicInertialPoser() = default;

// A poser may list no more bones than its model has, and never more than kMaxPoserBones; without a
// model only the cap applies.
uint32_t S3DBasicInertialPoser::BoneLimit() const {
  if (!m_pTarget) return SceneLimits::kMaxPoserBones;
  const uint32_t bones = m_pTarget->GetBoneCount();
  return SceneLimits::WithinCap(bones, SceneLimits::kMaxPoserBones) ? bones : SceneLimits::kMaxPoserBones;
}

// Brings the bone pointers and states to the length of m_names; call it after each change of that
// length, since the loops index these arrays together. Existing slots keep their swing, and only
// added ones are cleared.
void S3DBasicInertialPoser::ResizeStates() {
  const uint32_t n = m_names.GetLength();
  const uint32_t old = m_states.GetLength();
  m_bones.SetLength(n);
  m_states.SetLength(n);
  for (uint32_t i = old; i < n; ++i) {
    m_bones[i] = nullptr;
    m_states[i] = BoneState();
  }
}

void S3DBasicInertialPoser::SetTarget(S3DModelBuffer* buffer, bool force) {
  MSystem::SObject* life = LifeOf(buffer);
  // Comparing the referenced life object as well as the address keeps a new model that happens to
  // reuse the old address from passing for the old one, which would leave m_bones pointing into
  // the dead model.
  if (buffer == m_pTarget && m_targetLife.GetTarget() == life && !force) return;
  m_pTarget = buffer;
  m_targetLife = life;
  // Trimming comes before the lookup and is permanent: with 40 names and a model of 25 bones the
  // last 15 names are dropped, and a later, larger model does not bring them back.
  if (m_names.GetLength() > BoneLimit()) SetBoneCount(BoneLimit());
  RebindBones();
}

// Looks up each name in the current model again. An empty or missing name leaves a null slot,
// which the simulation skips. The old motion belonged to other bones, so the next Step starts
// afresh.
void S3DBasicInertialPoser::RebindBones() {
  ResizeStates();
  for (uint32_t i = 0; i < m_names.GetLength(); ++i) {
    const MSystem::SString* name = m_names[i];
    m_bones[i] = m_pTarget && name && !name->IsEmpty() ? m_pTarget->GetBoneAs(name->GetString()) : nullptr;
  }
  m_bRestart = true;
}

// The count is clamped as a signed 64-bit value before narrowing, so -3 becomes 0 rather than a
// huge unsigned length.
void S3DBasicInertialPoser::SetBoneCount(int64_t count) {
  const int64_t limit = BoneLimit();
  const uint32_t n = static_cast<uint32_t>(count < 0 ? 0 : (count > limit ? limit : count));
  m_names.SetLength(n);
  ResizeStates();
}

// Slots made by SetBoneCount may have no string yet, so one is created on first naming. A null
// name is stored as empty and unbinds the slot. The restart affects all bones of the poser, not
// just this one.
void S3DBasicInertialPoser::SetBoneName(uint32_t i, const char16_t* name) {
  if (i >= m_names.GetLength()) return;
  if (!m_names[i]) m_names.SetAt(i, new MSystem::SString);
  m_names[i]->SetString(name ? name : u"");
  m_bones[i] = m_pTarget && name && *name ? m_pTarget->GetBoneAs(name) : nullptr;
  m_bRestart = true;
}

// Returns the new slot's index, or -1 when the limit is reached and nothing was added.
int32_t S3DBasicInertialPoser::AddBoneName(const char16_t* name) {
  if (m_names.GetLength() >= BoneLimit()) return -1;
  m_names.Add(new MSystem::SString(name ? name : u""));
  ResizeStates();
  const uint32_t i = m_names.GetLength() - 1;
  m_bones[i] = m_pTarget && name && *name ? m_pTarget->GetBoneAs(name) : nullptr;
  m_bRestart = true;
  return static_cast<int32_t>(i);
}

const char16_t* S3DBasicInertialPoser::GetBoneName(uint32_t i) const {
  return i < m_names.GetLength() && m_names[i] ? m_names[i]->GetString() : nullptr;
}

// Collects time until Step consumes it. Non-finite, zero and negative amounts are ignored, and the
// cap at kMaxStall bounds how many substeps one Step can run after a long pause.
void S3DBasicInertialPoser::AddTime(double seconds) {
  if (std::isfinite(seconds) && seconds > 0.0) m_fpTime = std::fmin(m_fpTime + seconds, kMaxStall);
}

// Composes item and placement so that a model point x maps to itemMatrix * (placement * x) +
// itemPosition. With an unrotated item at (10, 0, 0) and a placement offset of (0, 2, 0), the
// result is (10, 2, 0).
void S3DBasicInertialPoser::ItemTransform(const S3DMatrix& itemMatrix, const S3DVector& itemPosition, S3DMatrix& m,
                                          S3DVector& p) const {
  m = itemMatrix;
  p = itemPosition;
  if (!m_pTarget) return;
  // The model's placement inside the item.
  const S3DModelBoneSpace& placement = m_pTarget->GetPlacementSpace();
  p = itemPosition + itemMatrix * placement.GetLocalPosition();
  m = itemMatrix * placement.GetLocalMatrix();
}

// Takes the bone's present pose as both base and output, with the tip at rest. Storing the model
// transform as well gives the first real step a valid previous position, so it sees no jump.
void S3DBasicInertialPoser::ResetBone(uint32_t i) {
  S3DModelBoneSpace* bone = m_bones[i];
  BoneState& s = m_states[i];
  s = BoneState();
  if (!bone) return;
  s.baseLocal = bone->GetLocalMatrix();
  s.savedLocal = s.baseLocal;
  bone->CalcBoneTransformation(s.modelMatrix, s.modelPosition);
  s.tip = bone->GetBoneHandle();
}

// Previous and current item transforms are made equal, so wherever the item was before, no motion
// is carried over. Clearing the time also makes the Step that called this put the captured pose
// back without simulating.
void S3DBasicInertialPoser::Reset(const S3DMatrix& itemMatrix, const S3DVector& itemPosition) {
  m_bRestart = false;
  m_fpTime = 0.0;
  ItemTransform(itemMatrix, itemPosition, m_current, m_vCurrent);
  m_previous = m_current;
  m_vPrevious = m_vCurrent;
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) ResetBone(i);
}

// Advances the swing by the time collected since the last call and leaves the result in the bones'
// local matrices. It must run after the frame's other pose writes, because it reads those matrices
// to find the pose it swings around.
void S3DBasicInertialPoser::Step(const S3DMatrix& itemMatrix, const S3DVector& itemPosition) {
  if (m_bRestart) Reset(itemMatrix, itemPosition);
  // m_current is left alone here, so item motion seen during a frame without time is not lost but
  // enters the next timed step.
  if (m_fpTime < kMinFrameTime) {
    for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
      if (m_bones[i]) m_bones[i]->SetLocalMatrix(m_states[i].savedLocal);
    return;
  }
  // A pose step of this frame that set the local matrix gives a new base;
  // otherwise the swing stays on the old one.
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    S3DModelBoneSpace* bone = m_bones[i];
    if (!bone) continue;
    BoneState& s = m_states[i];
    // The comparison is exact on purpose: a matrix still equal to savedLocal is this poser's own
    // last output. Taking that as the base would add the swing onto itself frame after frame.
    const S3DMatrix& local = bone->GetLocalMatrix();
    bool same = true;
    for (int r = 0; r < 3 && same; ++r)
      for (int c = 0; c < 3 && same; ++c) same = local.m[r][c] == s.savedLocal.m[r][c];
    if (!same) s.baseLocal = local;
    bone->SetLocalMatrix(s.baseLocal);
  }
  // A long frame is split: the item's motion is spread evenly over the
  // steps.
  const S3DMatrix previous = m_current;
  const S3DVector vPrevious = m_vCurrent;
  S3DMatrix target;
  S3DVector vTarget;
  ItemTransform(itemMatrix, itemPosition, target, vTarget);
  const double total = m_fpTime;
  // A total of 2.5 times kMaxStep gives 3 steps of equal length, each no longer than kMaxStep.
  const uint32_t steps = total > kMaxStep ? static_cast<uint32_t>(std::ceil(total / kMaxStep)) : 1u;
  const double dt = total / steps;
  for (uint32_t k = 1; k <= steps; ++k) {
    const double f = static_cast<double>(k) / steps;
    m_previous = m_current;
    m_vPrevious = m_vCurrent;
    // With 3 steps and an item moving from x = 0 to x = 6, the steps see 2, 4 and 6. The last one
    // takes the target itself, so no rounding is carried into the next frame.
    m_current = k == steps ? target : previous * (1.0 - f) + target * f;
    m_vCurrent = k == steps ? vTarget : vPrevious * (1.0 - f) + vTarget * f;
    for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
      if (m_bones[i]) StepBone(i, dt);
  }
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (m_bones[i]) m_bones[i]->SetLocalMatrix(m_states[i].savedLocal);
  m_fpTime = 0.0;
}

// Treats the bone as a point mass at its tip. The tip is kept as a vector in the bone's unswung
// frame, carried into world space, moved by the velocity, limited to the free-angle cone, and
// turned back into a local rotation. Slots run in list order, so a bone sees the swing already
// given to bones of earlier slots.
void S3DBasicInertialPoser::StepBone(uint32_t i, double dt) {
  S3DModelBoneSpace* bone = m_bones[i];
  BoneState& s = m_states[i];
  // The swing of this step is computed on the base.
  bone->SetLocalMatrix(s.baseLocal);
  S3DMatrix mb;
  S3DVector pb;
  bone->CalcBoneTransformation(mb, pb);
  const S3DMatrix world = m_current * mb;
  const S3DVector origin = m_current * pb + m_vCurrent;
  // The previous tip uses last step's item and model transforms with the same s.tip, so the
  // difference holds only the motion of the item and the pose, not the swing itself.
  const S3DMatrix worldPrev = m_previous * s.modelMatrix;
  const S3DVector originPrev = m_previous * s.modelPosition + m_vPrevious;
  const S3DVector rest = bone->GetBoneHandle();
  const double restLength = rest.Length();

  const S3DVector tipPoint = world * s.tip + origin;
  const S3DVector tipPrev = worldPrev * s.tip + originPrev;
  const S3DVector restPoint = world * rest + origin;

  const S3DVector movement = (tipPoint - tipPrev) * (1.0 / dt);
  S3DVector acceleration{0.0, 0.0, 0.0};
  if (dt > kMinMovementStep) {
    const double k = std::fmin(dt / kMovementSmoothing, 0.5);
    s.smoothed = s.smoothed * (1.0 - k) + movement * k;
    // The push is how far the smoothed movement lags the real one. Starting from rest with
    // movement 3 at 1/60 s, smoothed becomes 1 and the push is -2, so the tip trails behind. At
    // constant speed the two converge and the push fades.
    acceleration = s.smoothed - movement;
  }
  s.velocity += (restPoint - tipPoint) * (m_fpHardness * 60.0) + acceleration * m_fpEffect;
  // The exponent makes damping independent of the step length: attenuation 0.1 keeps 0.9 of the
  // speed over 1/60 s and 0.81 over 1/30 s, the same as two short steps.
  s.velocity *= std::pow(1.0 - m_fpAttenuation, dt * 60.0);

  const S3DVector newTip = tipPoint + s.velocity * dt;
  // The transpose serves as the inverse of the rotation and brings the new tip back into the
  // bone's unswung frame, where the rest direction and the limit are defined.
  const S3DVector d = world.Transposed() * (newTip - origin);
  const double n = d.Length();
  // With a zero length there is no direction to work with, so the tip keeps its former value.
  if (n > 0.0 && restLength > 0.0) {
    const S3DVector r = Normalized(rest);
    S3DVector u = d * (1.0 / n);
    const double a = m_fpFreeAngle * kPi / 180.0;
    // Cosines fall as angles grow, so this is true when the swing exceeds the free angle. At 30
    // degrees the limit is 0.866; a swing of 45 degrees gives 0.707 and is pulled back.
    if (std::cos(a) > r.InnerProduct(u)) {
      // Back onto the cone; the speed away from it is taken.
      S3DVector side = u - r * r.InnerProduct(u);
      // The sideways part vanishes when the tip points straight against the rest direction; any
      // perpendicular then serves to choose a side of the cone.
      side = side.Length() > 1e-12 ? Normalized(side) : Perpendicular(r);
      u = side * std::sin(a) + r * std::cos(a);
      const S3DVector corrected = world * (u * n) + origin;
      const S3DVector away = Normalized(corrected - restPoint);
      // Only the component along away is removed, so the tip can still slide round the cone:
      // velocity (3, 4, 0) with away (1, 0, 0) becomes (0, 4, 0).
      s.velocity -= away * s.velocity.InnerProduct(away);
    }
    // Only the direction of the moved tip is kept. Resetting the length each step keeps the bone
    // from stretching.
    s.tip = Normalized(u) * restLength;
  }
  // Velocity and smoothed movement feed the next step, so a single NaN or infinity would stay for
  // good; the bone falls back to rest instead.
  if (!IsFinite(s.tip) || !IsFinite(s.velocity) || !IsFinite(s.smoothed)) {
    s.tip = rest;
    s.velocity = S3DVector{0.0, 0.0, 0.0};
    s.smoothed = S3DVector{0.0, 0.0, 0.0};
  }
  S3DMatrix turn;
  turn.SetVectorRotation(rest, s.tip);
  // The transform stored is the one before the swing, matching the frame in which s.tip is
  // expressed.
  s.modelMatrix = mb;
  s.modelPosition = pb;
  s.savedLocal = s.baseLocal * turn;
  bone->SetLocalMatrix(s.savedLocal);
}

// ---------------------------------------------------------------- controller

ZSLRuntimeClass S3DInertialPoseController::m_RuntimeClass = {
    "MirelGL::S3DInertialPoseController", &S3DDynamicModelSerializer::PoseConntoller::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DInertialPoseController); }};
const ZSLRuntimeClass* S3DInertialPoseController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DInertialPoseController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DInertialPoseController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || PoseConntoller::IsKindOf(rc);
}
ZSLObject* S3DInertialPoseController::DynamicCast(const ZSLRuntimeClass* rc) {
  // The cast goes through Controller because ZSLObject is also a base of PoseInterface, and a
  // direct conversion would be ambiguous.
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return PoseConntoller::DynamicCast(rc);
}

S3DInertialPoseController::S3DInertialPoseController() : PoseConntoller(u"inertial_poser") {
  ReserveProperties(static_cast<uint32_t>(std::size(kInertialProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kInertialProperties) AddProperty(d);
}

S3DInertialPoseController::~S3DInertialPoseController() = default;

double S3DInertialPoseController::GetScalar(uint32_t index) {
  switch (index) {
    case 0: return GetFreeAngle();
    case 1: return GetAttenuation();
    case 2: return GetHardness();
    case 3: return GetEffect();
    default: return PoseConntoller::GetScalar(index);
  }
}

void S3DInertialPoseController::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  switch (index) {
    case 0: SetFreeAngle(value); return;
    case 1: SetAttenuation(value); return;
    case 2: SetHardness(value); return;
    case 3: SetEffect(value); return;
    default: PoseConntoller::SetScalar(index, value); return;
  }
}

int32_t S3DInertialPoseController::GetInteger(uint32_t index) {
  return index == 4 ? static_cast<int32_t>(GetBoneCount()) : PoseConntoller::GetInteger(index);
}

void S3DInertialPoseController::SetInteger(uint32_t index, int32_t value) {
  S3DControllerStateLock hold(this);
  // The count goes through SetTargetCount rather than SetBoneCount so that the bone name rows
  // change with it.
  if (index == 4)
    SetTargetCount(value);
  else
    PoseConntoller::SetInteger(index, value);
}

const char16_t* S3DInertialPoseController::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  // Rows from kFirstBoneIndex on are bone slots. The result is null for a slot that does not exist
  // or has never been named.
  if (index >= kFirstBoneIndex) return GetBoneName(index - kFirstBoneIndex);
  return PoseConntoller::GetString(index);
}

void S3DInertialPoseController::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index >= kFirstBoneIndex)
    SetBoneName(index - kFirstBoneIndex, text);
  else
    PoseConntoller::SetString(index, text);
}

// Offers the tags of the model's bones for a bone row. Without a model it still returns true,
// adding nothing to the list.
bool S3DInertialPoseController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index < kFirstBoneIndex) return false;
  if (S3DModelBuffer* model = GetTarget())
    for (uint32_t i = 0; i < model->GetBoneCount(); ++i)
      out.Add(new MSystem::SString(model->GetBoneTable().GetAt(i)->m_strTag.GetString()));
  return true;
}

void S3DInertialPoseController::OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t elapsedMs) {
  // Dividing by 1000.0 keeps the fraction: 16 ms gives 0.016 s, where an integer division would
  // give 0.
  AddTime(elapsedMs / 1000.0);
}

void S3DInertialPoseController::OnUpdateFrame(S3DSceneComposer::ItemSerializer*, double, intptr_t mode) {
  if (mode == 3) Restart();
}

void S3DInertialPoseController::OnPoseTrack(S3DDynamicModelSerializer* serializer, S3DModelBuffer* modelBuffer) {
  // Unforced, so an unchanged model keeps its swing from frame to frame. A changed one may shorten
  // the name list, which is why the rows are synchronized before the step.
  SetTarget(modelBuffer, false);
  SyncBoneRows();
  S3DMatrix m;
  S3DVector p{0.0, 0.0, 0.0};
  if (serializer) serializer->GetGlobalTransform(m, p);
  Step(m, p);
}

void S3DInertialPoseController::AttachPoseLibrary(S3DDynamicModelSerializer*, S3DModelBuffer* modelBuffer) {
  // Forced, so the bones are looked up again even when the buffer is the same object; the swing
  // restarts as a result.
  SetTarget(modelBuffer, true);
  SyncBoneRows();
}

void S3DInertialPoseController::SetTargetCount(int64_t count) {
  SetBoneCount(count);
  SyncBoneRows();
}

// Makes the property rows match the bone count, cutting surplus rows first and then appending
// missing ones. The subtraction is unsigned and relies on the fixed rows added by the constructor
// being present.
void S3DInertialPoseController::SyncBoneRows() {
  const uint32_t n = GetBoneCount();
  if (GetPropertyCount() > n + kFirstBoneIndex) TruncateProperties(n + kFirstBoneIndex);
  for (uint32_t i = GetPropertyCount() - kFirstBoneIndex; i < n; ++i) {
    // Key and label strings stay in the members when rows are cut, so going from 3 bones to 1 and
    // back to 3 reuses them. Slot 2 has the key "target_bone2".
    while (m_keys.GetLength() <= i) {
      const int32_t k = static_cast<int32_t>(m_keys.GetLength());
      auto* key = new MSystem::SString;
      key->Format(u"target_bone%d", k);
      auto* label = new MSystem::SString;
      label->Format(u"ボーン%d", k);
      m_keys.Add(key);
      m_labels.Add(label);
    }
    AddProperty(m_keys[i]->GetString(), typeCommand, 0x5, m_labels[i]->GetString());
  }
}

}  // namespace MirelGL
