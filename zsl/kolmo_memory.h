// Where the Kolmo coders' buffers and tables come from: the newer contexts
// allocate through the engine's allocation hooks, the old contexts from the
// default ZSL heap. A coder keeps the source it was given for every block
// it allocates and frees.
#pragma once
#include <cstddef>

namespace Kolmo {

struct KolmoMemory {
  void* (*allocate)(size_t bytes);  // null when out of memory
  void (*release)(void* block);     // a null block does nothing
};

extern const KolmoMemory g_kolmoStubMemory;  // zsl_stub_malloc and zsl_stub_free
extern const KolmoMemory g_kolmoHeapMemory;  // the default ZSL heap

}  // namespace Kolmo
