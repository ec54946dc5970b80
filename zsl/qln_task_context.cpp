/*
 * Supplies the context that qlnGetTaskContext stores in a thread's record. A registered factory
 * replaces the built-in path entirely; otherwise a private heap is made under the image heap and
 * the context is carved out of it. Release relies on the heap handle stored in the context, so
 * that field is set before the pointer is handed out.
 */
#include "zsl/qln_task_context.h"

#include <atomic>

#include "zsl/qln_library.h"

namespace {
// Constant-initialised, so a registration from any static initialiser holds.
constinit std::atomic<QLNTaskContextFactory> s_factory{nullptr};
}  // namespace

QLNTaskContextFactory qlnSetTaskContextFactory(QLNTaskContextFactory factory) { return s_factory.exchange(factory); }

QLNTaskContext* qlnCreateTaskContext() {
  if (QLNTaskContextFactory factory = s_factory.load()) return factory();
  ZSLHeapHandle image = qlnGetImageGlobalHeap();
  if (!image) return nullptr;
  ZSLHeapHandle heap = zslHeapCreate(QLN_TASK_HEAP_SIZE, 0, ZSL_HEAP_NO_LOCK, image);
  if (!heap) return nullptr;
  // Scratch memory of the task: what the task leaves goes with the heap.
  zslHeapReleasesWhole(heap);
  void* block = zslHeapAllocate(heap, sizeof(QLNTaskContext) + 15, ZSL_HEAP_ZERO_FILL);
  if (!block) {
    zslHeapDestroy(heap);
    return nullptr;
  }
  // The 15 spare bytes leave room to round up: a block at 0x1008 gives (0x1008 + 15) & ~15 =
  // 0x1010.
  auto* context = reinterpret_cast<QLNTaskContext*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
  context->pfnRelease = qlnReleaseTaskContext;
  context->hHeap = heap;
  return context;
}

int32_t qlnReleaseTaskContext(QLNTaskContext* context) {
  // The context lies inside hHeap, so its stack heap handle must be used before that heap goes.
  if (context->hStackHeap) zslStackHeapDestroy(context->hStackHeap);
  zslHeapDestroy(context->hHeap);
  return 0;
}
