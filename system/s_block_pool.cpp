#include "system/s_block_pool.h"

#include "platform/lock.h"
#include "platform/virtual_memory.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_poison.h"

namespace MSystem {

// The head of a chunk: its count, and the link of the free list.
struct SBlockPool::Chunk {
  std::atomic<uint64_t> count;
  Chunk* nextFree;
};
static_assert(sizeof(SBlockPool::Chunk) == 16);

std::atomic<uintptr_t> SBlockPool::s_base{0};
std::atomic<uintptr_t> SBlockPool::s_bytes{0};

namespace {

using Chunk = SBlockPool::Chunk;

constexpr size_t kChunkBytes = 64 * 1024;
// Address space only: pages exist while chunks use them.
constexpr size_t kRegionBytes = size_t{8} << 30;
constexpr uint64_t kBias = uint64_t{1} << 40;
// Free chunks keep their pages up to half the limit of the platform's cache
// of returned memory (the part it keeps untouched); beyond, pages go back.
size_t KeepChunks() { return platform::GetMemoryCacheState().byteLimit / 2 / kChunkBytes; }

thread_local SBlockPool::Scope* t_scope = nullptr;
thread_local SBlockPool::FreeBatch* t_batch = nullptr;

// The chunk slots; slots [0, used) have been handed out at least once.
// Free chunks beyond KeepChunks() give their pages back; adjacent ones are
// gathered into one pending range first, so that a large tree costs few
// system calls. Pending chunks are neither live nor listed.
struct Region {
  platform::RecursiveLock lock;
  char* base;
  size_t slots;
  size_t used;
  Chunk* freeList;
  uint32_t freeCount;
  uint32_t live;
  char* pendingStart;
  char* pendingEnd;
};
Region g_region;

// A pending range this long is given back at once.
constexpr size_t kForgetBatch = size_t{2} << 20;

// Reserves the range at the first scope; false when the system refused it
// (nothing is pooled then).
bool RegionReady() {
  static const bool ready = [] {
    g_region.lock.Init();
    void* range = platform::ReserveLazyMemory(kRegionBytes + kChunkBytes);
    if (!range) return false;
    uintptr_t base = (reinterpret_cast<uintptr_t>(range) + kChunkBytes - 1) & ~uintptr_t{kChunkBytes - 1};
    g_region.base = reinterpret_cast<char*>(base);
    g_region.slots = kRegionBytes / kChunkBytes;
    return true;
  }();
  return ready;
}

void Push(Region& r, char* chunk) {
  auto* c = reinterpret_cast<Chunk*>(chunk);
  c->nextFree = r.freeList;
  r.freeList = c;
  ++r.freeCount;
}

Chunk* TakeChunk() {
  Region& r = g_region;
  r.lock.Enter();
  Chunk* chunk = r.freeList;
  if (chunk) {
    r.freeList = chunk->nextFree;
    --r.freeCount;
  } else if (r.pendingStart != r.pendingEnd) {
    chunk = reinterpret_cast<Chunk*>(r.pendingStart);
    r.pendingStart += kChunkBytes;
  } else if (r.used < r.slots) {
    chunk = reinterpret_cast<Chunk*>(r.base + r.used++ * kChunkBytes);
  }
  if (chunk) ++r.live;
  r.lock.Leave();
  return chunk;
}

void ReturnChunk(Chunk* chunk) {
  Region& r = g_region;
  char* c = reinterpret_cast<char*>(chunk);
  char* forgetStart = nullptr;
  char* forgetEnd = nullptr;
  size_t keep = KeepChunks();
  r.lock.Enter();
  --r.live;
  if (r.freeCount < keep) {
    Push(r, c);
  } else if (r.pendingStart != r.pendingEnd && c == r.pendingEnd) {
    r.pendingEnd += kChunkBytes;
  } else if (r.pendingStart != r.pendingEnd && c + kChunkBytes == r.pendingStart) {
    r.pendingStart = c;
  } else {
    forgetStart = r.pendingStart;
    forgetEnd = r.pendingEnd;
    r.pendingStart = c;
    r.pendingEnd = c + kChunkBytes;
  }
  if (!forgetStart && static_cast<size_t>(r.pendingEnd - r.pendingStart) >= kForgetBatch) {
    forgetStart = r.pendingStart;
    forgetEnd = r.pendingEnd;
    r.pendingStart = r.pendingEnd = nullptr;
  }
  r.lock.Leave();
  if (forgetStart == forgetEnd) return;
  // Given back before they are listed: a listed chunk may be taken at once.
  platform::ForgetPages(forgetStart, static_cast<size_t>(forgetEnd - forgetStart));
  r.lock.Enter();
  for (char* p = forgetStart; p != forgetEnd; p += kChunkBytes) Push(r, p);
  r.lock.Leave();
}

void Release(Chunk* chunk, uint64_t n) {
  if (chunk->count.fetch_sub(n, std::memory_order_acq_rel) == n) ReturnChunk(chunk);
}

Chunk* ChunkOf(const void* block) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kChunkBytes - 1});
}

// Under AddressSanitizer each block is preceded by a word holding its
// payload bytes, which a free poisons; otherwise blocks are packed.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kWordBytes = 8;

uint64_t* WordOf(const void* block) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(block) - 8);
}
#else
constexpr size_t kWordBytes = 0;
#endif

}  // namespace

SBlockPool::Scope::Scope() : m_pOuter(t_scope) {
  if (RegionReady()) {
    // Published once; a reader that sees the size sees the base.
    if (!s_bytes.load(std::memory_order_relaxed)) {
      s_base.store(reinterpret_cast<uintptr_t>(g_region.base), std::memory_order_relaxed);
      s_bytes.store(g_region.slots * kChunkBytes, std::memory_order_release);
    }
    t_scope = this;
  }
}

SBlockPool::Scope::~Scope() {
  if (t_scope != this) return;  // the region could not be had
  LetGo();
  t_scope = m_pOuter;
}

// Settles the bias: from here on only frees change the count.
void SBlockPool::Scope::LetGo() {
  if (!m_pChunk) return;
  ZSL_POISON(m_pNext, static_cast<size_t>(m_pEnd - m_pNext));
  Release(m_pChunk, kBias - m_nCarved);
  m_pChunk = nullptr;
  m_pNext = m_pEnd = nullptr;
  m_nCarved = 0;
}

void* SBlockPool::Scope::Carve(size_t payload) {
  size_t bytes = kWordBytes + (payload ? (payload + 7) & ~size_t{7} : 8);
  if (static_cast<size_t>(m_pEnd - m_pNext) < bytes) {
    LetGo();
    Chunk* chunk = TakeChunk();
    if (!chunk) return nullptr;
    chunk->count.store(kBias, std::memory_order_relaxed);
    m_pChunk = chunk;
    m_pNext = reinterpret_cast<char*>(chunk + 1);
    m_pEnd = reinterpret_cast<char*>(chunk) + kChunkBytes;
    ZSL_POISON(m_pNext, static_cast<size_t>(m_pEnd - m_pNext));
  }
  char* word = m_pNext;
  m_pNext += bytes;
  // Blocks are carved in address order: the lines a few blocks on are
  // fetched while this one is filled.
  if (m_pNext + 512 < m_pEnd) __builtin_prefetch(m_pNext + 512, 1);
  ++m_nCarved;
  ZSL_UNPOISON(word, bytes);
  if constexpr (kWordBytes != 0) {
    *reinterpret_cast<uint64_t*>(word) = bytes - kWordBytes;
    ZSL_POISON(word, kWordBytes);
  }
  return word + kWordBytes;
}

void* SBlockPool::Allocate(size_t size) noexcept {
  if (Scope* scope = t_scope; scope && size <= kMaxPooled) {
    if (void* block = scope->Carve(size)) return block;
  }
  return zslHeapAllocate(nullptr, size, 0);
}

void* SBlockPool::AllocateStorage(size_t bytes) noexcept {
  Scope* scope = t_scope;
  return scope && bytes <= kMaxPooled ? scope->Carve(bytes) : nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
size_t PooledSize(const void* block) {
  uint64_t* word = WordOf(block);
  ZSL_UNPOISON(word, 8);
  size_t size = static_cast<size_t>(*word);
  ZSL_POISON(word, 8);
  return size;
}
#endif

void SBlockPool::Free(void* block) noexcept {
  if (!block) return;
  if (!IsPooled(block)) {
    zslHeapFree(nullptr, block, 0);
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  ZSL_POISON(block, PooledSize(block));
#endif
  Chunk* chunk = ChunkOf(block);
  if (FreeBatch* batch = t_batch) {
    if (batch->m_pChunk != chunk) {
      batch->Settle();
      batch->m_pChunk = chunk;
    }
    ++batch->m_nFreed;
    return;
  }
  Release(chunk, 1);
}

SBlockPool::FreeBatch::FreeBatch() : m_bOutermost(!t_batch) {
  if (m_bOutermost) t_batch = this;
}

SBlockPool::FreeBatch::~FreeBatch() {
  if (!m_bOutermost) return;
  Settle();
  t_batch = nullptr;
}

void SBlockPool::FreeBatch::Settle() {
  if (m_nFreed) Release(m_pChunk, m_nFreed);
  m_pChunk = nullptr;
  m_nFreed = 0;
}

uint32_t SBlockPool::GetLiveChunks() noexcept {
  if (!s_bytes.load(std::memory_order_acquire)) return 0;
  g_region.lock.Enter();
  uint32_t live = g_region.live;
  g_region.lock.Leave();
  return live;
}

}  // namespace MSystem
