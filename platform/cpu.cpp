/*
 * Asks the processor about itself through CPUID and small assembly probes, and reads or sets the
 * processors and the rounding mode of the calling thread. The cache and REP MOVSB queries go
 * through CpuId and first ask for the highest leaf the processor knows, since a leaf beyond it
 * gives no meaningful answer. Nothing is cached here, so each call asks the processor or the
 * system again.
 */
#include "platform/cpu.h"

#include <cfenv>
#include <cpuid.h>
#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace platform {

CpuIdRegisters CpuId(uint32_t leaf, uint32_t subleaf) {
  CpuIdRegisters r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

bool CanToggleAlignmentCheckFlag() {
  uint64_t before, after;
  // Flips bit 18 in a copy of the flags, loads the copy, reads the flags back and then restores
  // the first value. If the bit did not stick, before and after agree in it.
  __asm__ volatile(
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq $0x40000, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
  return ((before ^ after) & 0x40000) != 0;
}

uint32_t ProbeMmx() {
  uint32_t result;
  __asm__ volatile(
      "pcmpeqb %%mm0, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms\n\t"
      : "=r"(result)
      :
      : "mm0");
  return result;
}

uint32_t ProbeSse() {
  uint32_t result;
  uint32_t zero = 0;
  // The XMM instructions only have to execute; the result is taken from mm0. EMMS frees the x87
  // registers, which MMX shares, so that later x87 code finds them empty.
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      "cmpeqps %%xmm1, %%xmm1\n\t"
      "movhlps %%xmm0, %%xmm1\n\t"
      "pcmpeqb %%mm0, %%mm0\n\t"
      "pinsrw $0, %1, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms\n\t"
      : "=r"(result)
      : "r"(zero)
      : "xmm0", "xmm1", "mm0");
  return result;
}

size_t LargestCacheSize() {
  // Deterministic cache parameters: leaf 4 on Intel, 0x8000001D on AMD.
  uint32_t leaf = 4;
  if (CpuId(0).eax < 4) leaf = 0;
  CpuIdRegisters vendor = CpuId(0);
  if (vendor.ebx == 0x68747541u && CpuId(0x80000000u).eax >= 0x8000001Du) leaf = 0x8000001Du;  // "Auth"
  size_t largest = 0;
  for (uint32_t i = 0; leaf && i < 16; ++i) {
    CpuIdRegisters r = CpuId(leaf, i);
    uint32_t type = r.eax & 0x1F;
    if (type == 0) break;
    if (type != 1 && type != 3) continue;  // data or unified
    // Each field holds its count less one: 8 ways, 1 partition, 64-byte lines and 64 sets are
    // stored as 7, 0, 63 and 63 and give 32768 bytes.
    size_t ways = ((r.ebx >> 22) & 0x3FF) + 1;
    size_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
    size_t line = (r.ebx & 0xFFF) + 1;
    size_t sets = size_t{r.ecx} + 1;
    size_t size = ways * partitions * line * sets;
    if (size > largest) largest = size;
  }
  if (largest == 0) {
    long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE), l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    largest = static_cast<size_t>(l3 > 0 ? l3 : l2 > 0 ? l2 : 0);
  }
  return largest;
}

bool HasEnhancedRepMovsb() {
  if (CpuId(0).eax < 7) return false;
  return (CpuId(7, 0).ebx >> 9) & 1;
}

int AffinityProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

bool RestrictAffinity(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (count <= 0 || sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  cpu_set_t restricted;
  CPU_ZERO(&restricted);
  // Takes the lowest-numbered allowed processors: from {2, 3, 6} a count of 2 keeps 2 and 3. A
  // count above the number allowed keeps them all.
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    CPU_SET(cpu, &restricted);
    ++kept;
  }
  return sched_setaffinity(0, sizeof(restricted), &restricted) == 0;
}

int CurrentProcessor() { return sched_getcpu(); }

bool KeepThreadOnProcessor(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof(one), &one) == 0;
}

int LogicalProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

FloatRounding CurrentFloatRounding() {
  // Bits 13 and 14 of MXCSR hold the mode: 0x3F80 >> 13 is 1, rounding down.
  switch ((_mm_getcsr() >> 13) & 3) {
    case 1: return FloatRounding::kDown;
    case 2: return FloatRounding::kUp;
    case 3: return FloatRounding::kTowardZero;
    default: return FloatRounding::kNearest;
  }
}

void SetFloatRounding(FloatRounding mode) {
  int mask = FE_TONEAREST;
  switch (mode) {
    case FloatRounding::kNearest: mask = FE_TONEAREST; break;
    case FloatRounding::kDown: mask = FE_DOWNWARD; break;
    case FloatRounding::kUp: mask = FE_UPWARD; break;
    case FloatRounding::kTowardZero: mask = FE_TOWARDZERO; break;
  }
  // Sets the x87 control word and MXCSR together, so CurrentFloatRounding sees the change.
  std::fesetround(mask);
}

}  // namespace platform
