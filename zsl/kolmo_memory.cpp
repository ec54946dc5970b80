/*
 * Adapts two allocators to the KolmoMemory function pair.
 */
#include "zsl/kolmo_memory.h"

#include "system/zsl_stub.h"
#include "zsl/zsl_heap.h"

namespace Kolmo {

namespace {
void* StubAllocate(size_t bytes) { return zsl_stub_malloc(bytes); }
void StubRelease(void* block) { zsl_stub_free(block); }
void* HeapAllocate(size_t bytes) { return zslHeapAllocate(nullptr, bytes, 0); }
void HeapRelease(void* block) {
  // Keeps the pair's rule that releasing a null block does nothing, without relying on zslHeapFree
  // for it.
  if (block) zslHeapFree(nullptr, block, 0);
}
}  // namespace

const KolmoMemory g_kolmoStubMemory = {StubAllocate, StubRelease};
const KolmoMemory g_kolmoHeapMemory = {HeapAllocate, HeapRelease};

}  // namespace Kolmo
