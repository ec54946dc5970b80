/*
 * Defines the storage of the allocator hooks and their starting values.
 */
#include "system/zsl_stub.h"

#include <cstdlib>

extern "C" {
void* (*zsl_stub_malloc)(size_t size) = std::malloc;
void* (*zsl_stub_relloc)(void* block, size_t size) = std::realloc;
void (*zsl_stub_free)(void* block) = std::free;
}
