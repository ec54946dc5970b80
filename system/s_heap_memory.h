// The system layer's paged heap and the allocator hooks it serves.
//
// Memory comes from the system in regions: ordinary regions of the region
// size (64 KiB with 4 KiB pages) that hold many blocks, and large regions
// that hold one block each. Each region begins with a 32-byte header and
// manages the rest as one block area (SBlockArea). A request above the
// region size - 80 bytes (65,456) gets a large region; smaller ones come
// from the ordinary regions, tried most recently freed-into first. One empty
// ordinary region stays in reserve as the spare: one per arena (below), so
// a program on one thread keeps exactly one, and a thread that finishes
// gives its arena's spare back.
//
// 64-bit adaptations: the region header stays 32 bytes (the area's free
// head is kept as an offset and the area start is implied by the header's
// end), so the 65,456 / 65,457 boundary and a large block's usable 65,496
// bytes hold as on 32 bits; the slot table that finds a block's region is
// two-level over 47-bit addresses (a leaf per 4 GiB, committed on first
// use); committed and peak byte counts are 64-bit; a block beyond
// 2^28 - 1 units fails with null.
//
// Under AddressSanitizer region headers, block headers and free bodies are
// poisoned, so reads and writes beyond a block or into a freed one are
// reported as they are for malloc.
//
// Threads. Ordinary regions belong to one of kArenas arenas, each with its
// own lock and region list; a thread allocates from the arena its number
// picks, so threads rarely meet on a lock. A block is freed under the lock
// of its region's arena, whichever thread frees it (on a cached heap, when
// its batch leaves the thread's cache). The heap's own lock
// (m_lock) guards the slot table, the large regions, the spare and the
// counts; it is taken after an arena's lock, never before (Dump and
// ForEachBlock take every arena in ascending order, then m_lock). Every
// 64 KiB slot names the region that covers its first byte and the region
// that starts inside it (regions are at least 64 KiB, so no third can
// touch it), tagged in its low bits with the lock that guards the region
// (regions are page-aligned). A lookup picks the candidate by address
// alone, takes the tagged lock and reads the region's header only once the
// slot still names it: a region is released under its own lock, so a late
// free or length query of a block whose region another thread is releasing
// finds nothing instead of reading released memory. All locks are left while the memory-pressure callbacks run
// and while the out-of-memory box is open: callbacks take g_csmutexGlobal,
// which other code holds while it allocates, and the box may wait for a
// long time.
//
// Thread caches. A heap made with kThreadCaches (the standard heap is)
// keeps, per thread, a stack of free small blocks (bodies up to
// kCachedBytes) for each body length in 8-byte units. Allocate pops from
// the stack of its length and Free pushes onto the stack of the block's
// length, with no lock and no atomic read-modify-write; an empty stack is
// refilled with kCacheRefill blocks under one arena lock and a full one
// (kCacheDepth) gives kCacheFlush blocks back to their regions, each region
// under its own lock. A block freed on another thread than the one that
// allocated it goes into the freeing thread's cache and from there back to
// its own region, whatever arena that is. A thread's end, and
// FlushThreadCache, give every cached block back. A thread caches for one
// heap at a time: using another cached heap first flushes its cache into
// the previous one (when that heap still lives; a destroyed heap's cached
// blocks are forgotten without being touched).
// A cached block stays allocated in its region's area, its header's valid
// bit cleared: the heap counts it as free everywhere (CountBlocks,
// ForEachBlock, Dump, GetBlockLength, a second Free ignores it, Reallocate
// refuses it), so the leak counts stay exact with blocks in caches. What
// cached blocks do hold is their regions: GetCommittedSize counts a region
// that only cached blocks keep until those are flushed. Free checks a
// block's header without the region's lock, so a block freed twice at the
// same moment on two threads, or a second free racing its region's
// release, is not caught on a cached heap as it is on a plain one.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>

#include "system/s_block_area.h"
#include "system/s_critical_section.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SHeapMemory : public ZSLObject {
  ZSL_DECLARE_CLASS(SHeapMemory, ZSLObject)
 public:
  // Allocate flag: never ask the user, fail with null instead.
  static constexpr uint32_t kQuiet = 1;
  // Create option: per-thread caches of small free blocks.
  static constexpr uint32_t kThreadCaches = 1;
  static constexpr size_t kCachedBytes = 256;
  static constexpr int kCacheDepth = 32;   // blocks of one length per thread
  static constexpr int kCacheRefill = 8;   // blocks taken at once
  static constexpr int kCacheFlush = 16;   // blocks given back at once

  // The object lives in C run-time memory, not on a heap of the engine.
  // Null when the system refuses the memory for the object or its slot
  // table.
  static SHeapMemory* Create(uint32_t options = 0);
  // Releases every region; blocks still allocated disappear with them.
  static void Destroy(SHeapMemory* heap);
  SHeapMemory(const SHeapMemory&) = delete;
  SHeapMemory& operator=(const SHeapMemory&) = delete;

  // A block of at least `size` bytes, 8-byte aligned, or null.
  void* Allocate(size_t size, uint32_t flags);
  // The block resized (moved or not), or null with the old block kept. A
  // null block allocates.
  void* Reallocate(void* block, size_t size);
  // Ignores null and addresses that are no allocated block of this heap.
  void Free(void* block);
  // The usable length; 0 for null or what is no allocated block.
  size_t GetBlockLength(const void* block);

  uint64_t GetCommittedSize() const { return m_nCommitted.load(std::memory_order_relaxed); }
  uint64_t GetPeakSize() const { return m_nPeak.load(std::memory_order_relaxed); }
  uint32_t GetRegionSize() const { return m_nRegionSize; }

  // Gives the blocks this thread's cache holds for this heap back to their
  // regions.
  void FlushThreadCache();
  // How many blocks this thread's cache holds for this heap.
  size_t CountThreadCached() const;

  // Traces allocated blocks, large regions first, at most `greatest`;
  // returns how many.
  int Dump(int greatest);

  // Leak checks (tests and diagnostics): every allocated block, in the
  // order of Dump, under the heap's lock (visit must not use this heap).
  void ForEachBlock(SBlockArea::BlockVisitor visit, void* context);
  size_t CountBlocks();
  // Called by Destroy, before the regions go, when blocks are still
  // allocated; null removes the hook.
  using DestroyHook = void (*)(SHeapMemory* heap, size_t allocatedBlocks);
  static void HookDestroyInUse(DestroyHook hook);

  struct Region;
  struct ThreadCache;
  friend struct CacheGuard;
  static constexpr int kArenas = 8;
  // Releases an arena's empty region (a thread that used it finishes).
  void ReleaseSpare(int arenaIndex);
  SHeapMemory* NextLive() const { return m_pNextLive; }

 private:
  explicit SHeapMemory(uint32_t options);
  ~SHeapMemory() override;


  struct alignas(64) Arena {
    SCriticalSection lock;
    Region* ordinary = nullptr;  // most recently used first
    Region* spare = nullptr;     // empty, still registered
  };
  // The two candidates of a 64 KiB slot, tagged regions (Tag).
  struct Slot {
    std::atomic<uintptr_t> covering{0};  // holds the slot's first byte
    std::atomic<uintptr_t> starting{0};  // begins after that byte
  };

  // The list of live heaps that finishing threads visit.
  static void Enlist(SHeapMemory* heap);
  static void Delist(SHeapMemory* heap);
  Region* NewRegion(size_t bytes, bool large, int arena, uint32_t flags);
  Region* CommitRegion(size_t bytes, bool large, int arena);
  void ReleaseRegion(Region* region);
  Region*& ListOf(Region* region);
  void PushFront(Region* region);
  void Unlink(Region* region);
  void* AllocateIn(Region* region, size_t size);
  void* AllocateLarge(size_t size, uint32_t flags);
  // An empty ordinary region leaves its arena: the spare, or released.
  void Retire(Region* region);
  // The region holding `address` with its lock taken (*held names it), or
  // null with nothing held.
  Region* LockRegion(const void* address, SCriticalSection** held);
  // The tagged region whose slot covers `address`, looked up without a
  // lock; 0 for none.
  uintptr_t TaggedAt(uintptr_t address) const;
  // Frees an allocated block of a region whose lock is held.
  void FreeLocked(Region* region, void* block);
  void* AllocateOrdinary(Arena& arena, int index, size_t size, uint32_t flags);
  // Thread caches: bind this thread's cache to this heap (false when the
  // thread is finishing), refill, flush.
  bool BindCache(ThreadCache& cache);
  void* RefillAndAllocate(ThreadCache& cache, uint32_t units, uint32_t flags);
  bool CacheAside(uint8_t* body);
  void FlushBlocks(uint8_t** blocks, int count);
  void FlushBin(ThreadCache& cache, uint32_t units, int count);
  void FlushAll(ThreadCache& cache);
  static void FlushFinishing(ThreadCache& cache);
  // The lock that guards a tagged region's area and list.
  SCriticalSection* LockOfTag(uintptr_t tagged);
  Slot* SlotAt(uintptr_t index, bool create);
  bool Register(Region* region);
  void Unregister(Region* region);
  // Runs `step` with every level of the heap's locks left.
  template <class Step>
  auto Unlocked(Step step);

  SCriticalSection m_lock;
  Arena m_arenas[kArenas];
  uint32_t m_nPageSize;
  uint32_t m_nRegionSize;
  std::atomic<uint64_t> m_nCommitted{0};
  std::atomic<uint64_t> m_nPeak{0};
  SHeapMemory* m_pNextLive = nullptr;
  std::atomic<int> m_nRefusing{0};  // threads whose region the system refused
  Region* m_pLarge = nullptr;
  // Slot table: a top level over address bits 32-46, leaves over bits 16-31.
  std::atomic<Slot*>* m_pSlotTop = nullptr;
  size_t m_nSlotTableSize = 0;    // bytes committed for the top and leaves
  uint64_t m_nSerial = 0;         // never reused, unlike the address
  bool m_bThreadCaches = false;
};

extern SHeapMemory* g_pStdHeap;

// Creates the standard heap (once) and points the hooks at it; a program
// that exports its own zsl_stub_malloc, zsl_stub_relloc or zsl_stub_free
// variables supplies those hooks instead.
void InitializeStdHeap();
// Deletes the standard heap and points the hooks back at the C run time.
void FinalizeStdHeap();

void* HeapMalloc(size_t size);
void* HeapMallocQuiet(size_t size);
void* HeapRealloc(void* block, size_t size);
void HeapFree(void* block);

// Memory-pressure callbacks, called with (user value, 0) when the system
// refuses memory; the list is guarded by g_csmutexGlobal. A callback may
// free memory but must not change the list.
using MemoryCallback = void (*)(uintptr_t userValue, uintptr_t reserved);
void AddMemoryCallback(MemoryCallback routine, uintptr_t userValue);
// Removes every entry with this routine and every entry with this value.
void RemoveMemoryCallback(MemoryCallback routine, uintptr_t userValue);
void ClearMemoryCallbacks();
void NotifyMemoryCallbacks();

}  // namespace MSystem
