#include "common/qlncs/zcs_mirel2_vm_array.h"

#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_critical_section.h"

namespace ZCSMirel2 {

bool VMArray::LiesInOwnBlock(StandardVM* machine) const {
  // A heap buffer keeps its host memory when a block inside it moves; a
  // block of its own is reallocated by the host and may move, so a record
  // lying in it would be written after it was freed.
  const uint32_t segment = SegmentOf(address);
  MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
  BufferInfo info{};
  if (!machine->GetMemoryBlock(&info, segment) || !info.host) return false;
  const uintptr_t self = reinterpret_cast<uintptr_t>(this);
  const uintptr_t start = reinterpret_cast<uintptr_t>(info.host);
  if (self + sizeof(VMArray) <= start || self >= start + info.length) return false;
  Object* block = machine->GetObject(segment);
  return block && !block->GetRuntimeClass()->IsDerivedFrom(&HeapBufferObject::m_RuntimeClass);
}

void* VMArray::Resize(int32_t count, int32_t size, StandardVM* machine) {
  if (!machine || count < 0 || size < 0) return nullptr;
  // The product in 64 bits: two script-sized factors must not wrap into a
  // small buffer that the caller then fills for the full count.
  const int64_t bytes = int64_t{count} * size;
  if (bytes > INT32_MAX) return nullptr;
  const uint32_t n = static_cast<uint32_t>(bytes);
  if (address != 0 && LiesInOwnBlock(machine)) return nullptr;
  const uint64_t moved = address != 0 ? machine->ReallocateBuffer(address, n) : machine->AllocateBuffer(n, 0);
  // A zero answer changed nothing in the machine (the old block stays where
  // the record names it).
  if (moved != 0) address = moved;
  void* host = moved != 0 ? machine->TranslateAddress(OffsetOf(moved), SegmentOf(moved), n) : nullptr;
  if (!host) {
    length = 0;
    capacity = 0;
    return nullptr;
  }
  length = count;
  capacity = count;
  return host;
}

}  // namespace ZCSMirel2
