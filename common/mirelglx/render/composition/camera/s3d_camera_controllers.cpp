// The camera wiggle, offset and relation controllers
// (s3d_camera_controllers.h).
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "system/s_system.h"

namespace MirelGL {

// Adjusts a camera through ApplyToCamera in three ways: swinging the view about a fixed eye,
// moving it by a stored rotation and offset, or passing control to a linked camera-relative space.
// The wiggle divides its work: OnTimer ages the records and advances the time-based phases, and
// ApplyToCamera turns the current phases into angles. The offset code can also compute the moved
// eye, or the offset that reaches a given point, without changing the camera. The relation keeps
// both a path text and a reference to the item found, so that Notify can repeat the lookup from
// the text.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCameraWiggleController, "MirelGL::S3DCameraWiggleController",
                                       []() -> ZSLObject* { return new S3DCameraWiggleController; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCameraOffsetController, "MirelGL::S3DCameraOffsetController",
                                       []() -> ZSLObject* { return new S3DCameraOffsetController; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCameraRelationController, "MirelGL::S3DCameraRelationController",
                                       []() -> ZSLObject* { return new S3DCameraRelationController; })

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiFloat = 3.1415927410125732f;
constexpr double kZeroLength = 1e-12;
// Below this (degrees) a wiggle leaves the view alone.
constexpr float kLeastTurn = 0.001f;

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

S3DVector Cross(const S3DVector& d, const S3DVector& u) {
  return {d.y * u.z - d.z * u.y, d.z * u.x - d.x * u.z, d.x * u.y - d.y * u.x};
}

// The steady phase kept within one turn (cosine of the same angle, no
// precision lost over a long run); a step that is not finite (a frequency
// of NaN or infinity) restarts it at zero instead of stopping the swing
// for good.
double NextPhase(double phase, double step) {
  // With phase 6.0 and step 1.0 the sum 7.0 wraps to about 0.717, whose cosine is the same.
  const double next = std::fmod(phase + step, 2.0 * kPi);
  return std::isfinite(next) ? next : 0.0;
}

float CosFloat(float phase) { return static_cast<float>(std::cos(static_cast<double>(phase))); }

}  // namespace

// ---- wiggle ----

const PROPERTY_DESCRIPTOR S3DCameraWiggleController::kProperties[kPropertyCount] = {
    {u"amplitude_x", typeScalar, 0x40, u"水平振幅", u"水平方向の振幅[deg]", 0.0, 10.0},
    {u"frequency_x", typeScalar, 0x40, u"水平振動数", u"水平方向の振動周波数[Hz]", 0.0, 100.0},
    {u"amplitude_y", typeScalar, 0x40, u"垂直振幅", u"垂直方向の振幅[deg]", 0.0, 10.0},
    {u"frequency_y", typeScalar, 0x40, u"垂直振動数", u"垂直方向の振動周波数[Hz]", 0.0, 100.0},
};

S3DCameraWiggleController::S3DCameraWiggleController() : CameraController(u"camera_wiggle") {
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  SetControllerFlags(GetControllerFlags() | ctrlItemFlagAfterUpdate);
  // Seeded from the clock, as every wiggle should differ.
  m_nSeed = static_cast<uint32_t>(MSystem::GetMillisecondTicks());
}

S3DCameraWiggleController::~S3DCameraWiggleController() {
  for (uint32_t i = 0; i < m_wiggles.GetLength(); ++i) delete m_wiggles[i];
  m_wiggles.FreeStorage();
}

// The index follows the order of kProperties: 0 and 1 are the horizontal amplitude and frequency,
// 2 and 3 the vertical pair. The table, this switch and the one in SetScalar have to change
// together, or a stored value lands in the wrong field.
double S3DCameraWiggleController::GetScalar(uint32_t index) {
  switch (index) {
    case 0: return m_fpAmplitude[0];
    case 1: return m_fpFrequency[0];
    case 2: return m_fpAmplitude[1];
    case 3: return m_fpFrequency[1];
    default: return 0.0;
  }
}

void S3DCameraWiggleController::SetScalar(uint32_t index, double value) {
  switch (index) {
    case 0: m_fpAmplitude[0] = value; break;
    case 1: m_fpFrequency[0] = value; break;
    case 2: m_fpAmplitude[1] = value; break;
    case 3: m_fpFrequency[1] = value; break;
    default: break;
  }
}

// Copies the caller's record into one the controller owns, so the caller may discard its own at
// once. The copy is filled in before the lock is taken, which is then held just for the list
// change.
void S3DCameraWiggleController::AddWiggle(const Wiggle& record) {
  auto* added = new WiggleRecord;
  if (!added) return;
  added->flags = record.flags;
  added->amplitudeX = record.amplitudeX;
  added->amplitudeY = record.amplitudeY;
  added->frequencyX = record.frequencyX;
  added->frequencyY = record.frequencyY;
  added->duration = record.duration;
  S3DControllerStateLock hold(this);
  m_wiggles.Add(added);
}

void S3DCameraWiggleController::ClearWiggles() {
  S3DControllerStateLock hold(this);
  for (uint32_t i = 0; i < m_wiggles.GetLength(); ++i) delete m_wiggles[i];
  m_wiggles.FreeStorage();
}

// The record stays owned by the controller: the pointer dies with ClearWiggles or with the timer
// step that ends the record. An index past the end gives null.
const S3DCameraWiggleController::Wiggle* S3DCameraWiggleController::GetWiggle(uint32_t index) const {
  return index < m_wiggles.GetLength() ? m_wiggles[index] : nullptr;
}

float S3DCameraWiggleController::Noise() {
  // The unsigned arithmetic wraps modulo 2^32 by design. Read as signed and scaled by 2^-31, the
  // seed gives a value from -1 to 1, the same range as the cosine it replaces; a seed of 0 becomes
  // 9685387 and yields about 0.0045.
  m_nSeed = m_nSeed * 251u + 9685387u;
  return static_cast<float>(static_cast<int32_t>(m_nSeed) * 4.656612873077393e-10);
}

void S3DCameraWiggleController::OnTimer(void* context, ItemSerializer*, uint32_t elapsedMs) {
  const double t = elapsedMs * 0.001;
  // Taken before expired records are removed, so the step that drops the last one still posts an
  // update and the view is applied once more without it.
  const bool hadRecords = m_wiggles.GetLength() != 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_wiggles.GetLength(); ++i) {
    WiggleRecord* w = m_wiggles[i];
    w->elapsed += t;
    // Written so that a NaN duration counts as expired and the record is deleted instead of
    // staying for ever.
    if (w->duration > w->elapsed) {
      if (!(w->flags & wigglePerView)) {
        // One second is a full turn per hertz: at 16 ms the step is about 0.1005 rad, and a 2 Hz
        // record advances by about 0.201.
        const float step = static_cast<float>(2.0 * t * kPi);
        w->phaseX += w->frequencyX * step;
        w->phaseY += w->frequencyY * step;
      }
      // Survivors are packed forward in place. kept never passes i, so no unread entry is
      // overwritten.
      m_wiggles[kept++] = w;
    } else {
      delete w;
    }
  }
  m_wiggles.SetLength(kept);
  if (kept == 0) m_wiggles.FreeStorage();
  for (int k = 0; k < 2; ++k) m_fpPhase[k] = NextPhase(m_fpPhase[k], m_fpFrequency[k] * 2.0 * kPi * t);
  if (hadRecords && context) static_cast<S3DScene*>(context)->PostSceneUpdate();
}

void S3DCameraWiggleController::ApplyToCamera(S3DScene*, S3DDynamicCamera* camera) {
  if (!camera) return;
  float sx = 0.0f, sy = 0.0f;
  for (uint32_t i = 0; i < m_wiggles.GetLength(); ++i) {
    WiggleRecord* w = m_wiggles[i];
    // A record that is over (its duration reached, or none at all) adds
    // nothing; the next timer step removes it.
    if (!(w->duration > w->elapsed)) continue;
    if (w->flags & wigglePerView) {
      // These records advance per call, not by time: a frequency of 1 adds half a turn, so the
      // cosine changes sign at each application. OnTimer skips their phases for this reason but
      // still ages them.
      w->phaseX += w->frequencyX * kPiFloat;
      w->phaseY += w->frequencyY * kPiFloat;
    }
    // The swing fades linearly to nothing over its life: with a duration of 2 s and 0.5 s elapsed,
    // k is 0.75 and an amplitude of 4 degrees counts as 3. The test above keeps the divisor from
    // being zero.
    const float k = static_cast<float>(1.0 - w->elapsed / w->duration);
    const float ax = w->amplitudeX * k;
    const float ay = w->amplitudeY * k;
    const float vx = (w->flags & wiggleNoiseX) ? Noise() : CosFloat(w->phaseX);
    const float vy = (w->flags & wiggleNoiseY) ? Noise() : CosFloat(w->phaseY);
    // A record with values that are not finite adds nothing (it would
    // silence every other swing while it lives).
    if (std::isfinite(ax * vx)) sx += ax * vx;
    if (std::isfinite(vy * ay)) sy += vy * ay;
  }
  const float dx = static_cast<float>(std::cos(m_fpPhase[0]) * m_fpAmplitude[0]) + sx;
  const float dy = static_cast<float>(std::cos(m_fpPhase[1]) * m_fpAmplitude[1]) + sy;
  // The negated form also returns when both angles are NaN. If just one is, the finite check on
  // the turned vectors stops it before the camera is written.
  if (!(std::fabs(dx) > kLeastTurn || std::fabs(dy) > kLeastTurn)) return;
  const S3DVector e = camera->GetLiveEye();
  const S3DVector t = camera->GetLiveTarget();
  const S3DVector u = camera->GetLiveTop();
  const S3DVector d = t - e;
  const S3DVector s = Cross(d, u);
  // A view along its top axis has no side to turn about.
  if (!(d.Length() > kZeroLength) || !(u.Length() > kZeroLength) || !(s.Length() > kZeroLength)) return;
  const double ry = dy * kPi / 180.0;
  const double rx = dx * kPi / 180.0;
  S3DMatrix a, b;
  a.SetAxisRotation(s, std::sin(ry), std::cos(ry));
  b.SetAxisRotation(u, std::sin(rx), std::cos(rx));
  const S3DMatrix m = a * b;
  // Target and top are turned by the same matrix while the eye stays put, so the wiggle changes
  // where the camera looks and not where it stands.
  const S3DVector target = e + m * d;
  const S3DVector top = m * u;
  if (!Finite(target) || !Finite(top)) return;
  camera->SetLiveView(e, target, top);
}

// ---- offset ----

S3DCameraOffsetController::S3DCameraOffsetController() : CameraController(u"camera_offset") {}
S3DCameraOffsetController::~S3DCameraOffsetController() = default;

void S3DCameraOffsetController::ApplyToCamera(S3DScene*, S3DDynamicCamera* camera) {
  if (camera) camera->MoveView(m_rotation, m_vOffset, 0, m_nFlags & offsetLevelled);
}

void S3DCameraOffsetController::GetOffsetEye(S3DVector& out, S3DScene::Camera* camera) {
  GetOffsetEye(out, camera, m_vOffset);
}

void S3DCameraOffsetController::GetOffsetEye(S3DVector& out, S3DScene::Camera* camera, const S3DVector& offset) {
  if (!camera) return;
  S3DVector e = camera->GetCameraPosition(), t = camera->GetCameraTarget(), u = camera->GetCameraTop();
  // Works on local copies of the view, so the camera itself keeps its position. With a null
  // camera, out is left as it was.
  S3DDynamicCamera::MoveCamera(e, t, u, m_rotation, offset, 0, m_nFlags & offsetLevelled);
  out = e;
}

// The reverse question to GetOffsetEye: which offset, in the view's axes, leads from the eye to
// the point. A point at the eye gives zero.
void S3DCameraOffsetController::GetOffsetFor(S3DVector& out, S3DScene::Camera* camera, const S3DVector& point) {
  if (!camera) return;
  const S3DVector e = camera->GetCameraPosition();
  const S3DVector t = camera->GetCameraTarget();
  // inverse(G) is the view rotation itself (levelled with flag bit 0).
  S3DMatrix v;
  S3DVector unused;
  // Levelling puts the target at the eye's height, which leaves the heading and drops the pitch:
  // eye (0, 2, 0) and target (0, 5, 10) look along (0, 0, 10).
  if (m_nFlags & offsetLevelled)
    v.SetCameraAngle(unused, S3DVector{t.x, e.y, t.z}, e, S3DVector{0.0, -1.0, 0.0});
  else
    v.SetCameraAngle(unused, t, e, camera->GetCameraTop());
  out = v * (point - e);
}

// ---- relation ----

S3DCameraRelationController::S3DCameraRelationController() : CameraController(u"camera_passive_relation") {
  // Must be read before AddProperty: the count so far is the index the new property receives, and
  // the string methods recognise it by that number.
  m_nPropertyIndex = static_cast<int32_t>(GetPropertyCount());
  AddProperty(u"rel_camera_space", typeSelector, 0x4, u"連動空間", nullptr, 0.0, 1.0);
}

S3DCameraRelationController::~S3DCameraRelationController() {
  m_linked.ReleaseReference();
}

S3DCameraRelativeSpace* S3DCameraRelationController::GetLinkedSpace() const {
  return S3DCameraRelativeSpace::FromObject(m_linked.GetTarget());
}

void S3DCameraRelationController::SetLinkedSpace(S3DCameraRelativeSpace* space) {
  S3DControllerStateLock hold(this);
  m_linked.SetReference(space ? static_cast<S3DScene::Space*>(space) : nullptr);
  // The path is emptied because a later Notify would otherwise look up the old text and replace
  // the space set here.
  m_strPath.SetString(u"");
}

const char16_t* S3DCameraRelationController::GetString(uint32_t index) {
  if (index == static_cast<uint32_t>(m_nPropertyIndex)) return m_strPath.GetString();
  return Controller::GetString(index);
}

void S3DCameraRelationController::SetString(uint32_t index, const char16_t* text) {
  if (index != static_cast<uint32_t>(m_nPropertyIndex)) return Controller::SetString(index, text);
  // Looked up before the lock: the composition's walk takes its own.
  S3DSceneComposer::ItemSerializer* hit = FindItemByPath(text);
  S3DCameraRelativeSpace* space = S3DCameraRelativeSpace::FromObject(hit);
  S3DControllerStateLock hold(this);
  // A path that leads to no camera-relative space clears the link but its text is still stored, so
  // Notify can find the item later.
  m_linked.SetReference(space ? static_cast<S3DScene::Space*>(space) : nullptr);
  m_strPath.SetString(text);
}

uint32_t S3DCameraRelationController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  MSystem::SString path;
  {
    S3DControllerStateLock hold(this);
    // The copy lets SetString run its lookup with this lock released, and keeps the text valid
    // while SetString overwrites m_strPath.
    path = m_strPath;
  }
  if ((flags & 0x2) && !path.IsEmpty()) {
    SetString(static_cast<uint32_t>(m_nPropertyIndex), path.GetString());
  }
  return result;
}

bool S3DCameraRelationController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != static_cast<uint32_t>(m_nPropertyIndex)) return false;
  if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
    composition->EnumerateItemPaths(out, &S3DCameraRelativeSpace::m_RuntimeClass, nullptr);
  // True means the property offers a list, even when there is no composition and nothing was added
  // to it.
  return true;
}

// Leaves the camera argument alone; the linked space does the work, and without a link nothing
// happens.
void S3DCameraRelationController::ApplyToCamera(S3DScene*, S3DDynamicCamera*) {
  if (S3DCameraRelativeSpace* space = GetLinkedSpace()) space->UpdateFromCamera();
}

}  // namespace MirelGL
