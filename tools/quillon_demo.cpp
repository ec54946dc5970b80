// A short demonstration of the library: processor detection, the ZSL heap
// with its leak report, the stack heap and the memory routines.
#include <cstdio>
#include <cstring>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_memory.h"
#include "zsl/zsl_processor.h"
#include "zsl/zsl_stack_heap.h"

// Walks through the library in four independent steps: processor flags, a heap, a deliberate leak,
// and a stack heap. Each heap is created, used and destroyed before the next step starts, and the
// results go to stdout as text.
int main() {
  qlnDetectProcessor(0);
  qlnResetFPU();
  uint32_t flags = g_qlnProcessorFlags;
  printf("processor flags: 0x%02X (%s%s%s%s)\n", flags, flags & QLN_PROCESSOR_MMX ? "MMX " : "",
         flags & QLN_PROCESSOR_SSE ? "SSE " : "", flags & QLN_PROCESSOR_SSE2 ? "SSE2 " : "",
         flags & QLN_PROCESSOR_SSE3 ? "SSE3" : "");

  ZSLHeapHandle heap = zslHeapCreate(0, 0, 0, nullptr);
  // 13 bytes hold the 12 characters of "Quillon 4.07" and the terminating zero.
  char* text = static_cast<char*>(zslHeapAllocate(heap, 13, 0));
  zslMoveMemory(text, "Quillon 4.07", 13);
  void* big = zslHeapAllocate(heap, 100000, ZSL_HEAP_ZERO_FILL);
  printf("heap blocks: %d and %d bytes, chain %s\n", zslHeapGetLength(heap, text), zslHeapGetLength(heap, big),
         zslVerifyHeapChain(heap) == 0 ? "sound" : "broken");
  zslHeapFree(heap, big, 0);
  printf("leak report of the heap (one block left on purpose):\n");
  // Empties stdio's buffer so the heading precedes whatever the dump prints by another route.
  fflush(stdout);
  zslHeapDump(heap, 100);
  zslHeapDestroy(heap);

  ZSLStackHeapHandle stack = zslStackHeapCreate(0, 0, 0);
  // A request for zero bytes yields the current position, which serves as the mark.
  void* mark = zslStackHeapAllocate(stack, 0);
  zslStackHeapAllocate(stack, 1000);
  zslStackHeapLeave(stack, mark);
  printf("stack heap: back at the mark: %s\n", zslStackHeapAllocate(stack, 0) == mark ? "yes" : "no");
  zslStackHeapDestroy(stack);
  return 0;
}
