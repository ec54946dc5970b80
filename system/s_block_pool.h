// MSystem::SBlockPool: storage for small objects and arrays that are made in
// bulk and mostly die together (the nodes, attributes and texts of a parsed
// XML tree).
//
// While an SBlockPool::Scope is open on a thread, Allocate (objects) and
// AllocateStorage (the buffers of SArray and SString) carve blocks of up to
// kMaxPooled bytes from 64 KiB chunks; everything else is served as before
// (objects from the default ZSL heap, array storage from the allocator
// hooks). The chunks tile one address range reserved at the first scope,
// so whether a block is pooled is one range test: Free and the arrays need
// no other context, and any block may be freed at any time, on any thread,
// after its scope has closed or its tree was taken apart.
//
// Layout: a chunk is 64 KiB aligned; its first 16 bytes hold the count, then
// blocks follow, 8-byte aligned (under AddressSanitizer each after a word
// holding its size). A block does not know its size: array storage is
// copied out by its capacity.
// Rules that always hold:
//  - a chunk's count is the number of its blocks not yet freed, plus kBias
//    while a scope still carves from it; at zero the chunk goes to the free
//    list, so no block outlives its memory;
//  - only the scope's thread carves; frees may come from any thread, hence
//    the count is atomic (carving touches no shared word: the bias is
//    settled when the scope lets the chunk go; a free batch likewise
//    settles its frees late, never early);
//  - under AddressSanitizer the chunk head, block words, the unused tail of
//    a chunk and freed blocks are poisoned.
// A chunk's memory returns only with its last block: one long-lived block
// keeps its 64 KiB. Free chunks are reused first; beyond a few MiB of them
// their pages are given back to the system.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace MSystem {

class SBlockPool {
 public:
  static constexpr size_t kMaxPooled = 1024;
  struct Chunk;

  // Pooling on this thread for the scope's lifetime; scopes nest (the inner
  // one serves until it closes).
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class SBlockPool;
    void* Carve(size_t bytes);
    void LetGo();

    Scope* m_pOuter;
    Chunk* m_pChunk = nullptr;
    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    uint64_t m_nCarved = 0;  // blocks carved from m_pChunk
  };

  // While a batch is open on a thread, its frees of pooled blocks settle
  // their chunk's count once per run of frees from one chunk (a tree freed
  // in the order it was made costs few atomic operations). Batches nest;
  // the outermost one settles the rest when it closes.
  class FreeBatch {
   public:
    FreeBatch();
    ~FreeBatch();
    FreeBatch(const FreeBatch&) = delete;
    FreeBatch& operator=(const FreeBatch&) = delete;

   private:
    friend class SBlockPool;
    void Settle();

    bool m_bOutermost;
    Chunk* m_pChunk = nullptr;
    uint64_t m_nFreed = 0;
  };

  // An object's block: pooled inside a scope, else a default ZSL heap
  // block; null when no memory can be had.
  static void* Allocate(size_t size) noexcept;
  // Frees a block of Allocate or AllocateStorage (null does nothing); a
  // block that is not pooled goes back to the default ZSL heap.
  static void Free(void* block) noexcept;
  // A pooled block of bytes for array storage, or null when the thread has
  // no scope, the block is too large or the pool is full.
  static void* AllocateStorage(size_t bytes) noexcept;
  // True when the block lies in the pool's range.
  static bool IsPooled(const void* block) noexcept {
    uintptr_t bytes = s_bytes.load(std::memory_order_acquire);  // set after the base
    return reinterpret_cast<uintptr_t>(block) - s_base.load(std::memory_order_relaxed) < bytes;
  }
  // Chunks holding live blocks or carved by a scope (for tests).
  static uint32_t GetLiveChunks() noexcept;

 private:
  static std::atomic<uintptr_t> s_base;
  static std::atomic<uintptr_t> s_bytes;
};

}  // namespace MSystem
