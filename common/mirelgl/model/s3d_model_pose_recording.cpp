// Building poses from poses and models: neutral and rest entries, frame
// arrays, recording a blend into a frame, and cutting clips.
#include <algorithm>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

using MSystem::SString;

namespace {

// From this rate on the source replaces the own value outright, and the own joint pose is not even
// evaluated.
constexpr double kFullRate = 0.99999999;
// Visibility and material choices cannot be mixed, so they are taken over only when the rate is
// practically 1. A rate of 0.999995 copies the selectors while joints and weights are still
// blended.
constexpr double kSelectorRate = 0.99999;
// No frame array grows beyond this many bytes (a lying count allocates
// nothing large).
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;

// Sets the length of a frame array, or answers false and leaves it as it was. The byte size is
// worked out in 64 bits, so a large frame count times many names cannot wrap round to a small one;
// for four-byte floats the limit is 268435456 elements. Growth is reserved first so that a failed
// allocation is noticed before the length changes.
template <class T>
bool SetFrames(MSystem::SArray<T>& a, uint64_t n) {
  if (n * sizeof(T) > kMaxFrameBytes) return false;
  if (n > a.GetLength() && !a.TryReserve(uint32_t(n))) return false;
  a.SetLength(uint32_t(n));
  return true;
}

// Both poses locked in address order for the whole operation, so two
// threads working on the same two poses the other way round cannot wait on
// each other.
class BothLocked {
 public:
  // Given the same pose twice, this takes one lock two times, and the methods that use it call
  // others that lock again, such as GetFrameCount. Both need a lock that the thread already
  // holding it can take again.
  BothLocked(S3DModelPose& a, S3DModelPose& b)
      : m_first(&a < &b ? a.GetLock() : b.GetLock()), m_second(&a < &b ? b.GetLock() : a.GetLock()) {}

 private:
  // Taken first to last, given back last to first.
  MSystem::SSectionHold m_first;
  MSystem::SSectionHold m_second;
};

void CopyNames(MSystem::SObjectArray<SString>& to, const MSystem::SObjectArray<SString>& from) {
  to.RemoveAll();
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const SString* s = from.GetAt(i);
    // A null name becomes a string of its own instead of being left out, since the position of a
    // name is also the column of its weights.
    to.Add(new SString(s ? s->GetString() : u""));
  }
}

// Elements from index first of src, count of them (all for count < 0),
// never more than src has; whether any was copied.
template <class T>
bool CopyRange(MSystem::SArray<T>& to, const MSystem::SArray<T>& from, uint32_t first, int64_t count) {
  to.Clear();
  // Tested before the subtraction, which is unsigned and would wrap for a first index beyond the
  // end. The target is already empty by then, so false also means no elements.
  if (from.GetLength() <= first) return false;
  uint64_t n = from.GetLength() - first;
  // With 10 elements, first 7 and count 5, three are left and three are copied.
  if (count >= 0) n = std::min<uint64_t>(n, uint64_t(count));
  to.SetLength(uint32_t(n));
  for (uint32_t i = 0; i < n; ++i) to[i] = from[first + i];
  return n != 0;
}

}  // namespace

uint32_t S3DModelPose::GetFrameCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // A duration of 1000 and a frame_ratio of 1966080 give 1966080000, and that comes to 30 frames.
  // The added 65535 lifts a product that lies just short of a whole frame; a larger remainder is
  // cut off. The product needs 64 bits, and the result is capped to fit the return type.
  const uint64_t n = (uint64_t{m_meta.duration} * m_meta.frame_ratio + 65535) / 65536000u;
  return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

// Gives this pose an entry for each enabled entry of other that it lacks, so that RecordFrameFrom,
// which creates none, finds a place to write. Joints take over the base values but no frames.
// Frame arrays are not sized here, so SetFrameCount or PrepareSingleFrame has to follow.
int32_t S3DModelPose::AddNeutralEntriesFor(S3DModelPose& other) {
  BothLocked hold(*this, other);
  for (uint32_t i = 0; i < other.m_joints.GetLength(); ++i) {
    const JointPose* o = other.m_joints.GetValueAt(i);
    const char16_t* name = other.m_joints.GetTagAt(i).GetString();
    if (!o || o->disabled || m_joints.Find(name)) continue;
    auto* entry = new JointPose;
    entry->rotation = o->rotation;
    entry->scale = o->scale;
    entry->offset = o->offset;
    entry->bone_handle = o->bone_handle;
    entry->z_rotation = o->z_rotation;
    SetJointPoseAs(name, entry);
  }
  for (uint32_t i = 0; i < other.m_morphs.GetLength(); ++i) {
    const MorphTarget* o = other.m_morphs.GetValueAt(i);
    const char16_t* name = other.m_morphs.GetTagAt(i).GetString();
    if (!o || o->disabled) continue;
    MorphTarget* entry = m_morphs.Find(name);
    if (!entry) {
      entry = new MorphTarget;
      // A new entry is seeded with one name ahead of the source's, as in AddRestEntriesFromModel,
      // so column 0 is the same in entries made by either.
      entry->target_names.Add(new SString(u""));
      SetMorphTargetAs(name, entry);
    }
    if (entry == o) continue;  // the same pose: every name is there already
    // Names are only appended, so columns already in use keep their index: an entry with A and B
    // that meets B and C ends as A, B, C.
    mglFindOrAppendString(entry->target_names, o->target.GetString());
    for (uint32_t k = 0; k < o->target_names.GetLength(); ++k) {
      const SString* s = o->target_names.GetAt(k);
      mglFindOrAppendString(entry->target_names, s ? s->GetString() : u"");
    }
  }
  for (uint32_t i = 0; i < other.m_meshSelectors.GetLength(); ++i) {
    const MeshSelector* o = other.m_meshSelectors.GetValueAt(i);
    const char16_t* name = other.m_meshSelectors.GetTagAt(i).GetString();
    if (!o || o->disabled || m_meshSelectors.Find(name)) continue;
    auto* entry = new MeshSelector;
    // The neutral state is visible, whatever the source's selector says.
    entry->visible = true;
    SetMeshSelectorAs(name, entry);
  }
  for (uint32_t i = 0; i < other.m_materialSelectors.GetLength(); ++i) {
    const MaterialSelector* o = other.m_materialSelectors.GetValueAt(i);
    const char16_t* name = other.m_materialSelectors.GetTagAt(i).GetString();
    if (!o || o->disabled || m_materialSelectors.Find(name)) continue;
    SetMaterialSelectorAs(name, new MaterialSelector);
  }
  DropCachedArrays();  // names were added to bound morph entries
  return 0;
}

int32_t S3DModelPose::AddRestEntriesFromModel(S3DModelBuffer* model, uint32_t flags) {
  if (!model) return 0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (flags & restJoints) {
    const auto& bones = model->GetBoneTable();
    for (uint32_t i = 0; i < bones.GetLength(); ++i) {
      const S3DModelBoneSpace* bone = bones.GetValueAt(i);
      const char16_t* name = bones.GetTagAt(i).GetString();
      // Bones flagged as physics-driven get no rest entry, and a joint this pose already has keeps
      // its values.
      if (!bone || (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) || m_joints.Find(name)) continue;
      S3DMatrixDecomposition d;
      d.SetMatrix(bone->GetLocalMatrix());
      auto* entry = new JointPose;
      entry->rotation = d.rotation;
      entry->scale = d.scale;
      entry->offset = bone->GetLocalPosition();
      entry->bone_handle = bone->GetBoneHandle();
      SetJointPoseAs(name, entry);
    }
  }
  if (flags & (restMorphs | restMeshSelectors)) {
    // The group table comes from the reference model when there is one, but the mesh records are
    // read from the model itself, so a group's first mesh index is applied to a different object
    // than the one it was read from.
    S3DModelBuffer* tables = model->GetReferenceModel() ? model->GetReferenceModel() : model;
    const auto& ranges = static_cast<const S3DModelBuffer*>(tables)->GetMeshGroups();
    for (uint32_t i = 0; i < ranges.GetLength(); ++i) {
      const S3DModelBuffer::MeshGroup* range = ranges.GetValueAt(i);
      const char16_t* name = ranges.GetTagAt(i).GetString();
      const S3DModelBuffer::PrimitiveRecord* mesh = range ? model->GetPrimitiveRecord(int32_t(range->iFirstMesh)) : nullptr;
      // An index above 0x7FFFFFFF turns negative in the cast above, so whatever record came back
      // for it is not used.
      if (!mesh || range->iFirstMesh > 0x7FFFFFFFu) continue;
      const uint32_t targets = mesh->morphTargetNames.GetLength();
      // A group gets one kind of entry at most: with morph targets a morph entry, without them a
      // mesh selector. When the flags ask for selectors only, a group that has targets gets
      // nothing.
      if (targets && (flags & restMorphs) && !m_morphs.Find(name)) {
        auto* entry = new MorphTarget;
        entry->target_names.Add(new SString(u""));
        for (uint32_t k = 0; k < targets; ++k) {
          const SString* s = mesh->morphTargetNames.GetAt(k);
          mglFindOrAppendString(entry->target_names, s ? s->GetString() : u"");
        }
        SetMorphTargetAs(name, entry);
      } else if (!targets && (flags & restMeshSelectors) && !m_meshSelectors.Find(name)) {
        auto* entry = new MeshSelector;
        entry->visible = true;
        SetMeshSelectorAs(name, entry);
      }
    }
  }
  return 0;
}

// Sizes the frame arrays without filling them with a pose; RecordFrameFrom does that frame by
// frame. Of the joint arrays only the matrices and physics blends are sized, the separate
// rotation, offset and scale arrays keep their length. An array that cannot be sized keeps its old
// length too, so later writers must check each one.
S3DModelPose* S3DModelPose::SetFrameCount(uint32_t n) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) {
    if (JointPose* e = m_joints.GetValueAt(i)) {
      SetFrames(e->matrix_frames, n);
      SetFrames(e->phys_blend_frames, n);
    }
  }
  // Weights are stored as one row per frame with one column per target name: 30 frames of 5 names
  // need 150. Names therefore have to be complete before this runs.
  for (uint32_t i = 0; i < m_morphs.GetLength(); ++i)
    if (MorphTarget* e = m_morphs.GetValueAt(i)) SetFrames(e->weights, uint64_t{n} * e->target_names.GetLength());
  for (uint32_t i = 0; i < m_meshSelectors.GetLength(); ++i)
    if (MeshSelector* e = m_meshSelectors.GetValueAt(i)) SetFrames(e->sequence, n);
  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i)
    if (MaterialSelector* e = m_materialSelectors.GetValueAt(i)) SetFrames(e->sequence, n);
  return this;
}

// Sizes just the two kinds of entry that have no base value to record into. Joints and mesh
// selectors need no array for a single frame, because recording at time 0 also sets their base
// fields.
void S3DModelPose::PrepareSingleFrame() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_morphs.GetLength(); ++i)
    if (MorphTarget* e = m_morphs.GetValueAt(i)) SetFrames(e->weights, e->target_names.GetLength());
  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i)
    if (MaterialSelector* e = m_materialSelectors.GetValueAt(i)) SetFrames(e->sequence, 1);
}

int32_t S3DModelPose::RecordFrameFrom(S3DModelPose& source, double time, double sourceTime, double rate) {
  BothLocked hold(*this, source);
  // Written as a negation so that a rate that is not a number becomes 0 as well.
  if (!(rate >= 0.0)) rate = 0.0;
  rate = std::min(rate, 1.0);
  // The index comes from this pose's own frame count, which need not agree with the length of
  // every array, hence the bounds test before each write below.
  const uint32_t d = uint32_t(GetFramePosition(time, GetFrameCount()).first);
  const bool atStart = time == 0.0;

  JointState s, e;
  for (uint32_t i = 0; i < source.m_joints.GetLength(); ++i) {
    const JointPose* sp = source.m_joints.GetValueAt(i);
    // Only joints present in both poses are recorded; the others are passed over.
    JointPose* ep = m_joints.Find(source.m_joints.GetTagAt(i).GetString());
    if (!sp || !ep) continue;
    source.EvaluateJointPose(s, *sp, sourceTime);
    if (rate < kFullRate) {
      // The own value must be evaluated before the frame is overwritten, since it is the other
      // half of the blend.
      EvaluateJointPose(e, *ep, time);
      // The result is written over the source state, which is also an input, so Interpolate has to
      // cope with that. The offsets are mixed linearly: an own 2 and a source 10 at rate 0.25 give
      // 4.
      s.decomposition.Interpolate(e.decomposition, s.decomposition, rate);
      s.offset = {e.offset.x * (1.0 - rate) + s.offset.x * rate, e.offset.y * (1.0 - rate) + s.offset.y * rate,
                  e.offset.z * (1.0 - rate) + s.offset.z * rate};
      s.physBlend = (1.0 - rate) * e.physBlend + rate * s.physBlend;
    }
    if (d < ep->matrix_frames.GetLength()) {
      S3DMatrix m;
      s.decomposition.GetMatrix(m);
      S4DFloatMatrix& f = ep->matrix_frames[d];
      const double o[3] = {s.offset.x, s.offset.y, s.offset.z};
      // The translation goes into the last column and the bottom row becomes 0, 0, 0, 1.
      // ExtractClip reads the matrices back in this layout.
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) f.m[r][c] = float(m.m[r][c]);
        f.m[r][3] = float(o[r]);
        f.m[3][r] = 0.0f;
      }
      f.m[3][3] = 1.0f;
    }
    if (d < ep->rotation_frames.GetLength()) ep->rotation_frames[d] = s.decomposition.rotation;
    if (d < ep->offset_frames.GetLength()) ep->offset_frames[d] = s.offset;
    if (d < ep->scale_frames.GetLength()) ep->scale_frames[d] = s.decomposition.scale;
    if (d < ep->phys_blend_frames.GetLength()) ep->phys_blend_frames[d] = float(s.physBlend);
    // Recording at exactly time 0 also updates the base values, so they match the first frame and
    // serve a pose that has no frame arrays.
    if (atStart) {
      ep->rotation = s.decomposition.rotation;
      ep->scale = s.decomposition.scale;
      ep->offset = s.offset;
      ep->phys_blend = s.physBlend;
    }
  }

  MorphBinding sb, eb;
  for (uint32_t i = 0; i < source.m_morphs.GetLength(); ++i) {
    const MorphTarget* sp = source.m_morphs.GetValueAt(i);
    MorphTarget* ep = m_morphs.Find(source.m_morphs.GetTagAt(i).GetString());
    // When source and target are the same entry there is nothing to carry over.
    if (!sp || !ep || sp == ep) continue;
    const uint32_t names = sp->target_names.GetLength();
    const uint32_t own = ep->target_names.GetLength();
    sb.count = names;
    sb.indices.SetLength(names);
    for (uint32_t k = 0; k < names; ++k) {
      const SString* name = sp->target_names.GetAt(k);
      // Maps each source column to the own column of the same name, since the two lists may differ
      // in order and length. Source names A, B, C against own names C, A give 1, -1, 0; the
      // negative one is skipped when blending.
      sb.indices[k] = mglFindString(ep->target_names, name ? name->GetString() : u"");
    }
    sb.target = mglFindString(ep->target_names, sp->target.GetString());
    source.EvaluateMorphWeights(sb, *sp, sourceTime);
    eb.count = own;
    eb.indices.SetLength(own);
    // The own entry maps onto itself, so its weights come out in its own column order.
    for (uint32_t k = 0; k < own; ++k) eb.indices[k] = int32_t(k);
    eb.target = mglFindString(ep->target_names, ep->target.GetString());
    EvaluateMorphWeights(eb, *ep, time);
    for (uint32_t k = 0; k < names && k < sb.weights.GetLength(); ++k) {
      const int32_t at = sb.indices[k];
      if (at < 0 || uint32_t(at) >= own || uint32_t(at) >= eb.weights.GetLength()) continue;
      float& w = eb.weights[uint32_t(at)];
      // Columns the source does not name keep the value evaluated from this pose. A shared one
      // mixes: 0.2 and 0.6 at rate 0.5 give 0.4.
      w = rate < kFullRate ? float(w * (1.0 - rate) + rate * sb.weights[k]) : sb.weights[k];
    }
    // Writes only when the whole row fits. With 150 weights and 5 names there are 30 rows, so
    // frame 29 fills elements 145 to 149 and frame 30 is left out. The sum is done in 64 bits so
    // that the largest index cannot wrap to 0.
    if (own && ep->weights.GetLength() / own >= uint64_t{d} + 1) {
      for (uint32_t k = 0; k < own && k < eb.weights.GetLength(); ++k) ep->weights[d * own + k] = eb.weights[k];
    }
  }
  sb.indices.FreeStorage();
  sb.weights.FreeStorage();
  eb.indices.FreeStorage();
  eb.weights.FreeStorage();

  if (rate >= kSelectorRate) {
    for (uint32_t i = 0; i < source.m_meshSelectors.GetLength(); ++i) {
      const MeshSelector* sp = source.m_meshSelectors.GetValueAt(i);
      MeshSelector* ep = m_meshSelectors.Find(source.m_meshSelectors.GetTagAt(i).GetString());
      if (!sp || !ep) continue;
      const bool value = source.GetMeshSelectorValue(*sp, sourceTime);
      // The index is worked out from the sequence's own length instead of the pose's frame count,
      // so it suits a sequence of any length.
      if (const uint32_t n = ep->sequence.GetLength()) ep->sequence[uint32_t(GetFramePosition(time, n).first)] = value;
      if (atStart) ep->visible = value;
    }
    for (uint32_t i = 0; i < source.m_materialSelectors.GetLength(); ++i) {
      const MaterialSelector* sp = source.m_materialSelectors.GetValueAt(i);
      MaterialSelector* ep = m_materialSelectors.Find(source.m_materialSelectors.GetTagAt(i).GetString());
      if (!sp || !ep || !ep->sequence.GetLength()) continue;
      const uint32_t at = uint32_t(GetFramePosition(time, ep->sequence.GetLength()).first);
      if (at < sp->sequence.GetLength()) ep->sequence[at] = sp->sequence[at];
    }
  }
  return 0;
}

// Copies a run of frames with both ends included, along with the base values and flags of each
// entry. Entries of this pose whose names the source does not have are not touched.
int32_t S3DModelPose::ExtractClip(S3DModelPose& from, int32_t firstFrame, int32_t lastFrame) {
  // A clip of this pose itself is cut from a copy: the tables grow while
  // they are walked.
  S3DModelPose* copy = &from == this ? new S3DModelPose(from) : nullptr;
  S3DModelPose& source = copy ? *copy : from;
  {
    BothLocked hold(*this, source);
    const uint32_t first = firstFrame < 0 ? 0u : uint32_t(firstFrame);
    const int64_t last = lastFrame < 0 ? int64_t{source.GetFrameCount()} : int64_t{lastFrame};
    // Frames 30 to 59 make a count of 30. The sum is signed and 64 bits wide, so neither the
    // subtraction nor the added 1 can overflow.
    const int64_t count = last - int64_t{first} + 1;
    m_meta.reserved = source.m_meta.reserved;
    m_meta.frame_ratio = source.m_meta.frame_ratio;
    uint64_t duration = 0;
    // Turns GetFrameCount's formula round: 30 frames at a frame_ratio of 1966080 give a duration
    // of 1000. A ratio of 0 would divide by zero and leaves the duration at 0.
    if (count > 0 && source.m_meta.frame_ratio) duration = uint64_t(count) * 65536000u / source.m_meta.frame_ratio;
    m_meta.duration = uint32_t(std::min<uint64_t>(duration, 0xFFFFFFFFu));

    for (uint32_t i = 0; i < source.m_joints.GetLength(); ++i) {
      const JointPose* s = source.m_joints.GetValueAt(i);
      if (!s) continue;
      auto* e = new JointPose;
      e->rotation = s->rotation;
      e->scale = s->scale;
      e->offset = s->offset;
      e->bone_handle = s->bone_handle;
      e->z_rotation = s->z_rotation;
      e->phys_blend = s->phys_blend;
      e->flags = s->flags;
      e->original_matrix = s->original_matrix;
      e->disabled = s->disabled;
      // The base values are reset from the first frame of the clip, so they describe the clip's
      // start and not the source's. When no frame is in range, the values copied above stand.
      if (CopyRange(e->matrix_frames, s->matrix_frames, first, count)) {
        S3DMatrixDecomposition d;
        const S4DFloatMatrix& f = e->matrix_frames[0];
        // Scales the matrix by its corner element; a 0 there counts as 1 to avoid the division.
        const double w = f.m[3][3] != 0.0f ? double(f.m[3][3]) : 1.0;
        S3DMatrix m;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m.m[r][c] = f.m[r][c] / w;
        d.SetMatrix(m);
        e->rotation = d.rotation;
        e->scale = d.scale;
        e->offset = {f.m[0][3] / w, f.m[1][3] / w, f.m[2][3] / w};
      }
      // These come after the matrix step on purpose: where a joint has separate arrays as well,
      // their first frame overrides the value taken from the matrix.
      if (CopyRange(e->rotation_frames, s->rotation_frames, first, count)) e->rotation = e->rotation_frames[0];
      if (CopyRange(e->offset_frames, s->offset_frames, first, count)) e->offset = e->offset_frames[0];
      if (CopyRange(e->scale_frames, s->scale_frames, first, count)) e->scale = e->scale_frames[0];
      if (CopyRange(e->phys_blend_frames, s->phys_blend_frames, first, count)) e->phys_blend = e->phys_blend_frames[0];
      SetJointPoseAs(source.m_joints.GetTagAt(i).GetString(), e);
    }
    for (uint32_t i = 0; i < source.m_morphs.GetLength(); ++i) {
      const MorphTarget* s = source.m_morphs.GetValueAt(i);
      if (!s) continue;
      auto* e = new MorphTarget;
      e->disabled = s->disabled;
      e->target.SetString(s->target.GetString());
      CopyNames(e->target_names, s->target_names);
      const uint32_t row = s->target_names.GetLength();
      // Only whole rows count, and an entry without names has none, which also avoids dividing by
      // zero.
      const uint32_t rows = row ? s->weights.GetLength() / row : 0;
      if (rows > first) {
        uint64_t n = rows - first;
        if (count >= 0) n = std::min<uint64_t>(n, uint64_t(count));
        e->weights.SetLength(uint32_t(n * row));
        // The start is a row number times the row width. With 4 names, 40 weights, first 6 and
        // count 10, four rows are left, so 16 weights are copied from element 24 on.
        for (uint64_t k = 0; k < n * row; ++k) e->weights[uint32_t(k)] = s->weights[uint32_t(first * uint64_t{row} + k)];
      }
      SetMorphTargetAs(source.m_morphs.GetTagAt(i).GetString(), e);
    }
    for (uint32_t i = 0; i < source.m_meshSelectors.GetLength(); ++i) {
      const MeshSelector* s = source.m_meshSelectors.GetValueAt(i);
      if (!s) continue;
      auto* e = new MeshSelector;
      e->disabled = s->disabled;
      e->visible = s->visible;
      // Visibility follows the first frame of the clip, or stays as the source's base value when
      // the range holds none.
      if (CopyRange(e->sequence, s->sequence, first, count)) e->visible = e->sequence[0] != 0;
      SetMeshSelectorAs(source.m_meshSelectors.GetTagAt(i).GetString(), e);
    }
    for (uint32_t i = 0; i < source.m_materialSelectors.GetLength(); ++i) {
      const MaterialSelector* s = source.m_materialSelectors.GetValueAt(i);
      if (!s) continue;
      auto* e = new MaterialSelector;
      e->disabled = s->disabled;
      CopyNames(e->material_names, s->material_names);
      CopyRange(e->sequence, s->sequence, first, count);
      SetMaterialSelectorAs(source.m_materialSelectors.GetTagAt(i).GetString(), e);
    }
  }
  // The block above has ended, so both locks are released; one of them belongs to the copy and
  // must not outlive it. Without a copy this deletes null, which does nothing.
  delete copy;
  return 0;
}

}  // namespace MirelGL
