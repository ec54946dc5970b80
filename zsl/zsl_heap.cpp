// ZSL heap.
//
// A heap is a chain of segments of committed memory. Each segment is carved
// into blocks; free blocks sit on a per-segment doubly linked free list and
// free neighbours are merged at once. Large requests get a segment of their
// own (a dedicated segment). A child heap takes its segments from a parent
// heap instead of from the system.
//
// Segment layout (64-bit):
//   [segment header, 80 bytes][sentinel header, 16][sentinel payload ...]
//   ... blocks carved from the top of the sentinel ... [lock, 64]
// The size field counts the bytes up to the lock. Only a heap's head has a
// lock, and only when the heap was created without ZSL_HEAP_NO_LOCK; its
// storage is the last 64 bytes of the head's memory.
//
// Block header, the 16 bytes before each payload:
//   word0       bits 0-27 recorded payload / 4; 0x10000000 valid block;
//               0x20000000 sentinel (first block, never handed out);
//               0x40000000 last block of the segment; 0x80000000 free
//   prevOffset  offset from the segment of the physically preceding block's
//               header; 0 in the sentinel (its segment header)
//   selfOffset  offset of this header from the segment, so that the segment
//               of any block is found without searching the chain
//   check       CheckWord(segment, selfOffset); a header whose check word
//               does not match is not a block of any heap
// A free block's payload begins with its list links {prev, next}.
//
// Sizes: a request of s bytes gets the recorded payload n = s rounded up to
// 8 (at least 8), which is what zslHeapGetLength reports. A block's capacity
// C is its recorded payload rounded up to 16 and it occupies 16 + C bytes,
// so every header lies at segment + 80 + 16k and every payload is 16-byte
// aligned. Free blocks record their whole capacity. A new segment's sentinel
// has a payload of (size - 96). A dedicated block gets floor16(size - 96 -
// 29) = size - 128 bytes for size = roundup4096(s + 128); the sentinel keeps
// 16, its least payload (room for the list links).
//
// Invariants:
//  - the blocks tile [segment + 80, segment + size) exactly;
//  - two free blocks are never neighbours;
//  - the sentinel heads its segment's free list, except in a dedicated
//    segment, whose list is empty;
//  - freeBytes is the sum of the capacities of the segment's free blocks;
//  - largestFreeHint is at least the largest free capacity of the segment;
//  - the chain runs head, ordinary segments, dedicated segments; the head's
//    last field names the tail, null while the head is alone;
//  - a header absorbed by a merge loses its valid bit, so freeing a block
//    twice is noticed rather than corrupting the lists;
//  - under AddressSanitizer the block headers and free payloads are
//    poisoned; only the routines of this file touch them, and those are not
//    instrumented.
//
// Locking: a heap without ZSL_HEAP_NO_LOCK is guarded by the recursive lock
// of its head segment; the segments added later have none of their own.

#include "zsl/zsl_heap.h"

#include <atomic>
#include <cstdio>

#include "platform/atomic.h"
#include "platform/debug_output.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "platform/virtual_memory.h"
#include "zsl/zsl_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZSL_NO_ASAN __attribute__((no_sanitize_address))
#define ZSL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZSL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZSL_NO_ASAN
#define ZSL_POISON(p, n) ((void)(p), (void)(n))
#define ZSL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct Block {
  uint32_t word0;
  uint32_t prevOffset;
  uint32_t selfOffset;
  uint32_t check;
};

struct FreeLinks {
  Block* prev;
  Block* next;
};

}  // namespace

struct ZSLHeapSegment {
  ZSLHeapSegment* next;
  ZSLHeapSegment* prev;
  Block* firstFree;
  uint32_t freeBytes;
  uint32_t largestFreeHint;
  uint32_t growth;  // meaningful in the head
  uint32_t flags;
  ZSLHeapSegment* last;  // meaningful in the head
  uint32_t size;
  int32_t refCount;
  ZSLHeapSegment* parent;
  platform::RecursiveLock* lock;  // the head's is the heap's lock
  ZSLHeapSegment* head;           // the heap the segment belongs to
};

namespace {

constexpr uint32_t kSegmentHeader = 80;
constexpr uint32_t kBlockHeader = 16;
constexpr uint32_t kSentinelOffset = kSegmentHeader;
constexpr uint32_t kFirstPayload = kSegmentHeader + kBlockHeader;  // 96
constexpr uint32_t kDefaultSize = 0x10000;
constexpr uint32_t kMaxSegment = 0x40000000;  // keeps the sentinel payload in 28 bits
constexpr uint32_t kLockReserve = 64;
constexpr uint32_t kMinSentinel = 16;
static_assert(sizeof(platform::RecursiveLock) <= kLockReserve, "lock storage");

constexpr uint32_t kValid = 0x10000000;
constexpr uint32_t kSentinel = 0x20000000;
constexpr uint32_t kLast = 0x40000000;
constexpr uint32_t kFree = 0x80000000;
constexpr uint32_t kSizeMask = 0x0FFFFFFF;

static_assert(sizeof(ZSLHeapSegment) == kSegmentHeader, "segment header layout");
static_assert(sizeof(Block) == kBlockHeader, "block header layout");

std::atomic<ZSLHeapSegment*> g_defaultHeap{nullptr};
std::atomic<uint32_t> g_globalFlags{0};
std::atomic<ZSLHeapNoMemoryHook> g_noMemoryHook{nullptr};

inline uint32_t RoundUp16(uint32_t n) { return (n + 15) & ~15u; }
inline uint64_t RoundUp4096(uint64_t n) { return (n + 4095) & ~uint64_t{4095}; }

ZSL_NO_ASAN inline uint32_t CheckWord(const void* segment, uint32_t selfOffset) {
  return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(segment) >> 4) * 0x9E3779B1u) ^ selfOffset ^ 0x5A17C3E5u;
}

ZSL_NO_ASAN inline uint32_t Recorded(const Block* b) { return (b->word0 & kSizeMask) * 4; }
ZSL_NO_ASAN inline uint32_t Capacity(const Block* b) { return RoundUp16(Recorded(b)); }
ZSL_NO_ASAN inline uint32_t Flags(const Block* b) { return b->word0 & ~kSizeMask; }
ZSL_NO_ASAN inline void SetWord0(Block* b, uint32_t payload, uint32_t flags) { b->word0 = (payload / 4) | flags; }
ZSL_NO_ASAN inline char* Payload(Block* b) { return reinterpret_cast<char*>(b) + kBlockHeader; }
ZSL_NO_ASAN inline Block* HeaderOf(const void* p) {
  return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - kBlockHeader);
}
ZSL_NO_ASAN inline ZSLHeapSegment* SegmentOf(const Block* b) {
  return reinterpret_cast<ZSLHeapSegment*>(const_cast<char*>(reinterpret_cast<const char*>(b)) - b->selfOffset);
}
ZSL_NO_ASAN inline Block* NextBlock(Block* b) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kBlockHeader + Capacity(b));
}
ZSL_NO_ASAN inline Block* PrevBlock(Block* b) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(SegmentOf(b)) + b->prevOffset);
}
ZSL_NO_ASAN inline FreeLinks* Links(Block* b) { return reinterpret_cast<FreeLinks*>(Payload(b)); }
ZSL_NO_ASAN inline Block* Sentinel(ZSLHeapSegment* s) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(s) + kSentinelOffset);
}
ZSL_NO_ASAN inline uint32_t OffsetIn(ZSLHeapSegment* s, Block* b) {
  return static_cast<uint32_t>(reinterpret_cast<char*>(b) - reinterpret_cast<char*>(s));
}

// Writes the identity fields of a header placed at b in segment s.
ZSL_NO_ASAN inline void PlaceHeader(ZSLHeapSegment* s, Block* b, uint32_t prevOffset) {
  b->prevOffset = prevOffset;
  b->selfOffset = OffsetIn(s, b);
  b->check = CheckWord(s, b->selfOffset);
}

// True when b carries a header that some segment wrote.
ZSL_NO_ASAN inline bool IsHeader(const Block* b) {
  uint32_t off = b->selfOffset;
  if (off < kSentinelOffset || (off - kSentinelOffset) % 16 != 0) return false;
  return b->check == CheckWord(SegmentOf(b), off);
}

// True when b is a block in use: a header with the valid bit and neither
// the free nor the sentinel bit.
ZSL_NO_ASAN inline bool IsUsedBlock(const Block* b) {
  return IsHeader(b) && (b->word0 & (kValid | kFree | kSentinel)) == kValid;
}

inline bool IsDedicated(ZSLHeapSegment* s) { return s->firstFree == nullptr; }

ZSL_NO_ASAN void Unlink(ZSLHeapSegment* s, Block* b) {
  FreeLinks* l = Links(b);
  if (l->prev) Links(l->prev)->next = l->next;
  else s->firstFree = l->next;
  if (l->next) Links(l->next)->prev = l->prev;
}

// Inserts b right after the head of the free list (behind the sentinel).
ZSL_NO_ASAN void InsertAfterHead(ZSLHeapSegment* s, Block* b) {
  Block* head = s->firstFree;
  FreeLinks* l = Links(b);
  if (!head) {
    l->prev = l->next = nullptr;
    s->firstFree = b;
    return;
  }
  l->prev = head;
  l->next = Links(head)->next;
  if (l->next) Links(l->next)->prev = b;
  Links(head)->next = b;
}

// Moves the free block b to address to within its segment, keeping its list
// position; its capacity changes by the difference.
ZSL_NO_ASAN void MoveFreeBlock(ZSLHeapSegment* s, Block* b, Block* to, uint32_t newCapacity) {
  FreeLinks links = *Links(b);
  uint32_t flags = Flags(b);
  uint32_t prevOffset = b->prevOffset;
  b->word0 &= ~kValid;
  PlaceHeader(s, to, prevOffset);
  SetWord0(to, newCapacity, flags);
  *Links(to) = links;
  if (links.prev) Links(links.prev)->next = to;
  else s->firstFree = to;
  if (links.next) Links(links.next)->prev = to;
  if (!(flags & kLast)) NextBlock(to)->prevOffset = OffsetIn(s, to);
}

inline void EnterLock(ZSLHeapSegment* heap, uint32_t effective) {
  if (!(effective & ZSL_HEAP_NO_LOCK) && heap->lock) heap->lock->Enter();
}
inline void LeaveLock(ZSLHeapSegment* heap, uint32_t effective) {
  if (!(effective & ZSL_HEAP_NO_LOCK) && heap->lock) heap->lock->Leave();
}

ZSLHeapSegment* DefaultHeap() {
  ZSLHeapSegment* heap = g_defaultHeap.load(std::memory_order_acquire);
  if (heap) return heap;
  ZSLHeapSegment* created = zslHeapCreate(0, 0, 0, nullptr);
  if (!created) return nullptr;
  ZSLHeapSegment* expected = nullptr;
  if (g_defaultHeap.compare_exchange_strong(expected, created)) return created;
  zslHeapDestroy(created);
  return expected;
}

inline ZSLHeapSegment* Resolve(ZSLHeapHandle heap) { return heap ? heap : DefaultHeap(); }

// Returns the memory of one segment: to the system, or as its block in the
// parent heap, dropping the reference the segment held on the parent.
inline uint32_t MappedSize(const ZSLHeapSegment* s) {
  return s->size + ((s->flags & ZSL_HEAP_NO_LOCK) ? 0 : kLockReserve);
}

ZSL_NO_ASAN void ReleaseSegmentMemory(ZSLHeapSegment* s) {
  ZSLHeapSegment* parent = s->parent;
  uint32_t size = MappedSize(s);
  ZSL_UNPOISON(s, size);
  if (parent) {
    zslHeapFree(parent, s, 0);
    zslHeapDestroy(parent);
  } else {
    platform::ReleaseMemory(s, size);
  }
}

// Unlinks a segment from its heap's chain and releases it.
void ReleaseSegment(ZSLHeapSegment* heap, ZSLHeapSegment* s) {
  if (s->prev) s->prev->next = s->next;
  if (s->next) s->next->prev = s->prev;
  if (heap->last == s) heap->last = (s->prev == heap) ? nullptr : s->prev;
  s->next = s->prev = nullptr;
  ReleaseSegmentMemory(s);
}

// Links s right after the head.
void InsertAfterHeadSegment(ZSLHeapSegment* heap, ZSLHeapSegment* s) {
  s->prev = heap;
  s->next = heap->next;
  if (heap->next) heap->next->prev = s;
  else heap->last = s;
  heap->next = s;
}

void UnlinkSegment(ZSLHeapSegment* heap, ZSLHeapSegment* s) {
  s->prev->next = s->next;
  if (s->next) s->next->prev = s->prev;
  if (heap->last == s) heap->last = (s->prev == heap) ? nullptr : s->prev;
  s->next = s->prev = nullptr;
}

ZSL_NO_ASAN bool IsWhollyFree(ZSLHeapSegment* s) {
  if (IsDedicated(s)) return false;
  Block* sentinel = Sentinel(s);
  return (sentinel->word0 & (kLast | kFree)) == (kLast | kFree);
}

// Gets the memory of a new segment, asking the hook or the user when there
// is none. Returns null when they give up.
void* ObtainSegmentMemory(uint32_t size, uint32_t flags, ZSLHeapSegment* parent) {
  for (int32_t attempt = 0;; ++attempt) {
    void* memory = nullptr;
    if (size != 0 && size <= kMaxSegment) {
      memory = parent ? zslHeapAllocate(parent, size, ZSL_HEAP_ZERO_FILL) : platform::CommitMemory(size);
    }
    if (memory) return memory;
    if (ZSLHeapNoMemoryHook hook = g_noMemoryHook.load()) {
      int32_t answer = hook(attempt);
      if (answer == 0 || answer == 6) continue;
      return nullptr;
    }
    if ((flags | g_globalFlags.load()) & ZSL_HEAP_NO_MESSAGE) return nullptr;
    // Without anybody to answer, the box answers its default button: No.
    int pressed = platform::MessageBox(nullptr,
                                       "メモリ確保に失敗しました。\n"
                                       "他のアプリケーションで使用しているメモリを解放してください。\n"
                                       "メモリ確保を再実行しますか？",
                                       "◆ ZSL メモリアロケーション ◆",
                                       platform::MB_YESNO | platform::MB_DEFBUTTON2);
    if (pressed != platform::IDYES) return nullptr;
  }
}

// Splits or takes the free block b for a block of recorded payload n and
// returns the block handed out.
ZSL_NO_ASAN Block* TakeBlock(ZSLHeapSegment* s, Block* b, uint32_t n) {
  uint32_t span = RoundUp16(n);
  uint32_t capacity = Capacity(b);
  if (!(b->word0 & kSentinel) && capacity < span + 32) {
    Unlink(s, b);
    b->word0 &= ~kFree;
    s->freeBytes -= capacity;
    return b;
  }
  uint32_t rest = capacity - span - kBlockHeader;
  bool wasLast = (b->word0 & kLast) != 0;
  SetWord0(b, rest, Flags(b) & ~kLast);
  Block* nb = NextBlock(b);
  PlaceHeader(s, nb, OffsetIn(s, b));
  SetWord0(nb, n, kValid | (wasLast ? kLast : 0));
  if (!wasLast) NextBlock(nb)->prevOffset = OffsetIn(s, nb);
  s->freeBytes -= span + kBlockHeader;
  return nb;
}

// Looks for a free block of at least n bytes in s (first fit), updating the
// segment's hint when there is none.
ZSL_NO_ASAN Block* FindInSegment(ZSLHeapSegment* s, uint32_t n) {
  uint32_t span = RoundUp16(n);
  uint32_t remainder = s->freeBytes - kMinSentinel;
  int64_t largest = 0;
  if (remainder >= n) {
    for (Block* b = s->firstFree; b; b = Links(b)->next) {
      uint32_t capacity = Capacity(b);
      bool sentinel = (b->word0 & kSentinel) != 0;
      if (sentinel ? capacity >= span + 32 : capacity >= span) return b;
      if (capacity > largest) largest = capacity;
      remainder -= capacity;
      if (static_cast<int32_t>(remainder) < static_cast<int32_t>(n)) break;
    }
  }
  int64_t candidate = static_cast<int32_t>(remainder) > largest ? static_cast<int32_t>(remainder) : largest;
  if (candidate < 0) candidate = 0;
  if (candidate < static_cast<int64_t>(s->largestFreeHint)) s->largestFreeHint = static_cast<uint32_t>(candidate);
  return nullptr;
}

ZSL_NO_ASAN void* HandOut(Block* b, uint32_t effective) {
  uint32_t n = Recorded(b);
  char* p = Payload(b);
  ZSL_UNPOISON(p, n);
  if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p, 0, n);
  return p;
}

ZSL_NO_ASAN void ReportStaleFree(const void* pointer) {
  char line[96];
  snprintf(line, sizeof(line), "ZSL heap: a block that is not in use was freed (%p)\n", pointer);
  platform::DebugOutput(line);
}

// Frees b within segment s of heap; the lock is held.
ZSL_NO_ASAN void FreeBlock(ZSLHeapSegment* heap, ZSLHeapSegment* s, Block* b) {
  uint32_t capacity = Capacity(b);
  ZSL_POISON(Payload(b), capacity);
  Block* merged;
  Block* prev = PrevBlock(b);
  if (prev->word0 & kFree) {
    uint32_t grown = Capacity(prev) + kBlockHeader + capacity;
    SetWord0(prev, grown, (Flags(prev) & ~kLast) | (b->word0 & kLast));
    b->word0 &= ~kValid;
    if (!(prev->word0 & kLast)) NextBlock(prev)->prevOffset = OffsetIn(s, prev);
    s->freeBytes += capacity + kBlockHeader;
    merged = prev;
  } else {
    SetWord0(b, capacity, Flags(b) | kFree);
    InsertAfterHead(s, b);
    s->freeBytes += capacity;
    merged = b;
  }
  if (!(merged->word0 & kLast)) {
    Block* next = NextBlock(merged);
    if (next->word0 & kFree) {
      Unlink(s, next);
      uint32_t grown = Capacity(merged) + kBlockHeader + Capacity(next);
      SetWord0(merged, grown, (Flags(merged) & ~kLast) | (next->word0 & kLast));
      next->word0 &= ~kValid;
      if (!(merged->word0 & kLast)) NextBlock(merged)->prevOffset = OffsetIn(s, merged);
      s->freeBytes += kBlockHeader;
    }
  }
  if (Capacity(merged) > s->largestFreeHint) s->largestFreeHint = Capacity(merged);

  if (s == heap) return;
  if ((merged->word0 & kSentinel) && (merged->word0 & kLast)) {
    if (IsDedicated(s)) {
      ReleaseSegment(heap, s);
      return;
    }
    ZSLHeapSegment* front = heap->next;
    if (front != s) {
      UnlinkSegment(heap, s);
      InsertAfterHeadSegment(heap, s);
      // At most one wholly free ordinary segment is kept.
      if (front && IsWhollyFree(front)) ReleaseSegment(heap, front);
    }
    return;
  }
  ZSLHeapSegment* before = s->prev;
  if (before != heap && before->freeBytes < s->freeBytes) {
    // Segments with more free space drift towards the head.
    UnlinkSegment(heap, s);
    s->prev = before->prev;
    s->next = before;
    before->prev->next = s;
    before->prev = s;
  }
}

// Validates pointer as a block in use of heap; null when it is not.
ZSL_NO_ASAN Block* UsedBlockOf(ZSLHeapSegment* heap, const void* pointer, bool report) {
  if (reinterpret_cast<uintptr_t>(pointer) & 15) return nullptr;
  Block* b = HeaderOf(pointer);
  if (!IsHeader(b)) return nullptr;
  if ((b->word0 & (kValid | kFree | kSentinel)) != kValid) {
    if (report) ReportStaleFree(pointer);
    return nullptr;
  }
  if (SegmentOf(b)->head != heap) return nullptr;
  return b;
}

}  // namespace

extern "C" {

ZSL_NO_ASAN ZSLHeapHandle zslHeapCreate(uint32_t initialSize, uint32_t growthSize, uint32_t flags,
                                        ZSLHeapHandle parent) {
  uint64_t size64 = initialSize ? RoundUp4096(initialSize) : kDefaultSize;
  uint32_t size = size64 > kMaxSegment ? 0 : static_cast<uint32_t>(size64);
  void* memory = ObtainSegmentMemory(size, flags, parent);
  if (!memory) return nullptr;

  ZSLHeapSegment* s = static_cast<ZSLHeapSegment*>(memory);
  s->next = s->prev = s->last = nullptr;
  s->flags = flags;
  s->size = (flags & ZSL_HEAP_NO_LOCK) ? size : size - kLockReserve;
  s->growth = growthSize ? growthSize : kDefaultSize;
  s->refCount = 1;
  s->parent = parent;
  s->head = s;
  s->lock = nullptr;
  if (parent) platform::InterlockedIncrement(&parent->refCount);
  if (!(flags & ZSL_HEAP_NO_LOCK)) {
    s->lock = reinterpret_cast<platform::RecursiveLock*>(reinterpret_cast<char*>(s) + s->size);
    s->lock->Init();
  }
  Block* sentinel = Sentinel(s);
  PlaceHeader(s, sentinel, 0);
  SetWord0(sentinel, s->size - kFirstPayload, kValid | kSentinel | kLast | kFree);
  Links(sentinel)->prev = Links(sentinel)->next = nullptr;
  s->firstFree = sentinel;
  s->freeBytes = s->largestFreeHint = s->size - kFirstPayload;
  ZSL_POISON(sentinel, s->size - kSentinelOffset);
  return s;
}

ZSL_NO_ASAN void zslHeapDestroy(ZSLHeapHandle heap) {
  if (!heap) return;
  if (platform::InterlockedDecrement(&heap->refCount) > 0) return;
  if (heap->lock) {
    heap->lock->Destroy();
    heap->lock = nullptr;
  }
  ZSLHeapSegment* expected = heap;
  g_defaultHeap.compare_exchange_strong(expected, nullptr);
  ZSLHeapSegment* s = heap->next;
  while (s) {
    ZSLHeapSegment* next = s->next;
    ReleaseSegmentMemory(s);
    s = next;
  }
  ReleaseSegmentMemory(heap);
}

ZSL_NO_ASAN void* zslHeapAllocate(ZSLHeapHandle heap, size_t size, uint32_t flags) {
  heap = Resolve(heap);
  if (!heap || size > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  uint32_t n = (static_cast<uint32_t>(size) + 7) & ~7u;
  if (n == 0) n = 8;
  uint32_t effective = flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
  EnterLock(heap, effective);

  if (!heap->parent && n >= heap->growth / 2) {
    uint64_t dsize = RoundUp4096(uint64_t{n} + 128);
    ZSLHeapSegment* d = dsize > kMaxSegment ? nullptr
                                            : zslHeapCreate(static_cast<uint32_t>(dsize), 0,
                                                            (effective & ZSL_HEAP_NO_MESSAGE) | ZSL_HEAP_NO_LOCK, nullptr);
    if (!d) {
      LeaveLock(heap, effective);
      return nullptr;
    }
    d->head = heap;
    d->prev = heap->last ? heap->last : heap;
    d->prev->next = d;
    heap->last = d;
    d->firstFree = nullptr;
    Block* sentinel = Sentinel(d);
    uint32_t dn = (Capacity(sentinel) - 29) & ~15u;
    Block* b = TakeBlock(d, sentinel, dn);
    void* p = HandOut(b, effective);
    LeaveLock(heap, effective);
    return p;
  }

  for (ZSLHeapSegment* s = heap; s && !IsDedicated(s); s = s->next) {
    if (s->largestFreeHint < n) continue;
    if (Block* b = FindInSegment(s, n)) {
      void* p = HandOut(TakeBlock(s, b, n), effective);
      LeaveLock(heap, effective);
      return p;
    }
  }

  uint64_t gsize = RoundUp4096(uint64_t{n} + 168);
  if (!heap->parent && gsize < heap->growth) gsize = heap->growth;
  ZSLHeapSegment* g = gsize > kMaxSegment ? nullptr
                                          : zslHeapCreate(static_cast<uint32_t>(gsize), 0,
                                                          (effective & ZSL_HEAP_NO_MESSAGE) | ZSL_HEAP_NO_LOCK,
                                                          heap->parent);
  if (!g) {
    LeaveLock(heap, effective);
    return nullptr;
  }
  g->head = heap;
  InsertAfterHeadSegment(heap, g);
  Block* b = FindInSegment(g, n);
  void* p = b ? HandOut(TakeBlock(g, b, n), effective) : nullptr;
  LeaveLock(heap, effective);
  return p;
}

ZSL_NO_ASAN void zslHeapFree(ZSLHeapHandle heap, void* pointer, uint32_t flags) {
  if (!pointer) return;
  heap = Resolve(heap);
  if (!heap) return;
  uint32_t effective = flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
  EnterLock(heap, effective);
  if (Block* b = UsedBlockOf(heap, pointer, true)) FreeBlock(heap, SegmentOf(b), b);
  LeaveLock(heap, effective);
}

ZSL_NO_ASAN void* zslHeapReallocate(ZSLHeapHandle heap, void* pointer, size_t size, uint32_t flags) {
  if (!pointer) return zslHeapAllocate(heap, size, flags);
  heap = Resolve(heap);
  if (!heap) return nullptr;
  uint32_t effective = flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
  EnterLock(heap, effective);
  Block* b = UsedBlockOf(heap, pointer, false);
  if (!b || size > ZSL_HEAP_MAX_PAYLOAD) {
    LeaveLock(heap, effective);
    return nullptr;
  }
  ZSLHeapSegment* s = SegmentOf(b);
  uint32_t n = (static_cast<uint32_t>(size) + 7) & ~7u;
  if (n == 0) n = 8;
  uint32_t old = Recorded(b);
  if (n == old) {
    LeaveLock(heap, effective);
    return pointer;
  }
  uint32_t capacity = Capacity(b);
  uint32_t span = RoundUp16(n);
  char* p = Payload(b);
  bool last = (b->word0 & kLast) != 0;
  bool move = false;

  if (n < old) {
    if (last) {
      move = n <= 256 || n <= heap->growth / 16;
    } else {
      Block* next = NextBlock(b);
      if (next->word0 & kFree) {
        uint32_t tail = capacity - span;
        SetWord0(b, n, Flags(b));
        if (tail) {
          Block* to = reinterpret_cast<Block*>(reinterpret_cast<char*>(next) - tail);
          uint32_t grown = Capacity(next) + tail;
          MoveFreeBlock(s, next, to, grown);
          s->freeBytes += tail;
          if (grown > s->largestFreeHint) s->largestFreeHint = grown;
        }
        ZSL_POISON(p + n, capacity - n);
      }
    }
    if (!move) {
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + size, 0, Recorded(b) - size);
      LeaveLock(heap, effective);
      return pointer;
    }
  } else {
    if (span == capacity) {
      SetWord0(b, n, Flags(b));
      ZSL_UNPOISON(p + old, n - old);
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + old, 0, n - old);
      LeaveLock(heap, effective);
      return pointer;
    }
    Block* next = last ? nullptr : NextBlock(b);
    if (next && (next->word0 & kFree) && capacity + kBlockHeader + Capacity(next) >= span) {
      uint32_t nextCapacity = Capacity(next);
      uint32_t need = span - capacity;
      if (need >= nextCapacity / 2) {
        Unlink(s, next);
        uint32_t whole = capacity + kBlockHeader + nextCapacity;
        SetWord0(b, whole, (Flags(b) & ~kLast) | (next->word0 & kLast));
        next->word0 &= ~kValid;
        if (!(b->word0 & kLast)) NextBlock(b)->prevOffset = OffsetIn(s, b);
        s->freeBytes -= nextCapacity;
      } else {
        Block* to = reinterpret_cast<Block*>(reinterpret_cast<char*>(next) + need);
        MoveFreeBlock(s, next, to, nextCapacity - need);
        SetWord0(b, n, Flags(b));
        s->freeBytes -= need;
      }
      uint32_t now = Recorded(b);
      ZSL_UNPOISON(p + old, now - old);
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + old, 0, now - old);
      LeaveLock(heap, effective);
      return pointer;
    }
    move = true;
  }

  void* moved = zslHeapAllocate(heap, size, effective | ZSL_HEAP_NO_LOCK);
  if (moved) {
    zslMoveMemory(moved, p, n < old ? size : old);
    zslHeapFree(heap, pointer, effective | ZSL_HEAP_NO_LOCK);
  }
  LeaveLock(heap, effective);
  return moved;
}

ZSL_NO_ASAN int32_t zslHeapGetLength(ZSLHeapHandle, const void* pointer) {
  if (!pointer || (reinterpret_cast<uintptr_t>(pointer) & 15)) return -1;
  Block* b = HeaderOf(pointer);
  if (!IsUsedBlock(b)) return -1;
  return static_cast<int32_t>(Recorded(b));
}

void zslHeapLock(ZSLHeapHandle heap) {
  heap = Resolve(heap);
  if (heap && !(heap->flags & ZSL_HEAP_NO_LOCK) && heap->lock) heap->lock->Enter();
}

void zslHeapUnlock(ZSLHeapHandle heap) {
  heap = Resolve(heap);
  if (heap && !(heap->flags & ZSL_HEAP_NO_LOCK) && heap->lock) heap->lock->Leave();
}

uint32_t zslHeapGetGlobalFlag() { return g_globalFlags.load(); }
void zslHeapSetGlobalFlag(uint32_t flags) { g_globalFlags.store(flags); }
void zslHeapHookNoMemory(ZSLHeapNoMemoryHook hook) { g_noMemoryHook.store(hook); }

ZSL_NO_ASAN void zslHeapDump(ZSLHeapHandle heap, int32_t maxBlocks) {
  heap = Resolve(heap);
  if (!heap) return;
  uint32_t effective = heap->flags;
  EnterLock(heap, effective);
  int32_t reported = 0;
  for (ZSLHeapSegment* s = heap; s && reported < maxBlocks; s = s->next) {
    Block* b = Sentinel(s);
    for (;;) {
      if (!IsHeader(b)) break;  // a broken segment ends the dump
      if (!(b->word0 & (kFree | kSentinel))) {
        if (reported >= maxBlocks) break;
        if (reported == 0) platform::DebugOutput("ZSL の解放されていないメモリブロックがあります\n");
        char line[256];
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Payload(b));
        int len = snprintf(line, sizeof(line), "block %08llXH (%d bytes) :",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)),
                           static_cast<int>(Recorded(b)));
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 16 && len + 4 < static_cast<int>(sizeof(line)); ++i) {
          line[len++] = ' ';
          line[len++] = kHex[bytes[i] >> 4];
          line[len++] = kHex[bytes[i] & 15];
        }
        line[len++] = '\n';
        line[len] = '\0';
        platform::DebugOutput(line);
        ++reported;
      }
      if (b->word0 & kLast) break;
      b = NextBlock(b);
    }
  }
  LeaveLock(heap, effective);
}

ZSL_NO_ASAN uint32_t zslVerifyHeapChain(ZSLHeapHandle heap) {
  heap = Resolve(heap);
  if (!heap) return 1;
  auto broken = [](const char* what) {
    platform::DebugBreak(what);
    return 1u;
  };
  ZSLHeapSegment* s = heap;
  bool dedicatedSeen = false;
  for (;;) {
    // Blocks tile the segment, headers are sound, free neighbours merged,
    // free bytes add up.
    uint64_t freeSum = 0;
    uint32_t freeCount = 0;
    uint32_t prevOffset = 0;
    bool prevFree = false;
    Block* b = Sentinel(s);
    for (;;) {
      if (!IsHeader(b) || !(b->word0 & kValid) || b->prevOffset != prevOffset)
        return broken("zslVerifyHeapChain: broken block header");
      bool isFree = (b->word0 & kFree) != 0;
      if (isFree && prevFree) return broken("zslVerifyHeapChain: free blocks not merged");
      if (isFree) {
        freeSum += Capacity(b);
        ++freeCount;
      }
      prevFree = isFree;
      prevOffset = OffsetIn(s, b);
      uint64_t end = uint64_t{prevOffset} + kBlockHeader + Capacity(b);
      if (end > s->size) return broken("zslVerifyHeapChain: block runs past its segment");
      if (b->word0 & kLast) {
        if (end != s->size) return broken("zslVerifyHeapChain: blocks do not fill their segment");
        break;
      }
      b = NextBlock(b);
    }
    if (freeSum != s->freeBytes) return broken("zslVerifyHeapChain: free bytes do not add up");
    if (IsDedicated(s)) {
      dedicatedSeen = true;
    } else {
      if (dedicatedSeen) return broken("zslVerifyHeapChain: segment behind a dedicated segment");
      uint32_t listed = 0;
      if (s->firstFree != Sentinel(s)) return broken("zslVerifyHeapChain: sentinel not at the list head");
      for (Block* f = s->firstFree; f; f = Links(f)->next) {
        if (!(f->word0 & kFree) || ++listed > freeCount) return broken("zslVerifyHeapChain: broken free list");
      }
      if (listed != freeCount) return broken("zslVerifyHeapChain: free block missing from the list");
    }
    if (!s->next) break;
    if (s->next->prev != s) return broken("zslVerifyHeapChain: broken segment link");
    s = s->next;
  }
  if (s != heap && heap->last != s) return broken("zslVerifyHeapChain: wrong last segment");
  if (s == heap && heap->last != nullptr) return broken("zslVerifyHeapChain: wrong last segment");
  return 0;
}

ZSLHeapHandle zslGetGlobalHeap() { return DefaultHeap(); }

void zslFreeGlobalHeap() {
  if (ZSLHeapSegment* heap = g_defaultHeap.load()) zslHeapDump(heap, 100);
}

}  // extern "C"

ZSLHeapHandle zslExchangeGlobalHeap(ZSLHeapHandle heap) { return g_defaultHeap.exchange(heap); }

ZSL_NO_ASAN ZSLHeapStatistics zslHeapGetStatistics(ZSLHeapHandle heap) {
  ZSLHeapStatistics st{};
  heap = Resolve(heap);
  if (!heap) return st;
  EnterLock(heap, heap->flags);
  for (ZSLHeapSegment* s = heap; s; s = s->next) {
    if (IsDedicated(s)) ++st.dedicatedSegments;
    else ++st.segments;
    if (s != heap && IsWhollyFree(s)) ++st.whollyFreeSegments;
    st.bytes += MappedSize(s);
    st.freeBytes += s->freeBytes;
    for (Block* b = Sentinel(s);; b = NextBlock(b)) {
      if (b->word0 & kFree) ++st.freeBlocks;
      else ++st.usedBlocks;
      if (b->word0 & kLast) break;
    }
  }
  LeaveLock(heap, heap->flags);
  return st;
}
