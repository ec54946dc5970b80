// For tests: the work of inserting into pointer arrays, counted where it
// is done.
#pragma once
#include <cstdint>

// Slots this thread's insertions into EPtrArray have moved up to open a
// gap (inserting before the end), over all arrays.
uint64_t PtrArraySlotsMovedForTests();
