// The model's skinning: bone bindings of the records, the weights handed
// to the device and the bone matrices.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

// Set by the GL device's contexts; the model only reads it.
extern bool g_forceLayeredBoneWeights;

namespace {

constexpr uint32_t kDenseBoneLimit = 16;
constexpr float kLayerThreshold = 1e-6f;

// Layers kept for any mesh; past it a mesh gets more only while its layer
// cells stay within kLayerCellsPerWeight cells for every weight it holds.
constexpr uint64_t kFreeLayers = 64;
constexpr uint64_t kLayerCellsPerWeight = 16;

// Calls f(v, w) for each weight of the map inside [first, first + n), v
// counted from first, reading only the map's present blocks.
template <class F>
void ForEachStoredWeight(const S3DBoneWeightMap& map, uint32_t first, uint32_t n, F&& f) {
  const uint64_t base = map.GetBase();
  const uint64_t lo = std::max<uint64_t>(first, base);
  const uint64_t hi = std::min<uint64_t>(uint64_t{first} + n, base + map.GetLength());
  if (lo >= hi) return;
  const uint64_t size = S3DBoneWeightMap::kBlockWeights;
  const uint64_t lastBlock = std::min<uint64_t>((hi - 1 - base) / size + 1, map.GetBlockCount());
  for (uint64_t k = (lo - base) / size; k < lastBlock; ++k) {
    const float* block = map.GetBlock(static_cast<uint32_t>(k));
    if (!block) continue;
    const uint64_t start = base + k * size;
    const uint64_t from = std::max(lo, start), to = std::min(hi, start + size);
    for (uint64_t i = from; i < to; ++i) f(static_cast<uint32_t>(i - first), block[i - start]);
  }
}

// The layered form of SetMeshBoneWeights straight from the bound bones'
// maps: no dense copy per bone (bones x vertices floats), only the layers.
// A mesh whose layers would be mostly empty cells (many bones on a few of
// its vertices) keeps its first layers only, so a small file cannot make
// bones x vertices of them; a vertex's bones past them are dropped.
int32_t SetLayeredWeightsFromMaps(S3DModelBuffer& model, int32_t iMesh, const S3DModelBuffer::PrimitiveRecord& record) {
  const uint32_t n = record.countVertex;
  const uint32_t first = static_cast<uint32_t>(record.iFirstPosition);
  const uint32_t count = record.boneBindings.GetLength();
  S3DVertexBuffer::MeshInfo probe{};
  if (model.S3DVertexBuffer::GetMeshInfoAt(probe, iMesh, 0) != 0 || probe.countVertex != n) return 3;
  MSystem::SArray<uint32_t> taken;
  if (!taken.TryReserve(n)) return 1;
  taken.SetLength(n);
  std::fill(taken.GetData(), taken.GetData() + n, 0u);
  uint64_t weights = 0;
  uint32_t deepest = 0;
  for (uint32_t e = 0; e < count; ++e)
    ForEachStoredWeight(record.boneBindings[e].pBone->GetWeightMap(), first, n, [&](uint32_t v, float w) {
      if (!(std::fabs(w) > kLayerThreshold)) return;
      ++weights;
      deepest = std::max(deepest, ++taken[v]);
    });
  uint64_t layers = deepest;
  if (layers > kFreeLayers && layers * n > kLayerCellsPerWeight * weights)
    layers = std::max(kFreeLayers, kLayerCellsPerWeight * weights / n);
  MSystem::SArray<float*> layerWeights;
  MSystem::SArray<uint32_t*> layerJoints;
  int32_t result = 0;
  for (uint64_t k = 0; k < layers && result == 0; ++k) {
    auto* lw = static_cast<float*>(zslHeapAllocate(nullptr, uint64_t{n} * sizeof(float), 0));
    auto* lj = static_cast<uint32_t*>(zslHeapAllocate(nullptr, uint64_t{n} * sizeof(uint32_t), 0));
    if (lw) std::fill(lw, lw + n, 0.0f);
    if (lj) std::fill(lj, lj + n, 0u);
    if (lw) layerWeights.Add(lw);
    if (lj) layerJoints.Add(lj);
    if (!lw || !lj) result = 1;
  }
  if (result == 0 && layers) {
    std::fill(taken.GetData(), taken.GetData() + n, 0u);
    for (uint32_t e = 0; e < count; ++e)
      ForEachStoredWeight(record.boneBindings[e].pBone->GetWeightMap(), first, n, [&](uint32_t v, float w) {
        if (!(std::fabs(w) > kLayerThreshold) || taken[v] >= layers) return;
        layerWeights[taken[v]][v] = w;
        layerJoints[taken[v]][v] = e;
        ++taken[v];
      });
    MSystem::SArray<uint32_t> joints;
    if (layers * n <= UINT32_MAX && joints.TryReserve(static_cast<uint32_t>(layers * n))) {
      joints.SetLength(static_cast<uint32_t>(layers * n));
      for (uint64_t k = 0; k < layers; ++k)
        std::copy(layerJoints[static_cast<uint32_t>(k)], layerJoints[static_cast<uint32_t>(k)] + n,
                  joints.GetData() + k * n);
      result = model.SetBoneJointMap(iMesh, count, static_cast<uint32_t>(layers), joints.GetData());
      if (result == 0) result = model.SetBoneWeightMap(iMesh, static_cast<uint32_t>(layers), layerWeights.GetData());
    } else {
      result = 1;
    }
    joints.FreeStorage();
  }
  for (uint32_t k = 0; k < layerWeights.GetLength(); ++k) zslHeapFree(nullptr, layerWeights[k], 0);
  for (uint32_t k = 0; k < layerJoints.GetLength(); ++k) zslHeapFree(nullptr, layerJoints[k], 0);
  layerWeights.FreeStorage();
  layerJoints.FreeStorage();
  taken.FreeStorage();
  return result;
}

}  // namespace

void S3DModelBuffer::BindBonesToMeshes(S3DModelBoneSpace* root) {
  if (!root) return;
  root->ForEachBone([this](S3DModelBoneSpace* bone) {
    const S3DBoneWeightMap& map = bone->GetWeightMap();
    const MSystem::SArray<S3DBoneMeshBinding>& list = bone->GetMeshBindings();
    for (uint32_t i = 0; i < list.GetLength(); ++i) {
      const S3DBoneMeshBinding& binding = list[i];
      PrimitiveRecord* record = GetPrimitiveRecord(binding.iMesh);
      if (!record || record->iFirstPosition < 0) continue;
      const uint64_t first = static_cast<uint32_t>(record->iFirstPosition);
      // A mesh listed again binds once: a second dense lock of the same map
      // would free the copy the first binding hands over.
      if (map.GetBase() <= first && uint64_t{map.GetBase()} + map.GetLength() >= first + record->countVertex &&
          record->FindBoneBinding(bone) < 0)
        record->boneBindings.Add(BoneBinding{bone, binding.matrix1, binding.matrix2});
    }
    if (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) m_fPhysics = 1;
  });
}

int32_t S3DModelBuffer::SetMeshBoneWeights(int32_t iMesh, const float* const* weights, uint32_t count, uint32_t n) {
  if (!weights || count == 0) return 3;
  for (uint32_t e = 0; e < count; ++e)
    if (!weights[e]) return 3;
  // The device copies as many weights per bone as its mesh has vertices:
  // rows of another length (a record whose device mesh is another one's,
  // as after a record that made none) would be read past their end.
  MeshInfo probe{};
  if (S3DVertexBuffer::GetMeshInfoAt(probe, iMesh, 0) != 0 || probe.countVertex != n) return 3;
  if (count <= kDenseBoneLimit && !g_forceLayeredBoneWeights) return SetBoneWeightMap(iMesh, count, weights);
  // Layer k holds, per vertex, its k-th bone of a weight above 1e-6.
  MSystem::SArray<float*> layerWeights;
  MSystem::SArray<uint32_t*> layerJoints;
  int32_t result = 0;
  for (uint32_t v = 0; v < n && result == 0; ++v) {
    uint32_t k = 0;
    for (uint32_t e = 0; e < count; ++e) {
      const float w = weights[e][v];
      if (!(std::fabs(w) > kLayerThreshold)) continue;
      if (k == layerWeights.GetLength()) {
        auto* lw = static_cast<float*>(zslHeapAllocate(nullptr, uint64_t{n} * sizeof(float), 0));
        auto* lj = static_cast<uint32_t*>(zslHeapAllocate(nullptr, uint64_t{n} * sizeof(uint32_t), 0));
        if (!lw || !lj) {
          if (lw) zslHeapFree(nullptr, lw, 0);
          if (lj) zslHeapFree(nullptr, lj, 0);
          result = 1;
          break;
        }
        std::fill(lw, lw + n, 0.0f);
        std::fill(lj, lj + n, 0u);
        layerWeights.Add(lw);
        layerJoints.Add(lj);
      }
      layerWeights[k][v] = w;
      layerJoints[k][v] = e;
      ++k;
    }
  }
  const uint32_t layers = layerWeights.GetLength();
  if (result == 0 && layers) {
    // The device takes the joint layers as one array, layer after layer.
    MSystem::SArray<uint32_t> joints;
    joints.SetLength(layers * n);
    for (uint32_t k = 0; k < layers; ++k)
      for (uint32_t v = 0; v < n; ++v) joints[k * n + v] = layerJoints[k][v];
    result = SetBoneJointMap(iMesh, count, layers, joints.GetData());
    if (result == 0) result = SetBoneWeightMap(iMesh, layers, layerWeights.GetData());
    joints.FreeStorage();
  }
  for (uint32_t k = 0; k < layers; ++k) {
    zslHeapFree(nullptr, layerWeights[k], 0);
    zslHeapFree(nullptr, layerJoints[k], 0);
  }
  layerWeights.FreeStorage();
  layerJoints.FreeStorage();
  return result;
}

int32_t S3DModelBuffer::RebuildSkinning() {
  m_fPhysics = 0;
  MSystem::SArray<uint8_t> wasBound;
  wasBound.SetLength(m_records.GetLength());
  for (uint32_t i = 0; i < m_records.GetLength(); ++i)
    if (m_records[i]) {
      wasBound[i] = m_records[i]->boneBindings.GetLength() != 0;
      m_records[i]->boneBindings.FreeStorage();
    }
  BindBonesToMeshes(&m_rootBone);
  // A mesh the device skinned keeps its bones until it is made again.
  bool remake = false;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i)
    if (wasBound[i] && m_records[i] && m_records[i]->boneBindings.GetLength() == 0) remake = true;
  wasBound.FreeStorage();
  int32_t failed = 0;
  MSystem::SArray<const float*> list;
  MSystem::SArray<float*> copies;
  MSystem::SArray<uint8_t> held;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    PrimitiveRecord* record = m_records[i];
    if (!record || record->boneBindings.GetLength() == 0) continue;
    const uint32_t n = record->countVertex;
    const uint32_t first = static_cast<uint32_t>(record->iFirstPosition);
    if (record->boneBindings.GetLength() > kDenseBoneLimit || g_forceLayeredBoneWeights) {
      const int32_t result = SetLayeredWeightsFromMaps(*this, static_cast<int32_t>(i), *record);
      if (result == 1) remake = true;  // the device holds another bone layout
      if (result && !failed) failed = result;
      continue;
    }
    list.Clear();
    copies.Clear();
    held.Clear();
    for (uint32_t b = 0; b < record->boneBindings.GetLength(); ++b) {
      S3DBoneWeightMap& map = record->boneBindings[b].pBone->GetWeightMap();
      // A map its caller holds locked keeps that lock: its weights are read
      // into a copy of our own instead of a dense lock that would free the
      // caller's buffer.
      const bool locked = map.GetDenseLength() != 0;
      float* copy = nullptr;
      if (locked) {
        copy = static_cast<float*>(zslHeapAllocate(nullptr, uint64_t{n} * sizeof(float), 0));
        if (copy) map.Read(first, copy, n);
      }
      copies.Add(copy);
      held.Add(locked ? 1 : 0);
      // The binding covers the record's whole range: the dense copy is n
      // weights long.
      if (const float* dense = locked ? copy : map.LockDense(first, n)) list.Add(dense);
    }
    if (list.GetLength() == record->boneBindings.GetLength()) {
      const int32_t result = SetMeshBoneWeights(static_cast<int32_t>(i), list.GetData(), list.GetLength(), n);
      if (result == 1) remake = true;  // the device holds another bone layout
      if (result && !failed) failed = result;
    } else if (!failed) {
      failed = 1;
    }
    for (uint32_t b = 0; b < record->boneBindings.GetLength(); ++b) {
      if (held[b]) {
        if (copies[b]) zslHeapFree(nullptr, copies[b], 0);
      } else {
        record->boneBindings[b].pBone->GetWeightMap().UnlockDense(false);
      }
    }
  }
  copies.FreeStorage();
  held.FreeStorage();
  list.FreeStorage();
  if (remake && !m_fFreshSkinning && !m_pReferenceModel) {
    // Once only, whatever a derived Rebuild does.
    m_fFreshSkinning = 1;
    const int32_t result = Rebuild();
    m_fFreshSkinning = 0;
    return result;
  }
  const int32_t matrices = UpdateBoneMatrices();
  return failed ? failed : matrices;
}

int32_t S3DModelBuffer::UpdateBoneMatrices() {
  int32_t failed = 0;
  MSystem::SArray<S3DFloatMatrix> rotations;
  MSystem::SArray<S3DFloatVector> translations;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    const PrimitiveRecord* record = m_records[i];
    if (!record || record->boneBindings.GetLength() == 0) continue;
    const uint32_t c = record->boneBindings.GetLength();
    rotations.SetLength(c);
    translations.SetLength(c);
    for (uint32_t k = 0; k < c; ++k) {
      const BoneBinding& binding = record->boneBindings[k];
      S3DMatrix r;
      S3DVector t;
      binding.pBone->GetGlobalTransform(r, t);
      const S4DFloatMatrix g(r, t);
      const S4DFloatMatrix m = binding.matrixB * g * binding.matrixA;
      const float d = m.m[3][3] == 0.0f ? 1.0f : m.m[3][3];
      S3DFloatMatrix& out = rotations[k];
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out.m[row][col] = m.m[row][col] / d;
        out.m[row][3] = 0.0f;
      }
      translations[k] = S3DFloatVector{m.m[0][3] / d, m.m[1][3] / d, m.m[2][3] / d};
    }
    const int32_t result = SetBoneMatrix(static_cast<int32_t>(i), c, rotations.GetData(), translations.GetData());
    if (result && !failed) failed = result;
  }
  rotations.FreeStorage();
  translations.FreeStorage();
  m_fBoneMatrixDirty = 0;
  return failed;
}

int32_t S3DModelBuffer::UpdateReferenceVariant() {
  if (!m_pReferenceModel || !m_pTarget) return 0;
  auto* variant = dynamic_cast<S3DRenderVariantBuffer*>(m_pTarget);
  if (!variant || !variant->GetVariantBuffer()) return 0;
  return m_pReferenceModel->UpdateVertexVariant(variant->GetVariantBuffer(), 0, -1);
}

}  // namespace MirelGL
