// The per-thread kernel context that qlnGetTaskContext hands out.
//
// A context is a plain block in a private heap of its own (a child of the
// image heap, without locking: one thread uses it). Its head is a table of
// routines, each called with the context as its first argument; slot 0
// releases the context. Destroying the private heap frees the context and
// everything allocated from it. The block is 16-byte aligned and starts
// zero-filled.
#pragma once
#include <cstdint>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_stack_heap.h"

struct QLNTaskContext {
  int32_t (*pfnRelease)(QLNTaskContext* context);  // slot 0: qlnReleaseTaskContext
  ZSLHeapHandle hHeap;                             // the private heap holding the context
  ZSLStackHeapHandle hStackHeap;                   // scratch heap made on demand, or null
};

constexpr uint32_t QLN_TASK_HEAP_SIZE = 8192;

extern "C" {
// A new context, or null when it cannot be made. The kernel library
// registers its render-kernel factory at start-up; without one, a minimal
// context of the layout above is made. Creates the image heap when there
// is none.
QLNTaskContext* qlnCreateTaskContext();
// Destroys the context's stack heap when it has one, then its private heap
// (which frees the context itself); returns 0.
int32_t qlnReleaseTaskContext(QLNTaskContext* context);
}

// The factory qlnCreateTaskContext calls: it returns a context whose first
// word is its release routine (slot 0), taking the context itself. A higher
// library sets it at start-up; null restores the minimal context. Returns
// the previous factory.
typedef QLNTaskContext* (*QLNTaskContextFactory)();
QLNTaskContextFactory qlnSetTaskContextFactory(QLNTaskContextFactory factory);
