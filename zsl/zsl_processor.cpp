/*
 * Works out the processor flags word and resets floating-point state according to it. Facts are
 * gathered first, a function without side effects turns them into flags, and qlnDetectProcessor
 * stores the result. qlnResetFPU reads that word, so it leaves MXCSR alone until the SSE flag is
 * set.
 */
#include "zsl/zsl_processor.h"

#include <xmmintrin.h>

#include "platform/cpu.h"

uint32_t g_qlnProcessorFlags = 0;

uint32_t qlnComputeProcessorFlags(const QLNProcessorFacts& f) {
  uint32_t flags = 0;
  if (!f.hasCpuid || f.maxLeaf < 1) return flags;
  if (f.leaf1Edx & (1u << 23)) {
    // A faulting MMX probe ends with no flags at all, while a wrong probe result only withholds
    // the MMX bit and SSE is still tried.
    if (f.mmxProbeFaults) return flags;
    if (f.mmxProbeResult == 0xFFFFFFFFu) flags |= QLN_PROCESSOR_MMX;
  }
  if (!(f.leaf1Edx & (1u << 25))) return flags;
  if (f.sseProbeFaults || f.sseProbeResult != 0xFFFF0000u) return flags;
  flags |= QLN_PROCESSOR_SSE;
  // Each level needs the one before: with good probes, EDX bits 23 and 25 set and bit 26 clear
  // give 0x02 | 0x08 = 0x0A.
  if (!(f.leaf1Edx & (1u << 26))) return flags;
  flags |= QLN_PROCESSOR_SSE2;
  if (f.leaf1Ecx & 1u) flags |= QLN_PROCESSOR_SSE3;
  return flags;
}

QLNProcessorFacts qlnReadProcessorFacts() {
  QLNProcessorFacts f{};
  f.hasCpuid = platform::CanToggleAlignmentCheckFlag();
  if (!f.hasCpuid) return f;
  f.maxLeaf = platform::CpuId(0).eax;
  if (f.maxLeaf < 1) return f;
  platform::CpuIdRegisters leaf1 = platform::CpuId(1);
  f.leaf1Ecx = leaf1.ecx;
  f.leaf1Edx = leaf1.edx;
  // On x86-64 both units always exist, so the probes cannot fault.
  if (f.leaf1Edx & (1u << 23)) f.mmxProbeResult = platform::ProbeMmx();
  if (f.leaf1Edx & (1u << 25)) f.sseProbeResult = platform::ProbeSse();
  return f;
}

void qlnDetectProcessor(uint32_t forced) {
  if (forced != 0) {
    g_qlnProcessorFlags = forced;
    return;
  }
  g_qlnProcessorFlags = 0;
  g_qlnProcessorFlags = qlnComputeProcessorFlags(qlnReadProcessorFacts());
}

void qlnClearProcessorType(uint32_t flags) { g_qlnProcessorFlags &= ~flags; }

void qlnResetFPU() {
  __asm__ volatile("fwait\n\tfninit" ::: "memory");
  // Clears bits 13 and 14, the rounding control, and keeps the rest: 0x7F80 becomes 0x1F80.
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) _mm_setcsr(_mm_getcsr() & 0xFFFF9FFFu);
}
