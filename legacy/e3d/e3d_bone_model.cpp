// The bone model: bind tables kept beside the source tables, the bone pass
// and the "bonjoint" and "clothmsh" records of the model file.
#include "legacy/e3d/e3d_bone_model.h"

#include <cstring>

#include "legacy/e3d/e3d_stream_io.h"
#include "zsl/zmc_file.h"

ZSL_IMPLEMENT_CLASS(E3DBonePolygonModel)

namespace {

// Packs eight characters into one value, the first four in the low half and the last four in the
// high half, to match tagLow and tagHigh. The text must have at least eight characters.
uint64_t Tag(const char* text) { return zslLoad32(reinterpret_cast<const uint8_t*>(text)) |
                                        uint64_t{zslLoad32(reinterpret_cast<const uint8_t*>(text) + 4)} << 32; }

// The smallest joint entry (see the joint's reader).
constexpr uint64_t kLeastJointBytes = 36;

void CopyTable(E3D_FLOAT_VECTOR* to, const E3D_FLOAT_VECTOR* from, uint32_t n) {
  if (n && to && from) memcpy(to, from, uint64_t{n} * sizeof(E3D_FLOAT_VECTOR));
}

}  // namespace

// Inside the destructor the call runs this class's version, which clears the morphs before the
// joints and the base tables go.
E3DBonePolygonModel::~E3DBonePolygonModel() { DeleteContents(); }

ZSLResult E3DBonePolygonModel::ReadModelFile(ZSLFileObject* file) {
  if (const ZSLResult r = E3DPolygonModel::ReadModelFile(file)) return r;
  // The pose just read becomes the bind pose. The smaller of the two counts bounds the copy, so
  // neither table is overrun.
  CopyTable(bindVertices.Data(), sourceVertices, bindVertices.Count() < vertexCount ? bindVertices.Count() : vertexCount);
  CopyTable(bindNormals.Data(), sourceNormals, bindNormals.Count() < normalCount ? bindNormals.Count() : normalCount);
  return 0;
}

ZSLResult E3DBonePolygonModel::ReadExtendedRecord(ZMCFile* file, uint32_t tagLow, uint32_t tagHigh) {
  const uint64_t tag = tagLow | uint64_t{tagHigh} << 32;
  if (tag == Tag("bonjoint")) {
    uint32_t count;
    // Each root joint takes at least 36 bytes, so a count the remaining bytes cannot hold is
    // refused before any joint is made.
    if (!e3d_stream::Get32(file, &count) || uint64_t{count} * kLeastJointBytes > e3d_stream::Remaining(file))
      return 1;
    for (uint32_t i = 0; i < count; ++i) {
      auto* joint = new E3DBoneJoint();
      // Ranges are checked against the counts of this moment, so the model's tables must have
      // their size before this record is read.
      if (const ZSLResult r = joint->ReadJoint(file, vertexCount, normalCount)) {
        delete joint;
        return r;
      }
      // Roots are appended to those already there. On a failure the roots read earlier stay in the
      // list and only the failing one is deleted.
      joints.Add(joint);
    }
    return 0;
  }
  if (tag == Tag("clothmsh")) return clothMorphs.ReadClothMorphs(file);
  // A record with any other tag is passed over as success.
  return 0;
}

ZSLResult E3DBonePolygonModel::WriteExtendedRecords(ZMCFile* file) {
  // An empty list writes no record at all, so a model without joints or cloth adds nothing here.
  if (joints.GetCount()) {
    if (file->DescendFile("bonjoint") != ZSL_SUCCESS || !e3d_stream::Put32(file, joints.GetCount())) return 1;
    for (uint32_t i = 0; i < joints.GetCount(); ++i)
      if (const ZSLResult r = joints.GetAt(i)->WriteJoint(file)) return r;
    if (file->AscendFile() != ZSL_SUCCESS) return 1;
  }
  if (clothMorphs.GetCount()) {
    if (file->DescendFile("clothmsh") != ZSL_SUCCESS) return 1;
    if (const ZSLResult r = clothMorphs.WriteClothMorphs(file)) return r;
    if (file->AscendFile() != ZSL_SUCCESS) return 1;
  }
  return 0;
}

// Morphs first: they point at joints and into the tables.
void E3DBonePolygonModel::DeleteContents() {
  bindVertices.Free();
  bindNormals.Free();
  clothMorphs.Clear();
  joints.RemoveAll();
  poses.RemoveAll();
  poseAnimations.RemoveAll();
  E3DPolygonModel::DeleteContents();
}

// The tables are new blocks afterwards: attached morphs follow them.
int32_t E3DBonePolygonModel::SetVertexCount(uint32_t n) {
  const uint32_t old = bindVertices.Count();
  // The old address is kept because FollowTables needs it to find which entries the attached
  // meshes pointed at.
  const E3D_FLOAT_VECTOR* oldTable = sourceVertices;
  if (!bindVertices.Resize(n)) return 1;
  if (E3DPolygonModel::SetVertexCount(n) != 0) {
    // When the base class cannot resize, the bind table returns to its old count so that it still
    // matches vertexCount.
    bindVertices.Resize(old);
    return 1;
  }
  clothMorphs.FollowTables(oldTable, sourceNormals, this);
  return 0;
}

int32_t E3DBonePolygonModel::SetNormalCount(uint32_t n) {
  const uint32_t old = bindNormals.Count();
  const E3D_FLOAT_VECTOR* oldTable = sourceNormals;
  if (!bindNormals.Resize(n)) return 1;
  if (E3DPolygonModel::SetNormalCount(n) != 0) {
    bindNormals.Resize(old);
    return 1;
  }
  // Only the normals have moved, so the vertex table is passed as its own old block.
  clothMorphs.FollowTables(sourceVertices, oldTable, this);
  return 0;
}

void E3DBonePolygonModel::CommitVertices(uint32_t index, uint32_t count) {
  // The end is computed in 64 bits, so a large count cannot wrap round to a small sum and pass.
  if (index >= vertexCount || uint64_t{index} + count > vertexCount || bindVertices.Count() != vertexCount) return;
  // Both tables take the new positions: the bind table so that the next ApplyBones starts from
  // them, and the source table so that they show at once.
  CopyTable(bindVertices.Data() + index, transformedVertices + index, count);
  CopyTable(sourceVertices + index, bindVertices.Data() + index, count);
}

void E3DBonePolygonModel::CommitNormals(uint32_t index, uint32_t count) {
  if (index >= normalCount || uint64_t{index} + count > normalCount || bindNormals.Count() != normalCount) return;
  CopyTable(bindNormals.Data() + index, transformedNormals + index, count);
  CopyTable(sourceNormals + index, bindNormals.Data() + index, count);
}

void E3DBonePolygonModel::ApplyBones() {
  // The bones move the source tables in place, so the bind pose is restored first. Without this,
  // each call would bend the result of the last one further.
  if (vertexCount && bindVertices.Count() == vertexCount) CopyTable(sourceVertices, bindVertices.Data(), vertexCount);
  if (normalCount && bindNormals.Count() == normalCount) CopyTable(sourceNormals, bindNormals.Data(), normalCount);
  for (uint32_t i = 0; i < joints.GetCount(); ++i) {
    E3DBoneJoint* root = joints.GetAt(i);
    // The matrices must be up to date before TransformModel reads them. Roots run in order, so a
    // vertex in the ranges of two roots is moved by the first and then by the second.
    root->UpdateRootTransform();
    root->TransformModel(this);
  }
  // Comes last, once all bones have their new transforms.
  clothMorphs.RefreshColliders();
}

ZSLResult E3DBonePolygonModel::WriteModelFile(ZSLFileObject* file) {
  // This overwrites the bent pose in the source tables; ApplyBones has to run again to bring it
  // back.
  if (bindVertices.Count() == vertexCount) CopyTable(sourceVertices, bindVertices.Data(), vertexCount);
  if (bindNormals.Count() == normalCount) CopyTable(sourceNormals, bindNormals.Data(), normalCount);
  return E3DPolygonModel::WriteModelFile(file);
}

E3DBonePolygonModel::E3DBoneJoint* E3DBonePolygonModel::FindJoint(const EWideString& name) const {
  // Roots are searched in order and each tree depth first, so among joints of equal name the first
  // in that order is returned.
  for (uint32_t i = 0; i < joints.GetCount(); ++i)
    if (E3DBoneJoint* hit = joints.GetAt(i)->FindJoint(name)) return hit;
  return nullptr;
}

E3DBonePolygonModel::E3DPose* E3DBonePolygonModel::FindPose(const EWideString& name) const {
  return poses.GetAt(name);
}

E3DBonePolygonModel::E3DPoseAnimation* E3DBonePolygonModel::FindPoseAnimation(const EWideString& name,
                                                                              int32_t* index) const {
  // The position goes to a local first, so on a miss the caller's index keeps its value.
  int32_t at = -1;
  E3DPoseAnimation* found = poseAnimations.GetAt(name, &at);
  if (found && index) *index = at;
  return found;
}

E3DBonePolygonModel::E3DClothMorph* E3DBonePolygonModel::FindClothMorph(const EWideString& name,
                                                                        int32_t* index) const {
  return clothMorphs.FindClothMorph(name, index);
}

// The morphs are given this model because they point into its source tables; SetVertexCount and
// SetNormalCount move those pointers afterwards.
ZSLResult E3DBonePolygonModel::AttachClothMorphs(const uint32_t* seed) { return clothMorphs.AttachAll(this, seed); }

ZSLResult E3DBonePolygonModel::SetClothColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count) {
  return clothMorphs.SetColliders(extra, count);
}

ZSLResult E3DBonePolygonModel::SimulateCloth(const ZGL_CLOTH_MORPH_STEP* step) {
  return clothMorphs.SimulateCloth(step);
}
