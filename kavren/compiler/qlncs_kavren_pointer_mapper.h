// Kavren::KSPointerMapper: a VM object that lays the bytes behind a Kavren
// typed-array pointer into VM memory, so compiled code reads and writes
// pointer targets with plain loads and stores.
//
// The mapper holds one reference to its array buffer and counts the VM
// pointers that compiled code holds to it (1 at creation). Its block runs
// from offset 0 to its length on the buffer's own storage, found anew at
// each translation: a buffer that was reallocated or shrunk is answered at
// its current address, with the length clamped to what it still holds.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/qlncs/zcs_mirel2_object.h"

namespace Kavren {

class KSArrayBuffer;

class KSPointerMapper : public ZCSMirel2::Object {
  ZSL_DECLARE_CLASS(KSPointerMapper, ZCSMirel2::Object)
 public:
  // Takes over one reference to the buffer (null: no buffer).
  KSPointerMapper(KSArrayBuffer* buffer, uint32_t offset, uint32_t length);
  ~KSPointerMapper() override;

  ZCSMirel2::BufferInfo* GetBufferInfo(ZCSMirel2::BufferInfo* info) override;
  const char16_t* GetTypeName() override;

  KSArrayBuffer* GetBuffer() const { return m_pBuffer; }
  uint32_t GetOffset() const { return m_nOffset; }
  uint32_t GetLength() const { return m_nLength; }
  int32_t AddPointerRef() { return m_nPointerRefs.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t ReleasePointerRef() { return m_nPointerRefs.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t GetPointerRefs() const { return m_nPointerRefs.load(std::memory_order_acquire); }

  // Mappers alive now (made and not yet deleted), for leak checks.
  static int32_t GetLiveCount();

 private:
  KSArrayBuffer* m_pBuffer;
  uint32_t m_nOffset;
  uint32_t m_nLength;
  std::atomic<int32_t> m_nPointerRefs{1};
};

}  // namespace Kavren
