// Sprite actions (see mgl_sprite_action.h for the bits and stream forms).
#include "common/mirelglx/sprite/mgl_sprite_action.h"

#include <cmath>
#include <cstring>

#include "common/mirelglx/sprite/mgl_bezier.h"
#include "system/s_file_interface.h"

namespace MirelGL {

// Moves sprite parameters and a sprite's virtual camera over time along cubic Bezier curves, and
// copies, saves and loads those motions. For sprite actions, elapsed milliseconds enter Progress,
// which turns them into a fraction t from 0 to 1 and hands it to Apply; Apply evaluates the curves
// chosen by the flag bits and writes the results into a Parameter. The setters fill a curve, raise
// its bits, then call Changed so that the sprite owning the queue forgets its replay. The camera
// action keeps its own clock in OnTimer and moves nothing until it has a nonzero duration.
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteAction, "MirelGL::MGLSpriteAction")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteCameraAction, "MirelGL::MGLSpriteCameraAction")

namespace {

// Target curves use this exact factor rather than a division by 3, so that
// the control values are bit-for-bit those stored by older saves.
constexpr double kThird = 0.3333333333333333;

// Builds one cubic segment whose ends are exactly s and e. The factors a0 and a1 scale the speed
// at the start and end: 1 and 1 give steady motion, 0 starts or ends at rest. For s = 0, e = 90,
// a0 = 0, a1 = 1 the points are 0, 0, 60, 90, up to rounding.
void TargetCurve(MSystem::SArray<double>* curve, double s, double e, double a0, double a1) {
  const double d = (e - s) * kThird;
  curve->SetLength(4);
  double* p = curve->GetData();
  p[0] = s;
  p[1] = s + d * a0;
  p[2] = e - d * a1;
  p[3] = e;
}

// As TargetCurve, with the same a0 and a1 applied to both axes, so the control points lie on the
// straight line from s to e.
void TargetCurve2D(MSystem::SArray<S2DVector>* curve, S2DVector s, S2DVector e, double a0, double a1) {
  const double dx = (e.x - s.x) * kThird, dy = (e.y - s.y) * kThird;
  curve->SetLength(4);
  S2DVector* p = curve->GetData();
  p[0] = s;
  p[1] = {s.x + dx * a0, s.y + dy * a0};
  p[2] = {e.x - dx * a1, e.y - dy * a1};
  p[3] = e;
}

void TargetCurve3D(MSystem::SArray<S3DVector>* curve, S3DVector s, S3DVector e, double a0, double a1) {
  const double dx = (e.x - s.x) * kThird, dy = (e.y - s.y) * kThird, dz = (e.z - s.z) * kThird;
  curve->SetLength(4);
  S3DVector* p = curve->GetData();
  p[0] = s;
  p[1] = {s.x + dx * a0, s.y + dy * a0, s.z + dz * a0};
  p[2] = {e.x - dx * a1, e.y - dy * a1, e.z - dz * a1};
  p[3] = e;
}

// Nearest integer, ties to even; values beyond the 32-bit range saturate
// (a plain conversion of those is undefined).
int32_t RoundToInt(double v) {
  // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives
  // 4.
  const double r = std::nearbyint(v);
  // The test is negated because every ordered comparison with NaN is false; writing it as r <
  // -2147483648.0 would let NaN through to the cast.
  if (!(r >= -2147483648.0)) return INT32_MIN;  // also NaN
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Integer parameters add with 32-bit wrap-around.
void ApplyInt(int32_t* target, double value, bool add) {
  // Rounding comes before the addition, so only the curve's value is rounded and saturated. The
  // sum is done on unsigned values because signed overflow is undefined in C++.
  const int32_t v = RoundToInt(value);
  *target = add ? static_cast<int32_t>(static_cast<uint32_t>(*target) + static_cast<uint32_t>(v)) : v;
}

// The curve's value is cut to float precision before use, but the sum stays in double. A value of
// 0.1 therefore arrives as about 0.1000000015, while digits already in the target are not cut.
void ApplyFloat(double* target, double value, bool add) {
  const double v = static_cast<double>(static_cast<float>(value));
  *target = add ? *target + v : v;
}

// Writes the low byte first by shifting, so the stored word does not depend on the byte order of
// the machine.
bool WriteWord(MSystem::SFileInterface* file, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return file->Write(b, 4) == 4;
}

// On a short read *v is left unset, so callers must test the result before using it.
bool ReadWord(MSystem::SFileInterface* file, uint32_t* v) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

}  // namespace

// ---- Curve stream helpers ----

template <class T>
ZSLResult mglWriteCurve(MSystem::SFileInterface* file, const MSystem::SArray<T>& curve, bool* shortCount) {
  // The count goes out even for an empty curve, since the reader expects one per curve. A failed
  // count is reported only through shortCount; the return value covers the elements alone.
  const uint32_t n = curve.GetLength();
  const bool countOk = WriteWord(file, n);
  if (shortCount) *shortCount = !countOk;
  if (n == 0) return 0;
  // The product is formed in 64 bits because Write takes a 32-bit length. For 8-byte elements the
  // limit is passed at 536870912 elements, where a 32-bit product would wrap to 0.
  const uint64_t bytes = uint64_t(n) * sizeof(T);
  if (bytes > UINT32_MAX) return 1;
  return file->Write(curve.GetData(), uint32_t(bytes)) == bytes ? 0 : 1;
}

// Replaces the curve with the one in the stream. If the count is short or refused, the old curve
// stays; if the elements run out, the whole elements read so far remain and 1 is returned.
template <class T>
ZSLResult mglReadCurve(MSystem::SFileInterface* file, MSystem::SArray<T>* curve) {
  uint32_t n;
  if (!ReadWord(file, &n)) return 1;
  if (static_cast<int32_t>(n) < 0) return 1;  // no stream holds that many
  // Grow in bounded chunks: memory follows the bytes actually read.
  constexpr uint32_t kChunk = 4096;
  curve->SetLength(0);
  uint32_t done = 0;
  while (done < n) {
    // A count of 5000 is read as 4096 elements and then 904. One chunk of 24-byte elements is
    // 98304 bytes, so the byte count below fits in 32 bits.
    const uint32_t step = n - done < kChunk ? n - done : kChunk;
    curve->SetLength(done + step);
    const uint32_t bytes = step * uint32_t(sizeof(T));
    const uint32_t got = file->Read(curve->GetData() + done, bytes);
    if (got != bytes) {
      // The division drops a partly read element: 20 bytes of 8-byte elements keep 2 and discard
      // the last 4 bytes.
      curve->SetLength(done + got / uint32_t(sizeof(T)));
      return 1;
    }
    done += step;
  }
  return 0;
}

// The template bodies are in this source file, so other sources can link only against the element
// types instantiated here. A new element type needs a line for both functions.
template ZSLResult mglWriteCurve<double>(MSystem::SFileInterface*, const MSystem::SArray<double>&, bool*);
template ZSLResult mglWriteCurve<S2DVector>(MSystem::SFileInterface*, const MSystem::SArray<S2DVector>&, bool*);
template ZSLResult mglWriteCurve<S3DVector>(MSystem::SFileInterface*, const MSystem::SArray<S3DVector>&, bool*);
template ZSLResult mglReadCurve<double>(MSystem::SFileInterface*, MSystem::SArray<double>*);
template ZSLResult mglReadCurve<S2DVector>(MSystem::SFileInterface*, MSystem::SArray<S2DVector>*);
template ZSLResult mglReadCurve<S3DVector>(MSystem::SFileInterface*, MSystem::SArray<S3DVector>*);

// ---- MGLSprite::Action ----

MGLSprite* MGLSprite::Action::GetQueueSprite() const {
  // Gives null both when the reference has no target and when the target is not an MGLSprite by
  // its runtime class.
  MSystem::SObject* target = m_refQueue.GetTarget();
  return target ? static_cast<MGLSprite*>(target->DynamicCast(&MGLSprite::m_RuntimeClass)) : nullptr;
}

// Call this after altering what the action does. The sprite is locked while its replay is dropped;
// an action without a queue sprite has nothing to notify.
void MGLSprite::Action::Changed() {
  MGLSprite* sprite = GetQueueSprite();
  if (!sprite) return;
  SyncLock lock(sprite);
  sprite->ForgetReplay();
}

// The queue link is not copied: a copy belongs to no queue yet.
void MGLSprite::Action::CopyActionFields(const Action& source) {
  m_nActionType = source.m_nActionType;
  m_fPaused = source.m_fPaused;
  m_msecPosition = source.m_msecPosition;
  m_msecDelay = source.m_msecDelay;
  m_msecDuration = source.m_msecDuration;
  m_flagsSet = source.m_flagsSet;
  m_flagsAdd = source.m_flagsAdd;
}

MGLObject* MGLSprite::Action::Duplicate() {
  Action* copy = new Action;
  if (copy) copy->CopyActionFields(*this);
  return copy;
}

ZSLResult MGLSprite::Action::WriteData(MSystem::SFileInterface* file) {
  // The order of these words is the stored layout, and ReadData takes them back by index. Seven
  // words of four bytes make the 28 bytes of the base record.
  const uint32_t words[7] = {static_cast<uint32_t>(m_nActionType), m_fPaused ? 1u : 0u, m_msecPosition,
                             m_msecDelay, m_msecDuration, m_flagsSet, m_flagsAdd};
  uint8_t b[kStreamBytes];
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = uint8_t(words[i] >> (8 * k));
  return file->Write(b, kStreamBytes) == kStreamBytes ? 0 : 1;
}

ZSLResult MGLSprite::Action::ReadData(MSystem::SFileInterface* file) {
  uint8_t b[kStreamBytes];
  // The whole record is read before any field is assigned, so a short stream leaves the action's
  // base fields as they were.
  if (file->Read(b, kStreamBytes) != kStreamBytes) return 1;
  uint32_t w[7];
  for (int i = 0; i < 7; ++i)
    w[i] = uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
           uint32_t(b[i * 4 + 3]) << 24;
  m_nActionType = static_cast<int32_t>(w[0]);
  // Only the lowest bit counts; the other bits of the word are ignored.
  m_fPaused = (w[1] & 1) != 0;
  m_msecPosition = w[2];
  m_msecDelay = w[3];
  m_msecDuration = w[4];
  m_flagsSet = w[5];
  m_flagsAdd = w[6];
  return 0;
}

ZSLResult MGLSprite::Action::Reset() { return 0; }

// Advances the action by msecPast and returns true only when it has finished, after its end state
// has been applied. False means it is waiting, under way or repeating.
bool MGLSprite::Action::Progress(Parameter* param, uint32_t msecPast) {
  // The delay is counted down only while m_fPaused is set, and the flag itself is not cleared
  // here. Time left over after the delay goes into the motion: a delay of 30 with 50 ms past
  // leaves 20 ms. When the two are equal the call just returns, and motion starts on the next one.
  if (m_fPaused) {
    if (m_msecDelay != 0) {
      if (m_msecDelay >= msecPast) {
        m_msecDelay -= msecPast;
        return false;
      }
      msecPast -= m_msecDelay;
      m_msecDelay = 0;
    }
    // This comes before the test of the action type, so with m_fPaused set a zero duration
    // finishes even a looping action.
    if (m_msecDuration == 0) {
      Finish(param);
      return true;
    }
  }
  m_msecPosition += msecPast;
  const double duration = static_cast<double>(m_msecDuration);
  if (m_nActionType == actionLoop || m_nActionType == actionTurn) {
    // A pass of no length has no point inside it: the action rests at its
    // end state and stays queued.
    if (m_msecDuration == 0) {
      Apply(param, 1.0);
      return false;
    }
    if (m_nActionType == actionLoop) {
      // With a duration of 100, position 120 becomes 20 and t is 0.2. The remainder stays below
      // the duration, so t never reaches 1 in a loop.
      m_msecPosition %= m_msecDuration;
      Apply(param, static_cast<double>(m_msecPosition) / duration);
      return false;
    }
    // Forward and back; the round trip in 64 bits so that long passes do
    // not wrap.
    const uint64_t round = uint64_t{m_msecDuration} * 2;
    m_msecPosition = static_cast<uint32_t>(uint64_t{m_msecPosition} % round);
    // The second half of the round trip is mirrored: with a duration of 100, position 130 gives p
    // = 200 - 130 = 70, so t is 0.7 on the way back.
    const uint64_t p = m_msecPosition <= m_msecDuration ? m_msecPosition : round - m_msecPosition;
    Apply(param, static_cast<double>(p) / duration);
    return false;
  }
  // A zero duration fails this test and goes on to Finish, which also keeps the division away from
  // zero.
  if (m_msecPosition < m_msecDuration) {
    Apply(param, static_cast<double>(m_msecPosition) / duration);
    return false;
  }
  // Overshoot is dropped so that the stored position ends exactly at the duration, and Finish
  // applies t = 1 rather than a fraction beyond it.
  m_msecPosition = m_msecDuration;
  Finish(param);
  return true;
}

void MGLSprite::Action::Finish(Parameter* param) { Apply(param, 1.0); }

void MGLSprite::Action::Apply(Parameter*, double) {}

// ---- MGLSpriteAction ----

MGLObject* MGLSpriteAction::Duplicate() {
  MGLSpriteAction* copy = new MGLSpriteAction;
  if (!copy) return nullptr;
  copy->CopyActionFields(*this);
  copy->m_curveMove = m_curveMove;
  copy->m_curveCenter = m_curveCenter;
  copy->m_curveZoom = m_curveZoom;
  copy->m_curveAngle = m_curveAngle;
  copy->m_curveTransparency = m_curveTransparency;
  copy->m_curveFilter = m_curveFilter;
  copy->m_curveFilter2 = m_curveFilter2;
  return copy;
}

// A failed base record stops at once, but a failed curve does not: the remaining curves are still
// attempted and the result stays 1. The curve order must match ReadData, since nothing in the
// stream names the curves.
ZSLResult MGLSpriteAction::WriteData(MSystem::SFileInterface* file) {
  ZSLResult result = Action::WriteData(file);
  if (result != 0) return result;
  // A short count alone goes unreported, as older saves did; short elements
  // fail the write.
  bool shortCount = false;
  if (mglWriteCurve(file, m_curveMove, &shortCount) != 0) result = 1;
  if (mglWriteCurve(file, m_curveCenter, &shortCount) != 0) result = 1;
  if (mglWriteCurve(file, m_curveZoom, &shortCount) != 0) result = 1;
  if (mglWriteCurve(file, m_curveAngle, &shortCount) != 0) result = 1;
  if (mglWriteCurve(file, m_curveTransparency, &shortCount) != 0) result = 1;
  if (mglWriteCurve(file, m_curveFilter, &shortCount) != 0) result = 1;
  return result;
}

// Reads in the order WriteData uses and stops at the first failure, leaving what was read before
// it in place. m_curveFilter2 keeps whatever it held.
ZSLResult MGLSpriteAction::ReadData(MSystem::SFileInterface* file) {
  if (Action::ReadData(file) != 0) return 1;
  if (mglReadCurve(file, &m_curveMove) != 0) return 1;
  if (mglReadCurve(file, &m_curveCenter) != 0) return 1;
  if (mglReadCurve(file, &m_curveZoom) != 0) return 1;
  if (mglReadCurve(file, &m_curveAngle) != 0) return 1;
  if (mglReadCurve(file, &m_curveTransparency) != 0) return 1;
  if (mglReadCurve(file, &m_curveFilter) != 0) return 1;
  return 0;
}

void MGLSpriteAction::Apply(MGLSprite::Parameter* param, double t) {
  // Which coordinates a group writes and whether it adds: the add bits win.
  auto pick = [this](uint32_t group, uint32_t* bits) {
    // The result serves as the add flag of the Apply helpers: 1 adds, 0 replaces, -1 skips the
    // group and its curve. With add bits 0x1 and set bits 0x6 in the move group, only x changes,
    // by addition.
    if (m_flagsAdd & group) {
      *bits = m_flagsAdd & group;
      return 1;
    }
    if (m_flagsSet & group) {
      *bits = m_flagsSet & group;
      return 0;
    }
    return -1;
  };
  uint32_t bits = 0;
  int mode = pick(flagMove, &bits);
  if (mode >= 0) {
    const S3DVector v = mglEvaluateBezier3D(m_curveMove, t);
    if (bits & flagMoveX) ApplyFloat(&param->vDst.x, v.x, mode);
    if (bits & flagMoveY) ApplyFloat(&param->vDst.y, v.y, mode);
    if (bits & flagMoveZ) ApplyFloat(&param->vDst.z, v.z, mode);
  }
  mode = pick(flagCenter, &bits);
  if (mode >= 0) {
    const S2DVector v = mglEvaluateBezier2D(m_curveCenter, t);
    if (bits & flagCenterX) ApplyFloat(&param->vCenter.x, v.x, mode);
    if (bits & flagCenterY) ApplyFloat(&param->vCenter.y, v.y, mode);
  }
  mode = pick(flagZoom, &bits);
  if (mode >= 0) {
    const S2DVector v = mglEvaluateBezier2D(m_curveZoom, t);
    if (bits & flagZoomX) ApplyFloat(&param->vZoom.x, v.x, mode);
    if (bits & flagZoomY) ApplyFloat(&param->vZoom.y, v.y, mode);
  }
  mode = pick(flagAngle, &bits);
  if (mode >= 0) {
    const double v = mglEvaluateBezier(m_curveAngle, t);
    // Unlike the coordinates above, the angle does not pass through ApplyFloat, so it is not cut
    // to float precision.
    param->zAngle = mode ? param->zAngle + v : v;
  }
  mode = pick(flagTransparency, &bits);
  if (mode >= 0) ApplyInt(&param->nTransparency, mglEvaluateBezier(m_curveTransparency, t), mode);
  mode = pick(flagFilter, &bits);
  if (mode >= 0) ApplyInt(&param->paramFilter, mglEvaluateBezier(m_curveFilter, t), mode);
  mode = pick(flagFilter2, &bits);
  if (mode >= 0) ApplyInt(&param->paramFilter2, mglEvaluateBezier(m_curveFilter2, t), mode);
}

void MGLSpriteAction::SetMoveTo(MGLSprite* sprite, double x, double y, double a0, double a1) {
  // The start point is taken now, not when the action first runs. flagMove covers z as well, so z
  // is held at its present value for the length of the action.
  const S3DVector s = sprite->GetParameter().vDst;
  TargetCurve3D(&m_curveMove, s, {x, y, s.z}, a0, a1);
  m_flagsSet |= flagMove;
  Changed();
}

void MGLSpriteAction::SetZoomTo(MGLSprite* sprite, double x, double y, double a0, double a1) {
  TargetCurve2D(&m_curveZoom, sprite->GetParameter().vZoom, {x, y}, a0, a1);
  m_flagsSet |= flagZoom;
  Changed();
}

void MGLSpriteAction::SetRotationTo(MGLSprite* sprite, double angle, double a0, double a1) {
  TargetCurve(&m_curveAngle, sprite->GetParameter().zAngle, angle, a0, a1);
  m_flagsSet |= flagAngle;
  Changed();
}

void MGLSpriteAction::SetTransparencyTo(MGLSprite* sprite, uint32_t nTransparency) {
  // The current value is read as unsigned to match the unsigned target. Factors of 1 make the
  // change linear: from 0 to 255 the control values are 0, 85, 170 and 255, up to rounding.
  const double s = static_cast<double>(static_cast<uint32_t>(sprite->GetParameter().nTransparency));
  TargetCurve(&m_curveTransparency, s, static_cast<double>(nTransparency), 1.0, 1.0);
  m_flagsSet |= flagTransparency;
  Changed();
}

void MGLSpriteAction::SetFilterTo(MGLSprite* sprite, uint32_t paramFilter) {
  TargetCurve(&m_curveFilter, static_cast<double>(sprite->GetParameter().paramFilter),
              static_cast<double>(paramFilter), 1.0, 1.0);
  m_flagsSet |= flagFilter;
  Changed();
}

void MGLSpriteAction::SetFilter2To(MGLSprite* sprite, uint32_t paramFilter) {
  TargetCurve(&m_curveFilter2, static_cast<double>(sprite->GetParameter().paramFilter2),
              static_cast<double>(paramFilter), 1.0, 1.0);
  m_flagsSet |= flagFilter2;
  Changed();
}

void MGLSpriteAction::SetBezierCurve(const MSystem::SArray<S3DVector>& curve, bool fOffset) {
  m_curveMove = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagMove;
  Changed();
}

void MGLSpriteAction::SetCenterCurve(const MSystem::SArray<S2DVector>& curve, bool fOffset) {
  m_curveCenter = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagCenter;
  Changed();
}

void MGLSpriteAction::SetZoomCurve(const MSystem::SArray<S2DVector>& curve, bool fOffset) {
  m_curveZoom = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagZoom;
  Changed();
}

void MGLSpriteAction::SetAngleCurve(const MSystem::SArray<double>& curve, bool fOffset) {
  m_curveAngle = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagAngle;
  Changed();
}

void MGLSpriteAction::SetTransparencyCurve(const MSystem::SArray<double>& curve, bool fOffset) {
  m_curveTransparency = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagTransparency;
  Changed();
}

void MGLSpriteAction::SetFilterParamCurve(const MSystem::SArray<double>& curve, bool fOffset) {
  m_curveFilter = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagFilter;
  Changed();
}

void MGLSpriteAction::SetFilter2ParamCurve(const MSystem::SArray<double>& curve, bool fOffset) {
  m_curveFilter2 = curve;
  (fOffset ? m_flagsAdd : m_flagsSet) |= flagFilter2;
  Changed();
}

// ---- MGLSpriteCameraAction ----

void MGLSpriteCameraAction::SetEyeTo(MGLSprite* sprite, const S3DVector& point, double a0, double a1) {
  const MGLSprite::Virtual3DParam* v3d = sprite->GetVirtual3DParam();
  // Without virtual 3D parameters there is no starting point, so the call leaves the curve alone.
  // This only prepares the path; SetDuration starts the clock.
  if (v3d) TargetCurve3D(&m_curveEye, v3d->vEye, point, a0, a1);
}

void MGLSpriteCameraAction::SetTargetTo(MGLSprite* sprite, const S3DVector& point, double a0, double a1) {
  const MGLSprite::Virtual3DParam* v3d = sprite->GetVirtual3DParam();
  if (v3d) TargetCurve3D(&m_curveTarget, v3d->vTarget, point, a0, a1);
}

bool MGLSpriteCameraAction::OnTimer(MGLSprite* sprite, uint32_t msecPast) {
  const MGLSprite::Virtual3DParam* v3d = sprite ? sprite->GetVirtual3DParam() : nullptr;
  if (m_msecDuration == 0 || !v3d) return false;
  // The sum is taken in 64 bits and then capped at the duration, so a large step cannot wrap. With
  // a duration of 1000, position 950 plus 100 ms gives 1000 and t = 1.
  const uint64_t position = uint64_t{m_msecPosition} + msecPast;
  m_msecPosition = position < m_msecDuration ? static_cast<uint32_t>(position) : m_msecDuration;
  const double t = static_cast<double>(m_msecPosition) / static_cast<double>(m_msecDuration);
  S3DVector eye = v3d->vEye;
  S3DVector target = v3d->vTarget;
  // A cubic segment needs four points, so a shorter curve leaves that end of the camera where it
  // is. Eye and target can thus be moved separately.
  if (m_curveEye.GetLength() > 3) eye = mglEvaluateBezier3D(m_curveEye, t);
  if (m_curveTarget.GetLength() > 3) target = mglEvaluateBezier3D(m_curveTarget, t);
  sprite->SetVirtualCamera(eye, target);
  // Clearing comes after the camera has been set at t = 1, so the end point is reached. The zero
  // duration makes later calls return early, and another move needs new curves as well as a new
  // duration.
  if (m_msecPosition >= m_msecDuration) {
    m_msecDuration = 0;
    m_msecPosition = 0;
    m_curveEye.SetLength(0);
    m_curveTarget.SetLength(0);
  }
  return false;
}

MGLObject* MGLSpriteCameraAction::Duplicate() {
  MGLSpriteCameraAction* copy = new MGLSpriteCameraAction;
  if (!copy) return nullptr;
  copy->m_curveEye = m_curveEye;
  copy->m_curveTarget = m_curveTarget;
  return copy;
}

ZSLResult MGLSpriteCameraAction::WriteData(MSystem::SFileInterface* file) {
  // Any short word fails the write too (older saves reported only curves).
  if (!WriteWord(file, 0)) return 1;
  bool shortCount = false;
  // shortCount is tested after each curve because the next call overwrites it, and an empty curve
  // with a failed count still returns 0.
  if (mglWriteCurve(file, m_curveEye, &shortCount) != 0 || shortCount) return 1;
  if (mglWriteCurve(file, m_curveTarget, &shortCount) != 0 || shortCount) return 1;
  if (!WriteWord(file, m_msecDuration) || !WriteWord(file, m_msecPosition)) return 1;
  return 0;
}

ZSLResult MGLSpriteCameraAction::ReadData(MSystem::SFileInterface* file) {
  uint32_t unused;
  // The leading word must be consumed to reach the eye curve, but its value is not checked.
  if (!ReadWord(file, &unused)) return 1;
  if (mglReadCurve(file, &m_curveEye) != 0) return 1;
  if (mglReadCurve(file, &m_curveTarget) != 0) return 1;
  uint32_t duration, position;
  if (!ReadWord(file, &duration) || !ReadWord(file, &position)) return 1;
  // Both words are read before either is stored, so a stream ending here leaves the old timing,
  // though the curves have already been replaced.
  m_msecDuration = duration;
  m_msecPosition = position;
  return 0;
}

}  // namespace MirelGL
