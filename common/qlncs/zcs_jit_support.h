// What the bytecode machine's JIT can use on this processor, and the
// registration that hands it to the system layer's launch check.
#pragma once
#include <cstdint>

namespace ZCSMirel2 {

// Feature bits, as the requirement element's cpu_features gives them.
constexpr uint32_t kJITSupportWithSSE2 = 0x73;
constexpr uint32_t kJITSupportWithoutSSE2 = 0x11;

// The mask for a processor with or without SSE2.
constexpr uint32_t JITProcessorSupportFor(bool sse2) { return sse2 ? kJITSupportWithSSE2 : kJITSupportWithoutSSE2; }
// Registers the machine's services with the system layer (start-up).
void RegisterSystemServices();

}  // namespace ZCSMirel2

namespace ZCSMirel2JIT {

// The feature word the JIT offers on this processor (SSE2 is part of every
// x86-64 processor).
uint32_t GetSupportedFeatures();

}  // namespace ZCSMirel2JIT
