#include "system/s_heap_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/message_box.h"
#include "platform/program_export.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "system/mgl_abstract_window.h"
#include "system/s_trace.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_memory.h"
#include "zsl/zsl_poison.h"

// Region headers and block headers may be poisoned, so the routines that
// read them are left uninstrumented (ZSL_NO_ASAN); bodies handed out are
// unpoisoned before the caller sees them.

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SHeapMemory, "MSystem::SHeapMemory")

SHeapMemory* g_pStdHeap = nullptr;

// The 32 bytes at the start of every region; the block area follows.
struct SHeapMemory::Region {
  Region* m_pPrev;
  Region* m_pNext;
  int32_t m_nFreeHead;     // offset of the area's first free body, -1 none
  uint32_t m_nAreaSize;    // region size - 32, a multiple of 8
  uint32_t m_nRegionSize;  // committed bytes
  uint8_t m_bLarge;
  uint8_t m_nArena;        // the owning arena of an ordinary region
  uint8_t m_reserved[2];
};
static_assert(sizeof(SHeapMemory::Region) == 32, "the region header is 32 bytes");

namespace {

using Region = SHeapMemory::Region;

constexpr uint32_t kHeaderBytes = sizeof(Region);
// A request above region size - 80 gets a large region.
constexpr uint32_t kOrdinaryLimitGap = 80;
// A large region is (size rounded up to 16) + 64 bytes, rounded up to the
// page size; its one block is asked for with region size - 64 bytes.
constexpr uint32_t kLargeOverhead = 64;
constexpr int kAddressBits = 47;
constexpr int kSlotShift = 16;                          // a slot per 64 KiB
constexpr int kLeafBits = 16;                           // a leaf per 4 GiB
constexpr size_t kLeafEntries = size_t{1} << kLeafBits;
constexpr size_t kTopEntries = size_t{1} << (kAddressBits - kSlotShift - kLeafBits);

constexpr char kNoMemoryText[] = "メモリを確保できませんでした";
constexpr char kNoMemoryCaption[] = "エラー";

ZSL_NO_ASAN inline uint8_t* AreaStart(Region* r) { return reinterpret_cast<uint8_t*>(r) + kHeaderBytes; }

ZSL_NO_ASAN inline SBlockArea AreaOf(Region* r) {
  SBlockArea a;
  a.m_pStart = AreaStart(r);
  a.m_nSize = r->m_nAreaSize;
  a.m_pFreeHead = r->m_nFreeHead < 0 ? nullptr : a.m_pStart + r->m_nFreeHead;
  return a;
}

ZSL_NO_ASAN inline void StoreArea(Region* r, const SBlockArea& a) {
  r->m_nFreeHead = a.m_pFreeHead ? static_cast<int32_t>(a.m_pFreeHead - a.m_pStart) : -1;
}

ZSL_NO_ASAN inline bool Contains(Region* r, uintptr_t address) {
  uintptr_t start = reinterpret_cast<uintptr_t>(AreaStart(r));
  return address >= start && address - start < r->m_nAreaSize;
}

// Makes a body handed out addressable; without the sanitizer its length is
// not even read.
ZSL_NO_ASAN inline void UnpoisonBody(const SBlockArea& a, int32_t offset) {
#if defined(__SANITIZE_ADDRESS__)
  ZSL_UNPOISON(a.m_pStart + offset, a.GetLength(offset));
#else
  (void)a;
  (void)offset;
#endif
}

inline size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// A slot entry: the region's address with its lock in the low bits, the
// large flag or the arena number.
constexpr uintptr_t kTagLarge = 1;
constexpr int kTagArenaShift = 1;
constexpr uintptr_t kTagMask = 0xF;
static_assert(SHeapMemory::kArenas <= 8, "an arena number fits three tag bits");

ZSL_NO_ASAN inline uintptr_t Tag(Region* r) {
  return reinterpret_cast<uintptr_t>(r) | (r->m_bLarge ? kTagLarge : uintptr_t{r->m_nArena} << kTagArenaShift);
}
inline Region* Untag(uintptr_t tagged) { return reinterpret_cast<Region*>(tagged & ~kTagMask); }

}  // namespace

namespace {
std::atomic<uint64_t> g_heapSerials{0};
}  // namespace

SHeapMemory* SHeapMemory::Create(uint32_t options) {
  // Aligned so that no two arenas share a cache line.
  void* memory = std::aligned_alloc(alignof(SHeapMemory), RoundUp(sizeof(SHeapMemory), alignof(SHeapMemory)));
  if (!memory) return nullptr;
  auto* heap = new (memory) SHeapMemory(options);
  if (!heap->m_pSlotTop) {
    heap->~SHeapMemory();
    std::free(heap);
    return nullptr;
  }
  Enlist(heap);
  return heap;
}

namespace {
std::atomic<SHeapMemory::DestroyHook> g_destroyHook{nullptr};
}  // namespace

void SHeapMemory::HookDestroyInUse(DestroyHook hook) { g_destroyHook.store(hook); }

void SHeapMemory::Destroy(SHeapMemory* heap) {
  if (!heap) return;
  if (DestroyHook hook = g_destroyHook.load()) {
    if (size_t allocated = heap->CountBlocks()) hook(heap, allocated);
  }
  Delist(heap);
  heap->~SHeapMemory();
  std::free(heap);
}

SHeapMemory::SHeapMemory(uint32_t options)
    : m_nSerial(g_heapSerials.fetch_add(1, std::memory_order_relaxed) + 1),
      m_bThreadCaches((options & kThreadCaches) != 0) {
  size_t page = platform::PageSize();
  m_nPageSize = page ? static_cast<uint32_t>(page) : 0x10000;
  m_nRegionSize = m_nPageSize >= 0x10000 ? m_nPageSize : 0x10000;
  size_t topBytes = RoundUp(kTopEntries * sizeof(*m_pSlotTop), m_nPageSize);
  // A fresh mapping reads as zero: every leaf pointer starts null.
  m_pSlotTop = static_cast<std::atomic<Slot*>*>(platform::CommitMemory(topBytes));
  if (m_pSlotTop) m_nSlotTableSize = topBytes;
}

ZSL_NO_ASAN SHeapMemory::~SHeapMemory() {
  auto releaseList = [](Region* list) {
    while (list) {
      ZSL_UNPOISON(list, kHeaderBytes);  // a region that still holds blocks
      Region* next = list->m_pNext;
      ZSL_UNPOISON(list, list->m_nRegionSize);
      platform::ReleaseMemory(list, list->m_nRegionSize);
      list = next;
    }
  };
  for (Arena& arena : m_arenas) releaseList(arena.ordinary);
  releaseList(m_pLarge);
  for (Arena& arena : m_arenas)
    if (Region* spare = arena.spare) {
      ZSL_UNPOISON(spare, spare->m_nRegionSize);
      platform::ReleaseMemory(spare, spare->m_nRegionSize);
    }
  if (m_pSlotTop) {
    size_t leafBytes = RoundUp(kLeafEntries * sizeof(Slot), m_nPageSize);
    for (size_t i = 0; i < kTopEntries; ++i)
      if (Slot* leaf = m_pSlotTop[i].load(std::memory_order_relaxed)) platform::ReleaseMemory(leaf, leafBytes);
    platform::ReleaseMemory(m_pSlotTop, RoundUp(kTopEntries * sizeof(*m_pSlotTop), m_nPageSize));
  }
}

template <class Step>
auto SHeapMemory::Unlocked(Step step) {
  int depths[kArenas + 1];
  for (int i = 0; i < kArenas; ++i) depths[i] = m_arenas[i].lock.UnlockAll();
  depths[kArenas] = m_lock.UnlockAll();
  struct Relock {
    SHeapMemory* heap;
    int* depths;
    ~Relock() {
      for (int i = 0; i < kArenas; ++i) heap->m_arenas[i].lock.Relock(depths[i]);
      heap->m_lock.Relock(depths[kArenas]);
    }
  } relock{this, depths};
  return step();
}

// ---- Slot table ----

// The slot of a 64 KiB address index; null when its leaf does not exist
// (and `create` is false or the leaf cannot be committed) or the address
// lies beyond 47 bits. Leaves are created under m_lock and stay until the
// heap goes.
SHeapMemory::Slot* SHeapMemory::SlotAt(uintptr_t index, bool create) {
  size_t top = index >> kLeafBits;
  if (top >= kTopEntries) return nullptr;
  Slot* leaf = m_pSlotTop[top].load(std::memory_order_acquire);
  if (!leaf) {
    if (!create) return nullptr;
    size_t leafBytes = RoundUp(kLeafEntries * sizeof(Slot), m_nPageSize);
    leaf = static_cast<Slot*>(platform::CommitMemory(leafBytes));  // reads as zero: empty slots
    if (!leaf) return nullptr;
    m_nSlotTableSize += leafBytes;
    m_pSlotTop[top].store(leaf, std::memory_order_release);
  }
  return &leaf[index & (kLeafEntries - 1)];
}

ZSL_NO_ASAN SHeapMemory::Region* SHeapMemory::LockRegion(const void* address, SCriticalSection** held) {
  *held = nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t index = a >> kSlotShift;
  if ((index >> kLeafBits) >= kTopEntries) return nullptr;
  Slot* leaf = m_pSlotTop[index >> kLeafBits].load(std::memory_order_acquire);
  if (!leaf) return nullptr;
  Slot& slot = leaf[index & (kLeafEntries - 1)];
  for (;;) {
    // The region starting inside the slot owns everything from its start
    // on; the covering one ends before that start.
    std::atomic<uintptr_t>* entry = &slot.starting;
    uintptr_t tagged = entry->load(std::memory_order_acquire);
    if (!tagged || a < reinterpret_cast<uintptr_t>(Untag(tagged))) {
      entry = &slot.covering;
      tagged = entry->load(std::memory_order_acquire);
    }
    if (!tagged) return nullptr;
    SCriticalSection* lock = LockOfTag(tagged);
    lock->Lock();
    if (entry->load(std::memory_order_acquire) == tagged) {
      Region* r = Untag(tagged);
      if (!Contains(r, a)) {
        lock->Unlock();
        return nullptr;
      }
      *held = lock;
      return r;
    }
    // Released or replaced meanwhile: look again.
    lock->Unlock();
  }
}

uintptr_t SHeapMemory::TaggedAt(uintptr_t a) const {
  uintptr_t index = a >> kSlotShift;
  if ((index >> kLeafBits) >= kTopEntries) return 0;
  Slot* leaf = m_pSlotTop[index >> kLeafBits].load(std::memory_order_acquire);
  if (!leaf) return 0;
  Slot& slot = leaf[index & (kLeafEntries - 1)];
  uintptr_t tagged = slot.starting.load(std::memory_order_acquire);
  if (!tagged || a < reinterpret_cast<uintptr_t>(Untag(tagged))) tagged = slot.covering.load(std::memory_order_acquire);
  return tagged;
}

ZSL_NO_ASAN bool SHeapMemory::Register(Region* region) {
  uintptr_t start = reinterpret_cast<uintptr_t>(region);
  uintptr_t first = start >> kSlotShift;
  uintptr_t last = (start + region->m_nRegionSize - 1) >> kSlotShift;
  // Leaves first, so that a refusal leaves nothing behind.
  for (uintptr_t i = first; i <= last; ++i)
    if (!SlotAt(i, true) && (i >> kLeafBits) < kTopEntries) return false;
  for (uintptr_t i = first; i <= last; ++i) {
    Slot* slot = SlotAt(i, false);
    if (!slot) continue;
    bool starts = i == first && (start & ((uintptr_t{1} << kSlotShift) - 1)) != 0;
    (starts ? slot->starting : slot->covering).store(Tag(region), std::memory_order_release);
  }
  return true;
}

ZSL_NO_ASAN void SHeapMemory::Unregister(Region* region) {
  uintptr_t start = reinterpret_cast<uintptr_t>(region);
  uintptr_t first = start >> kSlotShift;
  uintptr_t last = (start + region->m_nRegionSize - 1) >> kSlotShift;
  for (uintptr_t i = first; i <= last; ++i) {
    Slot* slot = SlotAt(i, false);
    if (!slot) continue;
    for (std::atomic<uintptr_t>* entry : {&slot->covering, &slot->starting})
      if (Untag(entry->load(std::memory_order_relaxed)) == region) entry->store(0, std::memory_order_release);
  }
}

// ---- Regions ----

ZSL_NO_ASAN SHeapMemory::Region*& SHeapMemory::ListOf(Region* region) {
  return region->m_bLarge ? m_pLarge : m_arenas[region->m_nArena].ordinary;
}

ZSL_NO_ASAN void SHeapMemory::PushFront(Region* region) {
  Region*& head = ListOf(region);
  region->m_pPrev = nullptr;
  region->m_pNext = head;
  if (head) head->m_pPrev = region;
  head = region;
}

ZSL_NO_ASAN void SHeapMemory::Unlink(Region* region) {
  Region*& head = ListOf(region);
  if (region->m_pPrev) region->m_pPrev->m_pNext = region->m_pNext;
  else head = region->m_pNext;
  if (region->m_pNext) region->m_pNext->m_pPrev = region->m_pPrev;
  region->m_pPrev = region->m_pNext = nullptr;
}

// One attempt: commit, set up the header and area, register. The region is
// in no list yet.
// Regions come from the system's range cache and go back to it: a large
// block freed and asked for again soon (a picture per file, a file read
// into memory), or ordinary regions emptied and filled again (a tree of
// objects deleted and loaded), reuse warm pages instead of faulting in
// fresh ones. Nothing here reads a region's memory before writing it.
ZSL_NO_ASAN SHeapMemory::Region* SHeapMemory::CommitRegion(size_t bytes, bool large, int arena) {
  auto* r = static_cast<Region*>(platform::AcquireMemory(bytes));
  if (!r) return nullptr;
  SCriticalSection::AutoLock hold(&m_lock);
  r->m_pPrev = r->m_pNext = nullptr;
  r->m_nRegionSize = static_cast<uint32_t>(bytes);
  r->m_bLarge = large ? 1 : 0;
  r->m_nArena = static_cast<uint8_t>(large ? 0 : arena);
  SBlockArea a;
  a.Initialize(AreaStart(r), bytes - kHeaderBytes);
  r->m_nAreaSize = a.m_nSize;
  StoreArea(r, a);
  if (!Register(r)) {
    platform::ReturnMemory(r, bytes);
    return nullptr;
  }
  ZSL_POISON(r, bytes);
  uint64_t committed = m_nCommitted.load(std::memory_order_relaxed) + bytes;
  m_nCommitted.store(committed, std::memory_order_relaxed);
  if (committed > m_nPeak.load(std::memory_order_relaxed)) m_nPeak.store(committed, std::memory_order_relaxed);
  return r;
}

// Commits a region, asking the callbacks to give memory back when the
// system refuses; then traces and fails (quiet) or asks the user whether to
// try again.
SHeapMemory::Region* SHeapMemory::NewRegion(size_t bytes, bool large, int arena, uint32_t flags) {
  Region* r = CommitRegion(bytes, large, arena);
  if (r) return r;
  m_nRefusing.fetch_add(1, std::memory_order_acq_rel);
  struct Refused {
    std::atomic<int>& count;
    ~Refused() { count.fetch_sub(1, std::memory_order_acq_rel); }
  } refused{m_nRefusing};
  while (!r) {
    Unlocked([] { NotifyMemoryCallbacks(); });
    r = CommitRegion(bytes, large, arena);
    if (r) break;
    Trace("Failed to AllocatePage(%d) by thread #%08X\n", static_cast<int>(bytes), platform::CurrentThreadId32());
    if (flags & kQuiet) return nullptr;
    int answer = Unlocked([] {
      void* owner = MirelGL::MGLAbstractWindow::GetFirstWindowHandle();  // the main window
      return platform::MessageBox(owner, kNoMemoryText, kNoMemoryCaption,
                                  platform::MB_ICONQUESTION | platform::MB_RETRYCANCEL);
    });
    if (answer != platform::IDRETRY) return nullptr;
  }
  return r;
}

// Called with m_lock held.
ZSL_NO_ASAN void SHeapMemory::ReleaseRegion(Region* region) {
  size_t bytes = region->m_nRegionSize;
  m_nCommitted.store(m_nCommitted.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
  Unregister(region);
  ZSL_UNPOISON(region, bytes);
  platform::ReturnMemory(region, bytes);
}

ZSL_NO_ASAN void* SHeapMemory::AllocateIn(Region* region, size_t size) {
  SBlockArea a = AreaOf(region);
  int32_t offset = a.Allocate(size);
  if (offset < 0) return nullptr;
  StoreArea(region, a);
  UnpoisonBody(a, offset);
  return a.m_pStart + offset;
}

namespace {
// Live threads per arena: a thread starts on the least used one.
std::atomic<int> g_arenaThreads[SHeapMemory::kArenas];
}  // namespace

ZSL_NO_ASAN void SHeapMemory::Retire(Region* region) {
  Unlink(region);
  Arena& arena = m_arenas[region->m_nArena];
  // An arena no thread uses keeps no spare: a cache flushed after the
  // arena's threads finished empties regions there.
  if (!arena.spare && g_arenaThreads[region->m_nArena].load(std::memory_order_relaxed) > 0) {
    arena.spare = region;
    return;
  }
  SCriticalSection::AutoLock hold(&m_lock);
  ReleaseRegion(region);
}

void SHeapMemory::ReleaseSpare(int arenaIndex) {
  Arena& arena = m_arenas[arenaIndex];
  SCriticalSection::AutoLock hold(&arena.lock);
  if (!arena.spare) return;
  SCriticalSection::AutoLock heap(&m_lock);
  ReleaseRegion(arena.spare);
  arena.spare = nullptr;
}

SCriticalSection* SHeapMemory::LockOfTag(uintptr_t tagged) {
  return (tagged & kTagLarge) ? &m_lock : &m_arenas[(tagged >> kTagArenaShift) & (kArenas - 1)].lock;
}

namespace {

// Every live heap, so that a finishing thread can give back its arena's
// spare in each.
platform::ScopedRecursiveLock& HeapsLock() {
  static platform::ScopedRecursiveLock lock;
  return lock;
}
SHeapMemory* g_pLiveHeaps = nullptr;

int LeastUsedArena() {
  int best = 0;
  for (int i = 1; i < SHeapMemory::kArenas; ++i)
    if (g_arenaThreads[i].load(std::memory_order_relaxed) < g_arenaThreads[best].load(std::memory_order_relaxed))
      best = i;
  g_arenaThreads[best].fetch_add(1, std::memory_order_relaxed);
  return best;
}

// Each thread's arena, chosen on its first allocation; at its end the
// thread's arena keeps no empty region.
struct ThreadArena {
  int index = LeastUsedArena();
  ~ThreadArena() {
    g_arenaThreads[index].fetch_sub(1, std::memory_order_relaxed);
    platform::LockGuard<platform::ScopedRecursiveLock> hold(HeapsLock());
    for (SHeapMemory* heap = g_pLiveHeaps; heap; heap = heap->NextLive()) heap->ReleaseSpare(index);
  }
};
thread_local ThreadArena t_arena;

}  // namespace

// A thread's cache: for each body length in units, a stack of blocks
// linked through their bodies' first word. Constant-initialised, so
// reaching it costs no guard; CacheGuard flushes it when the thread ends.
struct SHeapMemory::ThreadCache {
  static constexpr uint32_t kClasses = kCachedBytes / 8;
  uint64_t serial = 0;  // the bound heap's, 0 for none
  bool finishing = false;
  struct Bin {
    uint8_t* head = nullptr;
    int32_t count = 0;
  } bins[kClasses + 1];
};

namespace {
constinit thread_local SHeapMemory::ThreadCache t_cache;
}  // namespace

struct CacheGuard {
  bool armed = false;
  ~CacheGuard() {
    if (armed) SHeapMemory::FlushFinishing(t_cache);
  }
};

namespace {
thread_local CacheGuard t_cacheGuard;
}  // namespace

void SHeapMemory::Enlist(SHeapMemory* heap) {
  platform::LockGuard<platform::ScopedRecursiveLock> hold(HeapsLock());
  heap->m_pNextLive = g_pLiveHeaps;
  g_pLiveHeaps = heap;
}

void SHeapMemory::Delist(SHeapMemory* heap) {
  platform::LockGuard<platform::ScopedRecursiveLock> hold(HeapsLock());
  for (SHeapMemory** link = &g_pLiveHeaps; *link; link = &(*link)->m_pNextLive)
    if (*link == heap) {
      *link = heap->m_pNextLive;
      return;
    }
}

// ---- Blocks ----

namespace {
// The header word of a block; a cached block has the valid bit clear. Only
// a block's user writes this word while the block is allocated; walks of
// other threads may read it meanwhile.
ZSL_NO_ASAN inline uint32_t LoadWord(const uint8_t* body) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(body - SBlockArea::kHeaderSize), __ATOMIC_RELAXED);
}
ZSL_NO_ASAN inline void StoreWord(uint8_t* body, uint32_t word) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(body - SBlockArea::kHeaderSize), word, __ATOMIC_RELAXED);
}
ZSL_NO_ASAN inline uint8_t*& Link(uint8_t* body) { return *reinterpret_cast<uint8_t**>(body); }
}  // namespace

namespace {
// Leaves the lock LockRegion took.
struct Held {
  SCriticalSection* lock;
  ~Held() { lock->Unlock(); }
};
}  // namespace

ZSL_NO_ASAN void* SHeapMemory::AllocateLarge(size_t size, uint32_t flags) {
  if (size > SBlockArea::kMaxBody) return nullptr;
  size_t bytes = RoundUp(RoundUp(size, 16) + kLargeOverhead, m_nPageSize);
  // The one block spans the area: bytes - 32 - 8.
  if (bytes - kHeaderBytes - SBlockArea::kHeaderSize > SBlockArea::kMaxBody) return nullptr;
  Region* r = NewRegion(bytes, true, 0, flags);
  if (!r) return nullptr;
  SCriticalSection::AutoLock hold(&m_lock);
  PushFront(r);
  return AllocateIn(r, bytes - kLargeOverhead);
}

ZSL_NO_ASAN void* SHeapMemory::Allocate(size_t size, uint32_t flags) {
  if (m_bThreadCaches && size <= kCachedBytes) {
    ThreadCache& cache = t_cache;
    uint32_t units = size ? static_cast<uint32_t>((size + 7) >> 3) : 1;
    ThreadCache::Bin& bin = cache.bins[units];
    if (cache.serial == m_nSerial && bin.head) {
      uint8_t* body = bin.head;
      bin.head = Link(body);
      --bin.count;
      uint32_t word = LoadWord(body) | SBlockArea::kValid;
      StoreWord(body, word);
      ZSL_UNPOISON(body, (word & SBlockArea::kLengthMask) * 8);
      return body;
    }
    return RefillAndAllocate(cache, units, flags);
  }
  if (size > m_nRegionSize - kOrdinaryLimitGap) return AllocateLarge(size, flags);
  int index = t_arena.index;
  Arena& arena = m_arenas[index];
  SCriticalSection::AutoLock hold(&arena.lock);
  return AllocateOrdinary(arena, index, size, flags);
}

// With the arena's lock held.
ZSL_NO_ASAN void* SHeapMemory::AllocateOrdinary(Arena& arena, int index, size_t size, uint32_t flags) {
  for (Region* r = arena.ordinary; r; r = r->m_pNext)
    if (void* block = AllocateIn(r, size)) return block;
  // While the system refuses memory, room in other arenas comes first
  // (those whose lock is free now: holding two arena locks in any order
  // could deadlock).
  for (int step = 1; step < kArenas && m_nRefusing.load(std::memory_order_acquire) > 0; ++step) {
    Arena& other = m_arenas[(index + step) % kArenas];
    if (!other.lock.TryLock()) continue;
    void* block = nullptr;
    for (Region* r = other.ordinary; r && !block; r = r->m_pNext) block = AllocateIn(r, size);
    other.lock.Unlock();
    if (block) return block;
  }
  Region* r = arena.spare;
  arena.spare = nullptr;
  if (!r) r = NewRegion(RoundUp(m_nRegionSize, m_nPageSize), false, index, flags);
  if (!r) return nullptr;
  PushFront(r);
  return AllocateIn(r, size);
}

ZSL_NO_ASAN void SHeapMemory::Free(void* block) {
  if (!block) return;
  if (m_bThreadCaches) {
    // An allocated small block of an ordinary region goes to this thread's
    // cache; anything else takes the locked path, which also ignores what
    // is no allocated block.
    auto* body = static_cast<uint8_t*>(block);
    uintptr_t a = reinterpret_cast<uintptr_t>(block);
    uintptr_t tagged = TaggedAt(a);
    if (tagged && !(tagged & kTagLarge)) {
      Region* r = Untag(tagged);
      uintptr_t offset = a - reinterpret_cast<uintptr_t>(AreaStart(r));
      if (offset >= SBlockArea::kHeaderSize && !(offset & 7) && offset < r->m_nAreaSize) {
        uint32_t word = LoadWord(body);
        uint32_t units = word & SBlockArea::kLengthMask;
        if ((word & (SBlockArea::kValid | SBlockArea::kFree)) == SBlockArea::kValid &&
            units <= ThreadCache::kClasses && offset + units * 8 <= r->m_nAreaSize) {
          ThreadCache& cache = t_cache;
          if (cache.serial == m_nSerial || BindCache(cache)) {
            ThreadCache::Bin& bin = cache.bins[units];
            if (bin.count >= kCacheDepth) FlushBin(cache, units, kCacheFlush);
            ZSL_POISON(body, units * 8);
            StoreWord(body, word & ~SBlockArea::kValid);
            Link(body) = bin.head;
            bin.head = body;
            ++bin.count;
            return;
          }
        }
      }
    }
  }
  SCriticalSection* lock;
  Region* r = LockRegion(block, &lock);
  if (!r) return;
  Held hold{lock};
  FreeLocked(r, block);
}

ZSL_NO_ASAN void SHeapMemory::FreeLocked(Region* r, void* block) {
  SBlockArea a = AreaOf(r);
  uint32_t length = a.Free(static_cast<int32_t>(static_cast<uint8_t*>(block) - a.m_pStart));
  if (length == 0) return;  // not an allocated block
  ZSL_POISON(block, length);
  StoreArea(r, a);
  if (a.IsEmpty()) {
    if (r->m_bLarge) {
      Unlink(r);
      ReleaseRegion(r);
    } else {
      Retire(r);
    }
  } else if (r->m_pPrev) {
    Unlink(r);
    PushFront(r);
  }
}

// ---- Thread caches ----

// Binds the thread's cache to this heap, first giving what it holds for
// another heap back to that heap while it lives.
bool SHeapMemory::BindCache(ThreadCache& cache) {
  if (cache.finishing) return false;
  if (cache.serial == m_nSerial) return true;
  (void)t_arena.index;  // made first, so it ends after the cache's flush
  t_cacheGuard.armed = true;
  FlushFinishing(cache);
  cache.finishing = false;
  cache.serial = m_nSerial;
  return true;
}

// Gives the cache's blocks back to the heap it is bound to, when that heap
// still lives, and unbinds it; a thread that ends calls it last.
void SHeapMemory::FlushFinishing(ThreadCache& cache) {
  cache.finishing = true;
  if (cache.serial != 0) {
    platform::LockGuard<platform::ScopedRecursiveLock> hold(HeapsLock());
    for (SHeapMemory* heap = g_pLiveHeaps; heap; heap = heap->NextLive())
      if (heap->m_nSerial == cache.serial) {
        heap->FlushAll(cache);
        break;
      }
  }
  cache = ThreadCache{};
  cache.finishing = true;
}

ZSL_NO_ASAN void* SHeapMemory::RefillAndAllocate(ThreadCache& cache, uint32_t units, uint32_t flags) {
  size_t size = size_t{units} * 8;
  int index = t_arena.index;
  Arena& arena = m_arenas[index];
  if (!BindCache(cache)) {
    SCriticalSection::AutoLock hold(&arena.lock);
    return AllocateOrdinary(arena, index, size, flags);
  }
  SCriticalSection::AutoLock hold(&arena.lock);
  void* first = AllocateOrdinary(arena, index, size, flags);
  if (!first) return nullptr;
  // More of the same length from the regions the arena has, without
  // committing another.
  ThreadCache::Bin& bin = cache.bins[units];
  for (int i = 1; i < kCacheRefill && bin.count < kCacheDepth; ++i) {
    void* block = nullptr;
    for (Region* r = arena.ordinary; r && !block; r = r->m_pNext) block = AllocateIn(r, size);
    if (!block) break;
    auto* body = static_cast<uint8_t*>(block);
    uint32_t word = LoadWord(body);
    uint32_t length = (word & SBlockArea::kLengthMask) * 8;
    ZSL_POISON(body, length);
    StoreWord(body, word & ~SBlockArea::kValid);
    Link(body) = bin.head;
    bin.head = body;
    ++bin.count;
  }
  return first;
}

// A small block given up under its region's lock goes to this thread's
// cache when that is bound to this heap and has room (binding or flushing
// here would take locks out of order); false leaves it to the caller.
ZSL_NO_ASAN bool SHeapMemory::CacheAside(uint8_t* body) {
  if (!m_bThreadCaches) return false;
  ThreadCache& cache = t_cache;
  uint32_t word = LoadWord(body);
  uint32_t units = word & SBlockArea::kLengthMask;
  if (cache.serial != m_nSerial || units > ThreadCache::kClasses) return false;
  ThreadCache::Bin& bin = cache.bins[units];
  if (bin.count >= kCacheDepth) return false;
  StoreWord(body, word & ~SBlockArea::kValid);
  Link(body) = bin.head;
  bin.head = body;
  ++bin.count;
  return true;
}

// Cached blocks back into their regions, each under its region's lock;
// consecutive blocks under one lock share one hold. A cached block keeps
// its region registered, so the lookups need no second look.
ZSL_NO_ASAN void SHeapMemory::FlushBlocks(uint8_t** blocks, int count) {
  SCriticalSection* held = nullptr;
  for (int i = 0; i < count; ++i) {
    uint8_t* body = blocks[i];
    uintptr_t tagged = TaggedAt(reinterpret_cast<uintptr_t>(body));
    SCriticalSection* lock = LockOfTag(tagged);
    if (lock != held) {
      if (held) held->Unlock();
      lock->Lock();
      held = lock;
    }
    StoreWord(body, LoadWord(body) | SBlockArea::kValid);
    FreeLocked(Untag(tagged), body);
  }
  if (held) held->Unlock();
}

ZSL_NO_ASAN void SHeapMemory::FlushBin(ThreadCache& cache, uint32_t units, int count) {
  ThreadCache::Bin& bin = cache.bins[units];
  uint8_t* taken[kCacheDepth];
  int n = 0;
  while (n < count && bin.head) {
    taken[n++] = bin.head;
    bin.head = Link(bin.head);
    --bin.count;
  }
  FlushBlocks(taken, n);
}

void SHeapMemory::FlushAll(ThreadCache& cache) {
  for (uint32_t units = 1; units <= ThreadCache::kClasses; ++units)
    while (cache.bins[units].head) FlushBin(cache, units, kCacheDepth);
}

void SHeapMemory::FlushThreadCache() {
  ThreadCache& cache = t_cache;
  if (cache.serial == m_nSerial) FlushAll(cache);
}

size_t SHeapMemory::CountThreadCached() const {
  const ThreadCache& cache = t_cache;
  if (cache.serial != m_nSerial) return 0;
  size_t count = 0;
  for (const ThreadCache::Bin& bin : cache.bins) count += static_cast<size_t>(bin.count);
  return count;
}

ZSL_NO_ASAN void* SHeapMemory::Reallocate(void* block, size_t size) {
  if (!block) return Allocate(size, 0);
  uint32_t oldLength;
  {
    SCriticalSection* lock;
    Region* r = LockRegion(block, &lock);
    if (!r) return nullptr;
    Held hold{lock};
    SBlockArea a = AreaOf(r);
    int32_t offset = a.GetOffset(block);
    oldLength = a.GetLength(offset);
    if (oldLength == 0) return nullptr;
    if (size <= SBlockArea::kMaxBody) {
      if (a.Resize(offset, size) >= 0) {
        StoreArea(r, a);
        UnpoisonBody(a, offset);
        return block;
      }
      // A large region's area holds its one block only.
      int32_t moved = r->m_bLarge ? -1 : a.Allocate(size);
      if (moved >= 0) {
        uint8_t* to = a.m_pStart + moved;
        UnpoisonBody(a, moved);
        zslMoveMemory(to, block, oldLength);
        ZSL_POISON(block, oldLength);
        if (!CacheAside(static_cast<uint8_t*>(block))) a.Free(offset);
        StoreArea(r, a);
        return to;
      }
    }
  }
  // Another region: the old block stays valid when that fails.
  void* moved = Allocate(size, 0);
  if (!moved) return nullptr;
  zslMoveMemory(moved, block, std::min<size_t>(oldLength, size));
  Free(block);
  return moved;
}

ZSL_NO_ASAN size_t SHeapMemory::GetBlockLength(const void* block) {
  if (!block) return 0;
  SCriticalSection* lock;
  Region* r = LockRegion(block, &lock);
  if (!r) return 0;
  Held hold{lock};
  SBlockArea a = AreaOf(r);
  return a.GetLength(a.GetOffset(block));
}

namespace {
// Every arena's lock in ascending order, then the heap's.
template <class Heap, class Arenas>
struct AllLocks {
  Arenas& arenas;
  SCriticalSection& heap;
  AllLocks(Arenas& a, SCriticalSection& h) : arenas(a), heap(h) {
    for (auto& arena : arenas) arena.lock.Lock();
    heap.Lock();
  }
  ~AllLocks() {
    heap.Unlock();
    for (auto& arena : arenas) arena.lock.Unlock();
  }
};
}  // namespace

ZSL_NO_ASAN int SHeapMemory::Dump(int greatest) {
  AllLocks<SHeapMemory, Arena[kArenas]> hold(m_arenas, m_lock);
  int reported = 0;
  for (Region* r = m_pLarge; r && reported < greatest; r = r->m_pNext) reported += AreaOf(r).Dump(greatest - reported);
  for (Arena& arena : m_arenas)
    for (Region* r = arena.ordinary; r && reported < greatest; r = r->m_pNext)
      reported += AreaOf(r).Dump(greatest - reported);
  return reported;
}

ZSL_NO_ASAN void SHeapMemory::ForEachBlock(SBlockArea::BlockVisitor visit, void* context) {
  AllLocks<SHeapMemory, Arena[kArenas]> hold(m_arenas, m_lock);
  for (Region* r = m_pLarge; r; r = r->m_pNext) AreaOf(r).ForEachBlock(visit, context);
  for (Arena& arena : m_arenas)
    for (Region* r = arena.ordinary; r; r = r->m_pNext) AreaOf(r).ForEachBlock(visit, context);
}

size_t SHeapMemory::CountBlocks() {
  size_t count = 0;
  ForEachBlock([](void* counted, const void*, uint32_t) { ++*static_cast<size_t*>(counted); }, &count);
  return count;
}

// ---- The standard heap and the hooks ----

void* HeapMalloc(size_t size) { return g_pStdHeap->Allocate(size, 0); }
void* HeapMallocQuiet(size_t size) { return g_pStdHeap->Allocate(size, SHeapMemory::kQuiet); }
void* HeapRealloc(void* block, size_t size) {
  return block ? g_pStdHeap->Reallocate(block, size) : g_pStdHeap->Allocate(size, 0);
}
void HeapFree(void* block) {
  if (block) g_pStdHeap->Free(block);
}

void InitializeStdHeap() {
  if (!g_pStdHeap) {
    if (SHeapMemory* heap = SHeapMemory::Create(SHeapMemory::kThreadCaches)) {
      g_pStdHeap = heap;
      zsl_stub_malloc = HeapMalloc;
      zsl_stub_relloc = HeapRealloc;
      zsl_stub_free = HeapFree;
    }
  }
  // A host program that exports its own hooks supplies the allocator.
  if (auto* p = static_cast<decltype(zsl_stub_malloc)*>(platform::FindProgramExport("zsl_stub_malloc")); p && *p)
    zsl_stub_malloc = *p;
  if (auto* p = static_cast<decltype(zsl_stub_relloc)*>(platform::FindProgramExport("zsl_stub_relloc")); p && *p)
    zsl_stub_relloc = *p;
  if (auto* p = static_cast<decltype(zsl_stub_free)*>(platform::FindProgramExport("zsl_stub_free")); p && *p)
    zsl_stub_free = *p;
}

void FinalizeStdHeap() {
  if (!g_pStdHeap) return;
  zsl_stub_malloc = std::malloc;
  zsl_stub_relloc = std::realloc;
  zsl_stub_free = std::free;
  SHeapMemory::Destroy(g_pStdHeap);
  g_pStdHeap = nullptr;
}

// ---- Memory-pressure callbacks ----

namespace {

struct CallbackEntry {
  CallbackEntry* next;
  MemoryCallback routine;
  uintptr_t userValue;
};
CallbackEntry* g_callbacks = nullptr;

}  // namespace

void AddMemoryCallback(MemoryCallback routine, uintptr_t userValue) {
  SCriticalSection::AutoLock hold(g_csmutexGlobal);
  auto* entry = new (std::nothrow) CallbackEntry{g_callbacks, routine, userValue};
  if (entry) g_callbacks = entry;
}

void RemoveMemoryCallback(MemoryCallback routine, uintptr_t userValue) {
  SCriticalSection::AutoLock hold(g_csmutexGlobal);
  for (CallbackEntry** link = &g_callbacks; *link;) {
    CallbackEntry* entry = *link;
    if (entry->routine == routine || entry->userValue == userValue) {
      *link = entry->next;
      delete entry;
    } else {
      link = &entry->next;
    }
  }
}

void ClearMemoryCallbacks() {
  SCriticalSection::AutoLock hold(g_csmutexGlobal);
  while (CallbackEntry* entry = g_callbacks) {
    g_callbacks = entry->next;
    delete entry;
  }
}

void NotifyMemoryCallbacks() {
  SCriticalSection::AutoLock hold(g_csmutexGlobal);
  for (CallbackEntry* entry = g_callbacks; entry; entry = entry->next)
    if (entry->routine) entry->routine(entry->userValue, 0);
}

}  // namespace MSystem
