// DravinGL::DGLEpicCoreProcessor: the "core" processor, the scenario
// scripts' flow control, threads, statements, waits, skip masks,
// interrupts and trace output.
//
// The processor keeps no state: waits keep their progress in the running
// thread's local storage ("wait", "timer"), which is saved with the thread,
// so a wait resumes after loading with the time it had left.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"

namespace DravinGL {

class DGLEpicCoreProcessor : public DGLEpicFuncProcessor {
  ZSL_DECLARE_CLASS(DGLEpicCoreProcessor, DGLEpicFuncProcessor)
 public:
  // Skip-kind keywords of "flags": bits 0 to 3, "all" bits 0 to 4.
  static const MSystem::KEYWORD_ENTRY s_skipKeywords[];

  DGLEpicCoreProcessor();
  ~DGLEpicCoreProcessor() override = default;

  int32_t SaveState(MSystem::SXMLDocument*, DGLKernel*) override { return 0; }
  int32_t LoadState(MSystem::SXMLDocument*, DGLKernel*) override { return 0; }
  int32_t ResetState(DGLKernel*) override { return 0; }

  static EpicFunctionEntry* s_pFirstEpicFunction;

#define DGL_CORE_TAG(tag) static int32_t epic_##tag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);
  DGL_CORE_TAG(jump)
  DGL_CORE_TAG(call)
  DGL_CORE_TAG(return)
  DGL_CORE_TAG(if)
  DGL_CORE_TAG(elseif)
  DGL_CORE_TAG(else)
  DGL_CORE_TAG(while)
  DGL_CORE_TAG(break)
  DGL_CORE_TAG(continue)
  DGL_CORE_TAG(thread)
  DGL_CORE_TAG(terminate)
  DGL_CORE_TAG(eval)
  DGL_CORE_TAG(fwait)
  DGL_CORE_TAG(wait)
  DGL_CORE_TAG(wait_for)
  DGL_CORE_TAG(start_timer)
  DGL_CORE_TAG(wait_timer)
  DGL_CORE_TAG(permit_skip)
  DGL_CORE_TAG(prohibit_skip)
  DGL_CORE_TAG(dis_interrupt)
  DGL_CORE_TAG(trace)
  DGL_CORE_TAG(nop)
#undef DGL_CORE_TAG
};

}  // namespace DravinGL
