/*
 * Checks how CPUID feature bits and the results of trial instructions become the flags word
 * g_qlnProcessorFlags, and how that word is forced, cleared in part and detected again. The flag
 * computation takes a plain facts structure, so the table can describe processors other than the
 * one running the test. The other tests change the global word or the floating-point control
 * registers and put back what they saved.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "zsl/zsl_processor.h"

namespace zsl_processor_test {

// Restores the detected flags word after a test that forces it.
struct FlagsRestorer {
  uint32_t saved = g_qlnProcessorFlags;
  ~FlagsRestorer() { g_qlnProcessorFlags = saved; }
};

// Describes a processor whose probes both succeed, so a case only has to spoil the one field it is
// about.
QLNProcessorFacts Facts(uint32_t edx, uint32_t ecx) {
  QLNProcessorFacts f{};
  f.hasCpuid = true;
  f.maxLeaf = 1;
  f.leaf1Edx = edx;
  f.leaf1Ecx = ecx;
  f.mmxProbeResult = 0xFFFFFFFFu;
  f.sseProbeResult = 0xFFFF0000u;
  return f;
}

// Bit positions in CPUID leaf 1: the first three are in EDX, SSE3 is bit 0 of ECX.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kSse3 = 1u;


TEST(ProcessorDetection, FlagsFollowTheFeatureBitsAndProbes) {
  struct Case {
    const char* name;
    QLNProcessorFacts facts;
    uint32_t expected;
  };
  QLNProcessorFacts noCpuid = Facts(kMmx | kSse | kSse2, kSse3);
  noCpuid.hasCpuid = false;
  QLNProcessorFacts leafZero = Facts(kMmx | kSse | kSse2, kSse3);
  leafZero.maxLeaf = 0;
  QLNProcessorFacts sseFaults = Facts(kMmx | kSse | kSse2, kSse3);
  sseFaults.sseProbeFaults = true;
  QLNProcessorFacts sseWrong = Facts(kMmx | kSse | kSse2, kSse3);
  sseWrong.sseProbeResult = 0xFFFFFFFFu;
  QLNProcessorFacts mmxFaults = Facts(kMmx | kSse | kSse2, kSse3);
  mmxFaults.mmxProbeFaults = true;
  // Each flag needs the one before it: MMX 0x02, SSE 0x08, SSE2 0x10, SSE3 0x20. All four add up
  // to 0x3A. A gap stops the chain, so MMX and SSE2 without SSE give just 0x02.
  const Case cases[] = {
      {"SSE2 without SSE3", Facts(kMmx | kSse | kSse2, 0), 0x1A},
      {"all four", Facts(kMmx | kSse | kSse2, kSse3), 0x3A},
      {"SSE3 bit without SSE2", Facts(kMmx | kSse, kSse3), 0x0A},
      {"MMX only", Facts(kMmx, kSse3), 0x02},
      {"SSE2 bit without SSE", Facts(kMmx | kSse2, kSse3), 0x02},
      {"no CPUID", noCpuid, 0},
      {"highest leaf 0", leafZero, 0},
      {"SSE probe faults", sseFaults, 0x02},
      {"SSE probe gives a wrong value", sseWrong, 0x02},
      {"MMX probe faults", mmxFaults, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qlnComputeProcessorFlags(c.facts), c.expected) << c.name;
}

TEST(ProcessorDetection, ForcedValueIsStoredExactlyAndZeroDetectsAgain) {
  FlagsRestorer restore;
  // 0x2A has SSE3 without SSE2, which the chain above would not produce, so it shows that a forced
  // value is not corrected.
  qlnDetectProcessor(0x2A);
  EXPECT_EQ(g_qlnProcessorFlags, 0x2Au);
  qlnDetectProcessor(0xFFFFFFFFu);
  EXPECT_EQ(g_qlnProcessorFlags, 0xFFFFFFFFu);
  // Clears 0x08 and 0x02 and leaves the other bits alone: 0xFFFFFFFF becomes 0xFFFFFFF5.
  qlnClearProcessorType(QLN_PROCESSOR_SSE | QLN_PROCESSOR_MMX);
  EXPECT_EQ(g_qlnProcessorFlags, 0xFFFFFFF5u);
  qlnDetectProcessor(0);
  // Every x86-64 processor has MMX, SSE and SSE2.
  EXPECT_EQ(g_qlnProcessorFlags & 0x1A, 0x1Au);
  EXPECT_EQ(g_qlnProcessorFlags & ~0x3Au, 0u);
}

TEST(ProcessorDetection, ResetFpuRestoresDefaultsAndKeepsOtherMxcsrBits) {
  FlagsRestorer restore;
  qlnDetectProcessor(0);
  unsigned int saved = _mm_getcsr();
  // Round towards zero, flush-to-zero on.
  _mm_setcsr((saved & 0xFFFF9FFFu) | 0x6000u | 0x8000u);
  uint16_t control = 0x0C7F;  // x87: round towards zero
  __asm__ volatile("fldcw %0" ::"m"(control));
  qlnResetFPU();
  unsigned int now = _mm_getcsr();
  // Bits 13 and 14 select the rounding and must return to nearest; bit 15, flush-to-zero, must
  // survive.
  EXPECT_EQ(now & 0x6000u, 0u);
  EXPECT_EQ(now & 0x8000u, 0x8000u);
  __asm__ volatile("fnstcw %0" : "=m"(control));
  // The x87 default: round to nearest, extended precision, all exceptions masked.
  EXPECT_EQ(control, 0x037F);
  _mm_setcsr(saved);
}

}  // namespace zsl_processor_test
