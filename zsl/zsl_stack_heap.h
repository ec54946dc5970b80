// The ZSL stack heap: a chunked bump allocator for scratch memory with
// stack-like release. Every block is 16-byte aligned. Not locked: a stack
// heap belongs to one thread or one piece of work at a time.
#pragma once
#include <cstddef>
#include <cstdint>

typedef struct ZSLStackHeapChunk* ZSLStackHeapHandle;

extern "C" {
// flags has no effect; callers pass 0. Null when the system gives no memory.
ZSLStackHeapHandle zslStackHeapCreate(uint32_t initialSize, uint32_t growthSize, uint32_t flags);
// Never fails: when no memory can be committed the process ends with a
// message. A size of 0 returns the current top, a mark for zslStackHeapLeave.
void* zslStackHeapAllocate(ZSLStackHeapHandle heap, size_t size);
// Releases everything from pointer onwards when it lies in the current
// chunk's handed-out area; any other pointer is ignored.
void zslStackHeapLeave(ZSLStackHeapHandle heap, void* pointer);
// Releases everything and keeps the first chunk.
void zslStackHeapFree(ZSLStackHeapHandle heap);
void zslStackHeapDestroy(ZSLStackHeapHandle heap);
}

// Leak checks (tests and diagnostics): how many stack heaps exist.
uint32_t zslStackHeapCountLive();
