// Reading a model's state into poses: bone copies between models, still
// poses, animation frames, and pruning joints that physics drives.
#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/model/s3d_model_buffer.h"

namespace MirelGL {

using MSystem::SString;

namespace {

// Turns the live state of a model (bones, morph weights, mesh visibility, materials) into pose
// data, matching by name so that pose and model need not share an order. CapturePose fills the
// still values and creates absent entries. RecordPoseFrame writes one frame into entries and frame
// arrays that must already exist with enough length. Both hold the pose's lock while writing.
// PrunePhysicsJoints then drops joints that need no animation, and CopyBonePoseFrom carries bone
// state between models without a pose. Morph targets travel as names; an index without a name
// gives an empty string.
const char16_t* TargetName(const S3DModelBuffer::PrimitiveRecord& mesh, int32_t index) {
  if (index < 0 || uint32_t(index) >= mesh.morphTargetNames.GetLength()) return u"";
  const SString* s = mesh.morphTargetNames.GetAt(uint32_t(index));
  return s ? s->GetString() : u"";
}

// The application pairs of a mesh (as many as both arrays hold).
uint32_t PairCount(const S3DModelBuffer::PrimitiveRecord& mesh) {
  // SetMorphingApplication fills the two arrays separately and may empty one of them: 3 targets
  // with no weights make 0 pairs, so callers index neither array past its end.
  const uint32_t a = mesh.morphingTargets.GetLength(), b = mesh.morphingWeights.GetLength();
  return a < b ? a : b;
}

}  // namespace

void S3DModelBuffer::CopyBonePoseFrom(S3DModelBuffer* other) {
  if (other && other != this) {
    // Walks this model's bones and looks up the counterpart by name, so the skeletons may differ
    // in order or size; a bone without a counterpart keeps its own state.
    for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
      S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
      const S3DModelBoneSpace* from = other->GetBoneAs(m_bones.GetTagAt(i).GetString());
      if (!bone || !from) continue;
      bone->SetBoneOffset(from->GetBoneOffset());
      bone->SetLocalMatrix(from->GetLocalMatrix());
    }
  }
  InvalidateBoneMatrices();
}

// The first mesh of a group stands for the whole group. No lock is taken here: CapturePose calls
// this with the pose's lock already held.
void S3DModelBuffer::CaptureMeshVisibility(S3DModelPose* pose) {
  if (!pose) return;
  auto& groups = TableModel()->m_meshGroups;
  for (uint32_t i = 0; i < groups.GetLength(); ++i) {
    const MeshGroup* group = groups.GetValueAt(i);
    // iFirstMesh is unsigned but the mesh methods take int32_t, so an index above 0x7FFFFFFF would
    // turn negative in the casts; such a group is passed over.
    if (!group || !GetPrimitiveRecord(int32_t(group->iFirstMesh)) || group->iFirstMesh > 0x7FFFFFFFu) continue;
    const char16_t* name = groups.GetTagAt(i).GetString();
    MeshSelector* entry = pose->GetMeshSelectorAs(name);
    if (!entry) entry = pose->SetMeshSelectorAs(name, new MeshSelector);
    if (entry) entry->visible = IsEnabledToRenderMesh(int32_t(group->iFirstMesh));
  }
}

void S3DModelBuffer::CapturePose(S3DModelPose* pose) {
  if (!pose) return;
  MSystem::SCriticalSection::AutoLock hold(&pose->GetLock());
  // Reset under the lock, so that another holder of the lock does not see the pose between the
  // reset and the new values.
  pose->ResetPoseTarget();
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    const S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    if (!bone) continue;
    const char16_t* name = m_bones.GetTagAt(i).GetString();
    JointPose* entry = pose->GetJointPoseAs(name);
    if (!entry) entry = pose->SetJointPoseAs(name, new JointPose);
    if (!entry) continue;
    S3DMatrixDecomposition d;
    d.SetMatrix(bone->GetLocalMatrix());
    entry->rotation = d.rotation;
    entry->scale = d.scale;
    entry->offset = bone->GetBoneOffset();
    entry->phys_blend = bone->GetPhysicsRate();
  }
  auto& groups = TableModel()->m_meshGroups;
  for (uint32_t i = 0; i < groups.GetLength(); ++i) {
    const MeshGroup* group = groups.GetValueAt(i);
    const PrimitiveRecord* mesh = group ? GetPrimitiveRecord(int32_t(group->iFirstMesh)) : nullptr;
    if (!mesh || group->iFirstMesh > 0x7FFFFFFFu || !mesh->morphTargetNames.GetLength()) continue;
    const char16_t* name = groups.GetTagAt(i).GetString();
    ::MirelGL::MorphTarget* entry = pose->GetMorphTargetAs(name);
    if (!entry) entry = pose->SetMorphTargetAs(name, new ::MirelGL::MorphTarget);
    if (!entry) continue;
    // Old pairs are cleared before refilling, which keeps names and weights equally long. Targets
    // {2, 0} with weights {0.5, 1} become the names of targets 2 and 0 beside 0.5 and 1.
    entry->disabled = false;
    entry->target.SetString(u"");
    entry->target_names.RemoveAll();
    entry->weights.Clear();
    for (uint32_t k = 0; k < PairCount(*mesh); ++k) {
      entry->target_names.Add(new SString(TargetName(*mesh, mesh->morphingTargets[k])));
      entry->weights.Add(mesh->morphingWeights[k]);
    }
  }
  CaptureMeshVisibility(pose);
}

int32_t S3DModelBuffer::RecordPoseFrame(S3DModelPose* pose, uint32_t n, const S3DMatrix* rootMatrix,
                                        const S3DVector* rootOffset) {
  if (!pose) return 0;
  MSystem::SCriticalSection::AutoLock hold(&pose->GetLock());
  const S3DMatrix identity;
  for (uint32_t i = 0; i < pose->GetJointPoseCount(); ++i) {
    JointPose* entry = pose->GetJointPoseAt(i);
    const S3DModelBoneSpace* bone = entry ? GetBoneAs(pose->GetJointPoseNameAt(i)) : nullptr;
    if (!bone) continue;
    // The optional root transform goes to bones directly under m_rootBone. Deeper bones hold
    // values local to their parent, so applying it there as well would count it twice.
    const bool underRoot = bone->GetParentSpace() == &m_rootBone;
    const S3DMatrix& m = underRoot && rootMatrix ? *rootMatrix : identity;
    const S3DVector p0 = underRoot && rootOffset ? *rootOffset : S3DVector{};
    const S3DMatrix a = m * bone->GetLocalMatrix();
    const S3DVector mo = m * bone->GetBoneOffset();
    const S3DVector p{p0.x + mo.x, p0.y + mo.y, p0.z + mo.z};
    if (n < entry->matrix_frames.GetLength()) {
      S4DFloatMatrix& f = entry->matrix_frames[n];
      const double t[3] = {p.x, p.y, p.z};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) f.m[r][c] = float(a.m[r][c]);
        f.m[r][3] = float(t[r]);
        f.m[3][r] = 0.0f;
      }
      f.m[3][3] = 1.0f;
    }
    S3DMatrixDecomposition d;
    d.SetMatrix(a);
    if (n < entry->rotation_frames.GetLength()) entry->rotation_frames[n] = d.rotation;
    if (n < entry->offset_frames.GetLength()) entry->offset_frames[n] = p;
    if (n < entry->scale_frames.GetLength()) entry->scale_frames[n] = d.scale;
    if (n < entry->phys_blend_frames.GetLength()) entry->phys_blend_frames[n] = float(bone->GetPhysicsRate());
    // Frame 0 also refreshes still values. PrunePhysicsJoints reads phys_blend from them when a
    // joint has fewer than two blend frames.
    if (n == 0) {
      entry->rotation = d.rotation;
      entry->scale = d.scale;
      entry->offset = bone->GetBoneOffset();
      entry->phys_blend = bone->GetPhysicsRate();
    }
  }
  for (uint32_t i = 0; i < pose->GetMorphTargetCount(); ++i) {
    ::MirelGL::MorphTarget* entry = pose->GetMorphTargetAt(i);
    if (!entry) continue;
    const uint32_t slots = entry->target_names.GetLength();
    // Weights lie frame after frame, one per name. With 4 names and 10 weights, 10 / 4 gives 2
    // whole frames, so n = 2 is skipped, while slot 2 of frame 1 is element 6.
    if (!slots || entry->weights.GetLength() / slots < uint64_t{n} + 1) continue;
    const MeshGroup* group = GetMeshGroupAs(pose->GetMorphTargetNameAt(i));
    const PrimitiveRecord* mesh = group ? GetPrimitiveRecord(int32_t(group->iFirstMesh)) : nullptr;
    if (!mesh || group->iFirstMesh > 0x7FFFFFFFu || !mesh->morphTargetNames.GetLength()) continue;
    for (uint32_t k = 0; k < PairCount(*mesh); ++k) {
      const int32_t slot = mglFindString(entry->target_names, TargetName(*mesh, mesh->morphingTargets[k]));
      if (slot >= 0) entry->weights[n * slots + uint32_t(slot)] = mesh->morphingWeights[k];
    }
  }
  for (uint32_t i = 0; i < pose->GetMeshSelectorCount(); ++i) {
    MeshSelector* entry = pose->GetMeshSelectorAt(i);
    if (!entry || entry->sequence.GetLength() <= n) continue;
    const MeshGroup* group = GetMeshGroupAs(pose->GetMeshSelectorNameAt(i));
    if (!group || group->iFirstMesh > 0x7FFFFFFFu) continue;
    entry->sequence[n] = IsEnabledToRenderMesh(int32_t(group->iFirstMesh)) ? 1 : 0;
  }
  S3DMaterialLibrary& library = TableModel()->m_materials;
  for (uint32_t i = 0; i < pose->GetMaterialSelectorCount(); ++i) {
    MaterialSelector* entry = pose->GetMaterialSelectorAt(i);
    if (!entry || entry->sequence.GetLength() <= n) continue;
    const MeshGroup* group = GetMeshGroupAs(pose->GetMaterialSelectorNameAt(i));
    if (!group || group->iFirstMesh > 0x7FFFFFFFu) continue;
    S3DMaterial* material = GetMaterialToRenderMesh(int32_t(group->iFirstMesh));
    // A mesh without a material is written as index 0. A material not yet listed gives a negative
    // index and is appended below, or falls back to 0 when the library has no name for it.
    int32_t index = material ? entry->materials.IndexOf(material) : 0;
    if (index < 0) {
      const char16_t* name = library.GetMaterialIdentityOf(material);
      if (name) {
        // Names and materials kept position for position.
        while (entry->materials.GetLength() < entry->material_names.GetLength()) entry->materials.Add(nullptr);
        // With 3 names and 1 material, the padding brings the materials to 3, the new name makes
        // 4, and the material goes to position 3 beside it.
        entry->material_names.Add(new SString(name));
        entry->materials.SetLength(entry->material_names.GetLength());
        index = int32_t(entry->material_names.GetLength() - 1);
        entry->materials[uint32_t(index)] = material;
      } else {
        index = 0;
      }
    }
    entry->sequence[n] = index;
  }
  return 0;
}

void S3DModelBuffer::PrunePhysicsJoints(S3DModelPose* pose) {
  if (!pose) return;
  for (uint32_t i = 0; i < pose->GetJointPoseCount();) {
    bool remove;
    {
      // The lock is taken anew for each joint, so the count may have changed since the loop
      // condition was read and is tested again under the lock.
      MSystem::SCriticalSection::AutoLock hold(&pose->GetLock());
      if (i >= pose->GetJointPoseCount()) break;
      const JointPose* entry = pose->GetJointPoseAt(i);
      const S3DModelBoneSpace* bone = GetBoneAs(pose->GetJointPoseNameAt(i));
      // A joint goes when the model has no such bone, or when physics drives it almost fully and
      // there is no blend animation that could hand it back to the pose.
      remove = !bone || (entry && (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) &&
                         entry->phys_blend_frames.GetLength() < 2 && entry->phys_blend >= 0.9999);
      if (remove) pose->RemoveJointPoseAt(i);
    }
    // After a removal the next joint has moved into position i, so advancing would skip it.
    if (!remove) ++i;
  }
}

}  // namespace MirelGL
