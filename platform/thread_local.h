// Thread-local storage slots (the stand-in for TlsAlloc and friends).
#pragma once
#include <cstdint>

namespace platform {

constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;

// Allocates a slot whose value is null in every thread; kTlsOutOfIndexes when
// none is left.
uint32_t TlsAlloc();
bool TlsFree(uint32_t index);
void* TlsGetValue(uint32_t index);
bool TlsSetValue(uint32_t index, void* value);

}  // namespace platform
