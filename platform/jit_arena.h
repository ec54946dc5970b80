// Executable memory for compiled code: one arena per process.
//
// The arena is one range of kJitArenaBytes reserved without access at first
// use, so that a 32-bit relative jump between any two places in it reaches.
// Runs of whole pages are handed out of it:
//   - CommitJitPages: the run is read-write (and reads as zero);
//   - SealJitPages: the run becomes read-execute; it is never writable again;
//   - ReleaseJitPages: the run loses its pages (no access, contents dropped)
//     and is handed out again by a later commit.
// A page is never writable and executable at once. This is the only place
// in the project that maps executable memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr size_t kJitArenaBytes = size_t{1} << 30;

// The arena's first byte (reserving it on first use); null when the system
// refuses the reservation.
uint8_t* JitArenaBase();

// The system page size; commits are rounded up to it.
size_t JitPageSize();

// A read-write run of at least `bytes` (rounded up to whole pages; the
// rounded size in *committed when not null); null when the arena is full,
// the system refuses, or the failure hook is armed.
void* CommitJitPages(size_t bytes, size_t* committed = nullptr);

// Switches the run (or a page-aligned part of it) to read-execute; false
// when the range is not a committed run of the arena or the system refuses.
bool SealJitPages(void* address, size_t bytes);

// Gives a run back: address and bytes as committed. A range that is not
// wholly committed (given back already, or never handed out) is ignored.
void ReleaseJitPages(void* address, size_t bytes);

// Bytes committed and not released (leak checks and tests).
size_t JitCommittedBytes();

// Test hook: the next `count` commits fail as if the arena were full.
void FailNextJitCommits(int count);

}  // namespace platform
