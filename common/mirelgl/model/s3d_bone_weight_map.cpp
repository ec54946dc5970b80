// The model's heap records and the bone weight map's block storage.
#include "common/mirelgl/model/s3d_bone_weight_map.h"

#include <algorithm>
#include <cstring>

#include "zsl/zsl_heap.h"

namespace MirelGL {

// Being noexcept, a null from the heap makes the new-expression yield null without running the
// constructor, so whoever creates a record must test the pointer.
void* S3DModelRecord::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DModelRecord::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

float* NewBlock() {
  // A null slot in m_blocks stands for a block of zeros, so a fresh block must start zeroed to
  // mean the same until it is written. Callers have to cope with null when the heap gives nothing.
  auto* block = static_cast<float*>(zslHeapAllocate(nullptr, S3DBoneWeightMap::kBlockWeights * sizeof(float), 0));
  if (block) std::memset(block, 0, S3DBoneWeightMap::kBlockWeights * sizeof(float));
  return block;
}

}  // namespace

S3DBoneWeightMap::S3DBoneWeightMap(const S3DBoneWeightMap& other) { CopyFrom(other); }

S3DBoneWeightMap& S3DBoneWeightMap::operator=(const S3DBoneWeightMap& other) {
  // Clear would free the very blocks about to be copied if both sides were the same map.
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

S3DBoneWeightMap::~S3DBoneWeightMap() {
  Clear();
  FreeDense();
  m_blocks.FreeStorage();
}

void S3DBoneWeightMap::CopyFrom(const S3DBoneWeightMap& other) {
  // Slots are overwritten without being freed, so the map must be new or just cleared. Absent
  // blocks stay absent, a block that cannot be allocated reads as zeros, and an open dense buffer
  // is not copied.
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
  FreeDense();
  // The array holds bare pointers, so each block has to be freed before the slots are dropped.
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
  // Testing the lower bound first keeps the unsigned subtraction from wrapping, and comparing the
  // difference avoids a sum that could overflow near the top of the index range.
  if (i < m_nBase || i - m_nBase >= m_nLength) return 0.0f;
  const uint32_t k = (i - m_nBase) / kBlockWeights;
  // The slot array may be shorter than the range needs; GetAt is relied on to give null past its
  // end.
  const float* block = m_blocks.GetAt(k);
  return block ? block[(i - m_nBase) % kBlockWeights] : 0.0f;
}

bool S3DBoneWeightMap::Set(uint32_t index, float value) {
  // SetWeight checks only the lower bound and can add slots past the range, so the upper one is
  // tested here.
  if (index < m_nBase || index - m_nBase >= m_nLength) return false;
  return SetWeight(value, index);
}

void S3DBoneWeightMap::FreeIfZero(uint32_t k) {
  float* block = m_blocks.GetAt(k);
  if (!block) return;
  // An exact test, unlike the kStoreThreshold comparisons: a tiny non-zero weight keeps its block.
  for (uint32_t j = 0; j < kBlockWeights; ++j)
    if (block[j] != 0.0f) return;
  zslHeapFree(nullptr, block, 0);
  m_blocks[k] = nullptr;
}

void S3DBoneWeightMap::FreeDense() {
  // Edits in the dense buffer are lost here unless UnlockDense has written them back first.
  if (m_pDense) zslHeapFree(nullptr, m_pDense, 0);
  m_pDense = nullptr;
  m_nDenseFirst = 0;
  m_nDenseLength = 0;
}

void S3DBoneWeightMap::Rebase(uint32_t first, uint32_t length) {
  MSystem::SArray<float*> old;
  old.SetLength(m_blocks.GetLength());
  // The pointers move to old, which then owns the blocks; clearing m_blocks frees none of them.
  for (uint32_t k = 0; k < m_blocks.GetLength(); ++k) old[k] = m_blocks[k];
  const uint64_t oldBase = m_nBase;
  const uint64_t oldEnd = oldBase + m_nLength;
  m_blocks.Clear();
  m_nBase = first;
  m_nLength = length;
  // Only weights inside both the old and the new range survive. The ends are 64-bit because base
  // plus length may pass 32 bits.
  const uint64_t lo = std::max<uint64_t>(oldBase, first);
  const uint64_t hi = std::min<uint64_t>(oldEnd, uint64_t{first} + length);
  for (uint32_t k = 0; k < old.GetLength(); ++k) {
    float* block = old[k];
    if (!block) continue;
    const uint64_t start = oldBase + uint64_t{k} * kBlockWeights;
    // Weights move one by one since a new base shifts them across block borders. Were blocks 16
    // long, index 26 would sit in block 1, slot 0 for base 10, but in block 0, slot 13 for base
    // 13.
    for (uint32_t j = 0; j < kBlockWeights; ++j) {
      const uint64_t i = start + j;
      if (i < lo || i >= hi || block[j] == 0.0f) continue;
      const uint32_t at = static_cast<uint32_t>(i - first);
      const uint32_t nk = at / kBlockWeights;
      if (nk >= m_blocks.GetLength()) m_blocks.SetLength(nk + 1);
      if (!m_blocks[nk]) m_blocks[nk] = NewBlock();
      if (m_blocks[nk]) m_blocks[nk][at % kBlockWeights] = block[j];
    }
    zslHeapFree(nullptr, block, 0);
  }
  old.FreeStorage();
}

void S3DBoneWeightMap::ExtendRange(uint32_t first, uint32_t length) {
  // An empty map takes the new range as it is; merging would stretch it from its meaningless base,
  // for example 0 to 110 instead of 100 to 110.
  if (m_nLength == 0 && CountPresentBlocks() == 0) {
    m_blocks.Clear();
    m_nBase = first;
    m_nLength = length;
    return;
  }
  // The result spans both ranges and any gap between them: 10 to 20 with 30 to 35 gives base 10,
  // length 25.
  const uint64_t end = std::max<uint64_t>(uint64_t{m_nBase} + m_nLength, uint64_t{first} + length);
  const uint32_t newFirst = std::min(m_nBase, first);
  const uint32_t newLength = static_cast<uint32_t>(std::min<uint64_t>(end - newFirst, 0xFFFFFFFFu));
  // Only a lower start changes where weights lie within blocks; growth at the end just needs a new
  // length.
  if (newFirst != m_nBase) {
    Rebase(newFirst, newLength);
  } else {
    m_nLength = newLength;
  }
  ClearTail();
}

void S3DBoneWeightMap::ClearTail() {
  // Slots past the range (SetWeight may have added some) and the values
  // of the last block past the range end.
  const uint32_t need = static_cast<uint32_t>((uint64_t{m_nLength} + kBlockWeights - 1) / kBlockWeights);
  for (uint32_t k = need; k < m_blocks.GetLength(); ++k)
    if (m_blocks[k]) zslHeapFree(nullptr, m_blocks[k], 0);
  if (m_blocks.GetLength() > need) m_blocks.SetLength(need);
  if (need == 0 || need > m_blocks.GetLength()) return;
  float* last = m_blocks[need - 1];
  const uint32_t used = m_nLength - (need - 1) * kBlockWeights;
  if (!last || used == kBlockWeights) return;
  // Leftovers here would reappear as weights once ExtendRange lengthens the range. With blocks of
  // 16 and length 20, two blocks are needed and the last 12 values of the second are cleared.
  std::memset(last + used, 0, (kBlockWeights - used) * sizeof(float));
  FreeIfZero(need - 1);
}

bool S3DBoneWeightMap::Clip(uint32_t& first, uint32_t& count) const {
  const uint64_t lo = std::max<uint64_t>(first, m_nBase);
  const uint64_t hi = std::min<uint64_t>(uint64_t{first} + count, uint64_t{m_nBase} + m_nLength);
  // Without overlap first keeps its value. Otherwise a request for 5 to 15 on a range of 10 to 30
  // becomes first 10, count 5.
  if (hi <= lo) {
    count = 0;
    return false;
  }
  first = static_cast<uint32_t>(lo);
  count = static_cast<uint32_t>(hi - lo);
  return true;
}

uint32_t S3DBoneWeightMap::Write(uint32_t first, const float* values, uint32_t count) {
  if (!values) return 0;
  uint32_t at = first, n = count;
  if (!Clip(at, n)) return 0;
  // Skips the values that belong before the range start, keeping the rest aligned with their
  // indices.
  values += at - first;
  uint32_t written = 0;
  while (written < n) {
    const uint32_t offset = at + written - m_nBase;
    const uint32_t k = offset / kBlockWeights;
    const uint32_t j = offset % kBlockWeights;
    const uint32_t run = std::min(kBlockWeights - j, n - written);
    const float* from = values + written;
    if (k >= m_blocks.GetLength()) m_blocks.SetLength(k + 1);
    if (!m_blocks[k]) {
      bool any = false;
      // A run of zeros for an absent block needs no memory. Any non-zero value is stored, even one
      // SetWeight would hold too small to create a block for.
      for (uint32_t t = 0; t < run && !any; ++t) any = from[t] != 0.0f;
      if (any) m_blocks[k] = NewBlock();
    }
    if (m_blocks[k]) {
      std::memcpy(m_blocks[k] + j, from, run * sizeof(float));
      FreeIfZero(k);
    }
    written += run;
  }
  return written;
}

void S3DBoneWeightMap::Read(uint32_t first, float* out, uint32_t count) const {
  if (!out) return;
  // Zeros go in first, so indices outside the range and absent blocks need no further handling.
  std::fill(out, out + count, 0.0f);
  uint32_t at = first, n = count;
  if (!Clip(at, n)) return;
  float* to = out + (at - first);
  for (uint32_t done = 0; done < n;) {
    const uint32_t offset = at + done - m_nBase;
    const uint32_t k = offset / kBlockWeights;
    const uint32_t j = offset % kBlockWeights;
    const uint32_t run = std::min(kBlockWeights - j, n - done);
    if (const float* block = m_blocks.GetAt(k)) std::memcpy(to + done, block + j, run * sizeof(float));
    done += run;
  }
}

void S3DBoneWeightMap::Trim() {
  int64_t lo = -1, hi = -1;
  for (uint32_t k = 0; k < m_blocks.GetLength(); ++k) {
    const float* block = m_blocks[k];
    if (!block) continue;
    for (uint32_t j = 0; j < kBlockWeights; ++j) {
      const uint64_t offset = uint64_t{k} * kBlockWeights + j;
      // Also passes over NaN. Small weights between the first and last large one are kept; those
      // beyond either end are cut off.
      if (offset >= m_nLength || !(block[j] > kStoreThreshold)) continue;
      if (lo < 0) lo = static_cast<int64_t>(offset);
      hi = static_cast<int64_t>(offset);
    }
  }
  if (lo < 0) {
    Clear();
    return;
  }
  // With base 10 and large weights at offsets 3 to 7, the range becomes base 13, length 5.
  Rebase(m_nBase + static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo + 1));
}

void S3DBoneWeightMap::Shrink(uint32_t front, uint32_t back) {
  // The back goes first, so the front is measured against what remains: length 20 with front 5 and
  // back 8 drops to 12, then to 7. A cut larger than the remaining length is skipped.
  if (back <= m_nLength) {
    m_nLength -= back;
    ClearTail();
  }
  if (front <= m_nLength && front) Rebase(m_nBase + front, m_nLength - front);
}

float* S3DBoneWeightMap::LockDense(uint32_t first, uint32_t count) {
  FreeDense();
  // After clipping, element 0 of the buffer is the first index inside the range, which may lie
  // above the one asked for.
  if (!Clip(first, count)) return nullptr;
  m_pDense = static_cast<float*>(zslHeapAllocate(nullptr, uint64_t{count} * sizeof(float), 0));
  if (!m_pDense) return nullptr;
  Read(first, m_pDense, count);
  m_nDenseFirst = first;
  m_nDenseLength = count;
  return m_pDense;
}

void S3DBoneWeightMap::UnlockDense(bool writeBack) {
  // The length is set only after a successful lock, so an unlock without one writes nothing.
  if (m_nDenseLength && writeBack) Write(m_nDenseFirst, m_pDense, m_nDenseLength);
  FreeDense();
}

bool S3DBoneWeightMap::SetWeight(float x, uint32_t i) {
  if (i < m_nBase) return false;
  const uint32_t k = (i - m_nBase) / kBlockWeights;
  const uint32_t at = (i - m_nBase) % kBlockWeights;
  float* block = m_blocks.GetAt(k);
  if (block) {
    block[at] = x;
    // Only a small value can have emptied the block, so the scan is spared for larger ones.
    if (!(x > kStoreThreshold)) {
      for (uint32_t j = 0; j < kBlockWeights; ++j)
        if (block[j] != 0.0f) return true;
      zslHeapFree(nullptr, block, 0);
      m_blocks[k] = nullptr;
    }
    return true;
  }
  // The block already reads as zeros, so dropping a negligible weight counts as success.
  if (!(x > kStoreThreshold)) return true;
  block = NewBlock();
  // Allocating before the slot array grows leaves the map unchanged on failure. The range is not
  // widened either: a weight set past its end reads as 0 through GetWeight until ExtendRange
  // covers it.
  if (!block) return false;
  if (k >= m_blocks.GetLength()) m_blocks.SetLength(k + 1);
  block[at] = x;
  m_blocks[k] = block;
  return true;
}

}  // namespace MirelGL
