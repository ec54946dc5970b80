// zslFillMemory and zslMoveMemory.
//
// Sizes below 256 bytes (moves up to 512 bytes) are dispatched by size: a
// few loads of the first and last bytes (overlapping in the middle) and then
// the stores, so that no alignment steps are paid for and, as every byte is
// loaded before any is stored, an overlapping move needs no direction. Runs
// of 17 bytes and more use 16-byte registers when the processor flags word
// has QLN_PROCESSOR_SSE (moves from 33 bytes 32-byte registers where the
// processor has AVX2, chosen at run time), 8-byte steps otherwise.
//
// SSE path from 256 bytes: the first and last bytes are loaded up front and
// stored at the end, the blocks between them are stored at 16-byte aligned
// destinations (32-byte with AVX2, chosen at run time). A forward copy runs
// upwards and a backward one downwards, so a block never reads bytes that an
// earlier store overwrote.
// Runs larger than three quarters of the largest cache use non-temporal
// stores and end with SFENCE, so that a bulk copy does not evict the working
// set; shorter runs store normally, which keeps freshly written data in the
// cache for its reader.
// Plain path (no QLN_PROCESSOR_SSE): bytes up to 4-byte alignment, then
// 8-byte steps, then bytes.
// Overlapping moves copy forwards when the source lies above the destination
// and backwards from the ends otherwise; disjoint ranges copy forwards.
//
// The routines work on local copies of their pointers and counts only: the
// project builds with -fno-strict-aliasing, under which a pointer held in
// memory is reloaded after every store.

#include "zsl/zsl_memory.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "platform/cpu.h"
#include "zsl/zsl_processor.h"

#define ZSL_MEMORY_INLINE inline __attribute__((always_inline))

namespace {

constexpr size_t kSmall = 256;  // below: dispatched by size
constexpr size_t kPrefetchDistance = 512;

struct CopyTuning {
  size_t nonTemporalThreshold;
  bool avx2;
  CopyTuning() {
    size_t cache = platform::LargestCacheSize();
    nonTemporalThreshold = cache ? cache / 4 * 3 : size_t{4} << 20;
    if (nonTemporalThreshold < (size_t{1} << 20)) nonTemporalThreshold = size_t{1} << 20;
    avx2 = __builtin_cpu_supports("avx2");
  }
};
const CopyTuning g_tuning;

inline bool HasSse() { return (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0; }
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

ZSL_MEMORY_INLINE __m128i Load16(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
ZSL_MEMORY_INLINE void Store16(unsigned char* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
ZSL_MEMORY_INLINE uint64_t Load8(const unsigned char* s) {
  uint64_t v;
  memcpy(&v, s, 8);
  return v;
}
ZSL_MEMORY_INLINE void Store8(unsigned char* d, uint64_t v) { memcpy(d, &v, 8); }

// --- Small moves (every load before every store) ---------------------------

// n <= 16.
ZSL_MEMORY_INLINE void MoveUpTo16(unsigned char* d, const unsigned char* s, size_t n) {
  if (n >= 8) {
    uint64_t a = Load8(s), b = Load8(s + n - 8);
    Store8(d, a);
    Store8(d + n - 8, b);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else if (n >= 2) {
    uint16_t a, b;
    memcpy(&a, s, 2);
    memcpy(&b, s + n - 2, 2);
    memcpy(d, &a, 2);
    memcpy(d + n - 2, &b, 2);
  } else if (n == 1) {
    *d = *s;
  }
}

// 16 < n < 256 with 16-byte registers: the first and the last k blocks of 16
// bytes, k = 1, 2, 4 or 8, cover the run.
ZSL_MEMORY_INLINE void MoveSmallSse(unsigned char* d, const unsigned char* s, size_t n) {
  if (n <= 32) {
    __m128i a = Load16(s), b = Load16(s + n - 16);
    Store16(d, a);
    Store16(d + n - 16, b);
  } else if (n <= 64) {
    __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + n - 32), e = Load16(s + n - 16);
    Store16(d, a);
    Store16(d + 16, b);
    Store16(d + n - 32, c);
    Store16(d + n - 16, e);
  } else if (n <= 128) {
    __m128i a0 = Load16(s), a1 = Load16(s + 16), a2 = Load16(s + 32), a3 = Load16(s + 48);
    const unsigned char* t = s + n - 64;
    __m128i b0 = Load16(t), b1 = Load16(t + 16), b2 = Load16(t + 32), b3 = Load16(t + 48);
    unsigned char* u = d + n - 64;
    Store16(d, a0), Store16(d + 16, a1), Store16(d + 32, a2), Store16(d + 48, a3);
    Store16(u, b0), Store16(u + 16, b1), Store16(u + 32, b2), Store16(u + 48, b3);
  } else {
    __m128i a0 = Load16(s), a1 = Load16(s + 16), a2 = Load16(s + 32), a3 = Load16(s + 48);
    __m128i a4 = Load16(s + 64), a5 = Load16(s + 80), a6 = Load16(s + 96), a7 = Load16(s + 112);
    const unsigned char* t = s + n - 128;
    __m128i b0 = Load16(t), b1 = Load16(t + 16), b2 = Load16(t + 32), b3 = Load16(t + 48);
    __m128i b4 = Load16(t + 64), b5 = Load16(t + 80), b6 = Load16(t + 96), b7 = Load16(t + 112);
    unsigned char* u = d + n - 128;
    Store16(d, a0), Store16(d + 16, a1), Store16(d + 32, a2), Store16(d + 48, a3);
    Store16(d + 64, a4), Store16(d + 80, a5), Store16(d + 96, a6), Store16(d + 112, a7);
    Store16(u, b0), Store16(u + 16, b1), Store16(u + 32, b2), Store16(u + 48, b3);
    Store16(u + 64, b4), Store16(u + 80, b5), Store16(u + 96, b6), Store16(u + 112, b7);
  }
}

// --- Plain path -------------------------------------------------------------

void MovePlainForwards(unsigned char* d, const unsigned char* s, size_t count) {
  while (Addr(d) & 3) {
    if (count == 0) return;
    *d++ = *s++, --count;
  }
  if (count >= 8) {
    // Each step loads the next 8 bytes before storing the previous 8.
    uint64_t pending = Load8(s);
    s += 8, count -= 8;
    while (count >= 8) {
      uint64_t next = Load8(s);
      Store8(d, pending);
      pending = next;
      d += 8, s += 8, count -= 8;
    }
    Store8(d, pending);
    d += 8;
  }
  while (count > 0) *d++ = *s++, --count;
}

// d and s point one past the ends.
void MovePlainBackwards(unsigned char* d, const unsigned char* s, size_t count) {
  while (Addr(d) & 3) {
    if (count == 0) return;
    *--d = *--s, --count;
  }
  if (count >= 8) {
    s -= 8;
    uint64_t pending = Load8(s);
    count -= 8;
    while (count >= 8) {
      s -= 8;
      uint64_t next = Load8(s);
      d -= 8;
      Store8(d, pending);
      pending = next;
      count -= 8;
    }
    d -= 8;
    Store8(d, pending);
  }
  while (count > 0) *--d = *--s, --count;
}

// --- SSE path from 256 bytes ------------------------------------------------

// Forwards with normal stores. The first 16 and the last 64 bytes are held
// in registers while the aligned blocks between are copied upwards.
void MoveForwardsSse(unsigned char* d, const unsigned char* s, size_t n) {
  __m128i head = Load16(s);
  const unsigned char* st = s + n - 64;
  __m128i t0 = Load16(st), t1 = Load16(st + 16), t2 = Load16(st + 32), t3 = Load16(st + 48);
  unsigned char* const dst = d;
  unsigned char* const end = d + n - 64;
  size_t skip = 16 - (Addr(d) & 15);
  unsigned char* p = d + skip;
  const unsigned char* q = s + skip;
  while (p + 64 <= end) {
    __m128i a = Load16(q), b = Load16(q + 16), c = Load16(q + 32), e = Load16(q + 48);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), b);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), c);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), e);
    p += 64, q += 64;
  }
  while (p < end) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), Load16(q));
    p += 16, q += 16;
  }
  Store16(end, t0), Store16(end + 16, t1), Store16(end + 32, t2), Store16(end + 48, t3);
  Store16(dst, head);
}

__attribute__((target("avx2"))) ZSL_MEMORY_INLINE __m256i Load32(const unsigned char* a) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}
__attribute__((target("avx2"))) ZSL_MEMORY_INLINE void Store32(unsigned char* a, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), v);
}

// The same with 32-byte registers: the first 32 and the last 128 bytes are
// held while the 32-byte aligned blocks between are copied upwards.
__attribute__((target("avx2"))) void MoveForwardsAvx2(unsigned char* d, const unsigned char* s, size_t n) {
  __m256i head = Load32(s);
  const unsigned char* st = s + n - 128;
  __m256i t0 = Load32(st), t1 = Load32(st + 32), t2 = Load32(st + 64), t3 = Load32(st + 96);
  unsigned char* const dst = d;
  unsigned char* const end = d + n - 128;
  size_t skip = 32 - (Addr(d) & 31);
  unsigned char* p = d + skip;
  const unsigned char* q = s + skip;
  while (p + 128 <= end) {
    __m256i a = Load32(q), b = Load32(q + 32), c = Load32(q + 64), e = Load32(q + 96);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 64), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 96), e);
    p += 128, q += 128;
  }
  while (p < end) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), Load32(q));
    p += 32, q += 32;
  }
  Store32(end, t0), Store32(end + 32, t1), Store32(end + 64, t2), Store32(end + 96, t3);
  Store32(dst, head);
  _mm256_zeroupper();
}

// 33 to 512 bytes with 32-byte registers: the first and the last 32, 64,
// 128 or 256 bytes, all loaded before any is stored (so in either
// direction).
__attribute__((target("avx2"))) void MoveMediumAvx2(unsigned char* d, const unsigned char* s, size_t n) {
  if (n <= 64) {
    __m256i a = Load32(s), b = Load32(s + n - 32);
    Store32(d, a), Store32(d + n - 32, b);
  } else if (n <= 128) {
    __m256i a0 = Load32(s), a1 = Load32(s + 32), b0 = Load32(s + n - 64), b1 = Load32(s + n - 32);
    Store32(d, a0), Store32(d + 32, a1), Store32(d + n - 64, b0), Store32(d + n - 32, b1);
  } else if (n <= 256) {
    const unsigned char* t = s + n - 128;
    __m256i a0 = Load32(s), a1 = Load32(s + 32), a2 = Load32(s + 64), a3 = Load32(s + 96);
    __m256i b0 = Load32(t), b1 = Load32(t + 32), b2 = Load32(t + 64), b3 = Load32(t + 96);
    unsigned char* u = d + n - 128;
    Store32(d, a0), Store32(d + 32, a1), Store32(d + 64, a2), Store32(d + 96, a3);
    Store32(u, b0), Store32(u + 32, b1), Store32(u + 64, b2), Store32(u + 96, b3);
  } else {
    __m256i a0 = Load32(s), a1 = Load32(s + 32), a2 = Load32(s + 64), a3 = Load32(s + 96);
    __m256i a4 = Load32(s + 128), a5 = Load32(s + 160), a6 = Load32(s + 192), a7 = Load32(s + 224);
    const unsigned char* t = s + n - 256;
    __m256i b0 = Load32(t), b1 = Load32(t + 32), b2 = Load32(t + 64), b3 = Load32(t + 96);
    __m256i b4 = Load32(t + 128), b5 = Load32(t + 160), b6 = Load32(t + 192), b7 = Load32(t + 224);
    unsigned char* u = d + n - 256;
    Store32(d, a0), Store32(d + 32, a1), Store32(d + 64, a2), Store32(d + 96, a3);
    Store32(d + 128, a4), Store32(d + 160, a5), Store32(d + 192, a6), Store32(d + 224, a7);
    Store32(u, b0), Store32(u + 32, b1), Store32(u + 64, b2), Store32(u + 96, b3);
    Store32(u + 128, b4), Store32(u + 160, b5), Store32(u + 192, b6), Store32(u + 224, b7);
  }
  _mm256_zeroupper();
}

// Backwards with normal stores: the mirror image of MoveForwardsSse.
void MoveBackwardsSse(unsigned char* d, const unsigned char* s, size_t n) {
  __m128i h0 = Load16(s), h1 = Load16(s + 16), h2 = Load16(s + 32), h3 = Load16(s + 48);
  __m128i tail = Load16(s + n - 16);
  unsigned char* const dst = d;
  unsigned char* const begin = d + 64;
  unsigned char* const last = d + n - 16;
  size_t skip = Addr(d + n) & 15;
  skip = skip ? skip : 16;
  unsigned char* p = d + n - skip;
  const unsigned char* q = s + n - skip;
  while (p - 64 >= begin) {
    p -= 64, q -= 64;
    __m128i e = Load16(q + 48), c = Load16(q + 32), b = Load16(q + 16), a = Load16(q);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), e);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), c);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), b);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), a);
  }
  while (p > begin) {
    p -= 16, q -= 16;
    _mm_store_si128(reinterpret_cast<__m128i*>(p), Load16(q));
  }
  Store16(dst, h0), Store16(dst + 16, h1), Store16(dst + 32, h2), Store16(dst + 48, h3);
  Store16(last, tail);
}

// Non-temporal blocks at a 16-byte aligned destination, with a prefetch
// 512 bytes ahead of the source; the caller copies the rest (below 32 bytes).
// Returns the bytes copied.
size_t StreamForwards(unsigned char* d, const unsigned char* s, size_t n) {
  size_t done = 0;
  for (; n - done >= 32; done += 32) {
    if (n - done >= kPrefetchDistance) _mm_prefetch(reinterpret_cast<const char*>(s + done + kPrefetchDistance), _MM_HINT_NTA);
    __m128i a = Load16(s + done), b = Load16(s + done + 16);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + done), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + done + 16), b);
  }
  _mm_sfence();
  return done;
}

// The mirror image; d and s point one past the ends, d is 16-byte aligned.
size_t StreamBackwards(unsigned char* d, const unsigned char* s, size_t n) {
  size_t done = 0;
  for (; n - done >= 32; done += 32) {
    if (n - done >= kPrefetchDistance) _mm_prefetch(reinterpret_cast<const char*>(s - done - kPrefetchDistance), _MM_HINT_NTA);
    __m128i b = Load16(s - done - 16), a = Load16(s - done - 32);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d - done - 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d - done - 32), a);
  }
  _mm_sfence();
  return done;
}

// Bytes up to 16-byte alignment of the destination, forwards; returns them.
ZSL_MEMORY_INLINE size_t AlignForwards(unsigned char* d, const unsigned char* s) {
  size_t k = (16 - (Addr(d) & 15)) & 15;
  for (size_t i = 0; i < k; ++i) d[i] = s[i];
  return k;
}

void MoveLarge(unsigned char* d, const unsigned char* s, size_t n, bool forwards) {
  if (n >= g_tuning.nonTemporalThreshold) {
    if (forwards) {
      size_t k = AlignForwards(d, s);
      size_t done = k + StreamForwards(d + k, s + k, n - k);
      MovePlainForwards(d + done, s + done, n - done);
    } else {
      unsigned char* de = d + n;
      const unsigned char* se = s + n;
      size_t k = Addr(de) & 15;
      for (size_t i = 1; i <= k; ++i) de[-static_cast<ptrdiff_t>(i)] = se[-static_cast<ptrdiff_t>(i)];
      size_t done = k + StreamBackwards(de - k, se - k, n - k);
      MovePlainBackwards(de - done, se - done, n - done);
    }
    return;
  }
  if (forwards) {
    if (g_tuning.avx2) MoveForwardsAvx2(d, s, n);
    else MoveForwardsSse(d, s, n);
  } else {
    MoveBackwardsSse(d, s, n);
  }
}

// --- Fill -------------------------------------------------------------------

ZSL_MEMORY_INLINE void FillSmall(unsigned char* d, unsigned char byte, size_t n, bool sse) {
  uint64_t p64 = byte * 0x0101010101010101ull;
  if (n <= 16) {
    if (n >= 8) {
      Store8(d, p64);
      Store8(d + n - 8, p64);
    } else if (n >= 4) {
      uint32_t p32 = static_cast<uint32_t>(p64);
      memcpy(d, &p32, 4);
      memcpy(d + n - 4, &p32, 4);
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = byte;
    }
    return;
  }
  if (!sse) {
    for (size_t i = 0; i + 8 <= n; i += 8) Store8(d + i, p64);
    Store8(d + n - 8, p64);
    return;
  }
  __m128i v = _mm_set1_epi8(static_cast<char>(byte));
  if (n <= 32) {
    Store16(d, v), Store16(d + n - 16, v);
  } else if (n <= 64) {
    Store16(d, v), Store16(d + 16, v), Store16(d + n - 32, v), Store16(d + n - 16, v);
  } else {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) Store16(d + i, v), Store16(d + i + 16, v), Store16(d + i + 32, v), Store16(d + i + 48, v);
    unsigned char* u = d + n - 64;
    Store16(u, v), Store16(u + 16, v), Store16(u + 32, v), Store16(u + 48, v);
  }
}

__attribute__((target("avx2"))) void FillAvx2(unsigned char* d, unsigned char byte, size_t n) {
  __m256i v = _mm256_set1_epi8(static_cast<char>(byte));
  if (n <= 512) {
    // The first and the last 32, 64, 128 or 256 bytes.
    size_t half = n <= 64 ? 32 : n <= 128 ? 64 : n <= 256 ? 128 : 256;
    for (size_t i = 0; i < half; i += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - half + i), v);
    }
    _mm256_zeroupper();
    return;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  unsigned char* const end = d + n - 128;
  unsigned char* p = d + 32 - (Addr(d) & 31);
  while (p + 128 <= end) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 64), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 96), v);
    p += 128;
  }
  while (p < end) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    p += 32;
  }
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(end + 32 * i), v);
  _mm256_zeroupper();
}

void FillLarge(unsigned char* d, unsigned char byte, size_t n) {
  __m128i v = _mm_set1_epi8(static_cast<char>(byte));
  if (n >= g_tuning.nonTemporalThreshold) {
    Store16(d, v);
    unsigned char* p = d + 16 - (Addr(d) & 15);
    unsigned char* const end = d + n;
    for (; end - p >= 16; p += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    _mm_sfence();
    Store16(end - 16, v);
    return;
  }
  Store16(d, v);
  unsigned char* p = d + 16 - (Addr(d) & 15);
  unsigned char* const end = d + n - 64;
  while (p + 64 <= end) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), v);
    p += 64;
  }
  while (p < end) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    p += 16;
  }
  Store16(end, v), Store16(end + 16, v), Store16(end + 32, v), Store16(end + 48, v);
}

void FillPlain(unsigned char* d, unsigned char byte, size_t count) {
  const uint64_t p64 = byte * 0x0101010101010101ull;
  while (Addr(d) & 3) {
    if (count == 0) return;
    *d++ = byte, --count;
  }
  while (count >= 8) Store8(d, p64), d += 8, count -= 8;
  while (count > 0) *d++ = byte, --count;
}

}  // namespace

void zslFillMemory(void* destination, uint32_t value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char byte = static_cast<unsigned char>(value);
  const bool sse = HasSse();
  if (count < kSmall) FillSmall(d, byte, count, sse);
  else if (sse && g_tuning.avx2 && count < g_tuning.nonTemporalThreshold) FillAvx2(d, byte, count);
  else if (sse) FillLarge(d, byte, count);
  else FillPlain(d, byte, count);
}

void zslMoveMemory(void* destination, const void* source, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (s == d) return;
  if (count <= 16) {
    MoveUpTo16(d, s, count);
    return;
  }
  const bool sse = HasSse();
  if (sse) {
    if (count <= 32) {
      MoveSmallSse(d, s, count);
      return;
    }
    if (count <= 512 && g_tuning.avx2) {
      MoveMediumAvx2(d, s, count);
      return;
    }
    if (count < kSmall) {
      MoveSmallSse(d, s, count);
      return;
    }
  }
  bool forwards = s > d || s + count <= d;
  if (sse) MoveLarge(d, s, count, forwards);
  else if (forwards) MovePlainForwards(d, s, count);
  else MovePlainBackwards(d + count, s + count, count);
}
