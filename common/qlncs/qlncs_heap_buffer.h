// ZCSMirel2::HeapBuffer: a memory block with a block allocator inside it,
// and ZCSMirel2::HeapBufferObject, its VM object ("MSystem::HeapBuffer").
//
// The allocator is first fit over blocks at 8-byte aligned offsets. Its
// records (offset, size, in use) are kept outside the buffer in offset
// order and cover the managed area without gaps, so a program that writes
// anywhere in its heap cannot corrupt them. Every operation takes the heap
// buffer's own lock.
#pragma once
#include <cstdint>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace ZCSMirel2 {

class HeapBuffer : public Buffer {
  ZSL_DECLARE_CLASS(HeapBuffer, Buffer)
 public:
  HeapBuffer() = default;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer() override;

  // An empty heap of size rounded up to 8, at least 32 bytes; 1 when no
  // memory was obtained (the heap is then empty and has no room).
  uint32_t Allocate(uint32_t size, uint32_t base) override;
  void Free() override;
  // The offset of a new block of at least size bytes; false when no free
  // block is large enough.
  bool Alloc(uint32_t& offset, uint32_t size);
  // Resizes the block starting at offset, in place or by moving it inside
  // the heap (offset then written back, content kept); false when the
  // offset starts no used block or there is no room.
  bool Realloc(uint32_t& offset, uint32_t size);
  // Returns the block starting at offset; any other offset does nothing.
  void Free(uint32_t offset);
  // The usable size of the used block starting at offset, else 0.
  uint32_t GetBlockSize(uint32_t offset);
  bool IsEmpty();
  // The buffer's state as a Buffer's, then the block table: a count and
  // per block its offset, size and in-use flag (kBlockRecordWords words).
  uint32_t WriteState(MSystem::SOutputStream& writer) override;
  // 1, with an empty heap, when the state is cut or its table does not
  // cover the buffer with aligned blocks in offset order.
  uint32_t ReadState(MSystem::SInputStream& reader) override;

  static constexpr uint32_t kBlockRecordWords = 3;
  static constexpr uint32_t kBlockRecordBytes = kBlockRecordWords * 4;

 private:
  struct BLOCK {
    uint32_t offset;
    uint32_t size;
    uint32_t used;
  };
  // The index of the block starting at offset, or -1.
  int32_t FindBlock(uint32_t offset) const;
  // Marks block i free and joins it with free neighbours.
  void ReleaseBlock(uint32_t i);
  // Cuts block i to size bytes, the rest a free block joined with the next.
  bool SplitBlock(uint32_t i, uint32_t size);

  MSystem::SArray<BLOCK> m_arrayBlock;
  uint32_t m_nUsed = 0;
  MSystem::SCriticalSection m_lock;
};

class HeapBufferObject : public Object, public HeapBuffer {
  ZCS_DECLARE_TWO_ROOT_CLASS(HeapBufferObject)
 public:
  BufferInfo* GetBufferInfo(BufferInfo* info) override;
  const char16_t* GetTypeName() override { return u"MSystem::HeapBuffer"; }
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return WriteState(writer);
  }
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return ReadState(reader);
  }
};

}  // namespace ZCSMirel2

extern "C" {
ZCSMirel2::Object* zcs_new_object_MSystem_HeapBuffer(ZCSMirel2Processor::Context* context, uint32_t classNumber);
}
