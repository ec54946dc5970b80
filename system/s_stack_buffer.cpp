/*
 * Hands out scratch memory by advancing nUsed within a block; single allocations are not freed.
 * Allocate fills m_pooled[m_nCurrent] and moves on when a request does not fit, while large
 * requests go to m_large and leave m_nCurrent alone. RewindTo takes back the tail of the current
 * block, and Reset starts again at the first one.
 */
#include "system/s_stack_buffer.h"

#include "system/zsl_stub.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SStackBuffer, "MSystem::SStackBuffer")

SStackBuffer::~SStackBuffer() {
  for (uint32_t i = 0; i < m_large.GetLength(); ++i) FreeBlock(m_large[i]);
  m_large.FreeStorage();
  for (uint32_t i = 0; i < m_pooled.GetLength(); ++i) FreeBlock(m_pooled[i]);
  m_pooled.FreeStorage();
}

SStackBuffer::BLOCK* SStackBuffer::NewBlock(size_t bytes) {
  BLOCK* block = static_cast<BLOCK*>(zslHeapAllocate(nullptr, sizeof(BLOCK), 0));
  if (!block) return nullptr;
  block->pData = static_cast<uint8_t*>(zsl_stub_malloc(bytes));
  if (!block->pData) {
    zslHeapFree(nullptr, block, 0);
    return nullptr;
  }
  // Zeroed only here: memory given out again after Reset or RewindTo still holds its old contents.
  zslFillMemory(block->pData, 0, bytes);
  block->nLength = bytes;
  block->nCapacity = bytes;
  block->nUsed = FirstOffset(block);
  return block;
}

void SStackBuffer::FreeBlock(BLOCK* block) {
  if (!block) return;
  zsl_stub_free(block->pData);
  zslHeapFree(nullptr, block, 0);
}

void* SStackBuffer::Allocate(size_t bytes) {
  if (bytes <= m_nBlockSize / 2) {
    // With 16-byte-aligned data, 100 bytes round up to 112, so the first allocation in a fresh
    // block sits at offset 16 and the next at 128.
    size_t rounded = (bytes + kAlignment - 1) & ~size_t{kAlignment - 1};
    for (;; ++m_nCurrent) {
      if (m_nCurrent >= m_pooled.GetLength()) {
        BLOCK* block = NewBlock(m_nBlockSize);
        if (!block) {
          // Stay on the last existing block so the buffer remains usable.
          m_nCurrent = m_pooled.GetLength() ? m_pooled.GetLength() - 1 : 0;
          return nullptr;
        }
        m_pooled.Add(block);
      }
      BLOCK* block = m_pooled[m_nCurrent];
      // A new block always passes, since even at the minimum size of 256 a request takes at most
      // 16 + 128 bytes. The loop therefore ends.
      if (block->nUsed + rounded <= block->nLength) {
        void* p = block->pData + block->nUsed;
        block->nUsed += rounded;
        return p;
      }
    }
  }
  if (bytes > SIZE_MAX - kAlignment) return nullptr;
  // The extra 16 bytes cover the first offset, which is between 1 and 16.
  BLOCK* block = NewBlock(bytes + kAlignment);
  if (!block) return nullptr;
  m_large.Add(block);
  void* p = block->pData + block->nUsed;
  block->nUsed += bytes;
  return p;
}

int32_t SStackBuffer::Reset() {
  for (uint32_t i = 0; i < m_pooled.GetLength(); ++i) m_pooled[i]->nUsed = FirstOffset(m_pooled[i]);
  m_nCurrent = 0;
  for (uint32_t i = 0; i < m_large.GetLength(); ++i) FreeBlock(m_large[i]);
  m_large.Clear();
  return 0;
}

int32_t SStackBuffer::RewindTo(const void* p) {
  if (m_nCurrent >= m_pooled.GetLength()) return 1;
  BLOCK* block = m_pooled[m_nCurrent];
  uintptr_t address = reinterpret_cast<uintptr_t>(p);
  uintptr_t data = reinterpret_cast<uintptr_t>(block->pData);
  if (address < data || address - data >= block->nUsed) return 1;
  block->nUsed = address - data;
  return 0;
}

void SStackBuffer::SetBlockSize(uint32_t bytes) {
  if (bytes < kMinimumBlockSize) {
    m_nBlockSize = kMinimumBlockSize;
    return;
  }
  // Added in 64 bits so that sizes near the top cannot wrap: 1,000 becomes 1,008, and 0xFFFFFFF5
  // becomes 0xFFFFFFF0.
  uint64_t rounded = (uint64_t{bytes} + kAlignment - 1) & ~uint64_t{kAlignment - 1};
  m_nBlockSize = rounded > UINT32_MAX ? UINT32_MAX & ~(kAlignment - 1) : static_cast<uint32_t>(rounded);
}

uint64_t SStackBuffer::GetTotalSize() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_pooled.GetLength(); ++i) total += m_pooled[i]->nLength;
  for (uint32_t i = 0; i < m_large.GetLength(); ++i) total += m_large[i]->nLength;
  return total;
}

}  // namespace MSystem
