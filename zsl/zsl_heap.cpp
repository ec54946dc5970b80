// ZSL heap.
//
// A heap is a chain of segments of committed memory. Each segment is carved
// into blocks and free neighbours are merged at once. The free blocks of all
// the heap's ordinary segments are indexed by size in bins kept by the head,
// so a fitting block is found without walking lists or segments. Large
// requests get a segment of their own (a dedicated segment). A child heap
// takes its segments from a parent heap instead of from the system.
// Segments of the system come from platform::AcquireMemory and go back with
// ReturnMemory, which keeps the range and gives its pages back lazily: a
// segment released and another of the same size made soon after cost no
// page faults. Such memory may hold old contents, so nothing here assumes
// that a new segment reads as zero (zero-filled blocks are filled).
//
// Segment layout (64-bit):
//   [segment header, 80 bytes][sentinel header, 16][sentinel payload ...]
//   ... blocks carved from the top of the sentinel ...
// The size field counts the bytes up to the segment's tail. Only a heap's
// head has a tail: [index, kIndexReserve][lock, 64], the lock only when
// the heap was created without ZSL_HEAP_NO_LOCK. A segment's memory is
// size + tail bytes.
//
// Block header, the 16 bytes before each payload:
//   word0       bits 0-27 recorded payload / 4; 0x10000000 valid block;
//               0x20000000 sentinel (first block, never handed out), or
//               on any other block: held in a thread cache;
//               0x40000000 last block of the segment; 0x80000000 free
//   prevOffset  offset from the segment of the physically preceding block's
//               header; 0 in the sentinel (its segment header)
//   selfOffset  offset of this header from the segment, so that the segment
//               of any block is found without searching the chain
//   check       CheckWord(segment, selfOffset); a header whose check word
//               does not match is not a block of any heap
// A free block's payload begins with its list links {pprev, next}: the
// address of the pointer that names the block, and the next block.
//
// Sizes: a request of s bytes gets the recorded payload n = s rounded up to
// 8 (at least 8), which is what zslHeapGetLength reports. A block's capacity
// C is its recorded payload rounded up to 16 and it occupies 16 + C bytes,
// so every header lies at segment + 80 + 16k and every payload is 16-byte
// aligned. Free blocks record their whole capacity. A new segment's sentinel
// has a payload of (size - 96). A dedicated block gets floor16(size - 96 -
// 29) = size - 128 bytes for size = roundup4096(s + 128); the sentinel keeps
// 16, its least payload (room for the links).
//
// Segment header (80 bytes): next, prev (the chain); index (the head's
// free-block index and thread-sharing state); freeBytes; kind (ordinary or
// dedicated); growth; flags; last (the head's tail segment); size;
// refCount; parent; lock; head.
//
// Finding a block: a free block's key is the largest request span
// (RoundUp16(n)) it can serve: its capacity, or for a sentinel, which keeps
// a header and 16 bytes, its capacity - 32. Keys below 512 have a bin each
// (steps of 16); above, every power of two is split into four bins. A
// request of span S is carved from the sentinel of the top segment when
// that can serve it, so that runs of allocations come from one place
// without touching the bins. Otherwise the unsorted list is emptied into
// the bins and the request takes the head of the first non-empty bin whose
// keys are all at least S (a bitmap finds it), and only when there is none
// looks a few blocks into S's own bin; a sentinel found so makes its
// segment the top. Failing all, the heap grows by a segment, which becomes
// the top. A non-sentinel block is taken whole when less than 16 bytes and
// a header would be left; otherwise the block is carved from its upper end.
// Freeing puts the merged free block on the unsorted list, which costs no
// size computation; blocks merged again before the next search never reach
// a bin.
//
// Invariants:
//  - the blocks tile [segment + 80, segment + size) exactly;
//  - two free blocks are never neighbours; the sentinel is always free;
//  - every free block of an ordinary segment whose key is at least 16,
//    except the top's sentinel, is either in the bin of its key or on the
//    unsorted list, and nothing else is on either; a bin's bit in the
//    bitmap is set exactly when the bin is not empty;
//  - the top, when there is one, is an ordinary segment of the chain;
//  - a dedicated segment holds its sentinel and one block and nothing of it
//    is in a bin;
//  - freeBytes is the sum of the capacities of the segment's free blocks;
//  - the chain runs head, ordinary segments, dedicated segments; the head's
//    last field names the tail, null while the head is alone;
//  - a header absorbed by a merge loses its valid bit, so freeing a block
//    twice is noticed rather than corrupting the lists;
//  - a cached block (sentinel bit, not first) is valid and not free: it
//    takes part in no merge, is neither used nor free to the dump, the
//    statistics and zslHeapGetLength, and freeing it again is noticed; it
//    lies in an ordinary segment, is at most kCacheMaxCapacity bytes, and
//    is on exactly one list of exactly one thread's cache slot for its heap;
//  - under AddressSanitizer the block headers and free payloads are
//    poisoned; only the routines of this file touch them, and those are not
//    instrumented.
//
// Locking: a heap without ZSL_HEAP_NO_LOCK is guarded by the recursive lock
// in its head's tail; the segments added later have none of their own.
//
// Thread caches: once a locking heap has been allocated from or freed into
// by a second thread (the head's index notes its first user and then that
// it is shared), each thread keeps the small blocks it frees into that heap
// in a cache of its own, per size, and serves small requests from it
// without the lock. A heap used from one thread never caches, so it behaves
// exactly as without caches. A thread's cache lives in its thread-local
// storage, has a slot per heap for a few heaps and is listed in a registry.
// A full size class sends half its blocks back to the heap the thread is
// calling. A slot's busy flag is held while all its blocks go back to their
// heap (when the slot is given to another heap, when the thread ends) and
// by zslHeapDestroy while it drops the heap from every cache, so that no
// thread keeps or returns blocks of a destroyed heap.
// word0 of blocks is read and written atomically where a cache may change
// it meanwhile; caches change only the word0 of their own blocks and never
// the free bit.
//
// Leak checks: every heap is on one list (its own spin lock, C run-time
// memory) from zslHeapCreate until zslHeapDestroy, marked when it is
// released whole; a walk of the list holds its lock while it takes a
// heap's lock, so the walk's visitor must not create or destroy heaps.
// zslHeapDestroy calls the destruction hook for a heap that is not so
// marked and still has blocks in use.

#include "zsl/zsl_heap.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/atomic.h"
#include "platform/debug_output.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "platform/virtual_memory.h"
#include "zsl/zsl_memory.h"
#include "zsl/zsl_poison.h"

#define ZSL_INLINE inline __attribute__((always_inline))

namespace {

struct Block {
  uint32_t word0;
  uint32_t prevOffset;
  uint32_t selfOffset;
  uint32_t check;
};

// The bin links in a free block's payload. pprev addresses the pointer that
// names the block: the bin's head or the preceding block's next.
struct FreeLinks {
  Block** pprev;
  Block* next;
};

constexpr uint32_t kBins = 128;

// The free-block index of a heap, in its head's tail.
struct HeapIndex {
  uint64_t nonEmpty[kBins / 64];  // bit b: bins[b] holds a block
  ZSLHeapSegment* top;            // the segment carved first; its sentinel is on no list
  uintptr_t user;                 // the first thread that allocated or freed (its cache's address)
  uint32_t shared;                // another thread has too: thread caches are in use
  Block* unsorted;                // freed and merged blocks not yet put in their bins
  Block* bins[kBins];             // doubly linked through the free payloads
};

}  // namespace

struct ZSLHeapSegment {
  ZSLHeapSegment* next;
  ZSLHeapSegment* prev;
  HeapIndex* index;  // meaningful in the head
  uint32_t freeBytes;
  uint32_t kind;     // kOrdinary or kDedicated
  uint32_t growth;   // meaningful in the head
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
constexpr uint32_t kIndexReserve = (sizeof(HeapIndex) + 15) & ~15u;
constexpr uint32_t kSentinelKeep = 32;  // a sentinel keeps a header and 16 bytes
constexpr uint32_t kExactBins = 512;    // keys below have a bin each
constexpr uint32_t kBinWalk = 8;        // blocks looked at in a request's own bin
static_assert(sizeof(platform::RecursiveLock) <= kLockReserve, "lock storage");

constexpr uint32_t kOrdinary = 0;
constexpr uint32_t kDedicated = 1;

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

// word0 of a block that a thread cache may change meanwhile (its neighbours,
// the blocks a walk passes).
ZSL_NO_ASAN inline uint32_t LoadWord0(const Block* b) { return __atomic_load_n(&b->word0, __ATOMIC_RELAXED); }
ZSL_NO_ASAN inline void StoreWord0(Block* b, uint32_t word0) { __atomic_store_n(&b->word0, word0, __ATOMIC_RELAXED); }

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
// The block after b, whose word0 was read as word0.
ZSL_NO_ASAN inline Block* BlockAfter(Block* b, uint32_t word0) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kBlockHeader + RoundUp16((word0 & kSizeMask) * 4));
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

inline bool IsDedicated(const ZSLHeapSegment* s) { return s->kind == kDedicated; }

// --- Bins -----------------------------------------------------------------

// The largest request span the free block b can serve; below 16 it serves
// none and is in no bin.
ZSL_NO_ASAN inline int32_t KeyOf(const Block* b) {
  int32_t sentinel = static_cast<int32_t>((b->word0 / kSentinel) & 1);
  return static_cast<int32_t>(Capacity(b)) - sentinel * static_cast<int32_t>(kSentinelKeep);
}

// The bin of a key of at least 16 (computed without branches: block sizes
// come in no predictable order).
inline uint32_t BinOf(uint32_t key) {
  uint32_t e = 31 - static_cast<uint32_t>(__builtin_clz(key));
  uint32_t ranged = kExactBins / 16 - 1 + (e - 9) * 4 + ((key >> (e - 2)) & 3);
  uint32_t exact = key / 16 - 1;
  uint32_t useExact = 0 - static_cast<uint32_t>(key < kExactBins);
  return (exact & useExact) | (ranged & ~useExact);
}

// The least key of a bin.
inline uint32_t BinFloor(uint32_t bin) {
  constexpr uint32_t kFirstRange = kExactBins / 16 - 1;
  if (bin < kFirstRange) return (bin + 1) * 16;
  uint32_t e = 9 + (bin - kFirstRange) / 4;
  return (4 + (bin - kFirstRange) % 4) << (e - 2);
}
static_assert(kMaxSegment <= 0x40000000, "keys below 2^30 fit the bins");

// Puts the free block b at the head of the bin of its key, unless the key
// is below 16.
ZSL_NO_ASAN ZSL_INLINE void BinInsert(HeapIndex* x, Block* b) {
  int32_t key = KeyOf(b);
  if (key < 16) return;
  uint32_t bin = BinOf(static_cast<uint32_t>(key));
  FreeLinks* l = Links(b);
  l->pprev = &x->bins[bin];
  l->next = x->bins[bin];
  if (l->next) Links(l->next)->pprev = &l->next;
  x->bins[bin] = b;
  x->nonEmpty[bin / 64] |= uint64_t{1} << (bin % 64);
}

// Puts the free block b on the unsorted list, unless its key is below 16:
// freeing costs no size computation, and blocks merged again before the
// next search never reach a bin.
ZSL_NO_ASAN ZSL_INLINE void Shelve(HeapIndex* x, Block* b) {
  if (KeyOf(b) < 16) return;
  FreeLinks* l = Links(b);
  l->pprev = &x->unsorted;
  l->next = x->unsorted;
  if (l->next) Links(l->next)->pprev = &l->next;
  x->unsorted = b;
}

// Takes the listed block b off its bin or the unsorted list.
ZSL_NO_ASAN ZSL_INLINE void Unlist(HeapIndex* x, Block* b) {
  FreeLinks* l = Links(b);
  *l->pprev = l->next;
  if (l->next) {
    Links(l->next)->pprev = l->pprev;
    return;
  }
  // The last block of its bin; when it was also the first, the bin is empty.
  uintptr_t bin = (reinterpret_cast<uintptr_t>(l->pprev) - reinterpret_cast<uintptr_t>(x->bins)) / sizeof(Block*);
  if (bin < kBins) x->nonEmpty[bin / 64] &= ~(uint64_t{1} << (bin % 64));
}

// Sets the capacity of the free block b, which is not the top's sentinel,
// and shelves it.
ZSL_NO_ASAN ZSL_INLINE void ResizeFree(HeapIndex* x, Block* b, uint32_t capacity, uint32_t flags) {
  if (KeyOf(b) >= 16) Unlist(x, b);
  SetWord0(b, capacity, flags);
  Shelve(x, b);
}

// Puts every unsorted block in its bin.
ZSL_NO_ASAN void SortUnsorted(HeapIndex* x) {
  Block* b = x->unsorted;
  x->unsorted = nullptr;
  while (b) {
    Block* next = Links(b)->next;
    BinInsert(x, b);
    b = next;
  }
}

// A free block with a key of at least span, or null.
ZSL_NO_ASAN Block* FindFree(HeapIndex* x, uint32_t span) {
  uint32_t own = BinOf(span);
  uint32_t first = BinFloor(own) == span ? own : own + 1;
  for (uint32_t word = first / 64; word < kBins / 64; ++word) {
    uint64_t bits = x->nonEmpty[word];
    if (word == first / 64) bits &= ~uint64_t{0} << (first % 64);
    if (bits) return x->bins[word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))];
  }
  if (first == own) return nullptr;
  uint32_t looked = 0;
  for (Block* b = x->bins[own]; b && looked < kBinWalk; b = Links(b)->next, ++looked) {
    if (KeyOf(b) >= static_cast<int32_t>(span)) return b;
  }
  return nullptr;
}

// Moves the free block b to address to within its segment; its capacity
// becomes newCapacity.
ZSL_NO_ASAN void MoveFreeBlock(HeapIndex* x, ZSLHeapSegment* s, Block* b, Block* to, uint32_t newCapacity) {
  Unlist(x, b);
  uint32_t flags = Flags(b);
  uint32_t prevOffset = b->prevOffset;
  b->word0 &= ~kValid;
  PlaceHeader(s, to, prevOffset);
  SetWord0(to, newCapacity, flags);
  Shelve(x, to);
  if (!(flags & kLast)) NextBlock(to)->prevOffset = OffsetIn(s, to);
}

// --- Segments -------------------------------------------------------------

inline bool Locks(const ZSLHeapSegment* heap, uint32_t effective) {
  return !(effective & ZSL_HEAP_NO_LOCK) && heap->lock;
}
inline void EnterLock(ZSLHeapSegment* heap, uint32_t effective) {
  if (Locks(heap, effective)) heap->lock->Enter();
}
inline void LeaveLock(ZSLHeapSegment* heap, uint32_t effective) {
  if (Locks(heap, effective)) heap->lock->Leave();
}

std::atomic<ZSLHeapDestroyHook> g_destroyHook{nullptr};

void SpinEnter(std::atomic<uint32_t>& flag) {
  while (flag.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}
void SpinLeave(std::atomic<uint32_t>& flag) { flag.store(0, std::memory_order_release); }

// Every heap that exists, for the leak checks, and whether it is released
// whole. The list lives in C run-time memory and is never freed, so heaps
// destroyed by static destructors still find it.
struct ListedHeap {
  ZSLHeapSegment* heap;
  bool releasedWhole;
};
std::atomic<uint32_t> g_heapListLock{0};
std::vector<ListedHeap>* g_heapList = nullptr;

void ListHeap(ZSLHeapSegment* heap) {
  SpinEnter(g_heapListLock);
  if (!g_heapList) g_heapList = new std::vector<ListedHeap>;
  g_heapList->push_back({heap, false});
  SpinLeave(g_heapListLock);
}

// Finds a heap's entry; the list's lock is held.
ListedHeap* FindListed(ZSLHeapSegment* heap) {
  if (!g_heapList) return nullptr;
  for (auto at = g_heapList->rbegin(); at != g_heapList->rend(); ++at)
    if (at->heap == heap) return &*at;
  return nullptr;
}

// Drops the heap from the list; true when it was released whole.
bool UnlistHeap(ZSLHeapSegment* heap) {
  SpinEnter(g_heapListLock);
  bool whole = false;
  if (ListedHeap* entry = FindListed(heap)) {
    whole = entry->releasedWhole;
    g_heapList->erase(g_heapList->begin() + (entry - g_heapList->data()));
  }
  SpinLeave(g_heapListLock);
  return whole;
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

// The bytes behind a head's blocks: its index and, when it locks, its lock.
inline uint32_t TailReserve(uint32_t flags) {
  return kIndexReserve + ((flags & ZSL_HEAP_NO_LOCK) ? 0 : kLockReserve);
}

inline uint32_t MappedSize(const ZSLHeapSegment* s) { return s->size + (s->head == s ? TailReserve(s->flags) : 0); }

// Returns the memory of one segment: to the system, or as its block in the
// parent heap, dropping the reference the segment held on the parent.
ZSL_NO_ASAN void ReleaseSegmentMemory(ZSLHeapSegment* s) {
  ZSLHeapSegment* parent = s->parent;
  uint32_t size = MappedSize(s);
  // The range may come back as another segment at the same address, where
  // a header left valid here would pass every check: none is left valid.
  Block* b = Sentinel(s);
  for (uint32_t offset = kSentinelOffset; offset < s->size;) {
    uint32_t word0 = LoadWord0(b);
    StoreWord0(b, word0 & ~kValid);
    if (word0 & kLast) break;
    Block* next = BlockAfter(b, word0);
    offset += static_cast<uint32_t>(reinterpret_cast<char*>(next) - reinterpret_cast<char*>(b));
    b = next;
  }
  ZSL_UNPOISON(s, size);
  if (parent) {
    zslHeapFree(parent, s, 0);
    zslHeapDestroy(parent);
  } else {
    platform::ReturnMemory(s, size);
  }
}

// Unlinks a segment from its heap's chain (and its sentinel from the bins)
// and releases it.
ZSL_NO_ASAN void ReleaseSegment(ZSLHeapSegment* heap, ZSLHeapSegment* s) {
  HeapIndex* x = heap->index;
  if (x->top == s) x->top = nullptr;
  else if (!IsDedicated(s) && KeyOf(Sentinel(s)) >= 16) Unlist(x, Sentinel(s));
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
      memory = parent ? zslHeapAllocate(parent, size, ZSL_HEAP_ZERO_FILL) : platform::AcquireMemory(size);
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

// Makes a segment of mappedSize bytes whose blocks end tail bytes before
// the end of its memory: the header and a sentinel holding all the rest.
// Null when no memory can be had.
ZSL_NO_ASAN ZSLHeapSegment* MakeSegment(uint32_t mappedSize, uint32_t tail, uint32_t flags, uint32_t kind,
                                        ZSLHeapSegment* parent) {
  void* memory = ObtainSegmentMemory(mappedSize, flags, parent);
  if (!memory) return nullptr;
  ZSLHeapSegment* s = static_cast<ZSLHeapSegment*>(memory);
  s->next = s->prev = s->last = nullptr;
  s->index = nullptr;
  s->kind = kind;
  s->flags = flags;
  s->size = mappedSize - tail;
  s->growth = kDefaultSize;
  s->refCount = 1;
  s->parent = parent;
  s->head = s;
  s->lock = nullptr;
  if (parent) platform::InterlockedIncrement(&parent->refCount);
  Block* sentinel = Sentinel(s);
  PlaceHeader(s, sentinel, 0);
  SetWord0(sentinel, s->size - kFirstPayload, kValid | kSentinel | kLast | kFree);
  s->freeBytes = s->size - kFirstPayload;
  ZSL_POISON(sentinel, s->size - kSentinelOffset);
  return s;
}

// Makes a segment for heap: no lock, no tail, the heap's memory source.
ZSLHeapSegment* MakeHeapSegment(ZSLHeapSegment* heap, uint32_t size, uint32_t effective, uint32_t kind,
                                ZSLHeapSegment* parent) {
  ZSLHeapSegment* s = MakeSegment(size, 0, (effective & ZSL_HEAP_NO_MESSAGE) | ZSL_HEAP_NO_LOCK, kind, parent);
  if (s) s->head = heap;
  return s;
}

// Carves a block of recorded payload n from the upper end of the free block
// b, which keeps the rest (at least 16 bytes) where it is; b's bin is the
// caller's business. Returns the new block.
ZSL_NO_ASAN ZSL_INLINE Block* Carve(ZSLHeapSegment* s, Block* b, uint32_t n) {
  uint32_t span = RoundUp16(n);
  uint32_t word0 = b->word0;
  uint32_t rest = RoundUp16((word0 & kSizeMask) * 4) - span - kBlockHeader;
  SetWord0(b, rest, word0 & ~kSizeMask & ~kLast);
  uint32_t offset = OffsetIn(s, b);
  Block* nb = reinterpret_cast<Block*>(Payload(b) + rest);
  PlaceHeader(s, nb, offset);
  SetWord0(nb, n, kValid | (word0 & kLast));
  if (!(word0 & kLast)) NextBlock(nb)->prevOffset = offset + kBlockHeader + rest;
  s->freeBytes -= span + kBlockHeader;
  return nb;
}

// Serves a block of recorded payload n from the binned block b (not a
// sentinel): whole when the rest would be below 16 bytes and a header,
// else carved, b going to the bin of its new size.
ZSL_NO_ASAN Block* TakeBinned(HeapIndex* x, ZSLHeapSegment* s, Block* b, uint32_t n) {
  uint32_t capacity = Capacity(b);
  Unlist(x, b);
  if (capacity < RoundUp16(n) + 32) {
    b->word0 &= ~kFree;
    s->freeBytes -= capacity;
    return b;
  }
  Block* nb = Carve(s, b, n);
  BinInsert(x, b);
  return nb;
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
  if (IsDedicated(s)) {
    // Its only block: the segment goes back at once.
    ReleaseSegment(heap, s);
    return;
  }
  HeapIndex* x = heap->index;
  uint32_t capacity = Capacity(b);
  ZSL_POISON(Payload(b), capacity);
  s->freeBytes += capacity;
  Block* merged = b;
  uint32_t size = capacity;
  uint32_t flags = Flags(b) | kFree;
  Block* prev = PrevBlock(b);
  bool intoPrev = (LoadWord0(prev) & kFree) != 0;
  bool intoTop = intoPrev && x->top == s && prev == Sentinel(s);
  if (intoPrev) {
    b->word0 &= ~kValid;
    size += Capacity(prev) + kBlockHeader;
    flags = (Flags(prev) & ~kLast) | (flags & kLast);
    s->freeBytes += kBlockHeader;
    merged = prev;
  }
  if (!(flags & kLast)) {
    Block* next = reinterpret_cast<Block*>(Payload(b) + capacity);
    if (LoadWord0(next) & kFree) {
      Unlist(x, next);
      next->word0 &= ~kValid;
      size += kBlockHeader + Capacity(next);
      flags = (flags & ~kLast) | (next->word0 & kLast);
      s->freeBytes += kBlockHeader;
    }
  }
  if (intoTop) {
    SetWord0(prev, size, flags);
  } else if (intoPrev) {
    ResizeFree(x, prev, size, flags);
  } else {
    SetWord0(b, size, flags);
    Shelve(x, b);
  }
  if (!(flags & kLast)) NextBlock(merged)->prevOffset = OffsetIn(s, merged);

  if (s == heap) return;
  if ((flags & kSentinel) && (flags & kLast)) {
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

// True when f, found on a list of heap's index through *pprev, is a free
// block that belongs there.
ZSL_NO_ASAN bool IsListedFreeBlock(ZSLHeapSegment* heap, Block* f, Block** pprev) {
  ZSLHeapSegment* top = heap->index->top;
  return IsHeader(f) && (f->word0 & (kValid | kFree)) == (kValid | kFree) && SegmentOf(f)->head == heap &&
         !IsDedicated(SegmentOf(f)) && !(top && f == Sentinel(top)) && KeyOf(f) >= 16 && Links(f)->pprev == pprev;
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

// --- Thread caches ----------------------------------------------------------

constexpr uint32_t kCacheSlots = 4;                       // heaps a thread caches for at once
constexpr uint32_t kCacheClasses = 16;                    // capacities 16, 32 ... 256
constexpr uint32_t kCacheMaxCapacity = kCacheClasses * 16;
constexpr uint32_t kCacheClassBytes = 8192;               // a class holds at most this many bytes
static_assert(kCacheClassBytes / kCacheMaxCapacity >= 2, "a full class keeps half of at least two blocks");

// One heap's blocks in one thread's cache. An unused slot has no heap and
// empty lists.
struct CacheSlot {
  std::atomic<ZSLHeapSegment*> heap{nullptr};
  std::atomic<uint32_t> busy{0};  // held while the slot is emptied or forgotten
  uint16_t count[kCacheClasses] = {};
  Block* lists[kCacheClasses] = {};  // linked through the first payload word
};

constexpr uint32_t kCacheUnregistered = 0;
constexpr uint32_t kCacheLive = 1;
constexpr uint32_t kCacheEnded = 2;

struct ThreadCache {
  ThreadCache* prev = nullptr;  // the registry of caches
  ThreadCache* next = nullptr;
  uint32_t state = kCacheUnregistered;
  uint32_t evict = 0;  // the slot to give up next when all are in use
  CacheSlot slots[kCacheSlots];
};

// Returns the thread's cache to its heaps when the thread ends.
struct CacheReaper {
  bool armed = false;
  ~CacheReaper();
};

thread_local ThreadCache t_cache;
thread_local CacheReaper t_reaper;
std::atomic<uint32_t> g_cacheRegistryLock{0};
ThreadCache* g_cacheRegistry = nullptr;

inline bool IsShared(const ZSLHeapSegment* heap) {
  return __atomic_load_n(&heap->index->shared, __ATOMIC_RELAXED) != 0;
}

// Notes the calling thread as a user of heap, whose lock it holds: a second
// thread turns the thread caches on for good.
inline void NoteUser(ZSLHeapSegment* heap) {
  HeapIndex* x = heap->index;
  uintptr_t self = reinterpret_cast<uintptr_t>(&t_cache);  // unique among live threads
  if (x->user == self || x->shared) return;
  if (!x->user) x->user = self;
  else __atomic_store_n(&x->shared, 1u, __ATOMIC_RELAXED);
}

ZSL_NO_ASAN inline Block*& CachedNext(Block* b) { return *reinterpret_cast<Block**>(Payload(b)); }

// Frees the cached blocks of list into heap under its lock.
ZSL_NO_ASAN void ReturnCached(ZSLHeapSegment* heap, Block* list) {
  if (!list) return;
  heap->lock->Enter();
  while (list) {
    Block* b = list;
    list = CachedNext(b);
    StoreWord0(b, LoadWord0(b) & ~kSentinel);
    FreeBlock(heap, SegmentOf(b), b);
  }
  heap->lock->Leave();
}

// Gives every block of the slot back to its heap; the slot's busy flag is
// held, so that the heap cannot be destroyed meanwhile.
ZSL_NO_ASAN void EmptySlot(CacheSlot& slot) {
  ZSLHeapSegment* heap = slot.heap.load(std::memory_order_acquire);
  Block* all = nullptr;
  for (uint32_t c = 0; c < kCacheClasses; ++c) {
    while (Block* b = slot.lists[c]) {
      slot.lists[c] = CachedNext(b);
      CachedNext(b) = all;
      all = b;
    }
    slot.count[c] = 0;
  }
  if (heap) ReturnCached(heap, all);
}

inline CacheSlot* FindSlot(ThreadCache& cache, const ZSLHeapSegment* heap) {
  for (CacheSlot& slot : cache.slots)
    if (slot.heap.load(std::memory_order_acquire) == heap) return &slot;
  return nullptr;
}

void RegisterCache(ThreadCache& cache) {
  t_reaper.armed = true;
  SpinEnter(g_cacheRegistryLock);
  cache.prev = nullptr;
  cache.next = g_cacheRegistry;
  if (cache.next) cache.next->prev = &cache;
  g_cacheRegistry = &cache;
  SpinLeave(g_cacheRegistryLock);
  cache.state = kCacheLive;
}

// A slot of the thread's cache for heap, taking an unused one or giving up
// the blocks of another heap; null once the thread is ending.
CacheSlot* ClaimSlot(ThreadCache& cache, ZSLHeapSegment* heap) {
  if (cache.state != kCacheLive) {
    if (cache.state == kCacheEnded) return nullptr;
    RegisterCache(cache);
  }
  for (CacheSlot& slot : cache.slots) {
    if (!slot.heap.load(std::memory_order_acquire)) {
      slot.heap.store(heap, std::memory_order_release);
      return &slot;
    }
  }
  CacheSlot& slot = cache.slots[cache.evict++ % kCacheSlots];
  SpinEnter(slot.busy);
  EmptySlot(slot);
  slot.heap.store(heap, std::memory_order_release);
  SpinLeave(slot.busy);
  return &slot;
}

CacheReaper::~CacheReaper() {
  ThreadCache& cache = t_cache;
  if (cache.state != kCacheLive) return;
  cache.state = kCacheEnded;  // what the thread frees from now on goes to the heaps
  for (CacheSlot& slot : cache.slots) {
    SpinEnter(slot.busy);
    EmptySlot(slot);
    slot.heap.store(nullptr, std::memory_order_release);
    SpinLeave(slot.busy);
  }
  SpinEnter(g_cacheRegistryLock);
  if (cache.prev) cache.prev->next = cache.next;
  else g_cacheRegistry = cache.next;
  if (cache.next) cache.next->prev = cache.prev;
  SpinLeave(g_cacheRegistryLock);
}

// Drops heap's blocks from every thread's cache: the heap is going with
// them. A slot that is being emptied is waited for, as its blocks are going
// into the heap, but without the registry lock: the emptying may destroy a
// parent heap and so come here too.
void ForgetCachedBlocks(ZSLHeapSegment* heap) {
  for (;;) {
    bool waiting = false;
    SpinEnter(g_cacheRegistryLock);
    for (ThreadCache* cache = g_cacheRegistry; cache && !waiting; cache = cache->next) {
      for (CacheSlot& slot : cache->slots) {
        if (slot.heap.load(std::memory_order_acquire) != heap) continue;
        if (slot.busy.exchange(1, std::memory_order_acquire)) {
          waiting = true;
          break;
        }
        if (slot.heap.load(std::memory_order_relaxed) == heap) {
          for (uint32_t c = 0; c < kCacheClasses; ++c) {
            slot.lists[c] = nullptr;
            slot.count[c] = 0;
          }
          slot.heap.store(nullptr, std::memory_order_release);
        }
        SpinLeave(slot.busy);
      }
    }
    SpinLeave(g_cacheRegistryLock);
    if (!waiting) return;
    std::this_thread::yield();
  }
}

// Serves a block of recorded payload n (at most kCacheMaxCapacity) from the
// thread's cache; null when it has none of that size.
ZSL_NO_ASAN void* CacheAllocate(ZSLHeapSegment* heap, uint32_t n, uint32_t effective) {
  CacheSlot* slot = FindSlot(t_cache, heap);
  if (!slot) return nullptr;
  uint32_t c = RoundUp16(n) / 16 - 1;
  Block* b = slot->lists[c];
  if (!b) return nullptr;
  slot->lists[c] = CachedNext(b);
  --slot->count[c];
  StoreWord0(b, (n / 4) | kValid | (LoadWord0(b) & kLast));
  return HandOut(b, effective);
}

// Frees pointer into the thread's cache. False when the block is not one
// the cache takes (large, dedicated, or the thread is ending); true when it
// was taken or is no block in use of heap (ignored, as the heap would).
ZSL_NO_ASAN bool CacheFree(ZSLHeapSegment* heap, void* pointer) {
  if (reinterpret_cast<uintptr_t>(pointer) & 15) return true;
  Block* b = HeaderOf(pointer);
  if (!IsHeader(b)) return true;
  uint32_t word0 = LoadWord0(b);
  if ((word0 & (kValid | kFree | kSentinel)) != kValid) {
    ReportStaleFree(pointer);
    return true;
  }
  ZSLHeapSegment* s = SegmentOf(b);
  if (s->head != heap) return true;
  uint32_t capacity = RoundUp16((word0 & kSizeMask) * 4);
  if (capacity > kCacheMaxCapacity || IsDedicated(s)) return false;
  ThreadCache& cache = t_cache;
  CacheSlot* slot = FindSlot(cache, heap);
  if (!slot && !(slot = ClaimSlot(cache, heap))) return false;
  uint32_t c = capacity / 16 - 1;
  if ((slot->count[c] + 1u) * capacity > kCacheClassBytes) {
    // Full: the older half goes back to the heap.
    Block* keep = slot->lists[c];
    uint32_t kept = slot->count[c] / 2;
    Block* last = keep;
    for (uint32_t i = 1; i < kept; ++i) last = CachedNext(last);
    Block* rest = CachedNext(last);
    CachedNext(last) = nullptr;
    ReturnCached(heap, rest);
    slot->count[c] = static_cast<uint16_t>(kept);
  }
  ZSL_POISON(Payload(b), capacity);
  CachedNext(b) = slot->lists[c];
  slot->lists[c] = b;
  ++slot->count[c];
  StoreWord0(b, word0 | kSentinel);
  return true;
}

}  // namespace

extern "C" {

ZSL_NO_ASAN ZSLHeapHandle zslHeapCreate(uint32_t initialSize, uint32_t growthSize, uint32_t flags,
                                        ZSLHeapHandle parent) {
  uint64_t size64 = initialSize ? RoundUp4096(initialSize) : kDefaultSize;
  uint32_t size = size64 > kMaxSegment ? 0 : static_cast<uint32_t>(size64);
  ZSLHeapSegment* s = MakeSegment(size, TailReserve(flags), flags, kOrdinary, parent);
  if (!s) return nullptr;
  s->growth = growthSize ? growthSize : kDefaultSize;
  char* tail = reinterpret_cast<char*>(s) + s->size;
  s->index = reinterpret_cast<HeapIndex*>(tail);
  zslFillMemory(s->index, 0, sizeof(HeapIndex));
  if (!(flags & ZSL_HEAP_NO_LOCK)) {
    s->lock = reinterpret_cast<platform::RecursiveLock*>(tail + kIndexReserve);
    s->lock->Init();
  }
  s->index->top = s;
  ListHeap(s);
  return s;
}

ZSL_NO_ASAN void zslHeapDestroy(ZSLHeapHandle heap) {
  if (!heap) return;
  if (platform::InterlockedDecrement(&heap->refCount) > 0) return;
  if (IsShared(heap)) ForgetCachedBlocks(heap);
  if (!UnlistHeap(heap)) {
    if (ZSLHeapDestroyHook hook = g_destroyHook.load()) {
      if (uint32_t used = zslHeapGetStatistics(heap).usedBlocks) hook(heap, used);
    }
  }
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
  bool locking = Locks(heap, effective);
  bool dedicated = !heap->parent && n >= heap->growth / 2;
  if (locking && !dedicated && n <= kCacheMaxCapacity && IsShared(heap)) {
    if (void* p = CacheAllocate(heap, n, effective)) return p;
  }
  if (locking) {
    heap->lock->Enter();
    NoteUser(heap);
  }

  if (dedicated) {
    uint64_t dsize = RoundUp4096(uint64_t{n} + 128);
    ZSLHeapSegment* d =
        dsize > kMaxSegment ? nullptr : MakeHeapSegment(heap, static_cast<uint32_t>(dsize), effective, kDedicated, nullptr);
    if (!d) {
      if (locking) heap->lock->Leave();
      return nullptr;
    }
    d->prev = heap->last ? heap->last : heap;
    d->prev->next = d;
    heap->last = d;
    Block* sentinel = Sentinel(d);
    uint32_t dn = (Capacity(sentinel) - 29) & ~15u;
    void* p = HandOut(Carve(d, sentinel, dn), effective);
    if (locking) heap->lock->Leave();
    return p;
  }

  // The top's sentinel first, so that runs of allocations are carved from
  // one place; then the bins; a sentinel found there makes its segment the
  // top.
  HeapIndex* x = heap->index;
  uint32_t span = RoundUp16(n);
  if (ZSLHeapSegment* top = x->top) {
    Block* sentinel = Sentinel(top);
    if (KeyOf(sentinel) >= static_cast<int32_t>(span)) {
      void* p = HandOut(Carve(top, sentinel, n), effective);
      if (locking) heap->lock->Leave();
      return p;
    }
  }
  if (x->unsorted) SortUnsorted(x);
  if (Block* b = FindFree(x, span)) {
    ZSLHeapSegment* s = SegmentOf(b);
    Block* nb;
    if (b->word0 & kSentinel) {
      Unlist(x, b);
      if (x->top) BinInsert(x, Sentinel(x->top));
      x->top = s;
      nb = Carve(s, b, n);
    } else {
      nb = TakeBinned(x, s, b, n);
    }
    void* p = HandOut(nb, effective);
    if (locking) heap->lock->Leave();
    return p;
  }

  uint64_t gsize = RoundUp4096(uint64_t{n} + 168);
  if (!heap->parent && gsize < heap->growth) gsize = heap->growth;
  ZSLHeapSegment* g = gsize > kMaxSegment ? nullptr
                                          : MakeHeapSegment(heap, static_cast<uint32_t>(gsize), effective, kOrdinary,
                                                            heap->parent);
  if (!g) {
    if (locking) heap->lock->Leave();
    return nullptr;
  }
  InsertAfterHeadSegment(heap, g);
  if (x->top) BinInsert(x, Sentinel(x->top));
  x->top = g;
  void* p = HandOut(Carve(g, Sentinel(g), n), effective);
  if (locking) heap->lock->Leave();
  return p;
}

ZSL_NO_ASAN void zslHeapFree(ZSLHeapHandle heap, void* pointer, uint32_t flags) {
  if (!pointer) return;
  heap = Resolve(heap);
  if (!heap) return;
  uint32_t effective = flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
  bool locking = Locks(heap, effective);
  if (locking && IsShared(heap) && CacheFree(heap, pointer)) return;
  if (locking) {
    heap->lock->Enter();
    NoteUser(heap);
  }
  if (Block* b = UsedBlockOf(heap, pointer, true)) FreeBlock(heap, SegmentOf(b), b);
  if (locking) heap->lock->Leave();
}

ZSL_NO_ASAN void* zslHeapReallocate(ZSLHeapHandle heap, void* pointer, size_t size, uint32_t flags) {
  if (!pointer) return zslHeapAllocate(heap, size, flags);
  heap = Resolve(heap);
  if (!heap) return nullptr;
  uint32_t effective = flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
  bool locking = Locks(heap, effective);
  if (locking) {
    heap->lock->Enter();
    NoteUser(heap);
  }
  Block* b = UsedBlockOf(heap, pointer, false);
  if (!b || size > ZSL_HEAP_MAX_PAYLOAD) {
    if (locking) heap->lock->Leave();
    return nullptr;
  }
  ZSLHeapSegment* s = SegmentOf(b);
  HeapIndex* x = heap->index;
  uint32_t n = (static_cast<uint32_t>(size) + 7) & ~7u;
  if (n == 0) n = 8;
  uint32_t old = Recorded(b);
  if (n == old) {
    if (locking) heap->lock->Leave();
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
      if (LoadWord0(next) & kFree) {
        uint32_t tail = capacity - span;
        SetWord0(b, n, Flags(b));
        if (tail) {
          Block* to = reinterpret_cast<Block*>(reinterpret_cast<char*>(next) - tail);
          MoveFreeBlock(x, s, next, to, Capacity(next) + tail);
          s->freeBytes += tail;
        }
        ZSL_POISON(p + n, capacity - n);
      }
    }
    if (!move) {
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + size, 0, Recorded(b) - size);
      if (locking) heap->lock->Leave();
      return pointer;
    }
  } else {
    if (span == capacity) {
      SetWord0(b, n, Flags(b));
      ZSL_UNPOISON(p + old, n - old);
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + old, 0, n - old);
      if (locking) heap->lock->Leave();
      return pointer;
    }
    Block* next = last ? nullptr : NextBlock(b);
    if (next && (LoadWord0(next) & kFree) && capacity + kBlockHeader + Capacity(next) >= span) {
      uint32_t nextCapacity = Capacity(next);
      uint32_t need = span - capacity;
      if (need >= nextCapacity / 2) {
        Unlist(x, next);
        uint32_t whole = capacity + kBlockHeader + nextCapacity;
        SetWord0(b, whole, (Flags(b) & ~kLast) | (next->word0 & kLast));
        next->word0 &= ~kValid;
        if (!(b->word0 & kLast)) NextBlock(b)->prevOffset = OffsetIn(s, b);
        s->freeBytes -= nextCapacity;
      } else {
        Block* to = reinterpret_cast<Block*>(reinterpret_cast<char*>(next) + need);
        MoveFreeBlock(x, s, next, to, nextCapacity - need);
        SetWord0(b, n, Flags(b));
        s->freeBytes -= need;
      }
      uint32_t now = Recorded(b);
      ZSL_UNPOISON(p + old, now - old);
      if (effective & ZSL_HEAP_ZERO_FILL) zslFillMemory(p + old, 0, now - old);
      if (locking) heap->lock->Leave();
      return pointer;
    }
    move = true;
  }

  void* moved = zslHeapAllocate(heap, size, effective | ZSL_HEAP_NO_LOCK);
  if (moved) {
    zslMoveMemory(moved, p, n < old ? size : old);
    zslHeapFree(heap, pointer, effective | ZSL_HEAP_NO_LOCK);
  }
  if (locking) heap->lock->Leave();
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
      uint32_t word0 = LoadWord0(b);
      if (!(word0 & (kFree | kSentinel))) {
        if (reported >= maxBlocks) break;
        if (reported == 0) platform::DebugOutput("ZSL の解放されていないメモリブロックがあります\n");
        char line[256];
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Payload(b));
        int len = snprintf(line, sizeof(line), "block %08llXH (%d bytes) :",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)),
                           static_cast<int>((word0 & kSizeMask) * 4));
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
      if (word0 & kLast) break;
      b = BlockAfter(b, word0);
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
  ZSLHeapSegment* top = heap->index->top;
  bool dedicatedSeen = false, topSeen = false;
  uint64_t binned = 0;  // free blocks that belong in a bin
  for (;;) {
    // Blocks tile the segment, headers are sound, free neighbours merged,
    // free bytes add up.
    uint64_t freeSum = 0;
    uint32_t prevOffset = 0;
    bool prevFree = false;
    Block* b = Sentinel(s);
    if ((b->word0 & (kSentinel | kFree)) != (kSentinel | kFree))
      return broken("zslVerifyHeapChain: broken sentinel");
    for (;;) {
      uint32_t word0 = LoadWord0(b);
      if (!IsHeader(b) || !(word0 & kValid) || b->prevOffset != prevOffset)
        return broken("zslVerifyHeapChain: broken block header");
      bool isFree = (word0 & kFree) != 0;
      if (b != Sentinel(s) && (word0 & kSentinel) && isFree) return broken("zslVerifyHeapChain: free cached block");
      if (isFree && prevFree) return broken("zslVerifyHeapChain: free blocks not merged");
      if (isFree) {
        freeSum += Capacity(b);
        if (!IsDedicated(s) && KeyOf(b) >= 16 && !(s == top && b == Sentinel(s))) ++binned;
      }
      prevFree = isFree;
      prevOffset = OffsetIn(s, b);
      Block* after = BlockAfter(b, word0);
      uint64_t end = uint64_t{prevOffset} + (reinterpret_cast<char*>(after) - reinterpret_cast<char*>(b));
      if (end > s->size) return broken("zslVerifyHeapChain: block runs past its segment");
      if (word0 & kLast) {
        if (end != s->size) return broken("zslVerifyHeapChain: blocks do not fill their segment");
        break;
      }
      b = after;
    }
    if (freeSum != s->freeBytes) return broken("zslVerifyHeapChain: free bytes do not add up");
    if (s->head != heap) return broken("zslVerifyHeapChain: segment of another heap");
    if (IsDedicated(s)) dedicatedSeen = true;
    else if (dedicatedSeen) return broken("zslVerifyHeapChain: segment behind a dedicated segment");
    if (s == top) {
      if (IsDedicated(s)) return broken("zslVerifyHeapChain: dedicated top segment");
      topSeen = true;
    }
    if (!s->next) break;
    if (s->next->prev != s) return broken("zslVerifyHeapChain: broken segment link");
    s = s->next;
  }
  if (s != heap && heap->last != s) return broken("zslVerifyHeapChain: wrong last segment");
  if (s == heap && heap->last != nullptr) return broken("zslVerifyHeapChain: wrong last segment");
  if (top && !topSeen) return broken("zslVerifyHeapChain: top segment not in the chain");

  // Every bin holds free blocks of this heap with keys of the bin, the
  // unsorted list free blocks of this heap, all linked both ways, and
  // together they hold every free block that belongs in one.
  HeapIndex* x = heap->index;
  if (reinterpret_cast<char*>(x) != reinterpret_cast<char*>(heap) + heap->size)
    return broken("zslVerifyHeapChain: broken bin index");
  uint64_t listed = 0;
  auto listedBlockIsSound = [&](Block* f, Block** pprev) {
    return ++listed <= binned && IsListedFreeBlock(heap, f, pprev);
  };
  for (uint32_t bin = 0; bin < kBins; ++bin) {
    bool marked = (x->nonEmpty[bin / 64] >> (bin % 64)) & 1;
    if (marked != (x->bins[bin] != nullptr)) return broken("zslVerifyHeapChain: bin bitmap out of step");
    Block** pprev = &x->bins[bin];
    for (Block* f = x->bins[bin]; f; pprev = &Links(f)->next, f = *pprev) {
      if (!listedBlockIsSound(f, pprev) || BinOf(static_cast<uint32_t>(KeyOf(f))) != bin)
        return broken("zslVerifyHeapChain: broken free bin");
    }
  }
  Block** pprev = &x->unsorted;
  for (Block* f = x->unsorted; f; pprev = &Links(f)->next, f = *pprev) {
    if (!listedBlockIsSound(f, pprev)) return broken("zslVerifyHeapChain: broken unsorted list");
  }
  if (listed != binned) return broken("zslVerifyHeapChain: free block missing from the bins");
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
    for (Block* b = Sentinel(s);;) {
      uint32_t word0 = LoadWord0(b);
      if (word0 & kFree) ++st.freeBlocks;
      else if (word0 & kSentinel) ++st.cachedBlocks;
      else ++st.usedBlocks;
      if (word0 & kLast) break;
      b = BlockAfter(b, word0);
    }
  }
  LeaveLock(heap, heap->flags);
  return st;
}

void zslHeapEnumerateHeaps(ZSLHeapVisitor visit, void* context) {
  SpinEnter(g_heapListLock);
  if (g_heapList)
    for (const ListedHeap& entry : *g_heapList) visit(context, entry.heap);
  SpinLeave(g_heapListLock);
}

ZSL_NO_ASAN void zslHeapEnumerateBlocks(ZSLHeapHandle heap, ZSLHeapBlockVisitor visit, void* context) {
  heap = Resolve(heap);
  if (!heap) return;
  EnterLock(heap, heap->flags);
  for (ZSLHeapSegment* s = heap; s; s = s->next) {
    for (Block* b = Sentinel(s);;) {
      uint32_t word0 = LoadWord0(b);
      if (!(word0 & (kFree | kSentinel))) visit(context, Payload(b), (word0 & kSizeMask) * 4);
      if (word0 & kLast) break;
      b = BlockAfter(b, word0);
    }
  }
  LeaveLock(heap, heap->flags);
}

uint32_t zslHeapGetCreationFlags(ZSLHeapHandle heap) {
  heap = Resolve(heap);
  return heap ? heap->flags : 0;
}

void zslHeapHookDestroyInUse(ZSLHeapDestroyHook hook) { g_destroyHook.store(hook); }

void zslHeapReleasesWhole(ZSLHeapHandle heap) {
  SpinEnter(g_heapListLock);
  if (ListedHeap* entry = FindListed(heap)) entry->releasedWhole = true;
  SpinLeave(g_heapListLock);
}
