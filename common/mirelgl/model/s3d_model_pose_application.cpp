// Applying a pose to a model buffer: the cached lookups, joint evaluation
// and blending, morph weights, mesh and material selectors.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"

namespace MirelGL {

using MSystem::SString;

namespace {

using MeshRange = S3DModelBuffer::MeshGroup;
using Division = S3DModelBuffer::MeshDivision;
using Record = S3DModelBuffer::PrimitiveRecord;

// Blends a pose at a given time and rate into a model's bones, morph weights, mesh visibility and
// materials. ApplyWhole drives it under the pose's lock: SetPoseTarget resolves the pose's names
// against the model into cached arrays, and the apply steps then walk these by index, so binding
// must come first. Frame arrays may differ in length, so each maps time to a frame on its own.
// Apply moves the model towards the pose while Product adds the pose to it; both share the binding
// and the evaluation. Selectors are on or off and run only near full rate.
constexpr double kFullRate = 0.99999999;
// Looser than kFullRate: at 0.999995 the selectors already switch while joints and morphs are
// still blended.
constexpr double kSelectorRate = 0.99999;

const char16_t* Text(const SString* s) { return s ? s->GetString() : u""; }

// The table that owns the mesh-name and mesh-group lookups and the
// material library: the reference model when there is one.
S3DModelBuffer* TableModelOf(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

// The end of a mesh range, kept inside the model's meshes so a lying count
// walks no further than the meshes there are.
uint32_t RangeEnd(const MeshRange* range, uint32_t meshes) {
  // Added in 64 bits so a huge count cannot wrap. First mesh 10 with count 5 in a model of 12
  // meshes ends at 12. If the first mesh is past the end, callers get an empty range.
  const uint64_t end = uint64_t{range->iFirstMesh} + range->countMesh;
  return static_cast<uint32_t>(std::min<uint64_t>(end, meshes));
}

// Flattens a table into one record per mesh name to look up. If entry 0 names a division of three
// members and entry 1 a plain mesh, the records are (0,0), (0,1), (0,2) and (1,0). An entry
// without a usable division still gets its one record, and the cached ranges run parallel to this
// list.
template <class T>
void Expand(MSystem::SArray<S3DModelPose::ExpandedEntry>& out, MSystem::SStrSortObjectArray<T>& table,
            S3DModelBuffer* model) {
  out.Clear();
  for (uint32_t i = 0; i < table.GetLength(); ++i) {
    const Division* group = model->GetMeshDivisionAs(table.GetTagAt(i).GetString());
    if (group && group->GetMemberCount()) {
      for (uint32_t k = 0; k < group->GetMemberCount(); ++k) out.Add({i, k, group, group->GetMemberAt(k)});
    } else {
      out.Add({i, 0, nullptr, nullptr});
    }
  }
}

// The name an expanded record looks its mesh up under.
template <class T>
const char16_t* MeshNameOf(const S3DModelPose::ExpandedEntry& e, MSystem::SStrSortObjectArray<T>& table) {
  if (e.groupMember) return static_cast<const Division::Member*>(e.groupMember)->meshName.GetString();
  return table.GetTagAt(e.entry).GetString();
}

// A target name translated for a group member.
const char16_t* MemberName(const Division* group, const Division::Member* member, const char16_t* name) {
  return group && member ? group->MapName(member->targetNames, name) : name;
}

// Fills indices in the order of the entry's names, because its weight rows use that same order.
// The weights only get their size here; EvaluateMorphWeights sets them for each time.
void BindMorphTarget(S3DModelPose::MorphBinding& record, const MorphTarget& entry, const Record& mesh,
                     const Division* group, const Division::Member* member) {
  record.target = mesh.FindMorphTargetName(MemberName(group, member, entry.target.GetString()));
  record.count = entry.target_names.GetLength();
  record.indices.SetLength(record.count);
  record.weights.SetLength(record.count);
  for (uint32_t i = 0; i < record.count; ++i) {
    // A name the mesh lacks stays -1 and is never applied.
    record.indices[i] = mesh.FindMorphTargetName(MemberName(group, member, Text(entry.target_names.GetAt(i))));
  }
}

// N slots, slot s standing for morph index s - 1, weights 0.
void ResetSlots(MSystem::SArray<int32_t>& indices, MSystem::SArray<float>& weights, uint32_t n) {
  indices.SetLength(n);
  weights.SetLength(n);
  for (uint32_t s = 0; s < n; ++s) {
    indices[s] = static_cast<int32_t>(s) - 1;
    weights[s] = 0.0f;
  }
}

// Spreads the pose's (index, weight) pairs over the slots, so they line up with the model's
// weights.
void ExpandMorphWeights(MSystem::SArray<int32_t>& indices, MSystem::SArray<float>& weights, uint32_t n,
                        const S3DModelPose::MorphBinding& record) {
  ResetSlots(indices, weights, n);
  const uint32_t count = std::min({record.count, record.indices.GetLength(), record.weights.GetLength()});
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t index = record.indices[i];
    // Index 4 goes to slot 5 and so needs at least 6 slots. Names the mesh lacks (-1) and indices
    // past the slots are dropped; when two names share an index, the later weight stays.
    if (index >= 0 && uint32_t(index) + 1 < n) weights[uint32_t(index) + 1] = record.weights[i];
  }
}

// Expects both arrays to have the same slots. Current 0.7 with pose 0.6 at rate 0.5 makes 1.0, and
// larger sums are held there.
void AddMorphWeights(MSystem::SArray<float>& current, const MSystem::SArray<float>& pose, double rate) {
  for (uint32_t s = 0; s < current.GetLength(); ++s) {
    const double w = rate * pose[s] + current[s];
    current[s] = static_cast<float>(std::clamp(w, 0.0, 1.0));
  }
}

// Current 0.2 and pose 0.8 at rate 0.5 make 0.5. A slot the pose does not use has pose weight 0,
// so what the model had there fades out.
void BlendMorphWeights(MSystem::SArray<float>& current, const MSystem::SArray<float>& pose, double rate) {
  const float r = static_cast<float>(rate);
  for (uint32_t s = 0; s < current.GetLength(); ++s) current[s] = current[s] + (pose[s] - current[s]) * r;
}

// Keeps the slots weighing more than 1e-8, in order.
void RemoveZeroWeights(MSystem::SArray<int32_t>& indices, MSystem::SArray<float>& weights) {
  // Packs in place: kept never passes s, so no slot is overwritten before it is read.
  uint32_t kept = 0;
  for (uint32_t s = 0; s < weights.GetLength(); ++s) {
    if (weights[s] > 1e-8f) {
      indices[kept] = indices[s];
      weights[kept] = weights[s];
      ++kept;
    }
  }
  indices.SetLength(kept);
  weights.SetLength(kept);
}

// The decomposition of a 4 x 4 frame: its upper 3 x 3 and fourth column
// divided by element [3][3] (0 taken as 1).
void DecomposeFrame(S3DMatrixDecomposition& out, S3DVector& offset, const S4DFloatMatrix& f) {
  const double w = f.m[3][3] != 0.0f ? double(f.m[3][3]) : 1.0;
  const double s = 1.0 / w;
  S3DMatrix m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = f.m[r][c] * s;
  out.SetMatrix(m);
  offset = {f.m[0][3] * s, f.m[1][3] * s, f.m[2][3] * s};
}

S3DVector Lerp(const S3DVector& a, const S3DVector& b, double f) {
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

}  // namespace

// The table generation is kept beside the pointer because the same model may rebuild its tables,
// which makes the cached lookups stale.
void S3DModelPose::SetBoundModel(S3DModelBuffer* model) {
  m_pBoundModel = model;
  m_nBoundGeneration = model ? model->GetTableGeneration() : 0;
  m_boundLink.SetReference(model ? static_cast<S3DRenderBufferInterface*>(model) : nullptr);
}

// Maps seconds to two neighbouring frames and the fraction between them, the last frame falling on
// the full duration. For 5 frames over 2000 ms, time 0.75 gives 0.75 * 1000 / 2000 * 4 = 1.5, so
// frames 1 and 2 at 0.5. With n of 0 the result is no valid index, so callers check the length
// first.
S3DModelPose::FramePosition S3DModelPose::GetFramePosition(double time, uint32_t n) {
  if (n == 0) return {0, 0, 0.0};
  const uint32_t last = n - 1;
  double x = m_meta.duration ? time * 1000.0 / double(m_meta.duration) * double(last) : 0.0;
  // Converting a NaN to an integer further down would be undefined, so it counts as the first
  // frame.
  if (std::isnan(x)) x = 0.0;
  if (x < 0.0) return {0, 0, 0.0};
  // From the last frame on, the pose is held. This also keeps i + 1 below n in the final return.
  if (x >= double(last)) return {int32_t(last), int32_t(last), 0.0};
  const double d = std::floor(x);
  // Through 32 unsigned bits: frame counts reach 2^32 - 1, past int32_t
  // (the callers read the fields back as unsigned).
  const uint32_t i = uint32_t(d);
  return {int32_t(i), int32_t(i + 1), x - d};
}

// Matrix frames win over separate rotation, scale and offset. In each array fewer than two frames
// do not count as a sequence, and the entry's constant value is used; matrix frames have no
// constant and fall through to the separate parts.
void S3DModelPose::EvaluateJointPose(JointState& out, const JointPose& e, double time) {
  // Callers reuse one state for all their joints, so nothing of the previous joint may remain.
  out.decomposition = S3DMatrixDecomposition();
  if (e.matrix_frames.GetLength() >= 2) {
    const FramePosition fp = GetFramePosition(time, e.matrix_frames.GetLength());
    // Matrix frames are stepped, not interpolated: the earlier frame holds until the next is
    // reached.
    DecomposeFrame(out.decomposition, out.offset, e.matrix_frames[uint32_t(fp.first)]);
  } else {
    S3DQuaternion q = e.rotation;
    if (e.rotation_frames.GetLength() >= 2) {
      const FramePosition fp = GetFramePosition(time, e.rotation_frames.GetLength());
      const S3DQuaternion& a = e.rotation_frames[uint32_t(fp.first)];
      const S3DQuaternion& b = e.rotation_frames[uint32_t(fp.second)];
      // A straight blend of two unit quaternions comes out shorter than 1, hence the normalising
      // that follows.
      q = a + (b - a) * fp.fraction;
      q.Normalize();  // only at a norm of 1e-10 or more
    }
    S3DVector scale = e.scale;
    if (e.scale_frames.GetLength() >= 2) {
      const FramePosition fp = GetFramePosition(time, e.scale_frames.GetLength());
      scale = Lerp(e.scale_frames[uint32_t(fp.first)], e.scale_frames[uint32_t(fp.second)], fp.fraction);
    }
    out.offset = e.offset;
    if (e.offset_frames.GetLength() >= 2) {
      const FramePosition fp = GetFramePosition(time, e.offset_frames.GetLength());
      out.offset = Lerp(e.offset_frames[uint32_t(fp.first)], e.offset_frames[uint32_t(fp.second)], fp.fraction);
    }
    out.decomposition.decomposable = true;
    out.decomposition.rotation = q;
    out.decomposition.scale = scale;
    // Keeps the matrix in step with the rotation and scale just set.
    out.decomposition.GetMatrix(out.decomposition.matrix);
  }
  out.physBlend = e.phys_blend;
  if (e.phys_blend_frames.GetLength() >= 2) {
    const FramePosition fp = GetFramePosition(time, e.phys_blend_frames.GetLength());
    const float a = e.phys_blend_frames[uint32_t(fp.first)];
    const float b = e.phys_blend_frames[uint32_t(fp.second)];
    out.physBlend = a + double(b - a) * fp.fraction;
  }
}

void S3DModelPose::SetPoseTarget(S3DModelBuffer* model) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!model) {
    DropCachedArrays();
    return;
  }
  // Bound already, and the model's tables are as they were then.
  if (GetBoundModel() == model && m_nBoundGeneration == model->GetTableGeneration() &&
      CachedRangesStillHeld(model))
    return;
  // Only the material library is taken from here; bones and mesh groups are asked of the model
  // itself.
  S3DModelBuffer* tables = TableModelOf(model);
  // The expansions come first, since the cached arrays below take their lengths and order from
  // them.
  Expand(m_expandedMorphs, m_morphs, model);
  Expand(m_expandedMeshSelectors, m_meshSelectors, model);
  Expand(m_expandedMaterialSelectors, m_materialSelectors, model);

  m_bones.SetLength(m_joints.GetLength());
  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) {
    const SString& key = m_joints.GetTagAt(i);
    S3DModelBoneSpace* bone = model->GetBoneAs(key.GetString());
    if (!bone && key.Compare(u"@local") == 0) bone = &model->GetPlacementSpace();
    // A missing bone is stored as null and not left out, so index i keeps meaning the same joint
    // in m_bones and m_joints; the joint loops skip it.
    m_bones[i] = bone;
  }

  const uint32_t meshes = model->GetPrimitiveRecordCount();
  const uint32_t morphs = m_expandedMorphs.GetLength();
  while (m_morphBindings.GetLength() > morphs) m_morphBindings.RemoveAt(m_morphBindings.GetLength() - 1);
  while (m_morphBindings.GetLength() < morphs) m_morphBindings.Add(new MorphBinding);
  for (uint32_t k = 0; k < morphs; ++k) {
    MorphBinding* record = m_morphBindings.GetAt(k);
    if (!record) continue;
    // Records are reused between bindings, so they are cleared before any of the early exits below
    // can leave old lookups in them.
    record->meshRange = nullptr;
    record->mesh = nullptr;
    record->count = 0;
    record->target = -1;
    record->indices.Clear();
    record->weights.Clear();
    const ExpandedEntry& e = m_expandedMorphs[k];
    const MorphTarget* entry = m_morphs.GetValueAt(e.entry);
    const MeshRange* range = model->GetMeshGroupAs(MeshNameOf(e, m_morphs));
    // Kept even when unusable, so the check of the cached ranges finds it.
    record->meshRange = range;
    if (!entry || !range || range->iFirstMesh >= meshes) continue;
    // A morph is bound to the first mesh of its group only, and its indices are valid for that
    // mesh alone.
    const Record* mesh = model->GetPrimitiveRecord(int32_t(range->iFirstMesh));
    if (!mesh) continue;
    record->mesh = mesh;
    BindMorphTarget(*record, *entry, *mesh, static_cast<const Division*>(e.group),
                    static_cast<const Division::Member*>(e.groupMember));
  }

  m_meshSelectorRanges.SetLength(m_expandedMeshSelectors.GetLength());
  // Unknown names are cached as null to keep this array parallel to the expanded selectors.
  for (uint32_t k = 0; k < m_expandedMeshSelectors.GetLength(); ++k)
    m_meshSelectorRanges[k] = model->GetMeshGroupAs(MeshNameOf(m_expandedMeshSelectors[k], m_meshSelectors));

  S3DMaterialLibrary& library = tables->GetMaterialLibrary();
  m_materialSelectorRanges.SetLength(m_expandedMaterialSelectors.GetLength());
  for (uint32_t k = 0; k < m_expandedMaterialSelectors.GetLength(); ++k) {
    const ExpandedEntry& e = m_expandedMaterialSelectors[k];
    const MeshRange* range = model->GetMeshGroupAs(MeshNameOf(e, m_materialSelectors));
    m_materialSelectorRanges[k] = range;
    MaterialSelector* entry = m_materialSelectors.GetValueAt(e.entry);
    if (!range || !entry) continue;
    // Every element comes from this model's library (null when it has no
    // such material), so no material of an earlier model stays behind.
    const uint32_t names = entry->material_names.GetLength();
    entry->materials.SetLength(names);
    for (uint32_t i = 0; i < names; ++i) {
      const SString* name = entry->material_names.GetAt(i);
      entry->materials[i] = name ? library.GetMaterialAs(name->GetString(), false) : nullptr;
    }
  }
  // Recorded last, once the caches are filled, because the early return above relies on it.
  SetBoundModel(model);
}

// Looks every name up again and compares the result with the cached pointer. False makes
// SetPoseTarget bind anew.
bool S3DModelPose::CachedRangesStillHeld(const S3DModelBuffer* model) {
  const uint32_t meshes = model->GetPrimitiveRecordCount();
  const uint32_t morphs = std::min(m_morphBindings.GetLength(), m_expandedMorphs.GetLength());
  for (uint32_t k = 0; k < morphs; ++k) {
    const MorphBinding* record = m_morphBindings.GetAt(k);
    if (!record) continue;
    const MeshRange* range = model->GetMeshGroupAs(MeshNameOf(m_expandedMorphs[k], m_morphs));
    // The cached pointer is only compared here, so it does no harm if its group is gone.
    if (record->meshRange != range) return false;
    // The same group, now live, may have been moved to another mesh: the
    // target indices were found in the mesh it started at.
    const Record* mesh = nullptr;
    // These are the same conditions as in the binding, so an entry that was unusable then and
    // still is gives null on both sides and counts as unchanged.
    if (range && range->iFirstMesh < meshes && m_morphs.GetValueAt(m_expandedMorphs[k].entry))
      mesh = model->GetPrimitiveRecord(int32_t(range->iFirstMesh));
    if (record->mesh != mesh) return false;
  }
  const uint32_t shown = std::min(m_meshSelectorRanges.GetLength(), m_expandedMeshSelectors.GetLength());
  for (uint32_t k = 0; k < shown; ++k) {
    if (m_meshSelectorRanges[k] != model->GetMeshGroupAs(MeshNameOf(m_expandedMeshSelectors[k], m_meshSelectors)))
      return false;
  }
  const uint32_t dressed = std::min(m_materialSelectorRanges.GetLength(), m_expandedMaterialSelectors.GetLength());
  for (uint32_t k = 0; k < dressed; ++k) {
    if (m_materialSelectorRanges[k] !=
        model->GetMeshGroupAs(MeshNameOf(m_expandedMaterialSelectors[k], m_materialSelectors)))
      return false;
  }
  return true;
}

// Needs the bones SetPoseTarget cached. Each bone moves from its present local transform towards
// the pose by rate, so poses applied one after another build on each other.
void S3DModelPose::ApplyJointPoses(double rate, double time) {
  const double rest = 1.0 - rate;
  bool changed = false;
  S3DModelBuffer* model = m_pBoundModel;
  const uint32_t n = std::min(m_bones.GetLength(), m_joints.GetLength());
  JointState state;
  for (uint32_t i = 0; i < n; ++i) {
    S3DModelBoneSpace* bone = m_bones[i];
    const JointPose* entry = m_joints.GetValueAt(i);
    if (!bone || !entry || entry->disabled) continue;
    EvaluateJointPose(state, *entry, time);
    // Read before the bone's rate is replaced at the end of the loop, as both the weight and the
    // new rate depend on the old value.
    const double b = bone->GetPhysicsRate();
    if (rate < kFullRate) {
      S3DMatrixDecomposition current;
      current.SetMatrix(bone->GetLocalMatrix());
      double w = rate;
      // A physics bone follows the pose less as the pose's physBlend rises, and not at all at 1.
      // With rate 0.5, b 0.5 and physBlend 0.5, w is (1 - 0.5 * 0.5) * 0.5 = 0.375. With b at 1
      // the rate drops out and only physBlend counts.
      if (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) w = (1.0 - (1.0 - b) * rest) * (1.0 - state.physBlend);
      state.decomposition.Interpolate(current, state.decomposition, w);
      const S3DVector& p = bone->GetLocalPosition();
      state.offset = {p.x * (1.0 - w) + state.offset.x * w, p.y * (1.0 - w) + state.offset.y * w,
                      p.z * (1.0 - w) + state.offset.z * w};
    }
    S3DMatrix m;
    state.decomposition.GetMatrix(m);
    bone->SetLocalMatrix(m);
    bone->SetLocalPosition(state.offset);
    // Mixed by the plain rate, not by w: a bone at 0 and a pose at 1 with rate 0.25 give 0.25.
    bone->SetPhysicsRate(state.physBlend * rate + rest * b);
    changed = true;
  }
  // Once after the loop is enough, and a pose that moved no bone leaves the matrices valid.
  if (changed && model) model->InvalidateBoneMatrices();
}

// Adds the pose to the bone's present transform instead of moving towards it, so applying it twice
// moves the bone twice.
void S3DModelPose::ProductJointPoses(double rate, double time) {
  bool changed = false;
  S3DModelBuffer* model = m_pBoundModel;
  const uint32_t n = std::min(m_bones.GetLength(), m_joints.GetLength());
  JointState state;
  for (uint32_t i = 0; i < n; ++i) {
    S3DModelBoneSpace* bone = m_bones[i];
    const JointPose* entry = m_joints.GetValueAt(i);
    if (!bone || !entry || entry->disabled) continue;
    EvaluateJointPose(state, *entry, time);
    if (rate < kFullRate) {
      // The rate weakens the pose itself by blending it from the identity: at 0.5 an offset of (2,
      // 0, 0) adds (1, 0, 0).
      const S3DMatrixDecomposition identity;
      state.decomposition.Interpolate(identity, state.decomposition, rate);
      state.offset = {state.offset.x * rate, state.offset.y * rate, state.offset.z * rate};
    }
    S3DMatrix m;
    state.decomposition.GetMatrix(m);
    // The pose is combined with the bone's matrix only under this bit; otherwise it replaces the
    // matrix. The position is added either way.
    if (bone->GetTransformMode() & S3DModelBoneSpace::transformModeBit0) m = m * bone->GetLocalMatrix();
    bone->SetLocalMatrix(m);
    const S3DVector& p = bone->GetLocalPosition();
    bone->SetLocalPosition({state.offset.x + p.x, state.offset.y + p.y, state.offset.z + p.z});
    bone->SetPhysicsRate(state.physBlend * rate + (1.0 - rate) * bone->GetPhysicsRate());
    changed = true;
  }
  if (changed && model) model->InvalidateBoneMatrices();
}

// An entry's weights are rows of count values, one row per frame, in the order of its names. The
// result goes to record.weights, which pairs with record.indices.
void S3DModelPose::EvaluateMorphWeights(MorphBinding& record, const MorphTarget& entry, double time) {
  const uint32_t count = std::min(record.count, record.indices.GetLength());
  record.weights.SetLength(count);
  // Without names, or with less than one row of weights, the entry counts
  // as having no weights.
  const uint32_t frames = count ? entry.weights.GetLength() / count : 0;
  if (frames == 0) {
    // Without weights the entry's own target is shown fully and the other names not at all.
    for (uint32_t i = 0; i < count; ++i) record.weights[i] = record.indices[i] == record.target ? 1.0f : 0.0f;
    return;
  }
  const FramePosition fp = GetFramePosition(time, frames);
  const float* w = entry.weights.GetData();
  const uint64_t a = uint64_t(fp.first) * count, b = uint64_t(fp.second) * count;
  for (uint32_t i = 0; i < count; ++i) {
    // Row values 0.2 and 0.6 at fraction 0.25 give 0.3.
    const double v = w[a + i] + (double(w[b + i]) - w[a + i]) * fp.fraction;
    // A NaN or infinite weight (from a file) would spoil every vertex.
    record.weights[i] = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
  }
}

// Near full rate the pose's weights replace the mesh's list. Below that, the model's list and the
// pose's are both spread over slots, mixed slot by slot and packed back into pairs.
void S3DModelPose::ApplyMorphTargets(S3DModelBuffer* model, bool product, double time, double rate) {
  if (!model) return;
  MSystem::SArray<int32_t> indices, poseIndices;
  MSystem::SArray<float> weights, poseWeights;
  const uint32_t n = std::min(m_morphBindings.GetLength(), m_expandedMorphs.GetLength());
  for (uint32_t k = 0; k < n; ++k) {
    MorphBinding* record = m_morphBindings.GetAt(k);
    if (!record || !record->meshRange || !record->mesh) continue;
    const MorphTarget* entry = m_morphs.GetValueAt(m_expandedMorphs[k].entry);
    if (!entry || entry->disabled) continue;
    const int32_t iMesh = int32_t(static_cast<const MeshRange*>(record->meshRange)->iFirstMesh);
    // The mesh as the model holds it now (it may have lost meshes since).
    const Record* mesh = model->GetPrimitiveRecord(iMesh);
    if (!mesh) continue;
    EvaluateMorphWeights(*record, *entry, time);
    if (rate >= kFullRate) {
      // Pairs whose name the mesh lacks are left out.
      indices.Clear();
      weights.Clear();
      for (uint32_t i = 0; i < record->weights.GetLength(); ++i) {
        if (record->indices[i] < 0) continue;
        indices.Add(record->indices[i]);
        weights.Add(record->weights[i]);
      }
      model->SetMorphingApplication(iMesh, indices.GetData(), weights.GetData(), indices.GetLength());
      continue;
    }
    // One slot more than there are targets, because slot 0 stands for index -1.
    const uint32_t slots = mesh->morphTargetNames.GetLength() + 1;
    ResetSlots(indices, weights, slots);
    for (uint32_t i = 0; i < slots; ++i) {
      int32_t index = 0;
      float weight = 0.0f;
      // A nonzero result marks the end of the model's list, which may be shorter than the slots;
      // the rest keep weight 0.
      if (model->GetMorphingApplication(iMesh, &index, &weight, int32_t(i)) != 0) break;
      if (index >= -1 && uint32_t(index + 1) < slots) weights[uint32_t(index + 1)] = weight;
    }
    // Both lists must have the same slots before they are mixed, as the mixing functions pair them
    // by position.
    ExpandMorphWeights(poseIndices, poseWeights, slots, *record);
    if (product)
      AddMorphWeights(weights, poseWeights, rate);
    else
      BlendMorphWeights(weights, poseWeights, rate);
    // Drops the slots that weigh nothing, so the model gets a short list again.
    RemoveZeroWeights(indices, weights);
    model->SetMorphingApplication(iMesh, indices.GetData(), weights.GetData(), indices.GetLength());
  }
  indices.FreeStorage();
  weights.FreeStorage();
  poseIndices.FreeStorage();
  poseWeights.FreeStorage();
}

bool S3DModelPose::GetMeshSelectorValue(const MeshSelector& entry, double time) {
  const uint32_t n = entry.sequence.GetLength();
  if (n == 0) return entry.visible;
  const FramePosition fp = GetFramePosition(time, n);
  return entry.sequence[uint32_t(fp.first)] != 0;
}

void S3DModelPose::ApplyMeshSelectors(double time, S3DModelBuffer* model) {
  if (!model) return;
  const uint32_t meshes = model->GetMeshCount();
  const uint32_t n = std::min(m_meshSelectorRanges.GetLength(), m_expandedMeshSelectors.GetLength());
  for (uint32_t k = 0; k < n; ++k) {
    const auto* range = static_cast<const MeshRange*>(m_meshSelectorRanges[k]);
    const MeshSelector* entry = m_meshSelectors.GetValueAt(m_expandedMeshSelectors[k].entry);
    if (!range || !entry || entry->disabled) continue;
    // The end is exclusive and is worked out anew against the present mesh count, which may have
    // shrunk since the binding.
    const uint32_t end = RangeEnd(range, meshes);
    if (range->iFirstMesh >= end) continue;
    model->EnableToRenderMesh(int32_t(range->iFirstMesh), int32_t(end), GetMeshSelectorValue(*entry, time));
  }
}

void S3DModelPose::ApplyMaterialSelectors(double time, S3DModelBuffer* model) {
  if (!model) return;
  // Must be the library SetPoseTarget took the materials from, or the identity test below would
  // turn them down.
  S3DMaterialLibrary& library = TableModelOf(model)->GetMaterialLibrary();
  const uint32_t meshes = model->GetMeshCount();
  const uint32_t n = std::min(m_materialSelectorRanges.GetLength(), m_expandedMaterialSelectors.GetLength());
  for (uint32_t k = 0; k < n; ++k) {
    const auto* range = static_cast<const MeshRange*>(m_materialSelectorRanges[k]);
    const MaterialSelector* entry = m_materialSelectors.GetValueAt(m_expandedMaterialSelectors[k].entry);
    if (!range || !entry || entry->disabled) continue;
    // Without a sequence the first material is used.
    int32_t i = 0;
    if (const uint32_t len = entry->sequence.GetLength()) {
      const FramePosition fp = GetFramePosition(time, len);
      // The sequence holds indices into the entry's materials, and the frame is stepped, since
      // materials cannot be mixed here.
      i = entry->sequence[uint32_t(fp.first)];
    }
    // A negative value (files carry signed values) selects nothing.
    if (i < 0 || uint32_t(i) >= entry->materials.GetLength()) continue;
    S3DMaterial* material = entry->materials[uint32_t(i)];
    // Only a material the library still holds: one it dropped since the
    // binding may be deleted (the pointer is compared, never followed).
    if (!material || !library.GetMaterialIdentityOf(material)) continue;
    const uint32_t end = RangeEnd(range, meshes);
    for (uint32_t mesh = range->iFirstMesh; mesh < end; ++mesh) model->SetMaterialToRenderMesh(int32_t(mesh), material);
  }
}

namespace {

void ApplyWhole(S3DModelPose& pose, S3DModelBuffer* model, double rate, double time, bool product) {
  // Written as a negated comparison so that a NaN rate is turned away together with zero, tiny and
  // negative ones.
  if (!model || !(rate >= 1e-8)) return;
  // A rate above 1 would push the blends beyond the pose.
  rate = std::min(rate, 1.0);
  // Held from binding to the last step: the caches belong to the pose, and another thread applying
  // it to a second model would rebind them halfway.
  MSystem::SCriticalSection::AutoLock hold(&pose.GetLock());
  pose.SetPoseTarget(model);
  if (product)
    pose.ProductJointPoses(rate, time);
  else
    pose.ApplyJointPoses(rate, time);
  pose.ApplyMorphTargets(model, product, time, rate);
  // A pose that is still fading in leaves mesh visibility and materials as they were; they switch
  // in one go when it arrives.
  if (rate >= kSelectorRate) {
    pose.ApplyMeshSelectors(time, model);
    pose.ApplyMaterialSelectors(time, model);
  }
}

}  // namespace

// Poses blended this way depend on order: a later one at rate 1 covers an earlier one on the
// joints they share, apart from physics bones at partial rates.
void S3DModelPose::ApplyPoseTo(S3DModelBuffer* model, double rate, double time) {
  ApplyWhole(*this, model, rate, time, false);
}

// Meant to follow poses that are already on the model, since it builds on the transforms it finds
// there.
void S3DModelPose::ProductPoseTo(S3DModelBuffer* model, double rate, double time) {
  ApplyWhole(*this, model, rate, time, true);
}

}  // namespace MirelGL
