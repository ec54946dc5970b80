// Locked operations on plain 32- and pointer-sized fields, as the engine's
// records hold them (the stand-in for the Interlocked functions). Each
// returns the new value, except Exchange and CompareExchange, which return
// the previous one. All are sequentially consistent.
#pragma once
#include <cstdint>

namespace platform {

inline int32_t InterlockedIncrement(volatile int32_t* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedDecrement(volatile int32_t* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedAdd(volatile int32_t* p, int32_t v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedExchange(volatile int32_t* p, int32_t v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedCompareExchange(volatile int32_t* p, int32_t desired, int32_t expected) {
  __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
template <class T>
inline T* InterlockedCompareExchangePointer(T* volatile* p, T* desired, T* expected) {
  __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
template <class T>
inline T AtomicLoad(const volatile T* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <class T>
inline void AtomicStore(volatile T* p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}  // namespace platform
