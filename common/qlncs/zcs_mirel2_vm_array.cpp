#include "common/qlncs/zcs_mirel2_vm_array.h"

#include "common/qlncs/zcs_mirel2_std_vm.h"

namespace ZCSMirel2 {

void* VMArray::Resize(int32_t count, int32_t size, StandardVM* machine) {
  if (!machine || count < 0 || size < 0) return nullptr;
  // The product in 64 bits: two script-sized factors must not wrap into a
  // small buffer that the caller then fills for the full count.
  const int64_t bytes = int64_t{count} * size;
  if (bytes > INT32_MAX) return nullptr;
  const uint32_t n = static_cast<uint32_t>(bytes);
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
