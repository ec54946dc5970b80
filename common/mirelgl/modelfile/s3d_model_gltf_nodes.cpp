// The glTF importer's node walk: node records, bones, and the bone
// handles after the walk.
//
// The walk keeps the nodes of its current path marked: a node listed as a
// child of one of its own descendants, or a path deeper than maxNodeDepth,
// is reported and skipped. A node reached again from another parent keeps
// its record and bone (first name, parent and position) and has its
// matrices and mesh set again; the number of visits is bounded so that
// shared subtrees cannot multiply without end.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"

namespace MirelGL {

namespace {

// The fourth column of m divided by m[3][3] (a zero element counts as 1).
S3DVector TranslationOf(const S4DMatrix& m) {
  const double w = m.m[3][3] != 0.0 ? m.m[3][3] : 1.0;
  return S3DVector{m.m[0][3] / w, m.m[1][3] / w, m.m[2][3] / w};
}

constexpr const char16_t* kCycleMessage = u"：ノード階層が循環しています";

}  // namespace

// A full matrix takes precedence over separate parts. Otherwise the parts combine as translation *
// rotation * scale, and a part that is absent leaves the new matrix's own values in place.
S4DMatrix S3DModelGLTFImporter::NodeLocalMatrix(const tinygltf::Node& node) {
  S4DMatrix out;
  if (node.matrix.size() == 16) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) out.m[r][c] = node.matrix[size_t(c) * 4 + size_t(r)];
    return out;
  }
  if (node.rotation.size() == 4) {
    // The file's order is x, y, z, w. The formula gives a pure rotation for a quaternion of length
    // 1: (0, 0, 0.7071, 0.7071) sends the x axis to the y axis.
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    const double r[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j];
  }
  if (node.scale.size() == 3)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out.m[i][j] *= node.scale[size_t(j)];
  if (node.translation.size() == 3)
    for (int i = 0; i < 3; ++i) out.m[i][3] = node.translation[size_t(i)];
  return out;
}

// Handles a node before its children, as they need its global matrix and its bone. The result is
// the first nonzero one from its mesh or its descendants, and a failure does not stop the walk.
int32_t S3DModelGLTFImporter::ImportNode(int32_t index, const tinygltf::Node& node, const S4DMatrix& parent,
                                         S3DModelBoneSpace* parentBone) {
  if (index < 0 || !m_pModel || !parentBone) return 0;
  const tinygltf::Model& doc = m_pDocument->model;
  NodeRecord* record = GetNodeRecord(static_cast<uint32_t>(index));
  // Every node may be reached a few times from different parents; past
  // that budget the walk stops as for a cycle.
  const uint64_t budget = uint64_t{doc.nodes.size()} * 4 + 1024;
  // Tested before anything is created or changed, so a skipped visit leaves the record of the node
  // as it was.
  if ((record && record->onPath) || m_nDepth >= maxNodeDepth || m_nVisits >= budget) {
    // Cycles and deep paths are each reported, but a spent budget gives one message, since every
    // remaining call would otherwise repeat it.
    if (m_nVisits < budget || !m_fBudgetReported) ReportError(WideFromUTF8(node.name.data(), node.name.size()), kCycleMessage);
    if (m_nVisits >= budget) m_fBudgetReported = true;
    return 0;
  }
  ++m_nVisits;
  if (!record) {
    record = new NodeRecord;
    record->nodeIndex = index;
    m_nodeRecords.SetAt(static_cast<uint32_t>(index), record);
  }
  const S4DMatrix local = NodeLocalMatrix(node);
  record->localMatrix = local;
  // Parent on the left: a point goes through the local matrix first.
  record->globalMatrix = parent * local;
  record->node = &node;
  // Refers into the record and is passed on to the children. The onPath mark stops a descendant
  // from visiting this node again and overwriting the matrix while they use it.
  const S4DMatrix& global = record->globalMatrix;

  // Rest transform of the local matrix.
  {
    const double w = local.m[3][3] != 0.0 ? local.m[3][3] : 1.0;
    const S3DVector t = TranslationOf(local);
    record->translation[0] = t.x;
    record->translation[1] = t.y;
    record->translation[2] = t.z;
    S3DMatrixDecomposition split;
    // TranslationOf has already divided by w, so the 3 x 3 part is divided here to match.
    split.SetMatrix(S3DMatrix(local.m[0][0] / w, local.m[0][1] / w, local.m[0][2] / w, local.m[1][0] / w,
                              local.m[1][1] / w, local.m[1][2] / w, local.m[2][0] / w, local.m[2][1] / w,
                              local.m[2][2] / w));
    record->rotation[0] = split.rotation.q0;
    record->rotation[1] = split.rotation.q1;
    record->rotation[2] = split.rotation.q2;
    record->rotation[3] = split.rotation.q3;
    record->scale[0] = split.scale.x;
    record->scale[1] = split.scale.y;
    record->scale[2] = split.scale.z;
    std::memcpy(record->restTranslation, record->translation, sizeof record->translation);
    std::memcpy(record->restRotation, record->rotation, sizeof record->rotation);
    std::memcpy(record->restScale, record->scale, sizeof record->scale);
  }

  if (!record->bone) {
    MSystem::SString name;
    // The skin's name is preferred to the node's, and "bone" is the last resort.
    if (node.skin >= 0 && static_cast<size_t>(node.skin) < doc.skins.size()) {
      const std::string& skin = doc.skins[static_cast<size_t>(node.skin)].name;
      name = WideFromUTF8(skin.data(), skin.size());
    }
    if (name.IsEmpty()) name = WideFromUTF8(node.name.data(), node.name.size());
    if (name.IsEmpty()) name.SetString(u"bone");
    name = m_pDocument->UniqueName(S3DGLTFDocument::nameBone, name, 9999,
                                   [this](const char16_t* n) { return m_pModel->GetBoneAs(n) != nullptr; });
    auto* bone = new S3DModelBoneSpace;
    bone->SetBoneFlags(bone->GetBoneFlags() | S3DModelBoneSpace::flagBindMatrix);
    S4DFloatMatrix bind;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) bind.m[r][c] = static_cast<float>(global.m[r][c]);
    // The bind matrix keeps the global matrix in the file's axes, whereas the local position below
    // goes through m_matC.
    bone->SetBindMatrix(bind);
    bone->AdoptOwnerModel(m_pModel);
    m_pModel->AddBoneAs(name.GetString(), bone);
    parentBone->AddSpace(bone);
    // The difference is taken between global positions, so the parent's rotation is not undone: a
    // parent at (1, 0, 0) and a node at (1, 2, 0) give (0, 2, 0).
    const S3DVector offset = TranslationOf(global) - TranslationOf(parent);
    bone->SetLocalPosition(m_matC * offset);
    record->bone = bone;
    m_boneRecords.Add(BoneRecord{bone, record});
    // Appending breaks the pointer order, so lookups must go back to the linear search until the
    // records are sorted again.
    m_fBoneRecordsSorted = false;
  }

  int32_t result = 0;
  if (node.mesh >= 0 && static_cast<size_t>(node.mesh) < doc.meshes.size()) {
    // Primitives can fail, so the number of meshes made is found from the model's count before and
    // after. If one of three is refused, meshCount is 2.
    const uint32_t first = m_pModel->GetMeshCount();
    record->firstMesh = static_cast<int32_t>(first);
    record->meshCount = 0;
    result = ImportMesh(index, node, global);
    record->meshCount = static_cast<int32_t>(m_pModel->GetMeshCount() - first);
    const uint32_t mesh = static_cast<uint32_t>(node.mesh);
    if (mesh >= m_meshOwners.GetLength()) m_meshOwners.SetLength(mesh + 1);
    // When several nodes use the same mesh, the last one visited is kept.
    m_meshOwners[mesh] = record;
  }

  // Set only around the loop over children and cleared afterwards, so the mark means "ancestor of
  // the current node" and a node shared by siblings is not taken for a cycle.
  record->onPath = true;
  ++m_nDepth;
  for (int child : node.children) {
    if (child < 0 || static_cast<size_t>(child) >= doc.nodes.size()) continue;
    const int32_t r = ImportNode(child, doc.nodes[static_cast<size_t>(child)], global, record->bone);
    if (result == 0) result = r;
  }
  --m_nDepth;
  record->onPath = false;
  return result;
}

// Returns null for a null bone or one the walk did not create. The binary search is valid only if
// the records were sorted by the same std::less order, which is defined even for unrelated
// pointers.
S3DModelGLTFImporter::NodeRecord* S3DModelGLTFImporter::FindNodeRecordOfBone(const S3DModelBoneSpace* bone) const {
  if (!bone) return nullptr;
  const BoneRecord* begin = m_boneRecords.GetData();
  const BoneRecord* end = begin + m_boneRecords.GetLength();
  if (m_fBoneRecordsSorted) {
    const BoneRecord* at = std::lower_bound(begin, end, bone, [](const BoneRecord& r, const S3DModelBoneSpace* b) {
      return std::less<const void*>()(r.bone, b);
    });
    return at != end && at->bone == bone ? at->record : nullptr;
  }
  for (const BoneRecord* r = begin; r != end; ++r)
    if (r->bone == bone) return r->record;
  return nullptr;
}

// Sets the handles from the root down, and must run after the walk, when all children are
// attached. A bone without a record returns 1 and its children are not visited.
int32_t S3DModelGLTFImporter::FinishBoneSpace(S3DModelBoneSpace* bone) {
  NodeRecord* record = FindNodeRecordOfBone(bone);
  if (!record) return 1;
  S3DVector sum{0.0, 0.0, 0.0};
  uint32_t children = 0;
  for (uint32_t i = 0; i < bone->GetSpaceCount(); ++i)
    if (S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(bone->GetSpace(i))) {
      sum = sum + child->GetLocalPosition();
      ++children;
    }
  if (children) {
    // The handle points to the mean of the children's positions: (0, 2, 0) and (2, 0, 0) give (1,
    // 1, 0).
    bone->SetBoneHandle(sum * (1.0 / children));
  } else if (S3DModelBoneSpace* parent = bone->GetParentBone()) {
    // A bone without children has nothing to point at and takes half its parent's handle. The
    // parent's must already be set, which is why the recursion comes last.
    bone->SetBoneHandle(parent->GetBoneHandle() * 0.5);
  }
  int32_t result = 0;
  if (record->node && record->node->skin >= 0) result = ImportSkin(record, record->nodeIndex);
  for (uint32_t i = 0; i < bone->GetSpaceCount(); ++i)
    if (S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(bone->GetSpace(i))) {
      // The first nonzero result is kept, but the remaining children are still finished.
      const int32_t r = FinishBoneSpace(child);
      if (result == 0) result = r;
    }
  return result;
}

}  // namespace MirelGL
