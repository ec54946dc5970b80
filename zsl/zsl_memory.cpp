// zslFillMemory and zslMoveMemory.
//
// SSE path (QLN_PROCESSOR_SSE and at least 128 bytes): align the
// destination to 16 with 1-, 2- and 4-byte steps, then move 16- or 32-byte
// blocks; aligned sources use aligned loads, and non-temporal runs a
// prefetch 512 bytes ahead.
// Runs larger than three quarters of the largest cache use non-temporal
// stores and end with SFENCE, so that a bulk copy does not evict the working
// set; shorter runs store normally, which keeps freshly written data in the
// cache for its reader, and long forward copies within that range use
// REP MOVSB where the processor makes it the fast form.
// Plain path and tails: bytes up to 4-byte alignment, then 8-byte steps,
// then bytes. Overlapping moves copy forwards when the source lies above the
// destination and backwards from the ends otherwise; disjoint ranges copy
// forwards.

#include "zsl/zsl_memory.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "platform/cpu.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr size_t kSseThreshold = 128;
constexpr size_t kPrefetchDistance = 512;
constexpr size_t kRepMovsbThreshold = 2048;

struct CopyTuning {
  size_t nonTemporalThreshold;
  bool repMovsb;
  bool avx2;
  CopyTuning() {
    size_t cache = platform::LargestCacheSize();
    nonTemporalThreshold = cache ? cache / 4 * 3 : size_t{4} << 20;
    if (nonTemporalThreshold < (size_t{1} << 20)) nonTemporalThreshold = size_t{1} << 20;
    repMovsb = platform::HasEnhancedRepMovsb();
    avx2 = __builtin_cpu_supports("avx2");
  }
};
const CopyTuning g_tuning;

inline bool UseSse(size_t count) { return count >= kSseThreshold && (g_qlnProcessorFlags & QLN_PROCESSOR_SSE); }
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

template <bool kNonTemporal>
inline void Store(unsigned char* d, __m128i v) {
  if (kNonTemporal) _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
  else _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
}
inline __m128i LoadAligned(const unsigned char* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i LoadUnaligned(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

template <bool kNonTemporal>
void FillBlocks(unsigned char*& d, size_t& count, unsigned char byte) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
  while (count >= 16) {
    Store<kNonTemporal>(d, v);
    d += 16;
    count -= 16;
  }
}

// Forward blocks; d is 16-byte aligned.
template <bool kNonTemporal>
void CopyBlocksForwards(unsigned char*& d, const unsigned char*& s, size_t& count) {
  if ((Addr(s) & 15) == 0) {
    while (!kNonTemporal && count >= 64) {
      __m128i a = LoadAligned(s), b = LoadAligned(s + 16), c = LoadAligned(s + 32), e = LoadAligned(s + 48);
      Store<false>(d, a);
      Store<false>(d + 16, b);
      Store<false>(d + 32, c);
      Store<false>(d + 48, e);
      d += 64, s += 64, count -= 64;
    }
    while (count >= kPrefetchDistance) {
      _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchDistance), _MM_HINT_NTA);
      __m128i a = LoadAligned(s), b = LoadAligned(s + 16);
      Store<kNonTemporal>(d, a);
      Store<kNonTemporal>(d + 16, b);
      d += 32, s += 32, count -= 32;
    }
    while (count >= 32) {
      __m128i a = LoadAligned(s), b = LoadAligned(s + 16);
      Store<kNonTemporal>(d, a);
      Store<kNonTemporal>(d + 16, b);
      d += 32, s += 32, count -= 32;
    }
  } else {
    while (count >= 64) {
      __m128i a = LoadUnaligned(s), b = LoadUnaligned(s + 16), c = LoadUnaligned(s + 32), e = LoadUnaligned(s + 48);
      Store<kNonTemporal>(d, a);
      Store<kNonTemporal>(d + 16, b);
      Store<kNonTemporal>(d + 32, c);
      Store<kNonTemporal>(d + 48, e);
      d += 64, s += 64, count -= 64;
    }
    while (count >= 16) {
      Store<kNonTemporal>(d, LoadUnaligned(s));
      d += 16, s += 16, count -= 16;
    }
  }
}

// Backward blocks; d and s point one past the ends, d is 16-byte aligned.
template <bool kNonTemporal>
void CopyBlocksBackwards(unsigned char*& d, const unsigned char*& s, size_t& count) {
  if ((Addr(s) & 15) == 0) {
    while (!kNonTemporal && count >= 64) {
      d -= 64, s -= 64, count -= 64;
      __m128i e = LoadAligned(s + 48), c = LoadAligned(s + 32), b = LoadAligned(s + 16), a = LoadAligned(s);
      Store<false>(d + 48, e);
      Store<false>(d + 32, c);
      Store<false>(d + 16, b);
      Store<false>(d, a);
    }
    while (count >= kPrefetchDistance) {
      _mm_prefetch(reinterpret_cast<const char*>(s - kPrefetchDistance), _MM_HINT_NTA);
      d -= 32, s -= 32, count -= 32;
      __m128i b = LoadAligned(s + 16), a = LoadAligned(s);
      Store<kNonTemporal>(d + 16, b);
      Store<kNonTemporal>(d, a);
    }
    while (count >= 32) {
      d -= 32, s -= 32, count -= 32;
      __m128i b = LoadAligned(s + 16), a = LoadAligned(s);
      Store<kNonTemporal>(d + 16, b);
      Store<kNonTemporal>(d, a);
    }
  } else {
    while (count >= 64) {
      d -= 64, s -= 64, count -= 64;
      __m128i e = LoadUnaligned(s + 48), c = LoadUnaligned(s + 32), b = LoadUnaligned(s + 16), a = LoadUnaligned(s);
      Store<kNonTemporal>(d + 48, e);
      Store<kNonTemporal>(d + 32, c);
      Store<kNonTemporal>(d + 16, b);
      Store<kNonTemporal>(d, a);
    }
    while (count >= 16) {
      d -= 16, s -= 16, count -= 16;
      Store<kNonTemporal>(d, LoadUnaligned(s));
    }
  }
}

// 128 bytes a step with 32-byte registers; chosen at run time, so the
// baseline build stays plain x86-64.
__attribute__((target("avx2"))) size_t CopyForwardsAvx2(unsigned char* d, const unsigned char* s, size_t count) {
  size_t done = 0;
  for (; count - done >= 128; done += 128) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done + 32));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done + 64));
    __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done + 96), e);
  }
  _mm256_zeroupper();
  return done;
}

void MoveForwards(unsigned char* d, const unsigned char* s, size_t count) {
  if (UseSse(count)) {
    if (Addr(d) & 1) *d++ = *s++, --count;
    if (Addr(d) & 2) memcpy(d, s, 2), d += 2, s += 2, count -= 2;
    while (Addr(d) & 15) memcpy(d, s, 4), d += 4, s += 4, count -= 4;
    if (count >= g_tuning.nonTemporalThreshold) {
      CopyBlocksForwards<true>(d, s, count);
      _mm_sfence();
    } else if (g_tuning.avx2 && count >= kRepMovsbThreshold && (d + count <= s || s + count <= d)) {
      size_t done = CopyForwardsAvx2(d, s, count);
      d += done, s += done, count -= done;
      CopyBlocksForwards<false>(d, s, count);
    } else if (g_tuning.repMovsb && count >= kRepMovsbThreshold && (d + count <= s || s + count <= d)) {
      size_t bulk = count & ~size_t{63};
      __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bulk) : : "memory");
      count &= 63;
    } else {
      CopyBlocksForwards<false>(d, s, count);
    }
  }
  while (Addr(d) & 3) {
    if (count == 0) return;
    *d++ = *s++, --count;
  }
  if (count >= 8) {
    // Each step loads the next 8 bytes before storing the previous 8.
    uint64_t pending;
    memcpy(&pending, s, 8);
    s += 8, count -= 8;
    while (count >= 8) {
      uint64_t next;
      memcpy(&next, s, 8);
      memcpy(d, &pending, 8);
      pending = next;
      d += 8, s += 8, count -= 8;
    }
    memcpy(d, &pending, 8);
    d += 8;
  }
  while (count > 0) *d++ = *s++, --count;
}

// The mirror image of MoveForwards; d and s point one past the ends.
void MoveBackwards(unsigned char* d, const unsigned char* s, size_t count) {
  if (UseSse(count)) {
    if (Addr(d) & 1) *--d = *--s, --count;
    if (Addr(d) & 2) d -= 2, s -= 2, memcpy(d, s, 2), count -= 2;
    while (Addr(d) & 15) d -= 4, s -= 4, memcpy(d, s, 4), count -= 4;
    if (count >= g_tuning.nonTemporalThreshold) {
      CopyBlocksBackwards<true>(d, s, count);
      _mm_sfence();
    } else {
      CopyBlocksBackwards<false>(d, s, count);
    }
  }
  while (Addr(d) & 3) {
    if (count == 0) return;
    *--d = *--s, --count;
  }
  if (count >= 8) {
    uint64_t pending;
    s -= 8;
    memcpy(&pending, s, 8);
    count -= 8;
    while (count >= 8) {
      uint64_t next;
      s -= 8;
      memcpy(&next, s, 8);
      d -= 8;
      memcpy(d, &pending, 8);
      pending = next;
      count -= 8;
    }
    d -= 8;
    memcpy(d, &pending, 8);
  }
  while (count > 0) *--d = *--s, --count;
}

}  // namespace

void zslFillMemory(void* destination, uint32_t value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char byte = static_cast<unsigned char>(value);
  const uint32_t pattern32 = byte * 0x01010101u;
  const uint64_t pattern64 = byte * 0x0101010101010101ull;

  if (UseSse(count)) {
    if (Addr(d) & 1) *d++ = byte, --count;
    if (Addr(d) & 2) memcpy(d, &pattern32, 2), d += 2, count -= 2;
    while (Addr(d) & 15) memcpy(d, &pattern32, 4), d += 4, count -= 4;
    if (count >= g_tuning.nonTemporalThreshold) {
      FillBlocks<true>(d, count, byte);
      _mm_sfence();
    } else {
      FillBlocks<false>(d, count, byte);
    }
  }
  while (Addr(d) & 3) {
    if (count == 0) return;
    *d++ = byte, --count;
  }
  while (count >= 8) memcpy(d, &pattern64, 8), d += 8, count -= 8;
  while (count > 0) *d++ = byte, --count;
}

void zslMoveMemory(void* destination, const void* source, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (s > d || s + count <= d) MoveForwards(d, s, count);
  else if (s < d) MoveBackwards(d + count, s + count, count);
}
