// The ZSL heap: the engine's own memory manager (see zsl_heap.cpp for the
// layout and its invariants).
#pragma once
#include <cstddef>
#include <cstdint>

// A heap handle is the address of the heap's head segment.
typedef struct ZSLHeapSegment* ZSLHeapHandle;

// Heap flags; an operation uses the OR of its own flags, the heap's creation
// flags and the global flag word.
constexpr uint32_t ZSL_HEAP_ZERO_FILL = 1;
constexpr uint32_t ZSL_HEAP_NO_LOCK = 2;
constexpr uint32_t ZSL_HEAP_NO_MESSAGE = 4;

// The largest payload a block can have.
constexpr uint32_t ZSL_HEAP_MAX_PAYLOAD = 0x3FFFFFF8;

// Out-of-memory hook: called with the attempt number (0, 1, ...) when a
// segment cannot be obtained; 0 or 6 retries, anything else gives up.
typedef int32_t (*ZSLHeapNoMemoryHook)(int32_t attempt);

extern "C" {
ZSLHeapHandle zslHeapCreate(uint32_t initialSize, uint32_t growthSize, uint32_t flags, ZSLHeapHandle parent);
void zslHeapDestroy(ZSLHeapHandle heap);
void* zslHeapAllocate(ZSLHeapHandle heap, size_t size, uint32_t flags);
void zslHeapFree(ZSLHeapHandle heap, void* pointer, uint32_t flags);
void* zslHeapReallocate(ZSLHeapHandle heap, void* pointer, size_t size, uint32_t flags);
int32_t zslHeapGetLength(ZSLHeapHandle heap, const void* pointer);
void zslHeapLock(ZSLHeapHandle heap);
void zslHeapUnlock(ZSLHeapHandle heap);
uint32_t zslHeapGetGlobalFlag();
void zslHeapSetGlobalFlag(uint32_t flags);
void zslHeapDump(ZSLHeapHandle heap, int32_t maxBlocks);
uint32_t zslVerifyHeapChain(ZSLHeapHandle heap);
ZSLHeapHandle zslGetGlobalHeap();
void zslFreeGlobalHeap();
void zslHeapHookNoMemory(ZSLHeapNoMemoryHook hook);
}

// Replaces the default heap pointer and returns the previous one.
ZSLHeapHandle zslExchangeGlobalHeap(ZSLHeapHandle heap);

// Inspection for tests and diagnostics.
struct ZSLHeapStatistics {
  uint32_t segments;           // ordinary segments, the head included
  uint32_t dedicatedSegments;  // segments holding one large block
  uint32_t whollyFreeSegments; // ordinary segments other than the head that are one free block
  uint64_t bytes;              // sum of the segment sizes
  uint64_t freeBytes;          // sum of the segments' free bytes
  uint32_t usedBlocks;         // blocks in use
  uint32_t freeBlocks;         // sentinels included
  uint32_t cachedBlocks;       // freed blocks that threads' caches hold for reuse
};
ZSLHeapStatistics zslHeapGetStatistics(ZSLHeapHandle heap);

// Leak checks (tests and diagnostics). The visitors run with the heap's
// lock held (the registry's for the heaps) and must not create or destroy
// heaps; a heap created with ZSL_HEAP_NO_LOCK is walked unguarded, so only
// by the thread that uses it or while that thread is idle.
typedef void (*ZSLHeapVisitor)(void* context, ZSLHeapHandle heap);
typedef void (*ZSLHeapBlockVisitor)(void* context, const void* payload, uint32_t size);
// Every heap that exists, in the order of creation.
void zslHeapEnumerateHeaps(ZSLHeapVisitor visit, void* context);
// Every block in use of the heap (cached blocks are not in use), in the
// order of zslHeapDump.
void zslHeapEnumerateBlocks(ZSLHeapHandle heap, ZSLHeapBlockVisitor visit, void* context);
uint32_t zslHeapGetCreationFlags(ZSLHeapHandle heap);
// Called by zslHeapDestroy, before a heap goes, when blocks of it are still
// in use (they disappear with it); null removes the hook.
typedef void (*ZSLHeapDestroyHook)(ZSLHeapHandle heap, uint32_t usedBlocks);
void zslHeapHookDestroyInUse(ZSLHeapDestroyHook hook);
// Marks a scratch heap whose blocks are released by destroying it: its
// destruction calls no hook.
void zslHeapReleasesWhole(ZSLHeapHandle heap);
