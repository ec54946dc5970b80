// Opening and closing the engine library for a process, and registering
// threads with it.
//
// qlnInitializeLibrary and qlnCloseLibrary nest: only the first start and
// the matching last close do work. Start-up detects the processor, resets
// the floating-point state, fills the cosine and vector-math tables, makes
// the default and the image heap and registers the calling thread; the last
// close unregisters it, reports the leaked blocks of both heaps and destroys
// the image heap. Threads that run engine code register with
// qlnInitializeTask and leave with qlnCloseTask; registration nests too.
//
// Concurrent first starts wait for the one doing the work, so every
// qlnInitializeLibrary returns with the library ready. A close without a
// matching start, or a task close without a matching registration, changes
// nothing.
#pragma once
#include <cstdint>

#include "zsl/qln_task_context.h"
#include "zsl/zsl_heap.h"

constexpr uint32_t QLN_LIBRARY_VERSION = 200880;
constexpr uint32_t QLN_NO_TLS_SLOT = 0xFFFFFFFFu;

extern "C" {
uint32_t qlnGetLibraryVersion();
void qlnInitializeLibrary();
void qlnCloseLibrary();
// Before start-up and after shut-down these do nothing.
void qlnInitializeTask();
void qlnCloseTask();
// The image heap (zero-filling); made on first use when there is none.
ZSLHeapHandle qlnGetImageGlobalHeap();
// flags != 0: the processor flags word becomes exactly flags; 0: detected
// anew. The vector-math table follows; nothing else changes.
void qlnEnableProcessorType(uint32_t flags);
// Clears the given bits and refills the vector-math table; returns ~flags.
uint32_t qlnDisableProcessorType(uint32_t flags);
uint32_t qlnGetEnabledProcessorType();
}

// The calling thread's task context, made on first use; starts the library
// first when it was never started (a start that nothing closes). Null when
// no context can be made.
QLNTaskContext* qlnGetTaskContext();

// A look at the library's state, for diagnostics and tests; makes nothing.
struct QLNLibraryState {
  int32_t nesting;           // library nesting count
  uint32_t tlsIndex;         // QLN_NO_TLS_SLOT when none
  ZSLHeapHandle imageHeap;   // null when none
  int32_t taskNesting;       // the calling thread's count; -1 without a task record
  QLNTaskContext* taskContext;
};
QLNLibraryState qlnGetLibraryState();
