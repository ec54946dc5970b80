// The process-wide allocator hooks through which the system layer's
// containers, strings and the codecs allocate. They start as the C run
// time's malloc, realloc and free; the system layer's start-up may point them
// at its paged heap.
#pragma once
#include <cstddef>

extern "C" {
extern void* (*zsl_stub_malloc)(size_t size);
// A null block allocates.
extern void* (*zsl_stub_relloc)(void* block, size_t size);
// A null block does nothing.
extern void (*zsl_stub_free)(void* block);
}
