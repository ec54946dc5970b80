// Movie frame kernels. Mismatched sizes or depths other than 24 and 32
// return 1 (0x7FFFFFFF for the sum) and write nothing; so does an image
// with pixels to touch but no pixel memory, except a copy's source and a
// previous image, which then count as zeros.
//
// SIMD forms (SSE2, chosen by the processor flags): the copy of equal depths
// with non-temporal stores, the all-32-bit average, the difference of two
// 32-bit images of even width (MMX flag), the sum of differences (SSE flag,
// whole rows) and the smoothing passes, 16 bytes a step. Each gives the
// results its form's formula gives.
#include "simd/zgl_movie_frames.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace {

int Bytes(const ZGL_IMAGE_INFO* i) {
  return i && (i->bitsPerPixel == 24 || i->bitsPerPixel == 32) ? int(i->bitsPerPixel / 8) : 0;
}

bool Match(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  return Bytes(a) && Bytes(b) && a->width == b->width && a->height == b->height && a->width >= 0 && a->height >= 0;
}

uint8_t* Row(const ZGL_IMAGE_INFO* i, int y) { return i->pixels + ptrdiff_t(y) * i->pitch; }

// Whether the bytes two images' rows span (first row to last, either
// direction) share any address.
bool Overlap(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  auto span = [](const ZGL_IMAGE_INFO* i, uintptr_t* lo, uintptr_t* hi) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(i->pixels);
    const uintptr_t last = reinterpret_cast<uintptr_t>(i->pixels) + uintptr_t(ptrdiff_t(i->height - 1) * i->pitch);
    *lo = std::min(first, last);
    *hi = std::max(first, last) + size_t(i->width) * size_t(Bytes(i));
  };
  uintptr_t alo, ahi, blo, bhi;
  span(a, &alo, &ahi);
  span(b, &blo, &bhi);
  return alo < bhi && blo < ahi;
}

// Pixels to touch, none to touch them in.
bool Missing(const ZGL_IMAGE_INFO* i) { return !i->pixels && i->width > 0 && i->height > 0; }

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// floor((a + b) / 2) per byte: the rounded-up average less the odd bit.
inline __m128i AverageDown(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// A row of n bytes (n a multiple of 8) with non-temporal stores: 8 bytes
// until the target is 16-byte aligned, then 16 bytes a step.
void CopyRowStreaming(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  auto eight = [&] {
    long long v;
    std::memcpy(&v, s + i, 8);
    _mm_stream_si64(reinterpret_cast<long long*>(d + i), v);
    i += 8;
  };
  while (i < n && (reinterpret_cast<uintptr_t>(d + i) & 15)) eight();
  for (; i + 16 <= n; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), Load(s + i));
  while (i < n) eight();
}

// Floor averages of n bytes; returns how many were done (a multiple of 16).
size_t AverageRowVector(uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) Store(d + i, AverageDown(Load(a + i), Load(b + i)));
  return i;
}

// clamp(p + 2 (d - 128), 0, 255) on n bytes in 16-bit lanes (p = 0 without
// a previous row); returns how many were done.
size_t ApplyDifferenceRowVector(uint8_t* d, const uint8_t* p, size_t n) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(256);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i dv = Load(d + i), pv = p ? Load(p + i) : zero;
    const __m128i lo =
        _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(pv, zero), _mm_slli_epi16(_mm_unpacklo_epi8(dv, zero), 1)), bias);
    const __m128i hi =
        _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(pv, zero), _mm_slli_epi16(_mm_unpackhi_epi8(dv, zero), 1)), bias);
    Store(d + i, _mm_packus_epi16(lo, hi));
  }
  return i;
}

// Sum of |a - b| over n bytes (n a multiple of 8); with four-byte pixels and
// alpha not counted, every fourth byte is masked out of both rows.
uint64_t SadRowVector(const uint8_t* a, const uint8_t* b, size_t n, bool maskAlpha) {
  const __m128i mask = maskAlpha ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
  __m128i sum = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(Load(a + i), mask), _mm_and_si128(Load(b + i), mask)));
  if (i < n) {
    const __m128i av = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
    const __m128i bv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(av, mask), _mm_and_si128(bv, mask)));
  }
  return uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

uint32_t zglCopyImagePixels(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source) {
  if (!Match(destination, source) || Missing(destination)) return 1;
  // No pixels to copy: an image of width 0 may have no memory at all.
  if (destination->width == 0) return 0;
  const int db = Bytes(destination), sb = Bytes(source);
  // Non-temporal stores never meet the source, and the streaming copy runs
  // forwards: images whose memory overlaps at all (the same image, or one
  // some bytes after the other) keep the plain move.
  const bool streaming = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) && db == sb && source->pixels &&
                         !Overlap(destination, source) && (size_t(destination->width) * db) % 8 == 0;
  for (int y = 0; y < destination->height; ++y) {
    uint8_t* d = Row(destination, y);
    if (!source->pixels) {
      std::memset(d, 0, size_t(destination->width) * db);
    } else if (db != sb) {
      const uint8_t* s = Row(source, y);
      for (int x = 0; x < destination->width; ++x) std::memcpy(d + x * db, s + x * sb, 3);
    } else if (streaming) {
      CopyRowStreaming(d, Row(source, y), size_t(destination->width) * db);
    } else {
      std::memmove(d, Row(source, y), size_t(destination->width) * db);
    }
  }
  if (streaming) _mm_sfence();
  return 0;
}

uint32_t zglAverageImages(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  if (!Match(destination, a) || !Match(destination, b) || Missing(destination) || Missing(a) || Missing(b))
    return 1;
  const int db = Bytes(destination), ab = Bytes(a), bb = Bytes(b);
  const int channels = db == 4 && ab == 4 && bb == 4 ? 4 : 3;
  for (int y = 0; y < destination->height; ++y) {
    uint8_t* d = Row(destination, y);
    const uint8_t* pa = Row(a, y);
    const uint8_t* pb = Row(b, y);
    int x = 0;
    if (channels == 4 && (g_qlnProcessorFlags & QLN_PROCESSOR_SSE))
      x = int(AverageRowVector(d, pa, pb, size_t(destination->width) * 4) / 4);
    for (; x < destination->width; ++x)
      for (int c = 0; c < channels; ++c) d[x * db + c] = uint8_t((pa[x * ab + c] + pb[x * bb + c]) >> 1);
  }
  return 0;
}

uint32_t zglApplyDifferenceImage(const ZGL_IMAGE_INFO* image, const ZGL_IMAGE_INFO* previous) {
  if (!Match(image, previous) || Missing(image)) return 1;
  const int ib = Bytes(image), pb = Bytes(previous);
  const int channels = ib == 4 && pb == 4 ? 4 : 3;
  for (int y = 0; y < image->height; ++y) {
    uint8_t* d = Row(image, y);
    const uint8_t* p = previous->pixels ? Row(previous, y) : nullptr;
    int x = 0;
    if (channels == 4 && image->width % 2 == 0 && (g_qlnProcessorFlags & QLN_PROCESSOR_MMX))
      x = int(ApplyDifferenceRowVector(d, p, size_t(image->width) * 4) / 4);
    for (; x < image->width; ++x)
      for (int c = 0; c < channels; ++c) {
        const int prev = p ? p[x * pb + c] : 0;
        d[x * ib + c] = uint8_t(std::clamp(prev + 2 * (d[x * ib + c] - 128), 0, 255));
      }
  }
  return 0;
}

uint32_t zglSumAbsoluteDifference(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  if (!Match(a, b) || Missing(a) || Missing(b)) return ZGL_SAD_MISMATCH;
  const int ab = Bytes(a), bb = Bytes(b);
  // The SIMD form sums whole rows and so counts alpha when image a has it.
  const bool simd = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) && ab == bb && (a->width * ab) % 8 == 0;
  const int channels = simd && ab == 4 && (a->formatFlags & ZGL_IMAGE_HAS_ALPHA) ? 4 : 3;
  uint64_t sum = 0;
  for (int y = 0; y < a->height; ++y) {
    const uint8_t* pa = Row(a, y);
    const uint8_t* pb = Row(b, y);
    if (simd) {
      sum += SadRowVector(pa, pb, size_t(a->width) * ab, ab == 4 && channels == 3);
      continue;
    }
    for (int x = 0; x < a->width; ++x)
      for (int c = 0; c < channels; ++c) sum += uint64_t(std::abs(pa[x * ab + c] - pb[x * bb + c]));
  }
  // Kept below the mismatch value so that a large sum is never read as a mismatch.
  return uint32_t(std::min<uint64_t>(sum, ZGL_SAD_MISMATCH - 1));
}

namespace {

struct Smoother {
  bool roundUp;
  bool vector;  // the SSE (rounding up) or MMX (rounding down) row kernels
  uint8_t Avg(uint8_t a, uint8_t b) const { return uint8_t((a + b + (roundUp ? 1 : 0)) >> 1); }
  __m128i AvgVector(__m128i a, __m128i b) const { return roundUp ? _mm_avg_epu8(a, b) : AverageDown(a, b); }
  // The horizontal pass over w pixels of 4 bytes.
  void Horizontal(const uint8_t* in, uint8_t* out, int w) const {
    std::memcpy(out, in, 4);
    std::memcpy(out + (w - 1) * 4, in + (w - 1) * 4, 4);
    int x = 1;
    if (vector)
      for (; x + 4 <= w - 1; x += 4)
        Store(out + x * 4, AvgVector(AvgVector(Load(in + (x - 1) * 4), Load(in + (x + 1) * 4)), Load(in + x * 4)));
    for (; x < w - 1; ++x)
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = Avg(Avg(in[(x - 1) * 4 + c], in[(x + 1) * 4 + c]), in[x * 4 + c]);
  }
  // Filters a w x h rectangle; rows of the source are read before the same destination row is written.
  void Rectangle(const ZGL_IMAGE_INFO* dst, const ZGL_IMAGE_INFO* src, int x0, int y0, int w, int h,
                 uint8_t* buffers[3]) const {
    uint8_t* prev = buffers[0];
    uint8_t* cur = buffers[1];
    uint8_t* next = buffers[2];
    Horizontal(Row(src, y0) + x0 * 4, cur, w);
    if (h > 1) Horizontal(Row(src, y0 + 1) + x0 * 4, next, w);
    for (int y = 0; y < h; ++y) {
      uint8_t* out = Row(dst, y0 + y) + x0 * 4;
      if (y == 0 || y == h - 1) {
        std::memcpy(out, cur, size_t(w) * 4);
      } else {
        int i = 0;
        if (vector)
          for (; i + 16 <= w * 4; i += 16)
            Store(out + i, AvgVector(AvgVector(Load(prev + i), Load(next + i)), Load(cur + i)));
        for (; i < w * 4; ++i) out[i] = Avg(Avg(prev[i], next[i]), cur[i]);
      }
      std::swap(prev, cur);
      std::swap(cur, next);
      if (y + 2 < h) Horizontal(Row(src, y0 + y + 2) + x0 * 4, next, w);
    }
  }
};

}  // namespace

void zglSmoothImage(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* blockFlags) {
  if (!destination) return;
  if (destination->bitsPerPixel != 32 || destination->width < 2 || destination->height < 2) {
    if (source) zglCopyImagePixels(destination, source);
    return;
  }
  if (!destination->pixels) return;
  const ZGL_IMAGE_INFO* src = source && !blockFlags ? source : destination;
  if (!src->pixels) return;
  const int w = destination->width, h = destination->height;
  const bool even = w % 2 == 0;
  const bool sse = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0, mmx = (g_qlnProcessorFlags & QLN_PROCESSOR_MMX) != 0;
  const Smoother s{even && sse, even && (sse || mmx)};
  const size_t rowBytes = (size_t(w) * 4 + 15) & ~size_t(15);
  uint8_t* buffers[3];
  for (auto& b : buffers) b = static_cast<uint8_t*>(zslHeapAllocate(nullptr, rowBytes, 0));
  if (buffers[0] && buffers[1] && buffers[2]) {
    if (!blockFlags) {
      s.Rectangle(destination, src, 0, 0, w, h, buffers);
    } else {
      const int columns = (w + 15) / 16, rows = (h + 15) / 16;
      for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns;) {
          if (blockFlags[by * columns + bx] != 0) {
            ++bx;
            continue;
          }
          int end = bx;
          while (end < columns && blockFlags[by * columns + end] == 0) ++end;
          const int x0 = bx * 16, y0 = by * 16;
          s.Rectangle(destination, destination, x0, y0, std::min(end * 16, w) - x0, std::min(16, h - y0), buffers);
          bx = end;
        }
      }
    }
  }
  for (auto& b : buffers)
    if (b) zslHeapFree(nullptr, b, 0);
}
