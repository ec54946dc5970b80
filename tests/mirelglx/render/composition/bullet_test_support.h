// Allocator hooks of the bullet tests: a test's own hooks put over the
// stub's, and the hooks under them kept for the test's hooks to call.
#pragma once
#include <cstddef>

#include "system/zsl_stub.h"

namespace bullet_test {

// The stub's hooks that were in place before Install put the given ones
// over them; Restore puts them back. A null realloc leaves the stub's.
struct StubHooks {
  void* (*malloc)(size_t) = nullptr;
  void* (*realloc)(void*, size_t) = nullptr;
  void (*free)(void*) = nullptr;

  static StubHooks Install(void* (*m)(size_t), void* (*r)(void*, size_t), void (*f)(void*)) {
    const StubHooks under{zsl_stub_malloc, zsl_stub_relloc, zsl_stub_free};
    zsl_stub_malloc = m;
    if (r) zsl_stub_relloc = r;
    zsl_stub_free = f;
    return under;
  }
  void Restore() const {
    zsl_stub_malloc = malloc;
    zsl_stub_relloc = realloc;
    zsl_stub_free = free;
  }
};

}  // namespace bullet_test
