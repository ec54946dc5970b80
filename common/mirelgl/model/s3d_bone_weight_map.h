// S3DModelRecord: base of the model's plain records, which live on the
// default ZSL heap like the engine objects around them.
//
// S3DBoneWeightMap: the per-vertex weights of one bone, a sparse array
// indexed by position index. Block k holds the 128 weights of position
// indices base + 128 k to base + 128 k + 127; a block pointer that is null
// reads as 128 zeros. The map covers [base, base + length); a weight
// outside reads as 0.
//
// Rules that always hold: every non-null block is one ZSL heap block of
// 128 floats owned by the map and holds a non-zero value; the block array
// never has more slots than the covered range needs plus those SetWeight
// added past it. The dense buffer exists only between LockDense and
// UnlockDense and is never copied.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/s_array.h"

namespace MirelGL {

struct S3DModelRecord {
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class S3DBoneWeightMap {
 public:
  static constexpr uint32_t kBlockWeights = 128;
  // Storing at most this into an absent block stores nothing; a block that
  // this leaves all zeros is freed.
  static constexpr float kStoreThreshold = 1e-7f;

  S3DBoneWeightMap() = default;
  // Each present block duplicated, absent blocks stay absent; base and
  // length copied.
  S3DBoneWeightMap(const S3DBoneWeightMap& other);
  S3DBoneWeightMap& operator=(const S3DBoneWeightMap& other);
  ~S3DBoneWeightMap();

  // Every block freed, base and length 0.
  void Clear();
  // An empty map (blocks freed) covering [base, base + length).
  void ResetRange(uint32_t base, uint32_t length);
  // The range grows to cover [first, first + length) as well; stored
  // weights keep their vertex index. An empty map takes the given range.
  void ExtendRange(uint32_t first, uint32_t length);
  // Zeroes the last block past the range end (freed when then all zero).
  void ClearTail();
  // Narrows [first, first + count) to the covered range; false (count 0)
  // when nothing remains.
  bool Clip(uint32_t& first, uint32_t& count) const;
  // The values of [first, first + count) inside the range stored (blocks
  // made and freed as needed); the number written.
  uint32_t Write(uint32_t first, const float* values, uint32_t count);
  // out[0, count) zeroed, then the stored values of the overlap copied.
  void Read(uint32_t first, float* out, uint32_t count) const;
  float Get(uint32_t index) const { return GetWeight(index); }
  // SetWeight for an index inside the range; false, nothing changed, for
  // an index outside.
  bool Set(uint32_t index, float value);
  // The range shrinks to the first and last values above 1e-7; without
  // one the map is empty with base 0.
  void Trim();
  // back values dropped from the end, then front values from the start,
  // each only when the length allows it.
  void Shrink(uint32_t front, uint32_t back);
  // The weights of [first, first + count) clipped to the range as one
  // array of GetDenseLength() floats from GetDenseFirst(); null (dense
  // range empty) when nothing overlaps or memory runs out.
  float* LockDense(uint32_t first, uint32_t count);
  // With writeBack the dense values are stored back (as Write); the
  // dense buffer is freed either way.
  void UnlockDense(bool writeBack);
  uint32_t GetDenseFirst() const { return m_nDenseFirst; }
  uint32_t GetDenseLength() const { return m_nDenseLength; }

  uint32_t GetBase() const { return m_nBase; }
  uint32_t GetLength() const { return m_nLength; }
  uint32_t GetBlockCount() const { return m_blocks.GetLength(); }
  // Block k, null when absent.
  const float* GetBlock(uint32_t k) const { return m_blocks.GetAt(k); }
  uint32_t CountPresentBlocks() const;

  // The weight of position index i: 0 outside the covered range or in an
  // absent block.
  float GetWeight(uint32_t i) const;
  // Stores x at position index i (at or above the base): into its block
  // when present (a block left all zeros by a weight of at most 1e-7 is
  // freed), else into a new zeroed block when x is above 1e-7. Base and
  // length stay: a weight past base + length is not seen by GetWeight.
  // False when i is below the base or the block cannot be allocated.
  bool SetWeight(float x, uint32_t i);

 private:
  void CopyFrom(const S3DBoneWeightMap& other);
  // The blocks laid out again for [first, first + length): values inside
  // both ranges keep their vertex index, the others are dropped.
  void Rebase(uint32_t first, uint32_t length);
  // Block k freed when all its values are zero.
  void FreeIfZero(uint32_t k);
  void FreeDense();

  MSystem::SArray<float*> m_blocks;
  uint32_t m_nBase = 0;
  uint32_t m_nLength = 0;
  float* m_pDense = nullptr;
  uint32_t m_nDenseFirst = 0;
  uint32_t m_nDenseLength = 0;
};

}  // namespace MirelGL
