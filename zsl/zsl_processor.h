// Processor detection and the floating-point reset.
//
// The processor flags word selects between the plain and the SIMD forms of
// the engine's kernels. Detection sets only the four bits below; a forced
// value is stored as given.
#pragma once
#include <cstdint>

constexpr uint32_t QLN_PROCESSOR_MMX = 0x02;
constexpr uint32_t QLN_PROCESSOR_SSE = 0x08;  // selects every SSE code path
constexpr uint32_t QLN_PROCESSOR_SSE2 = 0x10;
constexpr uint32_t QLN_PROCESSOR_SSE3 = 0x20;

// The process-wide flags word; 0 until detection. Written at start-up only.
extern uint32_t g_qlnProcessorFlags;

// What detection learns from the processor; separated from the decision so
// that the decision can be checked for processors other than this one.
struct QLNProcessorFacts {
  bool hasCpuid;            // the alignment-check flag can be toggled
  uint32_t maxLeaf;         // CPUID leaf 0, EAX
  uint32_t leaf1Ecx;
  uint32_t leaf1Edx;
  bool mmxProbeFaults;
  uint32_t mmxProbeResult;  // 0xFFFFFFFF on a working unit
  bool sseProbeFaults;
  uint32_t sseProbeResult;  // 0xFFFF0000 on a working unit
};

uint32_t qlnComputeProcessorFlags(const QLNProcessorFacts& facts);
QLNProcessorFacts qlnReadProcessorFacts();

extern "C" {
// forced != 0: the flags word becomes exactly forced; 0: cleared and detected.
void qlnDetectProcessor(uint32_t forced);
void qlnClearProcessorType(uint32_t flags);
// FNINIT for the x87 unit; with SSE, MXCSR rounding to nearest.
void qlnResetFPU();
}
