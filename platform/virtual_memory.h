// Committed system memory for the engine's own allocators.
//
// Memory is always mapped read-write, never executable; it reads as zero when
// first committed. Sizes are rounded up to whole pages by the system.
#pragma once
#include <cstddef>

namespace platform {

// Commits `bytes` of read-write memory; null when the system refuses.
void* CommitMemory(size_t bytes);

// Returns memory obtained from CommitMemory; `bytes` is the committed size.
void ReleaseMemory(void* address, size_t bytes);

size_t PageSize();

// Bytes currently committed through CommitMemory (for leak checks and
// diagnostics).
size_t CommittedMemoryBytes();

// Test hook: the next `count` calls of CommitMemory fail as if the system had
// no memory left.
void FailNextCommits(int count);

}  // namespace platform
