// ZCSMirel2::Buffer and ZCSMirel2::DualBuffer: memory blocks that cover the
// VM offsets [m_base, m_base + m_length) of their handle.
//
// Invariants: m_capacity is 0 while m_pBuffer is null (a block of length
// 0 may hold a zero-sized allocation); m_length <= m_capacity whenever
// m_pBuffer is not null, so a translated access never leaves the memory;
// a failed (re)allocation never leaves a length without memory; m_capacity is the length at the last (re)allocation
// rounded up to 16. Capacities are computed in 64 bits: a length whose rounded capacity does not fit in 32 bits fails
// (1) and leaves an empty block. A dual buffer's companions, once made, have the primary's capacity.
//
// State format: {length, base} as two little-endian uint32, then length
// bytes; a dual buffer adds a flag word (bit 0, 1: companion 0, 1 follows)
// and each companion's length bytes.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MSystem {
class SInputStream;
class SOutputStream;
}  // namespace MSystem

namespace ZCSMirel2 {

class Buffer : public ZSLObject {
  ZSL_DECLARE_CLASS(Buffer, ZSLObject)
 public:
  Buffer() = default;
  Buffer(const Buffer& other);
  Buffer& operator=(const Buffer& other) {
    Assign(other);
    return *this;
  }
  ~Buffer() override;

  // The rounded capacity of a length, or a value above 0xFFFFFFFF.
  static uint64_t RoundCapacity(uint64_t length) { return (length + 15) & ~uint64_t{15}; }

  virtual uint32_t Allocate(uint32_t length, uint32_t base);
  virtual uint32_t Reallocate(uint32_t length, uint32_t base);
  virtual uint32_t SetCapacity(uint32_t bytes);
  virtual void Free();
  virtual uint32_t WriteState(MSystem::SOutputStream& writer);
  virtual uint32_t ReadState(MSystem::SInputStream& reader);
  virtual void* AllocateMemory(uint32_t bytes);
  virtual void* ReallocateMemory(void* pointer, uint32_t bytes);
  virtual void FreeMemory(void* pointer);

  // Allocate (other's length, base 0) and a copy of its bytes; 1 when the
  // allocation failed.
  uint32_t Assign(const Buffer& other);

  uint8_t* GetBuffer() const { return m_pBuffer; }
  uint32_t GetLength() const { return m_length; }
  uint32_t GetBase() const { return m_base; }
  uint32_t GetCapacity() const { return m_capacity; }

 protected:
  // The primary block's state, read in bounded steps so that a forged
  // length cannot make it allocate more than the stream holds.
  uint32_t ReadBlockState(MSystem::SInputStream& reader);

  uint8_t* m_pBuffer = nullptr;
  uint32_t m_length = 0;
  uint32_t m_base = 0;
  uint32_t m_capacity = 0;
};

class DualBuffer : public Buffer {
  ZSL_DECLARE_CLASS(DualBuffer, Buffer)
 public:
  DualBuffer() = default;
  DualBuffer(const DualBuffer& other);
  DualBuffer& operator=(const DualBuffer& other) {
    Assign(other);
    return *this;
  }
  ~DualBuffer() override;

  uint32_t Reallocate(uint32_t length, uint32_t base) override;
  uint32_t SetCapacity(uint32_t bytes) override;
  void Free() override;
  uint32_t WriteState(MSystem::SOutputStream& writer) override;
  uint32_t ReadState(MSystem::SInputStream& reader) override;
  // Makes the missing companions with the primary's capacity; nothing
  // without a primary block or when companion 0 exists.
  virtual uint32_t AllocateCompanions();

  uint32_t Assign(const DualBuffer& other);

  uint8_t* GetCompanion0() const { return m_pCompanion0; }
  uint8_t* GetCompanion1() const { return m_pCompanion1; }

 private:
  // Brings each existing companion to the primary's capacity.
  uint32_t ResizeCompanions();

  uint8_t* m_pCompanion0 = nullptr;
  uint8_t* m_pCompanion1 = nullptr;
};

}  // namespace ZCSMirel2
