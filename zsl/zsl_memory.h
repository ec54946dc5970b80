// The engine's memset and memmove.
//
// Both choose a cache-avoiding SSE path for runs of 128 bytes or more when
// the processor flags word has QLN_PROCESSOR_SSE, and plain 8-byte steps
// otherwise; the bytes written are the same either way.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Fills count bytes with the low byte of value.
void zslFillMemory(void* destination, uint32_t value, size_t count);
// Copies count bytes; the ranges may overlap in either direction.
void zslMoveMemory(void* destination, const void* source, size_t count);
}
