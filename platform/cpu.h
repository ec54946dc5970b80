// Processor facts: CPUID and the instruction probes of processor detection.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct CpuIdRegisters {
  uint32_t eax, ebx, ecx, edx;
};

CpuIdRegisters CpuId(uint32_t leaf, uint32_t subleaf = 0);

// True when bit 18 of the flags register (alignment check) can be toggled,
// i.e. the processor has CPUID.
bool CanToggleAlignmentCheckFlag();

// The MMX probe: compares an MMX register with itself byte by byte and
// returns its low 32 bits (0xFFFFFFFF on a working unit).
uint32_t ProbeMmx();

// The SSE probe: an XMM compare and move, then PINSRW of 0 into an all-ones
// MMX register; returns its low 32 bits (0xFFFF0000 on a working unit).
uint32_t ProbeSse();

int LogicalProcessorCount();
// The number of processors the process may run on (its affinity); 0 when
// unknown.
int AffinityProcessorCount();
// Restricts the calling thread (and the threads it starts later) to the
// first `count` processors of its affinity; false when that fails. For
// tests that need a given processor count, in a child process.
bool RestrictAffinity(int count);
// The processor the calling thread runs on now; -1 when unknown.
int CurrentProcessor();
// Keeps the calling thread (alone) on processor `cpu`; false when that fails.
bool KeepThreadOnProcessor(int cpu);

// Size in bytes of the largest data or unified cache (CPUID leaf 4), or 0
// when the processor does not say.
size_t LargestCacheSize();

// True when REP MOVSB is the fast way to copy large blocks (CPUID leaf 7,
// EBX bit 9).
bool HasEnhancedRepMovsb();

// The rounding of floating-point results, for the SSE unit and the x87
// unit alike (the calling thread's environment).
enum class FloatRounding { kNearest, kDown, kUp, kTowardZero };
// The SSE unit's rounding.
FloatRounding CurrentFloatRounding();
void SetFloatRounding(FloatRounding mode);

}  // namespace platform
