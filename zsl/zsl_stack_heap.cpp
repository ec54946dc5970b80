// ZSL stack heap.
//
// A singly linked list of chunks of committed memory; the handle is the
// first chunk. Each chunk starts with a 32-byte header followed by its data
// area, so data areas begin 32 bytes into a page and, with every size a
// multiple of 16, every block is 16-byte aligned. Allocations come from the
// current chunk (always the last of the list, recorded in the first); space
// left in earlier chunks is not used again until the heap is freed.

#include "zsl/zsl_stack_heap.h"

#include <atomic>

#include "platform/process.h"
#include "platform/virtual_memory.h"

struct ZSLStackHeapChunk {
  ZSLStackHeapChunk* next;
  ZSLStackHeapChunk* current;  // meaningful in the first chunk
  uint32_t growth;             // least size of a new chunk
  uint32_t capacity;           // chunk size - 32
  uint32_t used;               // bytes of the data area handed out
  uint32_t reserved;

  char* Data() { return reinterpret_cast<char*>(this) + sizeof(ZSLStackHeapChunk); }
  size_t Size() const { return size_t{capacity} + sizeof(ZSLStackHeapChunk); }
};

namespace {

constexpr uint32_t kChunkHeader = 32;
constexpr uint32_t kDefaultSize = 0x10000;
constexpr uint64_t kMaxChunk = 0x80000000ull;

std::atomic<uint32_t> g_liveHeaps{0};

static_assert(sizeof(ZSLStackHeapChunk) == kChunkHeader, "chunk header layout");

uint64_t RoundUp4096(uint64_t n) { return (n + 4095) & ~uint64_t{4095}; }

ZSLStackHeapChunk* CommitChunk(uint64_t size, uint32_t growth) {
  if (size > kMaxChunk) return nullptr;
  auto* c = static_cast<ZSLStackHeapChunk*>(platform::CommitMemory(size));
  if (!c) return nullptr;
  c->next = nullptr;
  c->current = c;
  c->growth = growth ? growth : kDefaultSize;
  c->capacity = static_cast<uint32_t>(size - kChunkHeader);
  c->used = 0;
  return c;
}

}  // namespace

extern "C" {

ZSLStackHeapHandle zslStackHeapCreate(uint32_t initialSize, uint32_t growthSize, uint32_t) {
  uint64_t size = initialSize ? RoundUp4096(initialSize) : kDefaultSize;
  ZSLStackHeapChunk* heap = CommitChunk(size, growthSize);
  if (heap) g_liveHeaps.fetch_add(1, std::memory_order_relaxed);
  return heap;
}

void* zslStackHeapAllocate(ZSLStackHeapHandle heap, size_t size) {
  uint64_t n = (uint64_t{size} + 15) & ~uint64_t{15};
  ZSLStackHeapChunk* c = heap->current;
  while (c->used + n > c->capacity) {
    uint64_t want = n + kChunkHeader > c->growth ? n + kChunkHeader : c->growth;
    uint64_t chunkSize = RoundUp4096(want);
    if (chunkSize == 0) chunkSize = kDefaultSize;
    ZSLStackHeapChunk* added = CommitChunk(chunkSize, c->growth);
    if (!added) {
      // Callers use the block directly, so there is no failure to return.
      platform::FatalExit("zslStackHeapAllocate: スタックヒープのメモリを確保できません。", 3);
    }
    c->next = added;
    heap->current = added;
    c = added;
  }
  void* block = c->Data() + c->used;
  c->used += static_cast<uint32_t>(n);
  return block;
}

void zslStackHeapLeave(ZSLStackHeapHandle heap, void* pointer) {
  ZSLStackHeapChunk* c = heap->current;
  char* p = static_cast<char*>(pointer);
  char* data = c->Data();
  if (p >= data && p < data + c->used && (reinterpret_cast<uintptr_t>(p) & 15) == 0)
    c->used = static_cast<uint32_t>(p - data);
}

void zslStackHeapFree(ZSLStackHeapHandle heap) {
  ZSLStackHeapChunk* c = heap->next;
  while (c) {
    ZSLStackHeapChunk* next = c->next;
    platform::ReleaseMemory(c, c->Size());
    c = next;
  }
  heap->next = nullptr;
  heap->current = heap;
  heap->used = 0;
}

void zslStackHeapDestroy(ZSLStackHeapHandle heap) {
  if (!heap) return;
  zslStackHeapFree(heap);
  platform::ReleaseMemory(heap, heap->Size());
  g_liveHeaps.fetch_sub(1, std::memory_order_relaxed);
}

}  // extern "C"

uint32_t zslStackHeapCountLive() { return g_liveHeaps.load(std::memory_order_relaxed); }
