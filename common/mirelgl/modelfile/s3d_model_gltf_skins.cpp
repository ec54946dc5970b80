// S3DModelGLTFImporter: skins. Each joint bone gets, per model mesh of the
// skinned node it moves, a pair of mesh matrices and the weights of that
// mesh's vertices in its weight table.
//
// The influences of a mesh are sorted by joint number once, so a joint
// only visits the vertices it influences; a joint number not below the
// joint count is ignored. The weight tables a skin fills are charged to
// the document's budget, so a small file cannot ask for joints x vertices
// without bound.
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"

namespace MirelGL {

namespace {

S4DFloatMatrix FloatMatrixOf(const S4DMatrix& a) {
  S4DFloatMatrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(a.m[r][c]);
  return m;
}

// The inverse by cofactors; all zeros when it is not finite.
S4DFloatMatrix InverseOrZero(const S4DFloatMatrix& a) {
  S4DFloatMatrix m;
  m.SetInverse(a);
  bool finite = true;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(m.m[r][c]);
  if (!finite)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = 0.0f;
  return m;
}

// One model mesh of the skinned node with its influences grouped by
// joint: the influences of joint j are order[start[j] .. start[j + 1]),
// each the vertex index * 4 + the influence slot.
struct SkinnedMesh {
  uint32_t mesh = 0;
  uint32_t firstVertex = 0;
  uint32_t count = 0;
  const float* weights = nullptr;
  MSystem::SArray<uint32_t> start;
  MSystem::SArray<uint32_t> order;
};

}  // namespace

int32_t S3DModelGLTFImporter::ImportSkin(NodeRecord* record, int32_t nodeIndex) {
  if (!record || !record->node || !m_pModel || !m_pDocument) return 0;
  const tinygltf::Model& doc = m_pDocument->model;
  const int32_t skinIndex = record->node->skin;
  if (skinIndex < 0 || static_cast<size_t>(skinIndex) >= doc.skins.size()) return 0;
  const tinygltf::Skin& skin = doc.skins[static_cast<size_t>(skinIndex)];
  if (skin.joints.size() > UINT32_MAX - 1) return 3;
  const uint32_t jointCount = static_cast<uint32_t>(skin.joints.size());

  // The model meshes of the skinned node whose weights cover them, found
  // first: a node with none has nothing to bind, and its joints are not
  // walked (many such nodes may name one skin of many joints).
  MSystem::SObjectArray<SkinnedMesh> meshes;
  const uint32_t modelMeshes = m_pModel->GetMeshCount();
  const uint32_t ownFirst = record->firstMesh >= 0 ? static_cast<uint32_t>(record->firstMesh) : modelMeshes;
  const uint32_t ownEnd = record->meshCount > 0 ? ownFirst + static_cast<uint32_t>(record->meshCount) : ownFirst;
  for (uint32_t k = ownFirst; k < ownEnd && k < modelMeshes && k < m_meshNodes.GetLength(); ++k) {
    if (m_meshNodes[k] != nodeIndex) continue;
    const S3DModelBuffer::PrimitiveRecord* primitive = m_pModel->GetPrimitiveRecord(static_cast<int32_t>(k));
    const SkinWeightRecord* weights = GetSkinWeightRecord(k);
    if (!primitive || !weights || primitive->iFirstPosition < 0) continue;
    const uint32_t n = primitive->countVertex;
    if (n == 0 || n > UINT32_MAX / 4 || weights->weights.GetLength() / 4 < n || weights->joints.GetLength() / 4 < n)
      continue;
    // The grouping tables of this mesh (a joint table per mesh): charged,
    // so many meshes on a skin of many joints stay within the budget.
    if (!m_pDocument->Charge((uint64_t{jointCount} + 1 + 4 * uint64_t{n}) * 8)) return 3;
    auto* m = new SkinnedMesh;
    meshes.Add(m);
    m->mesh = k;
    m->firstVertex = static_cast<uint32_t>(primitive->iFirstPosition);
    m->count = n;
    m->weights = weights->weights.GetData();
    if (!m->start.TryReserve(jointCount + 1) || !m->order.TryReserve(4 * n)) return 3;
    m->start.SetLength(jointCount + 1);
    for (uint32_t j = 0; j <= jointCount; ++j) m->start[j] = 0;
    const uint32_t* joints = weights->joints.GetData();
    for (uint32_t i = 0; i < 4 * n; ++i)
      if (joints[i] < jointCount) ++m->start[joints[i] + 1];
    for (uint32_t j = 0; j < jointCount; ++j) m->start[j + 1] += m->start[j];
    m->order.SetLength(m->start[jointCount]);
    MSystem::SArray<uint32_t> next;
    if (!next.TryReserve(jointCount)) return 3;
    next.SetLength(jointCount);
    for (uint32_t j = 0; j < jointCount; ++j) next[j] = m->start[j];
    for (uint32_t i = 0; i < 4 * n; ++i)
      if (joints[i] < jointCount) m->order[next[joints[i]]++] = i;
  }
  if (meshes.GetLength() == 0) return 0;

  // The inverse bind matrices, column-major in the file.
  MSystem::SArray<S4DFloatMatrix> binds;
  if (!binds.TryReserve(jointCount)) return 3;
  binds.SetLength(jointCount);
  for (uint32_t j = 0; j < jointCount; ++j)
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t c = 0; c < 4; ++c) binds[j].m[r][c] = r == c ? 1.0f : 0.0f;
  if (skin.inverseBindMatrices >= 0) {
    S3DGLTFAccessorView view;
    if (!mglResolveGLTFAccessor(*m_pDocument, skin.inverseBindMatrices, view) ||
        view.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || view.type != TINYGLTF_TYPE_MAT4)
      return -1;
    if (view.count < jointCount) return 3;
    for (uint32_t j = 0; j < jointCount; ++j)
      for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) binds[j].m[r][c] = view.Float(j, c * 4 + r);
  }

  // The model poses a vertex as relative . G . inverse: the baked vertex
  // D GR p is first taken back through D GR^-1 D^-1, so the skinned node's
  // own transform drops out as glTF skinning asks; the relative matrix
  // stays the identity.
  const S4DFloatMatrix back = m_matD * InverseOrZero(FloatMatrixOf(record->globalMatrix)) * m_matInverseD;
  const S4DFloatMatrix relative;
  MSystem::SArray<float> sums;
  int32_t result = 0;
  for (uint32_t j = 0; j < jointCount && result == 0; ++j) {
    const int32_t jointNode = skin.joints[j];
    NodeRecord* joint = jointNode >= 0 ? GetNodeRecord(static_cast<uint32_t>(jointNode)) : nullptr;
    if (!joint || !joint->bone) continue;
    const S4DMatrix& g = joint->globalMatrix;
    const double w = g.m[3][3] != 0.0 ? g.m[3][3] : 1.0;
    S4DFloatMatrix translation;
    translation.m[0][3] = static_cast<float>(-g.m[0][3] / w);
    translation.m[1][3] = static_cast<float>(g.m[1][3] / w);
    translation.m[2][3] = static_cast<float>(g.m[2][3] / w);
    const S4DFloatMatrix inverse = translation * m_matD * FloatMatrixOf(g) * binds[j] * m_matInverseD * back;
    for (uint32_t i = 0; i < meshes.GetLength(); ++i) {
      SkinnedMesh& m = *meshes.GetAt(i);
      const uint32_t from = m.start[j], to = m.start[j + 1];
      if (from == to) continue;
      // sums is all zeros between uses: only the entries touched are reset.
      if (sums.GetLength() < m.count) {
        const uint32_t old = sums.GetLength();
        if (!sums.TryReserve(m.count)) return 3;
        sums.SetLength(m.count);
        for (uint32_t v = old; v < m.count; ++v) sums[v] = 0.0f;
      }
      for (uint32_t e = from; e < to; ++e) sums[m.order[e] / 4] += m.weights[m.order[e]];
      bool used = false;
      for (uint32_t e = from; e < to && !used; ++e) used = std::fabs(double(sums[m.order[e] / 4])) >= 1e-8;
      // The weight table the bone keeps for this mesh.
      if (used && !m_pDocument->Charge(uint64_t{m.count} * 4)) result = 3;
      if (used && result == 0) {
        joint->bone->SetMeshMatrices(static_cast<int32_t>(m.mesh), inverse, relative);
        joint->bone->ExtendRange(m.firstVertex, m.count);
        joint->bone->Write(m.firstVertex, sums.GetData(), m.count);
      }
      for (uint32_t e = from; e < to; ++e) sums[m.order[e] / 4] = 0.0f;
      if (result != 0) break;
    }
  }
  return result;
}

}  // namespace MirelGL
