// For tests: the work of inserting into arrays, counted where it is done.
#pragma once
#include <cstdint>

namespace MSystem {

// Elements this thread's insertions into SArray storage have moved up to
// make room (inserting before the end), over all arrays.
uint64_t ArrayElementsMovedForTests();

}  // namespace MSystem
