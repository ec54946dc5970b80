// The model's heap records and the bone weight map's block storage.
#include "common/mirelgl/model/s3d_bone_weight_map.h"

#include <cstring>

#include "zsl/zsl_heap.h"

namespace MirelGL {

void* S3DModelRecord::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DModelRecord::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

float* NewBlock() {
  auto* block = static_cast<float*>(zslHeapAllocate(nullptr, S3DBoneWeightMap::kBlockWeights * sizeof(float), 0));
  if (block) std::memset(block, 0, S3DBoneWeightMap::kBlockWeights * sizeof(float));
  return block;
}

}  // namespace

S3DBoneWeightMap::S3DBoneWeightMap(const S3DBoneWeightMap& other) { CopyFrom(other); }

S3DBoneWeightMap& S3DBoneWeightMap::operator=(const S3DBoneWeightMap& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

S3DBoneWeightMap::~S3DBoneWeightMap() {
  Clear();
  m_blocks.FreeStorage();
}

void S3DBoneWeightMap::CopyFrom(const S3DBoneWeightMap& other) {
  m_blocks.SetLength(other.m_blocks.GetLength());
  for (uint32_t k = 0; k < other.m_blocks.GetLength(); ++k) {
    const float* source = other.m_blocks[k];
    float* copy = source ? NewBlock() : nullptr;
    if (copy) std::memcpy(copy, source, kBlockWeights * sizeof(float));
    m_blocks[k] = copy;
  }
  m_nBase = other.m_nBase;
  m_nLength = other.m_nLength;
}

void S3DBoneWeightMap::Clear() {
  for (uint32_t k = 0; k < m_blocks.GetLength(); ++k)
    if (m_blocks[k]) zslHeapFree(nullptr, m_blocks[k], 0);
  m_blocks.Clear();
  m_nBase = 0;
  m_nLength = 0;
}

void S3DBoneWeightMap::ResetRange(uint32_t base, uint32_t length) {
  Clear();
  m_nBase = base;
  m_nLength = length;
}

uint32_t S3DBoneWeightMap::CountPresentBlocks() const {
  uint32_t n = 0;
  for (uint32_t k = 0; k < m_blocks.GetLength(); ++k) n += m_blocks[k] ? 1 : 0;
  return n;
}

float S3DBoneWeightMap::GetWeight(uint32_t i) const {
  if (i < m_nBase || i - m_nBase >= m_nLength) return 0.0f;
  const uint32_t k = (i - m_nBase) / kBlockWeights;
  const float* block = m_blocks.GetAt(k);
  return block ? block[(i - m_nBase) % kBlockWeights] : 0.0f;
}

bool S3DBoneWeightMap::SetWeight(float x, uint32_t i) {
  if (i < m_nBase) return false;
  const uint32_t k = (i - m_nBase) / kBlockWeights;
  const uint32_t at = (i - m_nBase) % kBlockWeights;
  float* block = m_blocks.GetAt(k);
  if (block) {
    block[at] = x;
    if (!(x > kStoreThreshold)) {
      for (uint32_t j = 0; j < kBlockWeights; ++j)
        if (block[j] != 0.0f) return true;
      zslHeapFree(nullptr, block, 0);
      m_blocks[k] = nullptr;
    }
    return true;
  }
  if (!(x > kStoreThreshold)) return true;
  block = NewBlock();
  if (!block) return false;
  if (k >= m_blocks.GetLength()) m_blocks.SetLength(k + 1);
  block[at] = x;
  m_blocks[k] = block;
  return true;
}

}  // namespace MirelGL
