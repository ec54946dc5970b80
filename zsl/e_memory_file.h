// EMemoryFile: a ZSLFileObject over a block of memory.
//
// Invariants:
//  - length <= capacity; bytes [0, length) are the file's data. The
//    position stays within the length of an owned buffer; over a caller's
//    buffer it may pass the end, where reads give 0 bytes.
//  - The file owns its buffer (default ZSL heap) exactly when its open flags
//    hold modeWrite (after Create); a buffer given to Attach stays the
//    caller's and is never reallocated or freed, so a write cannot go past
//    its end (the count comes back short).
//  - Every operation runs under the object's lock.
#pragma once
#include <cstdint>

#include "zsl/zsl_file_object.h"

class EMemoryFile : public ZSLFileObject {
  ZSL_DECLARE_CLASS(EMemoryFile, ZSLFileObject)

 public:
  EMemoryFile();
  ~EMemoryFile() override;

  // An empty file owning a buffer of the given capacity; 0.
  ZSLResult Create(uint32_t capacity);
  // Reads (and overwrites in place) the caller's buffer; 0.
  ZSLResult Attach(void* buffer, uint32_t length);
  void Close();

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  ZSLResult SetEndOfFile() override;

  // The data, valid until the next write or close.
  const uint8_t* GetBuffer() const { return m_pBuffer; }
  uint32_t GetCapacity() const { return m_nCapacity; }

 private:
  // Makes room for end bytes in an owned buffer; false when it cannot.
  bool Grow(uint64_t end, uint32_t bytes);

  uint8_t* m_pBuffer = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nPosition = 0;
  uint32_t m_nCapacity = 0;
};
