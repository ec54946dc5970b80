#include "system/s_heap_memory.h"

#include <algorithm>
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
  uint8_t m_reserved[3];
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

}  // namespace

SHeapMemory* SHeapMemory::Create() {
  void* memory = std::malloc(sizeof(SHeapMemory));
  if (!memory) return nullptr;
  auto* heap = new (memory) SHeapMemory;
  if (!heap->m_pSlotTop) {
    Destroy(heap);
    return nullptr;
  }
  return heap;
}

void SHeapMemory::Destroy(SHeapMemory* heap) {
  if (!heap) return;
  heap->~SHeapMemory();
  std::free(heap);
}

SHeapMemory::SHeapMemory() {
  size_t page = platform::PageSize();
  m_nPageSize = page ? static_cast<uint32_t>(page) : 0x10000;
  m_nRegionSize = m_nPageSize >= 0x10000 ? m_nPageSize : 0x10000;
  size_t topBytes = RoundUp(kTopEntries * sizeof(Region**), m_nPageSize);
  m_pSlotTop = static_cast<Region***>(platform::CommitMemory(topBytes));
  if (m_pSlotTop) m_nSlotTableSize = topBytes;
}

ZSL_NO_ASAN SHeapMemory::~SHeapMemory() {
  for (Region* list : {m_pOrdinary, m_pLarge}) {
    while (list) {
      Region* next = list->m_pNext;
      ZSL_UNPOISON(list, list->m_nRegionSize);
      platform::ReleaseMemory(list, list->m_nRegionSize);
      list = next;
    }
  }
  if (m_pSpare) {
    ZSL_UNPOISON(m_pSpare, m_pSpare->m_nRegionSize);
    platform::ReleaseMemory(m_pSpare, m_pSpare->m_nRegionSize);
  }
  if (m_pSlotTop) {
    size_t leafBytes = RoundUp(kLeafEntries * sizeof(Region*), m_nPageSize);
    for (size_t i = 0; i < kTopEntries; ++i)
      if (m_pSlotTop[i]) platform::ReleaseMemory(m_pSlotTop[i], leafBytes);
    platform::ReleaseMemory(m_pSlotTop, RoundUp(kTopEntries * sizeof(Region**), m_nPageSize));
  }
  if (m_pIndex) platform::ReleaseMemory(m_pIndex, m_nIndexBytes);
}

template <class Step>
auto SHeapMemory::Unlocked(Step step) {
  int depth = m_lock.UnlockAll();
  struct Relock {
    SCriticalSection& lock;
    int depth;
    ~Relock() { lock.Relock(depth); }
  } relock{m_lock, depth};
  return step();
}

// ---- Slot table and region index ----

// The slot of a 64 KiB address index; null when its leaf does not exist
// (and `create` is false or the leaf cannot be committed) or the address
// lies beyond 47 bits.
Region** SHeapMemory::Slot(uintptr_t index, bool create) {
  size_t top = index >> kLeafBits;
  if (top >= kTopEntries) return nullptr;
  Region** leaf = m_pSlotTop[top];
  if (!leaf) {
    if (!create) return nullptr;
    size_t leafBytes = RoundUp(kLeafEntries * sizeof(Region*), m_nPageSize);
    leaf = static_cast<Region**>(platform::CommitMemory(leafBytes));
    if (!leaf) return nullptr;
    m_nSlotTableSize += leafBytes;
    m_pSlotTop[top] = leaf;
  }
  return &leaf[index & (kLeafEntries - 1)];
}

ZSL_NO_ASAN SHeapMemory::Region* SHeapMemory::Lookup(const void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t index = a >> kSlotShift;
  Region** slot = nullptr;
  if ((index >> kLeafBits) < kTopEntries) {
    if (Region** leaf = m_pSlotTop[index >> kLeafBits]) {
      slot = &leaf[index & (kLeafEntries - 1)];
      if (*slot && Contains(*slot, a)) return *slot;
    }
  }
  // Regions need not be 64 KiB aligned, so two can share a slot: the index
  // knows the region that starts nearest below the address.
  uintptr_t* end = m_pIndex + m_nIndexCount;
  uintptr_t* above = std::upper_bound(m_pIndex, end, a);
  if (above == m_pIndex) return nullptr;
  Region* r = reinterpret_cast<Region*>(above[-1]);
  if (!Contains(r, a)) return nullptr;
  if (slot) *slot = r;
  return r;
}

bool SHeapMemory::GrowIndex() {
  size_t bytes = 0;
  for (size_t c = 2;; ++c) {
    bytes = (c * m_nPageSize + m_nIndexCount * sizeof(uintptr_t)) / m_nPageSize * m_nPageSize;
    if (bytes / sizeof(uintptr_t) > m_nIndexCapacity) break;
  }
  auto* grown = static_cast<uintptr_t*>(platform::CommitMemory(bytes));
  if (!grown) return false;
  if (m_nIndexCount) std::memcpy(grown, m_pIndex, m_nIndexCount * sizeof(uintptr_t));
  if (m_pIndex) platform::ReleaseMemory(m_pIndex, m_nIndexBytes);
  m_pIndex = grown;
  m_nIndexBytes = bytes;
  m_nIndexCapacity = bytes / sizeof(uintptr_t);
  return true;
}

ZSL_NO_ASAN bool SHeapMemory::Register(Region* region) {
  uintptr_t start = reinterpret_cast<uintptr_t>(region);
  uintptr_t first = start >> kSlotShift;
  uintptr_t last = (start + region->m_nRegionSize - 1) >> kSlotShift;
  // Leaves and index room first, so that a refusal leaves nothing behind.
  for (uintptr_t i = first; i <= last; ++i)
    if (!Slot(i, true) && (i >> kLeafBits) < kTopEntries) return false;
  if (m_nIndexCount == m_nIndexCapacity && !GrowIndex()) return false;
  for (uintptr_t i = first; i <= last; ++i) {
    Region** slot = Slot(i, false);
    if (slot && !*slot) *slot = region;
  }
  uintptr_t* end = m_pIndex + m_nIndexCount;
  uintptr_t* at = std::lower_bound(m_pIndex, end, start);
  std::memmove(at + 1, at, (end - at) * sizeof(uintptr_t));
  *at = start;
  ++m_nIndexCount;
  return true;
}

ZSL_NO_ASAN void SHeapMemory::Unregister(Region* region) {
  uintptr_t start = reinterpret_cast<uintptr_t>(region);
  uintptr_t first = start >> kSlotShift;
  uintptr_t last = (start + region->m_nRegionSize - 1) >> kSlotShift;
  for (uintptr_t i = first; i <= last; ++i) {
    Region** slot = Slot(i, false);
    if (slot && *slot == region) *slot = nullptr;
  }
  uintptr_t* end = m_pIndex + m_nIndexCount;
  uintptr_t* at = std::lower_bound(m_pIndex, end, start);
  if (at != end && *at == start) {
    std::memmove(at, at + 1, (end - at - 1) * sizeof(uintptr_t));
    --m_nIndexCount;
  }
}

// ---- Regions ----

ZSL_NO_ASAN SHeapMemory::Region*& SHeapMemory::ListOf(Region* region) {
  return region->m_bLarge ? m_pLarge : m_pOrdinary;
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
ZSL_NO_ASAN SHeapMemory::Region* SHeapMemory::CommitRegion(size_t bytes, bool large) {
  auto* r = static_cast<Region*>(platform::AcquireMemory(bytes));
  if (!r) return nullptr;
  r->m_pPrev = r->m_pNext = nullptr;
  r->m_nRegionSize = static_cast<uint32_t>(bytes);
  r->m_bLarge = large ? 1 : 0;
  SBlockArea a;
  a.Initialize(AreaStart(r), bytes - kHeaderBytes);
  r->m_nAreaSize = a.m_nSize;
  StoreArea(r, a);
  if (!Register(r)) {
    platform::ReturnMemory(r, bytes);
    return nullptr;
  }
  ZSL_POISON(r, bytes);
  m_nCommitted += bytes;
  m_nPeak = std::max(m_nPeak, m_nCommitted);
  return r;
}

// Commits a region, asking the callbacks to give memory back when the
// system refuses; then traces and fails (quiet) or asks the user whether to
// try again.
SHeapMemory::Region* SHeapMemory::NewRegion(size_t bytes, bool large, uint32_t flags) {
  Region* r = CommitRegion(bytes, large);
  while (!r) {
    Unlocked([] { NotifyMemoryCallbacks(); });
    r = CommitRegion(bytes, large);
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

ZSL_NO_ASAN void SHeapMemory::ReleaseRegion(Region* region) {
  size_t bytes = region->m_nRegionSize;
  m_nCommitted -= bytes;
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

// ---- Blocks ----

ZSL_NO_ASAN void* SHeapMemory::Allocate(size_t size, uint32_t flags) {
  SCriticalSection::AutoLock hold(&m_lock);
  if (size > m_nRegionSize - kOrdinaryLimitGap) {
    if (size > SBlockArea::kMaxBody) return nullptr;
    size_t bytes = RoundUp(RoundUp(size, 16) + kLargeOverhead, m_nPageSize);
    // The one block spans the area: bytes - 32 - 8.
    if (bytes - kHeaderBytes - SBlockArea::kHeaderSize > SBlockArea::kMaxBody) return nullptr;
    Region* r = NewRegion(bytes, true, flags);
    if (!r) return nullptr;
    PushFront(r);
    return AllocateIn(r, bytes - kLargeOverhead);
  }
  for (Region* r = m_pOrdinary; r; r = r->m_pNext)
    if (void* block = AllocateIn(r, size)) return block;
  Region* r = m_pSpare;
  if (r) m_pSpare = nullptr;
  else r = NewRegion(RoundUp(m_nRegionSize, m_nPageSize), false, flags);
  if (!r) return nullptr;
  PushFront(r);
  return AllocateIn(r, size);
}

ZSL_NO_ASAN void SHeapMemory::Free(void* block) {
  if (!block) return;
  SCriticalSection::AutoLock hold(&m_lock);
  Region* r = Lookup(block);
  if (!r) return;
  SBlockArea a = AreaOf(r);
  uint32_t length = a.Free(static_cast<int32_t>(static_cast<uint8_t*>(block) - a.m_pStart));
  if (length == 0) return;  // not an allocated block
  ZSL_POISON(block, length);
  StoreArea(r, a);
  if (a.IsEmpty()) {
    Unlink(r);
    if (!r->m_bLarge && !m_pSpare) m_pSpare = r;
    else ReleaseRegion(r);
  } else if (r->m_pPrev) {
    Unlink(r);
    PushFront(r);
  }
}

ZSL_NO_ASAN void* SHeapMemory::Reallocate(void* block, size_t size) {
  if (!block) return Allocate(size, 0);
  uint32_t oldLength;
  {
    SCriticalSection::AutoLock hold(&m_lock);
    Region* r = Lookup(block);
    if (!r) return nullptr;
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
        a.Free(offset);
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
  SCriticalSection::AutoLock hold(&m_lock);
  Region* r = Lookup(block);
  if (!r) return 0;
  SBlockArea a = AreaOf(r);
  return a.GetLength(a.GetOffset(block));
}

ZSL_NO_ASAN int SHeapMemory::Dump(int greatest) {
  SCriticalSection::AutoLock hold(&m_lock);
  int reported = 0;
  for (Region* list : {m_pLarge, m_pOrdinary})
    for (Region* r = list; r && reported < greatest; r = r->m_pNext) reported += AreaOf(r).Dump(greatest - reported);
  return reported;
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
    if (SHeapMemory* heap = SHeapMemory::Create()) {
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
