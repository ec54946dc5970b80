/*
 * Runs the scene's timed animations, from elapsed milliseconds to a changed transform, and saves
 * and loads them. Animation::OnTimer keeps the clock and the repeat count, turns them into a curve
 * parameter and passes it to Apply, which the derived classes override to evaluate cubic control
 * points and write one part of the target. The setters build a one-segment curve from a start
 * value, an end value and two ease weights. LayeredParamBezier has its own OnTimer and drives a
 * parameter of the space instead of a transform. Saved data is positional, so each ReadData has to
 * take its fields in the order WriteData put them.
 */
#include "common/mirelglx/render/s3d_scene_animation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_stream.h"
#include "common/mirelglx/sprite/mgl_bezier.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Animation, "MirelGL::S3DScene::Animation")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::RotationBezier, "MirelGL::S3DScene::RotationBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::AngleBezier, "MirelGL::S3DScene::AngleBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::ZoomBezier, "MirelGL::S3DScene::ZoomBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::MoveBezier, "MirelGL::S3DScene::MoveBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::TransparencyBezier, "MirelGL::S3DScene::TransparencyBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::ColorBezier, "MirelGL::S3DScene::ColorBezier")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::LayeredParamBezier, "MirelGL::S3DScene::LayeredParamBezier")

using scene_stream::Reader;
using scene_stream::Writer;

namespace {

constexpr double kPi = 3.141592653589793;

// The cubic's four weights at the segment parameter u.
struct Weights {
  // The four weights sum to 1. At u = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
  double w[4];
  explicit Weights(double u) {
    const double v = 1.0 - u;
    w[0] = v * v * v;
    w[1] = 3.0 * u * v * v;
    w[2] = 3.0 * u * u * v;
    w[3] = u * u * u;
  }
};

// The first control point of t's segment and the weights there; null for
// fewer than four points.
template <class T>
const T* Segment(const MSystem::SArray<T>& curve, double t, double* u) {
  // u is left unset on this path, so callers have to test the pointer before they use it.
  if (curve.GetLength() < 4) return nullptr;
  // Neighbouring segments share an end point, so segment s starts at point 3s: seven points hold
  // two segments, starting at 0 and 3.
  return curve.GetData() + 3 * mglFindBezierSegment(curve.GetLength(), t, u);
}

S3DSceneFloat3 EvaluateFloat3(const MSystem::SArray<S3DSceneFloat3>& curve, double t) {
  S3DSceneFloat3 out;
  double u;
  const S3DSceneFloat3* p = Segment(curve, t, &u);
  if (!p) return out;
  const Weights k(u);
  for (int c = 0; c < 3; ++c) {
    float sum = 0.0f;
    // Each product is narrowed to float before it is added, so the rounding differs slightly from
    // a sum kept in double.
    for (int i = 0; i < 4; ++i) sum += static_cast<float>(k.w[i] * p[i].v[c]);
    out.v[c] = sum;
  }
  return out;
}

// Blends the four components separately and does not normalise the result; RotationBezier::Apply
// uses it as it comes.
S3DQuaternion EvaluateQuaternion(const MSystem::SArray<S3DQuaternion>& curve, double t) {
  double u;
  const S3DQuaternion* p = Segment(curve, t, &u);
  if (!p) return S3DQuaternion();
  const Weights k(u);
  S3DQuaternion q;
  for (int i = 0; i < 4; ++i) {
    q.q0 += k.w[i] * p[i].q0;
    q.q1 += k.w[i] * p[i].q1;
    q.q2 += k.w[i] * p[i].q2;
    q.q3 += k.w[i] * p[i].q3;
  }
  return q;
}

// One segment from a to b with the ease weights: a, a + (b - a)/3 w1,
// b - (b - a)/3 w2, b, component by component.
template <class T, class Component>
void MakeSegment(MSystem::SArray<T>& curve, const T& a, const T& b, double w1, double w2, int n, Component get) {
  // a and b must not refer to elements of curve, because its storage is resized and overwritten
  // before they are last read.
  curve.SetLength(4);
  T* p = curve.GetData();
  // Whole values are copied first, which keeps both end points exact; the loop then replaces only
  // the components of the two inner points.
  p[0] = a;
  p[1] = a;
  p[2] = b;
  p[3] = b;
  for (int c = 0; c < n; ++c) {
    const double from = *get(const_cast<T&>(a), c), to = *get(const_cast<T&>(b), c);
    // With both weights 1 the points are evenly spaced and the motion is linear: 0 to 90 gives 0,
    // 30, 60, 90. A weight of 0 puts the inner point on its end point, so the motion starts or
    // stops at zero speed.
    const double d = (to - from) / 3.0;
    *get(p[1], c) = static_cast<std::remove_reference_t<decltype(*get(p[1], c))>>(from + d * w1);
    *get(p[2], c) = static_cast<std::remove_reference_t<decltype(*get(p[2], c))>>(to - d * w2);
  }
}

float* FloatComponent(S3DSceneFloat3& v, int c) { return &v.v[c]; }
// Any index other than 0, 1 or 2 selects q3, so callers pass 0 to 3.
double* QuaternionComponent(S3DQuaternion& q, int c) { return c == 0 ? &q.q0 : c == 1 ? &q.q1 : c == 2 ? &q.q2 : &q.q3; }

// Nearest integer (ties to even), NaN as 0, clamped to lo..hi.
int32_t RoundClamp(double value, int32_t lo, int32_t hi) {
  // Has to come first: NaN fails both comparisons below and would reach the integer cast, which is
  // undefined for it. The two range tests keep that cast within int32_t in the same way.
  if (value != value) return 0;
  if (value <= lo) return lo;
  if (value >= hi) return hi;
  return static_cast<int32_t>(std::nearbyint(value));
}

// Splits a packed colour into red, green and blue in that order: 0x00FF8040 becomes 255, 128, 64.
// The top byte is dropped here and kept by WithChannels.
S3DSceneFloat3 ColorChannels(uint32_t rgb) {
  S3DSceneFloat3 c;
  c.v[0] = static_cast<float>((rgb >> 16) & 0xFF);
  c.v[1] = static_cast<float>((rgb >> 8) & 0xFF);
  c.v[2] = static_cast<float>(rgb & 0xFF);
  return c;
}

// Replaces the low three bytes of word and keeps its top byte. Clamping matters because ease
// weights can push a curve beyond its end values, and an unclamped channel would spill into its
// neighbour. Example: 0x80000000 with 255, 127.5, 0 gives 0x80FF8000, as 127.5 rounds to the even
// 128.
uint32_t WithChannels(uint32_t word, const S3DSceneFloat3& c) {
  const uint32_t r = static_cast<uint32_t>(RoundClamp(c.v[0], 0, 255));
  const uint32_t g = static_cast<uint32_t>(RoundClamp(c.v[1], 0, 255));
  const uint32_t b = static_cast<uint32_t>(RoundClamp(c.v[2], 0, 255));
  return (word & 0xFF000000u) | r << 16 | g << 8 | b;
}

// A point array: its count, then the raw points.
template <class T>
void WritePoints(Writer& w, const MSystem::SArray<T>& points) {
  // The points go out as their memory image, so the layout of T is part of the saved format;
  // changing a point type's fields makes older data unreadable.
  w.Value(static_cast<int32_t>(points.GetLength()));
  w.Bytes(points.GetData(), points.GetLength() * static_cast<uint32_t>(sizeof(T)));
}

// Reads a point array whose count the bytes left can hold; false (points
// unchanged) otherwise.
template <class T>
bool ReadPoints(Reader& r, MSystem::SArray<T>& points) {
  int32_t count;
  // The count is checked before SetLength, so a damaged count cannot ask for a huge array.
  if (!r.Count(count, sizeof(T), SceneLimits::kMaxSavedEntries)) return false;
  // Filled separately and assigned at the end, which is what leaves points alone when the bytes
  // run short.
  MSystem::SArray<T> read;
  read.SetLength(static_cast<uint32_t>(count));
  if (!r.Bytes(read.GetData(), static_cast<uint32_t>(count) * static_cast<uint32_t>(sizeof(T)))) return false;
  points = read;
  return true;
}

// A base matrix (72 bytes) and a point array, as the angle and zoom
// animations save them; on a failed read both stay as they were.
template <class T>
void WriteBaseAndPoints(Writer& w, const S3DMatrix& base, const MSystem::SArray<T>& points) {
  w.Bytes(&base.m[0][0], 72);
  WritePoints(w, points);
}
template <class T>
bool ReadBaseAndPoints(Reader& r, S3DMatrix& base, MSystem::SArray<T>& points) {
  S3DMatrix read;
  // ReadPoints is the last step that can fail and changes nothing when it does, so base is
  // assigned only after it and the two are replaced together.
  if (!r.Bytes(&read.m[0][0], 72) || !ReadPoints(r, points)) return false;
  base = read;
  return true;
}

ZSLResult Result(bool ok) { return ok ? ZSL_SUCCESS : ZSL_FAILURE; }

}  // namespace

// ---- Timer ----

ZSLResult S3DScene::Timer::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Writer w(file);
  w.Value(static_cast<int32_t>(m_fOwned ? 1 : 0));
  return Result(!w.Failed());
}

ZSLResult S3DScene::Timer::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Reader r(file);
  int32_t owned;
  if (!r.Value(owned)) return ZSL_FAILURE;
  // Only bit 0 counts: a stored 1 or 3 sets the flag, 0 or 2 clears it.
  m_fOwned = (owned & 1) != 0;
  return ZSL_SUCCESS;
}

// ---- Animation ----

S3DScene::Animation::~Animation() { m_segments.FreeStorage(); }

// Drops any segments, so OnTimer falls back to the plain fraction of the duration. The time
// already run is kept.
void S3DScene::Animation::SetDuration(uint32_t ms) {
  m_segments.SetLength(0);
  m_nDuration = ms;
}

// The total duration is the sum of the segments: 100 and 300 give 400. A null pointer counts as no
// segments and leaves the duration 0, which OnTimer treats as finished at once.
void S3DScene::Animation::SetSegments(const uint32_t* durations, uint32_t count) {
  m_segments.SetLength(durations ? count : 0);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < m_segments.GetLength(); ++i) {
    m_segments[i] = durations[i];
    sum += durations[i];
  }
  m_nDuration = sum;
}

// A count of -1 repeats without end, a positive count is the number of passes left, and 0 ends the
// animation at the next OnTimer. Mode 1 runs each pass forward and back again.
void S3DScene::Animation::SetRepeat(int32_t count, int32_t mode) {
  m_nRepeat = count;
  m_nMode = mode;
}

// The transform's address is taken once and reused on every tick, so the item has to stay alive
// while it is the target. The item itself is kept as well because WriteData saves the target by
// the item's name.
void S3DScene::Animation::SetTarget(Item* item) {
  m_pTargetItem = item;
  m_pTarget = item ? &item->GetLocalTransformForWrite() : nullptr;
}

// An explicit target wins over the space passed in. The result is null when there is neither,
// which is why the Apply overrides test their target.
S3DScene::LocalTransform* S3DScene::Animation::TargetFor(Space* space) const {
  if (m_pTarget) return m_pTarget;
  return space ? &space->GetLocalTransformForWrite() : nullptr;
}

void S3DScene::Animation::Apply(S3DScene*, LocalTransform*, double) {}

// Returns true once no passes are left or the duration is 0, after applying the end parameter.
// m_nRepeat is used up as passes complete, so saving midway stores what remains. Example: duration
// 1000, three passes, time 900 and 1300 ms elapsed make 2200, so two passes are taken off, one is
// left, and the time becomes 200, giving t = 0.2.
bool S3DScene::Animation::OnTimer(S3DScene* scene, Space* space, uint32_t elapsedMs) {
  LocalTransform* target = TargetFor(space);
  if (m_nDuration != 0) {
    // Whole passes at once: a loaded time and repeat count may be anything,
    // and neither may wrap nor be worked off one pass at a time.
    uint64_t time = uint64_t{m_nTime} + elapsedMs;
    if (m_nRepeat == -1) {
      time %= m_nDuration;
    } else if (m_nRepeat > 0 && time >= m_nDuration) {
      // Capped at the passes left: taking off one more would bring m_nRepeat to -1, which means
      // endless.
      const uint64_t passes = std::min<uint64_t>(time / m_nDuration, static_cast<uint64_t>(m_nRepeat));
      m_nRepeat -= static_cast<int32_t>(passes);
      time -= passes * m_nDuration;
    }
    // Time left over after the last pass is not reduced any further, so it is held at the 32-bit
    // maximum instead of wrapping to a small value.
    m_nTime = static_cast<uint32_t>(std::min<uint64_t>(time, UINT32_MAX));
  }
  // Also catches a zero duration, which must not reach the divisions below.
  if (m_nRepeat == 0 || m_nDuration == 0) {
    Apply(scene, target, EndParameter());
    return true;
  }
  uint64_t f = m_nTime;
  // Folds the pass so that f rises to the duration and falls back to 0: with 1000 ms, 300 becomes
  // 600, 500 becomes 1000 and 800 becomes 400. The work is done in 64 bits so that doubling cannot
  // wrap.
  if (m_nMode == 1) {
    if (f > m_nDuration / 2)
      f = f < m_nDuration ? 2 * (uint64_t{m_nDuration} - f) : 0;
    else
      f = 2 * f;
  }
  const uint32_t n = m_segments.GetLength();
  double t = -1.0;
  // Each of the n segments covers 1/n of the parameter range however long it lasts. With segments
  // of 100 and 300 ms and f = 200, the first is passed and leaves 100, so t = 100 / (300 * 2) +
  // 1/2, about 0.667. A segment of length 0 never satisfies f < d, so it is skipped and never
  // divided by.
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t d = m_segments[i];
    if (f < d) {
      t = static_cast<double>(f) / (static_cast<double>(d) * n) + static_cast<double>(i) / n;
      break;
    }
    f -= d;
  }
  // Without segments t is still -1 and becomes the plain fraction: 250 of 1000 ms gives 0.25.
  if (t < 0.0) t = static_cast<double>(f) / static_cast<double>(m_nDuration);
  Apply(scene, target, t);
  return false;
}

// Jumps to the end state without touching the time or the repeat count; true has the same meaning
// as from OnTimer.
bool S3DScene::Animation::Finish(S3DScene* scene, Space* space) {
  Apply(scene, TargetFor(space), EndParameter());
  return true;
}

// A pointer cannot be saved, so the target is stored as the name the current mapper gives its
// item. A mapper is therefore required only when there is a target.
ZSLResult S3DScene::Animation::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Writer w(file);
  w.Value(static_cast<int32_t>(m_fOwned ? 1 : 0));
  const char16_t* name = nullptr;
  if (m_pTarget) {
    MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
    if (!mapper) return ZSL_FAILURE;
    if (m_pTargetItem) name = mapper->GetObjectName(m_pTargetItem);
  }
  // An item without a name is saved as no target; once loaded, such an animation acts on the space
  // passed to OnTimer.
  const bool named = name && *name;
  w.Name(named ? name : nullptr);
  w.Value(static_cast<int32_t>(named ? kTargetOffset : 0));
  w.Value(static_cast<int32_t>(m_segments.GetLength()));
  w.Bytes(m_segments.GetData(), m_segments.GetLength() * 4);
  w.Value(m_nDuration);
  w.Value(m_nTime);
  w.Value(m_nMode);
  w.Value(m_nRepeat);
  return Result(!w.Failed());
}

// Everything is read into locals and the members are set only after the last read succeeds, so a
// failure leaves the animation as it was. A saved name needs a current mapper here too.
ZSLResult S3DScene::Animation::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Reader r(file);
  int32_t owned, offset, count;
  MSystem::SString name;
  if (!r.Value(owned) || !r.Name(name)) return ZSL_FAILURE;
  Item* item = nullptr;
  if (!name.IsEmpty()) {
    MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
    if (!mapper) return ZSL_FAILURE;
    // Only an item holds a local transform at that place: anything else
    // found by the name leaves the animation without a target.
    ZSLObject* found = mapper->FindObject(name.GetString());
    item = found ? zsl_cast<Item>(found) : nullptr;
  }
  // The offset is read only to move past it; its value is not used.
  if (!r.Value(offset) || !r.Count(count, 4, SceneLimits::kMaxSavedEntries)) return ZSL_FAILURE;
  MSystem::SArray<uint32_t> segments;
  segments.SetLength(static_cast<uint32_t>(count));
  uint32_t duration, time;
  int32_t mode, repeat;
  if (!r.Bytes(segments.GetData(), static_cast<uint32_t>(count) * 4) || !r.Value(duration) || !r.Value(time) ||
      !r.Value(mode) || !r.Value(repeat))
    return ZSL_FAILURE;
  m_fOwned = (owned & 1) != 0;
  SetTarget(item);
  m_segments = segments;
  // Taken as saved, not summed again from the segments.
  m_nDuration = duration;
  m_nTime = time;
  m_nMode = mode;
  m_nRepeat = repeat;
  return ZSL_SUCCESS;
}

// ---- RotationBezier ----

S3DScene::RotationBezier::~RotationBezier() { m_points.FreeStorage(); }

void S3DScene::RotationBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  if (!target) return;
  const S3DQuaternion q = EvaluateQuaternion(m_points, t);
  const double a = q.q0, b = q.q1, c = q.q2, d = q.q3;
  // For a unit quaternion this is a pure rotation, and (1, 0, 0, 0) gives the identity. Any other
  // length scales the matrix by the square of that length.
  target->matrix = S3DMatrix(a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c),  //
                             2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b),  //
                             2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d);
}

// Both matrices become quaternions here, so later changes to the target's matrix do not alter the
// curve.
void S3DScene::RotationBezier::SetRotation(const S3DMatrix& from, const S3DMatrix& to, double w1, double w2) {
  MakeSegment(m_points, S3DQuaternion(from), S3DQuaternion(to), w1, w2, 4, QuaternionComponent);
}

void S3DScene::RotationBezier::SetRotationTo(const S3DMatrix& from, const S3DFloatMatrix& to, double w1, double w2) {
  SetRotation(from, S3DMatrix(to), w1, w2);
}

// The base part goes first, and the new Writer carries on where it ended in the same file. The
// other overrides that call Animation::WriteData follow the same pattern.
ZSLResult S3DScene::RotationBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WritePoints(w, m_points);
  return Result(!w.Failed());
}

// If the points fail to load, m_points keeps its old content but the base fields already hold the
// loaded values.
ZSLResult S3DScene::RotationBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  return Result(ReadPoints(r, m_points));
}

// ---- AngleBezier and ZoomBezier ----

namespace {
// The base until a setter or a load supplies one; any product with it is zero, so Apply would
// write a zero matrix.
const S3DMatrix kZeroMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
}  // namespace

S3DScene::AngleBezier::AngleBezier() : m_base(kZeroMatrix) {}
S3DScene::AngleBezier::~AngleBezier() { m_points.FreeStorage(); }

// The curve holds degrees, so 90 becomes about 1.5708 radians. Angles are not wrapped: a curve up
// to 720 passes 360 and keeps turning, which RotationBezier cannot express because it knows only
// the start and end orientations.
void S3DScene::AngleBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  if (!target) return;
  const S3DSceneFloat3 a = EvaluateFloat3(m_points, t);
  const double ax = a.v[0] * (kPi / 180.0), ay = a.v[1] * (kPi / 180.0), az = a.v[2] * (kPi / 180.0);
  const S3DMatrix rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  const S3DMatrix rx(1, 0, 0, 0, std::cos(ax), std::sin(ax), 0, -std::sin(ax), std::cos(ax));
  const S3DMatrix ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  // Rotations do not commute, so the order of the factors is part of the result; m_base stands on
  // the right and is the first to act on a column vector.
  target->matrix = rz * rx * ry * m_base;
}

// The angles are relative to base, which is copied, and not to whatever matrix the target holds
// when a tick arrives.
void S3DScene::AngleBezier::SetAngles(const S3DMatrix& base, float ax, float ay, float az, double w1, double w2) {
  m_base = base;
  S3DSceneFloat3 to;
  to.v[0] = ax;
  to.v[1] = ay;
  to.v[2] = az;
  MakeSegment(m_points, S3DSceneFloat3(), to, w1, w2, 3, FloatComponent);
}

ZSLResult S3DScene::AngleBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WriteBaseAndPoints(w, m_base, m_points);
  return Result(!w.Failed());
}

ZSLResult S3DScene::AngleBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  return Result(ReadBaseAndPoints(r, m_base, m_points));
}

S3DScene::ZoomBezier::ZoomBezier() : m_base(kZeroMatrix) {}
S3DScene::ZoomBezier::~ZoomBezier() { m_points.FreeStorage(); }

void S3DScene::ZoomBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  if (!target) return;
  const S3DSceneFloat3 s = EvaluateFloat3(m_points, t);
  // Built from the stored base rather than from the target's current matrix, so the scale does not
  // compound from tick to tick. With the scale on the left, each factor multiplies one row of
  // m_base.
  target->matrix = S3DMatrix(s.v[0], 0, 0, 0, s.v[1], 0, 0, 0, s.v[2]) * m_base;
}

void S3DScene::ZoomBezier::SetScale(const S3DMatrix& base, const S3DSceneFloat3& from, const S3DSceneFloat3& to,
                                    double w1, double w2) {
  m_base = base;
  MakeSegment(m_points, from, to, w1, w2, 3, FloatComponent);
}

ZSLResult S3DScene::ZoomBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WriteBaseAndPoints(w, m_base, m_points);
  return Result(!w.Failed());
}

ZSLResult S3DScene::ZoomBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  return Result(ReadBaseAndPoints(r, m_base, m_points));
}

// ---- MoveBezier ----

S3DScene::MoveBezier::~MoveBezier() { m_points.FreeStorage(); }

void S3DScene::MoveBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  // With fewer than four points there is no segment, and the position is left alone.
  if (target && m_points.GetLength() >= 4) target->position = mglEvaluateBezier3D(m_points, t);
}

// x, y and z are the destination itself, not an offset from the starting position.
void S3DScene::MoveBezier::SetMove(const LocalTransform& from, double x, double y, double z, double w1, double w2) {
  SetMoveTo(from, S3DVector{x, y, z}, w1, w2);
}

void S3DScene::MoveBezier::SetMoveTo(const LocalTransform& from, const S3DVector& to, double w1, double w2) {
  mglMakeBezier3D(&m_points, from.position, to, w1, w2);
}

ZSLResult S3DScene::MoveBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WritePoints(w, m_points);
  return Result(!w.Failed());
}

ZSLResult S3DScene::MoveBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  return Result(ReadPoints(r, m_points));
}

// ---- TransparencyBezier ----

S3DScene::TransparencyBezier::~TransparencyBezier() { m_points.FreeStorage(); }

void S3DScene::TransparencyBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  if (!target) return;
  // Ease weights can carry the curve past its ends, so the value is clamped to 0..256.
  target->transparency = RoundClamp(static_cast<float>(mglEvaluateBezier(m_points, t)), 0, 256);
}

void S3DScene::TransparencyBezier::SetTransparency(const LocalTransform& from, double value, double w1, double w2) {
  mglMakeBezier(&m_points, from.transparency, value, w1, w2);
}

// Transparency runs opposite to opacity on a scale of 256: opacity 1 gives 0, 0.25 gives 192 and 0
// gives 256.
void S3DScene::TransparencyBezier::SetOpacity(const LocalTransform& from, double opacity, double w1, double w2) {
  SetTransparency(from, (1.0 - opacity) * 256.0, w1, w2);
}

ZSLResult S3DScene::TransparencyBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WritePoints(w, m_points);
  return Result(!w.Failed());
}

ZSLResult S3DScene::TransparencyBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  return Result(ReadPoints(r, m_points));
}

// ---- ColorBezier ----

S3DScene::ColorBezier::~ColorBezier() {
  m_color.FreeStorage();
  m_addend.FreeStorage();
}

// Two curves share one parameter, so the multiplied and the added colour change in step. The top
// bytes of both target words survive.
void S3DScene::ColorBezier::Apply(S3DScene*, LocalTransform* target, double t) {
  if (!target) return;
  target->color = WithChannels(target->color, EvaluateFloat3(m_color, t));
  target->colorAdd = WithChannels(target->colorAdd, EvaluateFloat3(m_addend, t));
}

void S3DScene::ColorBezier::SetColor(const LocalTransform& from, const S3DColor& to, double w1, double w2) {
  MakeSegment(m_color, ColorChannels(from.color), ColorChannels(to.rgbMul), w1, w2, 3, FloatComponent);
  MakeSegment(m_addend, ColorChannels(from.colorAdd), ColorChannels(to.rgbAdd), w1, w2, 3, FloatComponent);
}

ZSLResult S3DScene::ColorBezier::WriteData(MSystem::SFileInterface* file) {
  if (Animation::WriteData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Writer w(file);
  WritePoints(w, m_color);
  WritePoints(w, m_addend);
  return Result(!w.Failed());
}

ZSLResult S3DScene::ColorBezier::ReadData(MSystem::SFileInterface* file) {
  if (Animation::ReadData(file) != ZSL_SUCCESS) return ZSL_FAILURE;
  Reader r(file);
  // The order matches WriteData. m_color is already replaced if m_addend then fails to load.
  return Result(ReadPoints(r, m_color) && ReadPoints(r, m_addend));
}

// ---- LayeredParamBezier ----

S3DScene::LayeredParamBezier::~LayeredParamBezier() { m_points.FreeStorage(); }

// Runs once from start to end: repeat count, mode, segments and target play no part, and only the
// space is changed.
bool S3DScene::LayeredParamBezier::OnTimer(S3DScene*, Space* space, uint32_t elapsedMs) {
  m_nTime += elapsedMs;
  // Tested before the division, so a zero duration counts as done and is never divided by. The
  // last tick uses exactly 1.0, however far the time overshot.
  const bool done = m_nTime >= m_nDuration;
  const double t = done ? 1.0 : static_cast<double>(m_nTime) / static_cast<double>(m_nDuration);
  if (space) space->SetLayerParameter(static_cast<float>(mglEvaluateBezier(m_points, t)));
  return done;
}

bool S3DScene::LayeredParamBezier::Finish(S3DScene*, Space* space) {
  if (space) space->SetLayerParameter(static_cast<float>(mglEvaluateBezier(m_points, 1.0)));
  return true;
}

// Starts at the space's current parameter so that the first tick does not jump; without a space it
// starts at 0.
void S3DScene::LayeredParamBezier::SetParameter(Space* space, double value, double w1, double w2) {
  mglMakeBezier(&m_points, space ? space->GetLayerParameter() : 0.0, value, w1, w2);
}

void S3DScene::LayeredParamBezier::SetParameter8(Space* space, uint8_t value, double w1, double w2) {
  // The factor is 1/256, so 128 gives 0.5 and 255 gives 0.99609375, just short of 1.
  SetParameter(space, value * 0.00390625, w1, w2);
}

void S3DScene::LayeredParamBezier::SetParameterInverse(Space* space, double value, double w1, double w2) {
  SetParameter(space, 1.0 - value, w1, w2);
}

// Writes its own shorter record instead of calling Animation::WriteData, so it needs no mapper,
// and no target, segments, mode or repeat count are saved.
ZSLResult S3DScene::LayeredParamBezier::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Writer w(file);
  w.Value(static_cast<int32_t>(m_fOwned ? 1 : 0));
  w.Value(m_nDuration);
  w.Value(m_nTime);
  WritePoints(w, m_points);
  return Result(!w.Failed());
}

ZSLResult S3DScene::LayeredParamBezier::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  Reader r(file);
  int32_t owned;
  uint32_t duration, time;
  // ReadPoints stands last because it writes straight to a member: when any read in the chain
  // fails, the whole object is still unchanged.
  if (!r.Value(owned) || !r.Value(duration) || !r.Value(time) || !ReadPoints(r, m_points)) return ZSL_FAILURE;
  m_fOwned = (owned & 1) != 0;
  m_nDuration = duration;
  m_nTime = time;
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
