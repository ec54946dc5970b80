// MSystem::SStackBuffer: a scratch allocator. Allocations are cut one after
// the other from pooled blocks and all released at once by Reset, which
// keeps the pooled blocks; requests above half the block size get a large
// block of their own, freed at the reset.
//
// Invariants:
//  - every address handed out is a multiple of 16; a fresh or reset pooled
//    block hands out from offset 16 - (data address mod 16), so a block
//    whose data is 16-byte aligned starts at 16, never 0;
//  - a block's used offset never exceeds its length;
//  - allocations come only from the current pooled block or later ones;
//    blocks before the current one are full for this cycle.
// Block data comes through the zsl_stub_* hooks (zero-filled when made);
// block records come from the default ZSL heap. The record is larger than
// the original 16 bytes here; nothing depends on its size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_object.h"

namespace MSystem {

class SStackBuffer : public SObject {
  ZSL_DECLARE_CLASS(SStackBuffer, SObject)
 public:
  static constexpr uint32_t kDefaultBlockSize = 4096;
  static constexpr uint32_t kMinimumBlockSize = 256;
  static constexpr uint32_t kAlignment = 16;

  SStackBuffer() = default;
  ~SStackBuffer() override;
  SStackBuffer(const SStackBuffer&) = delete;
  SStackBuffer& operator=(const SStackBuffer&) = delete;

  // Null when memory runs out; the buffer stays usable.
  void* Allocate(size_t bytes);
  // Releases everything handed out; large blocks are freed. Always 0.
  int32_t Reset();
  // 0 when p lies in the current block's used part (all from p on is
  // released), else 1 and nothing changes.
  int32_t RewindTo(const void* p);
  // Below 256 gives 256, else rounded up to 16; applies to new blocks.
  void SetBlockSize(uint32_t bytes);
  uint32_t GetBlockSize() const { return m_nBlockSize; }
  // The sum of the data lengths of all pooled and large blocks.
  uint64_t GetTotalSize() const;

 private:
  struct BLOCK {
    uint8_t* pData;
    size_t nLength;    // bytes of data
    size_t nCapacity;  // bytes allocated for the data
    size_t nUsed;      // offset of the first free byte from pData
  };

  static BLOCK* NewBlock(size_t bytes);
  static void FreeBlock(BLOCK* block);
  static size_t FirstOffset(const BLOCK* block) {
    return kAlignment - reinterpret_cast<uintptr_t>(block->pData) % kAlignment;
  }

  SPointerArray<BLOCK> m_pooled;
  SPointerArray<BLOCK> m_large;
  uint32_t m_nBlockSize = kDefaultBlockSize;
  uint32_t m_nCurrent = 0;
};

}  // namespace MSystem
