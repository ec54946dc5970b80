// Committed system memory for the engine's own allocators.
//
// Memory is always mapped read-write, never executable. Sizes are rounded up
// to whole pages by the system.
//
// Two ways to get it:
// - CommitMemory / ReleaseMemory: a fresh mapping that reads as zero; released
//   at once.
// - AcquireMemory / ReturnMemory: for allocators that make no promise about
//   the contents. A returned range is kept in a small per-process cache of
//   address ranges and its pages are given back lazily (MADV_FREE): the
//   kernel reclaims them when it needs memory, and until then a range of the
//   same size is handed out again without new page faults. The most recently
//   returned ranges, up to half the cache's limit and for about a
//   second, stay as they are, so that memory freed and wanted again soon
//   costs no system call. The cache is bounded in ranges and bytes; beyond
//   that the oldest ranges are unmapped.
#pragma once
#include <cstddef>

namespace platform {

// Commits `bytes` of read-write memory that reads as zero; null when the
// system refuses.
void* CommitMemory(size_t bytes);

// Returns memory obtained from CommitMemory; `bytes` is the committed size.
void ReleaseMemory(void* address, size_t bytes);

// `bytes` of read-write memory with undefined contents (a cached range of
// exactly that size, or a fresh one); null when the system refuses.
void* AcquireMemory(size_t bytes);

// Returns memory obtained from AcquireMemory (`bytes` as acquired) to the
// cache, or to the system when the cache is full.
void ReturnMemory(void* address, size_t bytes);

size_t PageSize();

// Makes whole pages of committed memory inaccessible (guard pages: a read or
// write there faults); `address` page-aligned. The range is still released
// with the rest of its mapping. False when the system refuses.
bool ProtectNoAccess(void* address, size_t bytes);

// A read-write range of `bytes` whose pages come into being when first
// touched and are not charged against the system's commit limit; null when
// the system refuses. For allocators that carve a large address range of
// their own. Never unmapped; ForgetPages gives pages back lazily (their
// contents become undefined).
void* ReserveLazyMemory(size_t bytes);
void ForgetPages(void* address, size_t bytes);

// Bytes currently committed through CommitMemory and AcquireMemory and not
// released or returned (for leak checks and diagnostics); the cache's ranges
// are not counted.
size_t CommittedMemoryBytes();

// The cache of returned ranges.
struct MemoryCacheState {
  size_t ranges;        // ranges held
  size_t bytes;         // bytes held
  size_t lazyBytes;     // of those, bytes whose pages were given back lazily
  size_t byteLimit;     // at most this many bytes are held
};
MemoryCacheState GetMemoryCacheState();
// Sets the cache's byte limit (0: cache nothing) and unmaps what is beyond
// it; returns the previous limit.
size_t SetMemoryCacheLimit(size_t bytes);
// Unmaps every cached range.
void TrimMemoryCache();

// Test hook: the next `count` calls of CommitMemory or AcquireMemory fail as
// if the system had no memory left.
void FailNextCommits(int count);

}  // namespace platform
