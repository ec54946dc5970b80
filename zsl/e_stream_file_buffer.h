// EStreamFileBuffer: the old layer's byte queue seen as a file. Writes go
// to the back, reads come from the front, the length is what is queued and
// the position is always 0; a seek discards bytes from the front.
#pragma once
#include <cstdint>

#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_file_object.h"

class EStreamFileBuffer : public ZSLFileObject, public EStreamBuffer {
 public:
  using ZSLFileObject::operator new;
  using ZSLFileObject::operator delete;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  EStreamFileBuffer();

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  // Discards distance bytes (origins 0 and 1) or the queued count plus
  // distance (origin 2), never more than are queued. Returns 0.
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override { return 0; }
};
