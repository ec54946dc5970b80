/*
 * Maps the slot functions onto pthread keys, with the key itself serving as the slot index.
 */
#include "platform/thread_local.h"

#include <pthread.h>

namespace platform {

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "pthread_key_t does not fit a slot index");

uint32_t TlsAlloc() {
  pthread_key_t key;
  // With no destructor given, a value left in a slot is not freed when its thread ends; that stays
  // with whoever set it.
  if (pthread_key_create(&key, nullptr) != 0) return kTlsOutOfIndexes;
  return static_cast<uint32_t>(key);
}

bool TlsFree(uint32_t index) { return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0; }

void* TlsGetValue(uint32_t index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

bool TlsSetValue(uint32_t index, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

}  // namespace platform
