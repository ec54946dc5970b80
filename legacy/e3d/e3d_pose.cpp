// Poses, pose animations and their Bezier tracks. Curve arithmetic runs in
// float32 component by component, Bezier weights in float64; a key of
// duration 0 is passed at once, so no time divides 0 by 0.
#include <cmath>
#include <cstring>

#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/e3d_stream_io.h"

using Model = E3DBonePolygonModel;

ZSL_IMPLEMENT_NAMED_CLASS(E3DBonePolygonModel::E3DPoseAnimation, "E3DBonePolygonModel::E3DPoseAnimation")

// ---- quaternions

void Model::E3DQuaternion::FromMatrix(const E3D_FLOAT_MATRIX& matrix) {
  // The diagonal alone gives the squared parts, for instance w² = (trace + 1) / 4; the
  // off-diagonal sums and differences only supply signs. A quarter turn about z has trace 1, so w
  // and z come out as 0.707 and x and y as 0.
  const auto& m = matrix.m;
  // Rounding can push a square slightly below zero, and a NaN fails the comparison too; both
  // become 0 here instead of a NaN root.
  auto root = [](float v) { return std::sqrt(v > 0.0f ? v : 0.0f); };
  w = root((m[0][0] + m[1][1] + m[2][2] + 1.0f) / 4.0f);
  x = root((m[0][0] - m[1][1] - m[2][2] + 1.0f) / 4.0f);
  y = root((m[1][1] - m[0][0] - m[2][2] + 1.0f) / 4.0f);
  z = root((m[2][2] - m[0][0] - m[1][1] + 1.0f) / 4.0f);
  // With w taken as positive, m21 - m12 equals 4wx, so its sign is that of x; y and z follow the
  // same pattern.
  if (w >= 1e-10f) {
    if (m[2][1] - m[1][2] < 0.0f) x = -x;
    if (m[0][2] - m[2][0] < 0.0f) y = -y;
    if (m[1][0] - m[0][1] < 0.0f) z = -z;
  } else if (x < 1e-10f) {
    // At a half turn w is 0 and the differences carry no sign, so the sums are used. With x also
    // 0, y stays positive and m21 + m12 = 4yz gives the sign of z.
    w = x = 0.0f;
    if (m[2][1] + m[1][2] < 0.0f) z = -z;
  } else {
    // Here x is the positive reference: the sums 4xy and 4xz decide y and z.
    w = 0.0f;
    if (m[0][1] + m[1][0] < 0.0f) y = -y;
    if (m[0][2] + m[2][0] < 0.0f) z = -z;
  }
  Normalize();
}

// Expects unit length: a quaternion of length s yields a rotation scaled by s², so callers
// normalize first. The fourth column is zeroed.
E3D_FLOAT_MATRIX Model::E3DQuaternion::ToMatrix() const {
  E3D_FLOAT_MATRIX r;
  auto& m = r.m;
  m[0][0] = w * w + x * x - y * y - z * z;
  m[0][1] = 2.0f * (x * y - w * z);
  m[0][2] = 2.0f * (x * z + w * y);
  m[1][0] = 2.0f * (x * y + w * z);
  m[1][1] = w * w - x * x + y * y - z * z;
  m[1][2] = 2.0f * (y * z - w * x);
  m[2][0] = 2.0f * (x * z - w * y);
  m[2][1] = 2.0f * (y * z + w * x);
  m[2][2] = w * w - x * x - y * y + z * z;
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
  return r;
}

// Scaled by the largest part first, so tiny and huge parts neither vanish
// nor overflow when squared; a quaternion of no length or with a part that
// is not finite is no rotation: the identity (it used to collapse every
// bound vertex onto the pivot, or turn it into NaN).
void Model::E3DQuaternion::Normalize() {
  float big = 0.0f;
  for (const float c : {w, x, y, z}) big = std::fmax(big, std::fabs(c));
  // fmax skips a NaN, so big alone would not reveal one; the sum does.
  if (!std::isfinite(big) || !std::isfinite(w + x + y + z) || !(big > 0.0f)) {
    *this = E3DQuaternion{};
    return;
  }
  // After this the largest part is 1 or -1, so the length lies between 1 and 2. Parts 3e-30 and
  // 4e-30, whose squares vanish in float32, become 0.75 and 1 with length 1.25, then 0.6 and 0.8.
  w /= big;
  x /= big;
  y /= big;
  z /= big;
  const float length = std::sqrt(w * w + x * x + y * y + z * z);
  w /= length;
  x /= length;
  y /= length;
  z /= length;
}

// ---- curves

template <int N>
Model::E3DCurve<N>& Model::E3DCurve<N>::operator=(const E3DCurve& other) {
  // When the heap refuses, this curve keeps its old points. The test of m_count skips the copy for
  // an empty curve, whose block has been freed.
  if (this != &other && SetCount(other.m_count) == 0 && m_count)
    memcpy(m_points.Data(), other.m_points.Data(), sizeof(float) * N * m_count);
  return *this;
}

// The block grows by half again at least, so a curve built key by key
// copies its points a bounded number of times (it was copied whole for
// every key); points past the count are zero.
template <int N>
int32_t Model::E3DCurve<N>::SetCount(uint32_t n) {
  // Keeps n * N within 32 bits, which the unsigned products below depend on.
  if (uint64_t{n} * N > UINT32_MAX) return 1;
  const uint32_t have = m_points.Count();
  if (n * N > have) {
    const uint64_t grown = uint64_t{have} + have / 2;
    // Sizes are in floats, not points. With N = 3 and 12 floats held, 7 points need 21, more than
    // the grown 18, so 21 are taken; 10 points then need 30 and get 31.
    const uint32_t want = grown > n * N && grown <= UINT32_MAX ? static_cast<uint32_t>(grown) : n * N;
    // If the generous size is refused, the exact one is tried before giving up; m_count is still
    // unchanged on failure.
    if (!m_points.Resize(want) && (want == n * N || !m_points.Resize(n * N))) return 1;
  } else if (n < m_count) {
    // The block keeps its size when the curve shrinks, so the dropped points are cleared now; a
    // later growth inside the block would otherwise expose them.
    memset(m_points.Data() + uint64_t{n} * N, 0, sizeof(float) * N * (m_count - n));
  }
  if (n == 0) m_points.Free();
  m_count = n;
  return 0;
}

template <int N>
float* Model::E3DCurve<N>::GetPoint(uint32_t index) {
  // Asking for a point past the end grows the curve to include it. UINT32_MAX is refused first
  // because index + 1 would wrap to 0 and empty the curve.
  if (index >= m_count && (index == UINT32_MAX || SetCount(index + 1))) return nullptr;
  return m_points.Data() + uint64_t{index} * N;
}

// Maps t over the whole curve to t within one segment and returns that segment's first point. A
// curve of n segments has 3n + 1 points, neighbours sharing a key. With 7 points, t = 0.75 gives
// point 3 and local t 0.5; t = 0.5 stays in the first segment with local t 1. The count must not
// be 0.
template <int N>
uint32_t Model::E3DCurve<N>::LocateSegment(double* t) const {
  const uint32_t n = (m_count - 1) / 3;
  uint32_t i = 0;
  if (n >= 2)
    while (i + 1 < n && *t > double(i + 1) / n) ++i;
  *t = (*t - double(i) / n) * n;
  return 3 * i;
}

// Leaves out untouched when there is no full segment, so callers preset it with their fallback. At
// local t 0.5 the four weights are 1/8, 3/8, 3/8 and 1/8.
template <int N>
void Model::E3DCurve<N>::Evaluate(double t, float* out) const {
  if (m_count < 4) return;
  const uint32_t at = LocateSegment(&t);
  const double u = t, v = 1.0 - u;
  const float k[4] = {float(v * v * v), float(3.0 * u * v * v), float(3.0 * u * u * v), float(u * u * u)};
  const float* c = m_points.Data() + uint64_t{at} * N;
  for (int j = 0; j < N; ++j) out[j] = k[0] * c[j] + k[1] * c[N + j] + k[2] * c[2 * N + j] + k[3] * c[3 * N + j];
}

// One segment whose inner points lie on the chord, a/3 from the start and b/3 from the end. Keys 0
// and 3 with a = 0, b = 1 give 0, 0, 2, 3: a slow start and a steady arrival. A factor of 0 puts
// the inner point on its key.
template <int N>
void Model::E3DCurve<N>::SetTwoPoints(const float* p0, const float* p1, double a, double b) {
  if (m_count < 4 && SetCount(4)) return;
  float* c = m_points.Data();
  const float fa = float(a / 3.0), fb = float(b / 3.0);
  for (int j = 0; j < N; ++j) {
    const float d = p1[j] - p0[j];
    c[j] = p0[j];
    c[N + j] = p0[j] + fa * d;
    c[2 * N + j] = p1[j] - fb * d;
    c[3 * N + j] = p1[j];
  }
}

// Two segments through three keys. The inner points beside the middle key lie along D, the line
// from first to last key, so the curve passes it without a corner. Keys 0, 2, 6 with a = 0 and b =
// c = d = 1 give 0, 0, 1, 2, 3, 4.33, 6.
template <int N>
void Model::E3DCurve<N>::SetThreePoints(const float* p0, const float* p1, const float* p2, double a, double b,
                                        double c, double d) {
  if (m_count < 7 && SetCount(7)) return;
  float in[3][N];
  // Copied before the first write, so keys of this same curve may be passed in once it already has
  // seven points.
  memcpy(in[0], p0, sizeof(in[0]));
  memcpy(in[1], p1, sizeof(in[1]));
  memcpy(in[2], p2, sizeof(in[2]));
  float* o = m_points.Data();
  for (int j = 0; j < N; ++j) {
    const float D = in[2][j] - in[0][j];
    o[j] = in[0][j];
    o[N + j] = in[0][j] + float(2.0 * a / 3.0) * ((in[1][j] - float(b / 4.0) * D) - in[0][j]);
    o[2 * N + j] = in[1][j] - float(b / 6.0) * D;
    o[3 * N + j] = in[1][j];
    o[4 * N + j] = in[1][j] + float(c / 6.0) * D;
    o[5 * N + j] = in[2][j] + float(2.0 * d / 3.0) * ((in[1][j] + float(c / 4.0) * D) - in[2][j]);
    o[6 * N + j] = in[2][j];
  }
}

// Adds segment k after k existing ones without moving earlier points. V is the last inner point's
// step to the old end key K, and s times V continues it. With that inner point 4, K = 6, p = 12
// and s = tau = 1, V is 2 and the new points are 8, 10, 12.
template <int N>
void Model::E3DCurve<N>::AppendPoint(const float* p, uint32_t k, double s, double tau) {
  // With k = 0 there is no incoming step to continue and 3k - 1 would wrap; the second test keeps
  // 3k + 4 within 32 bits.
  if (k == 0 || uint64_t{k} * 3 + 3 >= UINT32_MAX || (m_count < 3 * k + 4 && SetCount(3 * k + 4))) return;
  float* c = m_points.Data();
  for (int j = 0; j < N; ++j) {
    const float K = c[3 * k * N + j], V = K - c[(3 * k - 1) * N + j];
    c[(3 * k + 1) * N + j] = K + float(s) * V;
    c[(3 * k + 2) * N + j] = p[j] + float(2.0 * tau / 3.0) * ((K + 1.5f * V) - p[j]);
    c[(3 * k + 3) * N + j] = p[j];
  }
}

// The template bodies are in this source file, so other sources can link only these two sizes: 3
// for positions, 4 for rotations in the order w, x, y, z.
template class E3DBonePolygonModel::E3DCurve<3>;
template class E3DBonePolygonModel::E3DCurve<4>;

// ---- poses

Model::E3DPose::E3DPose(const E3DPose& other) : EWStrTagArray<POSE_ENTRY>() { *this = other; }

Model::E3DPose& Model::E3DPose::operator=(const E3DPose& other) {
  if (this == &other) return *this;
  RemoveAll();
  // Elements without an object are left out, so the copy can hold fewer than the source.
  for (uint32_t i = 0; i < other.GetCount(); ++i)
    if (const POSE_ENTRY* entry = other.GetElementAt(i)->m_pObject) Insert(other.GetElementAt(i)->GetTag(), *entry);
  return *this;
}

// Before the equal names there: the later of two equal names comes first.
void Model::E3DPose::Insert(const EWideString& name, const POSE_ENTRY& entry) {
  // The pose gets its own copy, which lets ReadPose pass a local entry.
  auto* copy = new POSE_ENTRY(entry);
  const int32_t equal = FindFirst(name);
  if (equal >= 0)
    InsertAt(static_cast<uint32_t>(equal), new Element(name, copy));
  else
    InsertAfterEqual(name, copy);
}

ZSLResult Model::E3DPose::ReadPose(ZSLFileObject* file) {
  RemoveAll();
  uint32_t count;
  // Bounds the count by what the file can still hold before anything is allocated: an entry takes
  // at least 84 bytes, a 4-byte name length plus 80. The 64-bit product cannot wrap. A failure
  // further on keeps the entries read so far.
  if (!e3d_stream::Get32(file, &count) || uint64_t{count} * (4 + sizeof(POSE_ENTRY)) > e3d_stream::Remaining(file))
    return 1;
  for (uint32_t i = 0; i < count; ++i) {
    EWideString name;
    POSE_ENTRY entry;
    if (!e3d_stream::GetName(file, &name) || !e3d_stream::GetBytes(file, &entry, sizeof(entry))) return 1;
    Insert(name, entry);
  }
  return 0;
}

ZSLResult Model::E3DPose::WritePose(ZSLFileObject* file) const {
  if (!e3d_stream::Put32(file, GetCount())) return 1;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    const Element* element = GetElementAt(i);
    // The count is already written, so an element without an object has to fail the write;
    // skipping it would leave the file one entry short.
    if (!element || !element->m_pObject || !e3d_stream::PutName(file, element->GetTag()) ||
        !e3d_stream::PutBytes(file, element->m_pObject, sizeof(POSE_ENTRY)))
      return 1;
  }
  return 0;
}

// ReadPose and WritePose move this struct as raw bytes, so its layout is the file format: a
// changed size or offset would make existing files unreadable.
static_assert(sizeof(E3DBonePolygonModel::POSE_ENTRY) == 80);
static_assert(offsetof(E3DBonePolygonModel::POSE_ENTRY, rotation) == 16);
static_assert(offsetof(E3DBonePolygonModel::POSE_ENTRY, position) == 32);

// ---- tracks

Model::E3DBoneAnimation::E3DBoneAnimation(const E3DBoneAnimation& other)
    : joint(other.joint),
      keyDurations(other.keyDurations),
      lastSmoothness(other.lastSmoothness),
      keyTotal(other.keyTotal) {
  // Assignment copies the points into a block of this track's own. The joint pointer is shared, so
  // both tracks drive the same joint.
  rotationCurve = other.rotationCurve;
  positionCurve = other.positionCurve;
}

// Adds up every key on each call; compiling uses keyTotal instead, which holds the same sum.
uint32_t Model::E3DBoneAnimation::GetTotalDuration() const {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < keyDurations.GetCount(); ++i) sum += keyDurations[i];
  return sum;
}

// ---- pose animations

Model::E3DPoseAnimation::~E3DPoseAnimation() {
  boneAnimations.RemoveAll();
  entries.RemoveAll();
}

Model::E3DPoseAnimation& Model::E3DPoseAnimation::operator=(const E3DPoseAnimation& other) {
  if (this == &other) return *this;
  name = other.name;
  entries.RemoveAll();
  for (uint32_t i = 0; i < other.entries.GetCount(); ++i) {
    const E3DPoseAnimationEntry* from = other.entries.GetAt(i);
    auto* to = new E3DPoseAnimationEntry();
    // An entry is itself a string, the name of its pose; the cast assigns that part alone.
    static_cast<EWideString&>(*to) = *from;
    to->smoothness = from->smoothness;
    to->duration = from->duration;
    entries.Add(to);
  }
  boneAnimations.RemoveAll();
  totalTime = other.totalTime;
  // The copied tracks still point at the joints of the model they were compiled for; driving
  // another model takes a new CompileBoneAnimations.
  for (uint32_t i = 0; i < other.boneAnimations.GetCount(); ++i) {
    const auto* element = other.boneAnimations.GetElementAt(i);
    if (element->m_pObject)
      boneAnimations.InsertAfterEqual(element->GetTag(), new E3DBoneAnimation(*element->m_pObject));
  }
  return *this;
}

void Model::E3DPoseAnimation::Clear() {
  name = EWideString();
  entries.RemoveAll();
  ClearBoneAnimations();
}

ZSLResult Model::E3DPoseAnimation::ClearBoneAnimations() {
  boneAnimations.RemoveAll();
  totalTime = 0;
  return 0;
}

namespace {
// Name length, smoothness, duration, reserved.
constexpr uint64_t kLeastEntryBytes = 4 + 8 + 4 + 4;
}  // namespace

// Reads only the list of pose names and timings. The tracks are cleared and stay empty until
// CompileBoneAnimations, so ApplyAt moves nothing before that.
ZSLResult Model::E3DPoseAnimation::ReadPoseAnimation(ZSLFileObject* file) {
  Clear();
  uint32_t count;
  if (!e3d_stream::GetName(file, &name) || !e3d_stream::Get32(file, &count) ||
      uint64_t{count} * kLeastEntryBytes > e3d_stream::Remaining(file))
    return 1;
  for (uint32_t i = 0; i < count; ++i) {
    auto* entry = new E3DPoseAnimationEntry();
    // Added before it is filled, so an early return leaves it in the list instead of losing the
    // pointer.
    entries.Add(entry);
    uint8_t tail[16];
    if (!e3d_stream::GetName(file, entry) || !e3d_stream::GetBytes(file, tail, sizeof(tail))) return 1;
    // The double travels as two 32-bit words, low half first: 1.0 is stored as 0 and then
    // 0x3FF00000. The last four bytes of the tail are ignored.
    const uint64_t bits = zslLoad32(tail) | uint64_t{zslLoad32(tail + 4)} << 32;
    memcpy(&entry->smoothness, &bits, 8);
    entry->duration = zslLoad32(tail + 8);
  }
  return 0;
}

ZSLResult Model::E3DPoseAnimation::WritePoseAnimation(ZSLFileObject* file) const {
  if (!e3d_stream::PutName(file, name) || !e3d_stream::Put32(file, entries.GetCount())) return 1;
  for (uint32_t i = 0; i < entries.GetCount(); ++i) {
    const E3DPoseAnimationEntry* entry = entries.GetAt(i);
    if (!entry) return 1;
    uint64_t bits;
    memcpy(&bits, &entry->smoothness, 8);
    // Zeroed so that the reserved last word has a fixed value in the file.
    uint8_t tail[16] = {};
    zslStore32(tail, static_cast<uint32_t>(bits));
    zslStore32(tail + 4, static_cast<uint32_t>(bits >> 32));
    zslStore32(tail + 8, entry->duration);
    if (!e3d_stream::PutName(file, *entry) || !e3d_stream::PutBytes(file, tail, sizeof(tail))) return 1;
  }
  return 0;
}

namespace {

void ToFloats(const E3D_DOUBLE_MATRIX& d, E3D_FLOAT_MATRIX& f) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) f.m[i][j] = static_cast<float>(d.m[i][j]);
    f.m[i][3] = 0.0f;
  }
}

}  // namespace

// Turns the pose list into one track per joint. Each entry's pose is reached at the end of its
// duration, so entries of 100 and 200 put keys at times 100 and 300. Poses and joints are looked
// up by name in the model, so a change to either takes effect only after compiling again.
ZSLResult Model::E3DPoseAnimation::CompileBoneAnimations(E3DBonePolygonModel* model) {
  ClearBoneAnimations();
  uint32_t total = 0;
  for (uint32_t e = 0; e < entries.GetCount(); ++e) {
    const E3DPoseAnimationEntry* entry = entries.GetAt(e);
    const E3DPose* pose = model->FindPose(*entry);
    // An entry whose pose is unknown is skipped before its duration counts, so it takes no time at
    // all.
    if (!pose) continue;
    total += entry->duration;
    const double tau = entry->smoothness;
    for (uint32_t p = 0; p < pose->GetCount(); ++p) {
      const auto* element = pose->GetElementAt(p);
      const POSE_ENTRY* key = element->m_pObject;
      // A key with bit 0 set does not key its joint; the joint's next key simply spans the longer
      // time.
      if (!key || (key->flags & 1)) continue;
      E3DBoneJoint* joint = model->FindJoint(element->GetTag());
      if (!joint) continue;
      E3DBoneAnimation* track = boneAnimations.GetAt(element->GetTag());
      if (!track) {
        track = new E3DBoneAnimation();
        track->joint = joint;
        boneAnimations.InsertAfterEqual(element->GetTag(), track);
        // The first key covers all the time so far, starting from the joint's transform at the
        // moment of compiling. Compiling while the model is posed differently therefore gives a
        // different start.
        track->keyDurations.Add(total);
        track->keyTotal = total;
        E3D_FLOAT_MATRIX local;
        ToFloats(joint->localRotation, local);
        E3DQuaternion q0;
        q0.FromMatrix(local);
        const float r0[4] = {q0.w, q0.x, q0.y, q0.z};
        const float t0[3] = {float(joint->localPosition.x), float(joint->localPosition.y),
                             float(joint->localPosition.z)};
        if (track->rotationCurve.SetCount(4) == 0) track->rotationCurve.SetTwoPoints(r0, key->rotation, 0.0, tau);
        if (track->positionCurve.SetCount(4) == 0) track->positionCurve.SetTwoPoints(t0, key->position, 0.0, tau);
        track->lastSmoothness = tau;
        continue;
      }
      // A track whose curves could not be allocated takes no further keys.
      if (track->rotationCurve.GetCount() < 4 || track->positionCurve.GetCount() < 4) continue;
      // The track's keys always add up to the total at its last key.
      const uint32_t sum = track->keyTotal;
      const uint32_t count = track->keyDurations.GetCount();
      const uint32_t last = count ? track->keyDurations[count - 1] : 0;
      // Time since this joint's last key, including entries that did not key it: with durations
      // 100, 50 and 200 and no key in the second, d is 250. It is 0 when a pose keys the same
      // joint twice.
      const uint32_t d = total - sum;
      track->keyDurations.Add(d);
      track->keyTotal = total;
      double s = track->lastSmoothness;
      // Every segment gets an equal share of the curve parameter whatever its duration, so the
      // outgoing step is scaled to keep the speed through the key. From 100 to 200 time units it
      // doubles; after a key of duration 0 it stays unscaled.
      if (last != 0) s = s * double(d) / double(last);
      const uint32_t n = (track->rotationCurve.GetCount() - 1) / 3;
      // Both curves are grown before either is written, so new points never go into just one of
      // them.
      if (track->rotationCurve.SetCount(3 * n + 4) || track->positionCurve.SetCount(3 * n + 4)) continue;
      // With a single segment so far, its end key was shaped without a successor. The two keys are
      // copied out and all seven points rebuilt around the new middle key; later keys only append.
      if (n <= 1) {
        float r[2][4], t[2][3];
        memcpy(r[0], track->rotationCurve.GetPoint(0), sizeof(r[0]));
        memcpy(r[1], track->rotationCurve.GetPoint(3), sizeof(r[1]));
        memcpy(t[0], track->positionCurve.GetPoint(0), sizeof(t[0]));
        memcpy(t[1], track->positionCurve.GetPoint(3), sizeof(t[1]));
        track->rotationCurve.SetThreePoints(r[0], r[1], key->rotation, 0.0, track->lastSmoothness, s, tau);
        track->positionCurve.SetThreePoints(t[0], t[1], key->position, 0.0, track->lastSmoothness, s, tau);
        track->lastSmoothness = tau;
      } else {
        track->rotationCurve.AppendPoint(key->rotation, n, s, tau);
        track->positionCurve.AppendPoint(key->position, n, s, tau);
      }
    }
  }
  totalTime = total;
  return 0;
}

// A key of duration 0 is passed at once (it used to divide 0 by 0 when the
// time ended on it).
double Model::E3DPoseAnimation::CurveParameter(const ENumArray<uint32_t>& durations, uint32_t time) {
  const uint32_t m = durations.GetCount();
  if (m == 0) return 0.0;
  double t = 0.0;
  uint32_t b = time;
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t d = durations[k];
    if (d == 0 || b > d) {
      t += 1.0;
      // Cannot wrap: d is either 0 or less than b.
      b -= d;
      continue;
    }
    t += double(b) / double(d);
    break;
  }
  return t / m;
}

// Writes only the joints' local rotation and position; joints without a track keep theirs. Times
// beyond a track's last key hold that key.
ZSLResult Model::E3DPoseAnimation::ApplyAt(uint32_t time) {
  for (uint32_t i = 0; i < boneAnimations.GetCount(); ++i) {
    E3DBoneAnimation* track = boneAnimations.GetElementAt(i)->m_pObject;
    if (!track || !track->joint) continue;
    const double t = CurveParameter(track->keyDurations, time);
    // Used when the rotation curve has no full segment, since Evaluate then writes nothing: the
    // joint gets no rotation.
    float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    track->rotationCurve.Evaluate(t, q);
    E3DQuaternion quaternion{q[0], q[1], q[2], q[3]};
    // Blending the four parts separately shortens the quaternion, and ToMatrix would turn that
    // into a scale: halfway between (1, 0, 0, 0) and (0, 1, 0, 0) the length is 0.707 and the
    // matrix would shrink by half.
    quaternion.Normalize();
    const E3D_FLOAT_MATRIX m = quaternion.ToMatrix();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) track->joint->localRotation.m[r][c] = m.m[r][c];
    // Starts from the current position, so a position curve without a full segment leaves the
    // joint where it is.
    float p[3] = {float(track->joint->localPosition.x), float(track->joint->localPosition.y),
                  float(track->joint->localPosition.z)};
    track->positionCurve.Evaluate(t, p);
    track->joint->localPosition = {p[0], p[1], p[2]};
  }
  return 0;
}
