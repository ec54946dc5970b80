// MSystem::SSmartBuffer: a growable, sparse in-memory file of 16 KiB
// blocks whose copies share the blocks.
//
// Offset x lies in block x >> 14 at x & 0x3FFF; every transfer is split at
// block boundaries. Block i is an SByteBuffer of exactly kBlockSize bytes
// (zero-filled when made), owned by an SSmartObject that a synchronised
// reference in slot i keeps alive; a null slot, or a reference to nothing,
// is a missing block and reads as zeros. Copies hold further references to
// the same holders, so a write into an existing block is seen by every
// copy, while a block made later belongs to the buffer that made it.
// Positions and the length are 32-bit: a write that would pass 0xFFFFFFFF
// is cut short there.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"

namespace MSystem {

class SSmartBuffer : public SFileInterface {
  ZSL_DECLARE_CLASS(SSmartBuffer, SFileInterface)
 public:
  static constexpr uint32_t kBlockShift = 14;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;  // 16,384
  static constexpr uint32_t kBlockMask = kBlockSize - 1;

  SSmartBuffer() = default;
  SSmartBuffer(const SSmartBuffer& other) : SFileInterface(other) { CopyFrom(other); }
  SSmartBuffer& operator=(const SSmartBuffer&) = delete;
  ~SSmartBuffer() override;

  // Shares other's blocks; position and length are copied.
  void CopyFrom(const SSmartBuffer& other);
  void Clear();
  // The block at index, null when missing.
  SByteBuffer* GetBlock(uint32_t index) const;
  // The block at index, made (zero-filled) when missing.
  SByteBuffer* GetWritableBlock(uint32_t index);

  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_nLength; }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return m_nPosition; }
  // Length = position; the blocks stay.
  int32_t SetEndOfFile() override;

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  // Up to n bytes (n < 0: until a read gives 0) from the stream into the
  // buffer from offset 0, at most one block's rest per read; the length
  // becomes the count, which is returned.
  int32_t ReadFrom(SInputStream* stream, int32_t n = -1);
  // The first n bytes (n < 0: the length) to the stream; stops at a
  // missing block or a write that takes nothing. Returns the bytes written.
  int32_t WriteTo(SOutputStream* stream, int32_t n = -1);
  uint32_t ReadAt(uint32_t offset, void* out, uint32_t n) const;
  // Cut short where it would pass 0xFFFFFFFF; returns the bytes written.
  uint32_t WriteAt(uint32_t offset, const void* data, uint32_t n);

 private:
  SObjectArray<SSyncReference> m_blocks;
  uint32_t m_nPosition = 0;
  uint32_t m_nLength = 0;
};

}  // namespace MSystem
