// Poisoning of allocator-owned memory under AddressSanitizer: block headers
// and free space of the engine's own heaps are poisoned, so an overflow inside
// one of their blocks is caught like one in malloc memory. Without the
// sanitizer the macros do nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZSL_NO_ASAN __attribute__((no_sanitize_address))
#define ZSL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZSL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZSL_NO_ASAN
#define ZSL_POISON(p, n) ((void)(p), (void)(n))
#define ZSL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
