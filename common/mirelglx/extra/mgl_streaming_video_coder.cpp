#include "common/mirelglx/extra/mgl_streaming_video_coder.h"

#include <emmintrin.h>

#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/kolmo_int_transforms.h"
#include "zsl/zsl_processor.h"

namespace MirelGL {

const uint8_t kStreamZigZag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

MGLStreamQuantTables::MGLStreamQuantTables() {
  for (auto& t : table) {
    for (uint16_t& v : t) v = 32;
  }
}

namespace {

// Sample index of block position (x, y), 0..15, in the quadrant layout.
inline uint32_t QuadrantIndex(uint32_t x, uint32_t y) { return ((y >> 3) * 2 + (x >> 3)) * 64 + (y & 7) * 8 + (x & 7); }

inline int16_t Saturate16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

bool HasSSE2() { return (g_qlnProcessorFlags & QLN_PROCESSOR_SSE2) != 0; }

// Appends everything written to an array.
class PayloadStream : public MSystem::SOutputStream {
 public:
  explicit PayloadStream(MSystem::SArray<uint8_t>& bytes) : m_bytes(bytes) {}
  uint32_t Write(const void* data, uint32_t bytes) override {
    uint32_t at = m_bytes.GetLength();
    m_bytes.SetLength(at + bytes);
    if (bytes) std::memcpy(m_bytes.GetData() + at, data, bytes);
    return bytes;
  }

 private:
  MSystem::SArray<uint8_t>& m_bytes;
};

// Reads a fixed byte range.
class RangeStream : public MSystem::SInputStream {
 public:
  RangeStream(const uint8_t* data, uint32_t n) : m_data(data), m_left(n) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint32_t n = bytes < m_left ? bytes : m_left;
    if (n) std::memcpy(buffer, m_data, n);
    m_data += n, m_left -= n;
    return n;
  }

 private:
  const uint8_t* m_data;
  uint32_t m_left;
};

// True when the block's pixels are the same bytes in both pictures (of one
// size): the common case of a still desktop, decided without loading planes.
bool SameBlock(const MGLStreamPicture& a, const MGLStreamPicture& b, uint32_t bx, uint32_t by) {
  int64_t x0 = int64_t(bx) * 16, y0 = int64_t(by) * 16;
  size_t bytes = size_t(a.width - x0 < 16 ? a.width - x0 : 16) * 4;
  for (int64_t y = y0; y < y0 + 16 && y < a.height; ++y) {
    if (std::memcmp(a.pixels + y * a.stride + x0 * 4, b.pixels + y * b.stride + x0 * 4, bytes) != 0) return false;
  }
  return true;
}

// Copies a row into the previous picture, read again only on the next
// frame: streaming stores keep it out of the cache (the caller fences).
void CopyRowUncached(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  if (HasSSE2()) {
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
    for (; i + 64 <= n; i += 64) {
      const __m128i* s = reinterpret_cast<const __m128i*>(src + i);
      __m128i* d = reinterpret_cast<__m128i*>(dst + i);
      const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1);
      const __m128i c = _mm_loadu_si128(s + 2), e = _mm_loadu_si128(s + 3);
      _mm_stream_si128(d, a), _mm_stream_si128(d + 1, b), _mm_stream_si128(d + 2, c), _mm_stream_si128(d + 3, e);
    }
  }
  if (i < n) std::memcpy(dst + i, src + i, n - i);
}

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// --- gamma run writer

namespace {

// Gamma codes of small numbers, right-aligned: 1, then (value bit, flag)
// pairs with the last flag 0; n <= 1 is the single bit 0.
struct GammaCodeTable {
  uint32_t code[1024];
  uint8_t length[1024];
  constexpr GammaCodeTable() : code(), length() {
    for (uint32_t n = 0; n < 1024; ++n) {
      if (n <= 1) {
        code[n] = 0, length[n] = 1;
        continue;
      }
      uint32_t k = 31;
      while ((n >> k) == 0) --k;
      uint32_t c = 1;
      for (uint32_t i = k; i-- > 0;) c = (c << 2) | (((n >> i) & 1) << 1) | (i > 0 ? 1 : 0);
      code[n] = c, length[n] = uint8_t(2 * k + 1);
    }
  }
};
constexpr GammaCodeTable kGammaCodes;

// Sign bit and magnitude code of -1023..1023 in one word: code << 6 | length.
struct SignedCodeTable {
  uint32_t packed[2047];
  constexpr SignedCodeTable() : packed() {
    GammaCodeTable codes;
    for (int32_t v = -1023; v <= 1023; ++v) {
      const uint32_t m = uint32_t(v < 0 ? -v : v), sign = v < 0 ? 1u : 0u;
      packed[v + 1023] = ((sign << codes.length[m]) | codes.code[m]) << 6 | (codes.length[m] + 1u);
    }
  }
};
constexpr SignedCodeTable kSignedCodes;

}  // namespace

void MGLStreamBitWriter::PutGamma(uint32_t n) {
  if (n < 1024) return Put(kGammaCodes.code[n], kGammaCodes.length[n]);
  uint32_t k = 31;
  while ((n >> k) == 0) --k;
  // At most 2 * 31 + 1 bits: written as the top pair and the rest.
  uint64_t c = 1;
  for (uint32_t i = k; i-- > 0;) c = (c << 2) | (((n >> i) & 1) << 1) | (i > 0 ? 1 : 0);
  uint32_t length = 2 * k + 1;
  if (length > 32) Put(uint32_t(c >> 32), length - 32), length = 32;
  Put(uint32_t(c), length);
}

namespace {

// The signed value's bit (1 = negative) and its magnitude's gamma code.
inline void PutSigned(MGLStreamBitWriter& bits, int32_t v, void (MGLStreamBitWriter::*gamma)(uint32_t)) {
  const uint32_t m = uint32_t(v < 0 ? -v : v);
  const uint32_t sign = v < 0 ? 1u : 0u;
  if (m < 1024) {
    bits.Put((sign << kGammaCodes.length[m]) | kGammaCodes.code[m], kGammaCodes.length[m] + 1u);
  } else {
    bits.Put(sign, 1);
    (bits.*gamma)(m);
  }
}

}  // namespace

void MGLStreamBitWriter::PutGammaValues(const int16_t* in, uint32_t n) {
  Put(n > 0 && in[0] != 0 ? 1 : 0, 1);
  if (n == kStreamBlockValues && (g_qlnProcessorFlags & QLN_PROCESSOR_SSE2)) {
    // Runs found on a bit mask of the non-zero values.
    uint64_t nonzero[kStreamBlockValues / 64];
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t w = 0; w < kStreamBlockValues / 64; ++w) {
      uint64_t bits = 0;
      for (uint32_t c = 0; c < 4; ++c) {
        const __m128i* p = reinterpret_cast<const __m128i*>(in + 64 * w + 16 * c);
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(p), zero),
                                          _mm_cmpeq_epi16(_mm_loadu_si128(p + 1), zero));
        bits |= uint64_t(uint16_t(~_mm_movemask_epi8(z))) << (16 * c);
      }
      nonzero[w] = bits;
    }
    // The accumulator lives in locals here: stores through the byte buffer
    // could otherwise alias the members.
    uint64_t acc = m_acc;
    uint32_t held = m_held;
    uint8_t* out = m_out + m_bytes;
    auto put = [&](uint32_t value, uint32_t length) {
      acc = (acc << length) | value;
      held += length;
      if (held >= 32) {
        held -= 32;
        const uint32_t word = __builtin_bswap32(uint32_t(acc >> held));
        std::memcpy(out, &word, 4);
        out += 4;
      }
    };
    uint32_t i = 0;
    while (i < n) {
      const bool kind = (nonzero[i >> 6] >> (i & 63)) & 1;
      uint32_t end = i;
      for (;;) {
        const uint64_t word = kind ? ~nonzero[end >> 6] : nonzero[end >> 6];
        const uint64_t rest = word >> (end & 63);
        if (rest) {
          end += uint32_t(__builtin_ctzll(rest));
          break;
        }
        end = (end & ~63u) + 64;
        if (end >= n) {
          end = n;
          break;
        }
      }
      put(kGammaCodes.code[end - i], kGammaCodes.length[end - i]);  // runs <= 384
      if (kind) {
        for (uint32_t j = i; j < end; ++j) {
          const int32_t v = in[j];
          if (v > -1024 && v < 1024) {
            const uint32_t packed = kSignedCodes.packed[v + 1023];
            put(packed >> 6, packed & 63);
          } else {
            m_acc = acc, m_held = held, m_bytes = uint32_t(out - m_out);
            PutSigned(*this, v, &MGLStreamBitWriter::PutGamma);
            acc = m_acc, held = m_held, out = m_out + m_bytes;
          }
        }
      }
      i = end;
    }
    m_acc = acc, m_held = held, m_bytes = uint32_t(out - m_out);
    return;
  }
  uint32_t i = 0;
  while (i < n) {
    const uint32_t start = i;
    if (in[i] == 0) {
      while (i < n && in[i] == 0) ++i;
      PutGamma(i - start);
    } else {
      while (i < n && in[i] != 0) ++i;
      PutGamma(i - start);
      for (uint32_t j = start; j < i; ++j) PutSigned(*this, in[j], &MGLStreamBitWriter::PutGamma);
    }
  }
}

// --- colour transforms and additions

void mglStreamForwardColourPlain(int16_t* b, int16_t* g, int16_t* r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    int32_t B = b[i], G = g[i], R = r[i];
    b[i] = int16_t((32 * B + 149 * G + 75 * R + 128) >> 8);
    g[i] = int16_t((128 * B - 85 * G - 43 * R + 127) >> 8);
    r[i] = int16_t((121 * R - 100 * G - 21 * B + 127) >> 8);
  }
}

void mglStreamForwardColourSSE2(int16_t* b, int16_t* g, int16_t* r, uint32_t n) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i yBG = _mm_set_epi16(149, 32, 149, 32, 149, 32, 149, 32);
  const __m128i yR1 = _mm_set_epi16(128, 75, 128, 75, 128, 75, 128, 75);
  const __m128i uBG = _mm_set_epi16(-85, 128, -85, 128, -85, 128, -85, 128);
  const __m128i uR1 = _mm_set_epi16(127, -43, 127, -43, 127, -43, 127, -43);
  const __m128i vBG = _mm_set_epi16(-100, -21, -100, -21, -100, -21, -100, -21);
  const __m128i vR1 = _mm_set_epi16(127, 121, 127, 121, 127, 121, 127, 121);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    __m128i bgLo = _mm_unpacklo_epi16(B, G), bgHi = _mm_unpackhi_epi16(B, G);
    __m128i r1Lo = _mm_unpacklo_epi16(R, one), r1Hi = _mm_unpackhi_epi16(R, one);
    auto form = [&](__m128i kBG, __m128i kR1) {
      __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bgLo, kBG), _mm_madd_epi16(r1Lo, kR1)), 8);
      __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bgHi, kBG), _mm_madd_epi16(r1Hi, kR1)), 8);
      return _mm_packs_epi32(lo, hi);
    };
    __m128i Y = form(yBG, yR1), U = form(uBG, uR1), V = form(vBG, vR1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), Y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), U);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), V);
  }
  if (i < n) mglStreamForwardColourPlain(b + i, g + i, r + i, n - i);
}

void mglStreamForwardColour(int16_t* b, int16_t* g, int16_t* r, uint32_t n) {
  HasSSE2() ? mglStreamForwardColourSSE2(b, g, r, n) : mglStreamForwardColourPlain(b, g, r, n);
}

void mglStreamInverseColourPlain(int16_t* y, int16_t* u, int16_t* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    int32_t Y = y[i], U = u[i], V = v[i];
    y[i] = Saturate16(Y + ((7 * U) >> 2));
    u[i] = Saturate16(Y - ((3 * U) >> 3) - ((3 * V) >> 2));
    v[i] = Saturate16(Y + ((3 * V) >> 1));
  }
}

void mglStreamInverseColourSSE2(int16_t* y, int16_t* u, int16_t* v, uint32_t n) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Widened to 32 bits: the sums exceed 16 bits before saturation.
    auto load = [](const int16_t* p) {
      __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    };
    __m128i Y = load(y + i), U = load(u + i), V = load(v + i);
    __m128i u3 = _mm_add_epi32(_mm_slli_epi32(U, 1), U);
    __m128i u7 = _mm_sub_epi32(_mm_slli_epi32(U, 3), U);
    __m128i v3 = _mm_add_epi32(_mm_slli_epi32(V, 1), V);
    __m128i B = _mm_add_epi32(Y, _mm_srai_epi32(u7, 2));
    __m128i G = _mm_sub_epi32(_mm_sub_epi32(Y, _mm_srai_epi32(u3, 3)), _mm_srai_epi32(v3, 2));
    __m128i R = _mm_add_epi32(Y, _mm_srai_epi32(v3, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + i), _mm_packs_epi32(B, B));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm_packs_epi32(G, G));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_packs_epi32(R, R));
  }
  if (i < n) mglStreamInverseColourPlain(y + i, u + i, v + i, n - i);
}

void mglStreamInverseColour(int16_t* y, int16_t* u, int16_t* v, uint32_t n) {
  HasSSE2() ? mglStreamInverseColourSSE2(y, u, v, n) : mglStreamInverseColourPlain(y, u, v, n);
}

void mglStreamAddClampedPlain(uint8_t* dst, const int16_t* add, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = Clamp255(int32_t(dst[i]) + add[i]);
}

void mglStreamAddClampedSSE2(uint8_t* dst, const int16_t* add, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), zero);
    // A saturated 16-bit sum clamps to the same byte as the exact one.
    __m128i s = _mm_adds_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(s, s));
  }
  if (i < n) mglStreamAddClampedPlain(dst + i, add + i, n - i);
}

void mglStreamAddClamped(uint8_t* dst, const int16_t* add, uint32_t n) {
  HasSSE2() ? mglStreamAddClampedSSE2(dst, add, n) : mglStreamAddClampedPlain(dst, add, n);
}

// --- coding

void mglStreamLoadBlock(const MGLStreamPicture& picture, uint32_t blockX, uint32_t blockY,
                        MGLStreamBlockPlanes& planes) {
  int64_t x0 = int64_t(blockX) * kStreamBlockSize, y0 = int64_t(blockY) * kStreamBlockSize;
  if (!HasSSE2() || x0 + 16 > picture.width || y0 + 16 > picture.height) {
    return mglStreamLoadBlockPlain(picture, blockX, blockY, planes);
  }
  // A whole block: each row of 16 pixels splits into three planes, 8 samples
  // per quadrant row.
  const __m128i low = _mm_set1_epi32(0xFF);
  for (uint32_t y = 0; y < kStreamBlockSize; ++y) {
    const uint8_t* row = picture.pixels + (y0 + y) * picture.stride + x0 * 4;
    for (uint32_t half = 0; half < 2; ++half) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32 * half));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32 * half + 16));
      const uint32_t at = QuadrantIndex(8 * half, y);
      for (uint32_t c = 0; c < 3; ++c) {
        __m128i pa = _mm_and_si128(_mm_srli_epi32(a, int(8 * c)), low);
        __m128i pb = _mm_and_si128(_mm_srli_epi32(b, int(8 * c)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[c] + at), _mm_packs_epi32(pa, pb));
      }
    }
  }
}

void mglStreamLoadBlockPlain(const MGLStreamPicture& picture, uint32_t blockX, uint32_t blockY,
                             MGLStreamBlockPlanes& planes) {
  std::memset(&planes, 0, sizeof(planes));
  int64_t x0 = int64_t(blockX) * kStreamBlockSize, y0 = int64_t(blockY) * kStreamBlockSize;
  for (uint32_t y = 0; y < kStreamBlockSize && y0 + y < picture.height; ++y) {
    const uint8_t* row = picture.pixels + (y0 + y) * picture.stride;
    for (uint32_t x = 0; x < kStreamBlockSize && x0 + x < picture.width; ++x) {
      const uint8_t* p = row + (x0 + x) * 4;
      uint32_t i = QuadrantIndex(x, y);
      planes.plane[0][i] = p[0];
      planes.plane[1][i] = p[1];
      planes.plane[2][i] = p[2];
    }
  }
}

namespace {

// Scan position -> natural index.
const uint8_t* ZigZagNatural() {
  static const auto table = [] {
    struct {
      uint8_t natural[64];
    } t{};
    for (uint32_t n = 0; n < 64; ++n) t.natural[kStreamZigZag[n]] = uint8_t(n);
    return t;
  }();
  return table.natural;
}

}  // namespace

void mglStreamTransformBlock(MGLStreamBlockPlanes& planes, const MGLStreamQuantTables& tables, uint32_t s,
                             uint32_t q, int16_t values[kStreamBlockValues]) {
  if (!HasSSE2() || q > kStreamMaxQuantLevel) return mglStreamTransformBlockPlain(planes, tables, s, q, values);
  mglStreamForwardColourSSE2(planes.plane[0], planes.plane[1], planes.plane[2], kStreamBlockSamples);
  // The luma quadrants are transformed where they lie.
  alignas(16) int16_t chroma[2][64];
  int16_t* blocks[6] = {planes.plane[0], planes.plane[0] + 64, planes.plane[0] + 128, planes.plane[0] + 192,
                        chroma[0], chroma[1]};
  // 4:2:0: each pair of quadrant rows gives half a chroma row; sums in 32 bits.
  const __m128i ones = _mm_set1_epi16(1);
  for (uint32_t c = 0; c < 2; ++c) {
    const int16_t* plane = planes.plane[1 + c];
    for (uint32_t cy = 0; cy < 8; ++cy) {
      __m128i sums[2];
      for (uint32_t half = 0; half < 2; ++half) {
        const int16_t* r0 = plane + QuadrantIndex(8 * half, 2 * cy);
        __m128i a = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0)), ones);
        __m128i b = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8)), ones);
        sums[half] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), _mm_set1_epi32(1)), 2);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(blocks[4 + c] + cy * 8), _mm_packs_epi32(sums[0], sums[1]));
    }
  }
  for (int16_t* block : blocks) kolmoForwardDCT8x8Int16(block);
  uint16_t y0 = uint16_t(blocks[0][0]), y1 = uint16_t(blocks[1][0]), y2 = uint16_t(blocks[2][0]),
           y3 = uint16_t(blocks[3][0]);
  blocks[1][0] = int16_t(uint16_t(y1 - y0));
  blocks[2][0] = int16_t(uint16_t(y2 - y0));
  blocks[3][0] = int16_t(uint16_t(y3 - uint16_t(y1 + y2 - y0)));
  // |c * table| <= 32768 * 65535 and the rounding term <= 2^15 fit in 32
  // bits; the result keeps its low 16 bits as the wide form does.
  const int32_t round = int32_t(1) << (q + 7);
  const uint32_t shift = q + 8;
  const uint8_t* natural = ZigZagNatural();
  const __m128i r = _mm_set1_epi32(round), sh = _mm_cvtsi32_si128(int(shift));
  for (uint32_t k = 0; k < 6; ++k) {
    const uint16_t* table = tables.table[s + (k < 4 ? 0 : 1)];
    alignas(16) int16_t quantised[64];
    for (uint32_t i = 0; i < 64; i += 8) {
      // c * t as 16-bit halves; t >= 32768 read as negative by the signed
      // high product is put right by adding c. Low 16 bits of the result kept.
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[k] + i));
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i));
      const __m128i lo = _mm_mullo_epi16(c, t);
      const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(c, t), _mm_and_si128(c, _mm_srai_epi16(t, 15)));
      __m128i a = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), r), sh);
      __m128i b = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), r), sh);
      a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
      b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
      _mm_store_si128(reinterpret_cast<__m128i*>(quantised + i), _mm_packs_epi32(a, b));
    }
    int16_t* out = values + k * 64;
    for (uint32_t p = 0; p < 64; ++p) out[p] = quantised[natural[p]];
  }
}

void mglStreamTransformBlockPlain(MGLStreamBlockPlanes& planes, const MGLStreamQuantTables& tables, uint32_t s,
                                  uint32_t q, int16_t values[kStreamBlockValues]) {
  mglStreamForwardColourPlain(planes.plane[0], planes.plane[1], planes.plane[2], kStreamBlockSamples);
  int16_t blocks[6][64];
  std::memcpy(blocks, planes.plane[0], sizeof(int16_t) * 256);
  for (uint32_t c = 0; c < 2; ++c) {
    const int16_t* plane = planes.plane[1 + c];
    for (uint32_t cy = 0; cy < 8; ++cy) {
      for (uint32_t cx = 0; cx < 8; ++cx) {
        int32_t sum = plane[QuadrantIndex(2 * cx, 2 * cy)] + plane[QuadrantIndex(2 * cx + 1, 2 * cy)] +
                      plane[QuadrantIndex(2 * cx, 2 * cy + 1)] + plane[QuadrantIndex(2 * cx + 1, 2 * cy + 1)];
        blocks[4 + c][cy * 8 + cx] = int16_t((sum + 1) >> 2);
      }
    }
  }
  for (auto& block : blocks) kolmoForwardDCT8x8Int16(block);
  // DC prediction in wrapping 16-bit arithmetic.
  uint16_t y0 = uint16_t(blocks[0][0]), y1 = uint16_t(blocks[1][0]), y2 = uint16_t(blocks[2][0]),
           y3 = uint16_t(blocks[3][0]);
  blocks[1][0] = int16_t(uint16_t(y1 - y0));
  blocks[2][0] = int16_t(uint16_t(y2 - y0));
  blocks[3][0] = int16_t(uint16_t(y3 - uint16_t(y1 + y2 - y0)));
  const int64_t round = int64_t(1) << (q + 7);
  for (uint32_t k = 0; k < 6; ++k) {
    const uint16_t* table = tables.table[s + (k < 4 ? 0 : 1)];
    for (uint32_t n = 0; n < 64; ++n) {
      int64_t c = blocks[k][n];
      values[k * 64 + kStreamZigZag[n]] = int16_t((c * table[n] + round) >> (q + 8));
    }
  }
}

// --- decoding

namespace {

// Gamma codes of up to kShortBits bits by their leading bits: length and
// value, length 0 for longer codes.
constexpr uint32_t kShortBits = 11;
struct ShortGammaTable {
  uint8_t length[1u << kShortBits];
  uint8_t value[1u << kShortBits];
  constexpr ShortGammaTable() : length(), value() {
    for (uint32_t top = 0; top < (1u << kShortBits); ++top) {
      const auto bit = [&](uint32_t i) { return (top >> (kShortBits - 1 - i)) & 1; };
      if (bit(0) == 0) {
        length[top] = 1, value[top] = 1;
        continue;
      }
      uint32_t v = 0;
      for (uint32_t k = 1; 2 * k < kShortBits; ++k) {
        v = 2 * v + bit(2 * k - 1);
        if (bit(2 * k) == 0) {
          length[top] = uint8_t(2 * k + 1), value[top] = uint8_t((1u << k) + v);
          break;
        }
      }
    }
  }
};
constexpr ShortGammaTable kShortCodes;

// Reads the bit stream of a payload as the generic bit stream and gamma
// decoder do: the bytes padded with zeros to whole words, then the end.
// Codes are taken whole from a 64-bit window when all their bits are
// there; anything else goes bit by bit with the same end and wrap rules.
class StreamBitReader {
 public:
  StreamBitReader(const uint8_t* data, uint32_t n) {
    const uint32_t words = (n + 3) & ~3u;
    m_data.SetLength(words + 8);
    std::memset(m_data.GetData() + n, 0, words + 8 - n);
    if (n) std::memcpy(m_data.GetData(), data, n);
    m_limit = uint64_t(words) * 8;
  }
  // -1 at the end, else the bit.
  int32_t Bit() {
    if (m_pos >= m_limit) return -1;
    const int32_t b = (m_data.GetData()[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
    ++m_pos;
    return b;
  }
  bool Bits2(uint32_t* value) {
    if (m_limit - m_pos < 2) return false;
    *value = uint32_t(Peek() >> 62);
    m_pos += 2;
    return true;
  }
  // A gamma code; 0 when the data ends inside it.
  uint32_t Gamma() {
    const uint64_t w = Peek();
    uint32_t length, value;
    if (Window(w, &length, &value) && length <= m_limit - m_pos) {
      m_pos += length;
      return value;
    }
    return SlowGamma();
  }
  // A sign bit and a magnitude: false when the data ends (or the
  // magnitude wraps to 0).
  bool Signed(uint32_t* magnitude, bool* negative) {
    const uint64_t w = Peek();
    uint32_t length, value;
    if (Window(w << 1, &length, &value) && length + 1 <= m_limit - m_pos) {
      m_pos += length + 1;
      *negative = (w >> 63) != 0;
      *magnitude = value;
      return true;
    }
    const int32_t sign = Bit();
    *negative = sign != 0;  // the end reads as a 1
    *magnitude = SlowGamma();
    return *magnitude != 0;
  }

 private:
  uint64_t Peek() const {
    uint64_t w;
    std::memcpy(&w, m_data.GetData() + (m_pos >> 3), 8);
    return __builtin_bswap64(w) << (m_pos & 7);  // at least 57 bits valid
  }
  // A code wholly within the 57 valid bits of w: its length and value.
  static bool Window(uint64_t w, uint32_t* length, uint32_t* value) {
    const uint32_t top = uint32_t(w >> (64 - kShortBits));
    if (kShortCodes.length[top]) {
      *length = kShortCodes.length[top], *value = kShortCodes.value[top];
      return true;
    }
    // Flags sit 2, 4, 6, ... bits below the leading 1; the first 0 ends it.
    const uint64_t flags = 0x2AAAAAAAAAAAAAAAull & 0x2AAAAAAAAAAAAA00ull;
    const uint64_t ends = ~w & flags;
    if (ends == 0) return false;
    const uint32_t at = uint32_t(__builtin_clzll(ends));  // 2k
    const uint32_t k = at / 2;
    uint32_t v = 0;
    for (uint32_t i = 0; i < k; ++i) v = 2 * v + uint32_t((w >> (62 - 2 * i)) & 1);
    *length = at + 1;
    *value = (uint32_t(1) << k) + v;
    return true;
  }
  uint32_t SlowGamma() {
    const int32_t first = Bit();
    if (first < 0) return 0;
    if (first == 0) return 1;
    uint32_t d = 2, v = 0;
    for (;;) {
      const int32_t b = Bit();
      if (b < 0) return 0;
      const int32_t f = Bit();
      if (f < 0) return 0;
      v = 2 * v + uint32_t(b);
      if (f == 0) return d + v;
      d *= 2;
    }
  }

  MSystem::SArray<uint8_t> m_data;
  uint64_t m_pos = 0;
  uint64_t m_limit = 0;
};


// One block's 384 values as the gamma decoder gives them after
// PrepareToDecode; false when fewer arrive.
bool ReadBlockValues(StreamBitReader& bits, int16_t* out) {
  uint32_t kind = bits.Bit() != 0 ? 1 : 0;  // the end reads as a 1
  uint32_t n = kStreamBlockValues, count = 0;
  uint32_t run = bits.Gamma();
  if (run == 0) return false;
  for (;;) {
    const uint32_t m = n < run ? n : run;
    n -= m;
    if (kind == 0) {
      std::memset(out + count, 0, m * sizeof(int16_t));
      count += m;
    } else {
      for (uint32_t i = 0; i < m; ++i) {
        uint32_t magnitude;
        bool negative;
        if (!bits.Signed(&magnitude, &negative)) return false;
        out[count++] = int16_t(negative ? 0u - magnitude : magnitude);
      }
    }
    if (n == 0) return true;
    kind ^= 1;
    run = bits.Gamma();
    if (run == 0) return false;
  }
}

// Writes one decoded block (6 transformed 8x8 blocks) into the picture:
// inverse colour transform, then clamped write (intra) or clamped add.
void PutBlockSSE2(const int16_t blocks[6][64], uint8_t* dst0, int64_t stride, uint32_t cols, uint32_t rows,
                  bool intra) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t py = 0; py < rows; ++py) {
    const int16_t* yq = blocks[(py >> 3) * 2] + (py & 7) * 8;
    const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[4] + (py >> 1) * 8));
    const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[5] + (py >> 1) * 8));
    alignas(16) int16_t B[16], G[16], R[16];
    for (uint32_t half = 0; half < 2; ++half) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yq + half * 64));
      const __m128i u = half ? _mm_unpackhi_epi16(u8, u8) : _mm_unpacklo_epi16(u8, u8);
      const __m128i v = half ? _mm_unpackhi_epi16(v8, v8) : _mm_unpacklo_epi16(v8, v8);
      __m128i out[3][2];
      for (uint32_t part = 0; part < 2; ++part) {
        // Widened to 32 bits: the sums exceed 16 bits before saturation.
        auto widen = [&](__m128i x) {
          return _mm_srai_epi32(part ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x), 16);
        };
        const __m128i Y = widen(y), U = widen(u), V = widen(v);
        const __m128i u3 = _mm_add_epi32(_mm_slli_epi32(U, 1), U);
        const __m128i u7 = _mm_sub_epi32(_mm_slli_epi32(U, 3), U);
        const __m128i v3 = _mm_add_epi32(_mm_slli_epi32(V, 1), V);
        out[0][part] = _mm_add_epi32(Y, _mm_srai_epi32(u7, 2));
        out[1][part] = _mm_sub_epi32(_mm_sub_epi32(Y, _mm_srai_epi32(u3, 3)), _mm_srai_epi32(v3, 2));
        out[2][part] = _mm_add_epi32(Y, _mm_srai_epi32(v3, 1));
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(B + 8 * half), _mm_packs_epi32(out[0][0], out[0][1]));
      _mm_store_si128(reinterpret_cast<__m128i*>(G + 8 * half), _mm_packs_epi32(out[1][0], out[1][1]));
      _mm_store_si128(reinterpret_cast<__m128i*>(R + 8 * half), _mm_packs_epi32(out[2][0], out[2][1]));
    }
    uint8_t* dst = dst0 + int64_t(py) * stride;
    if (cols < 16) {
      for (uint32_t px = 0; px < cols; ++px) {
        uint8_t* p = dst + 4 * px;
        if (intra) {
          p[0] = Clamp255(B[px]), p[1] = Clamp255(G[px]), p[2] = Clamp255(R[px]);
        } else {
          p[0] = Clamp255(p[0] + B[px]), p[1] = Clamp255(p[1] + G[px]), p[2] = Clamp255(p[2] + R[px]);
        }
      }
      continue;
    }
    for (uint32_t quarter = 0; quarter < 4; ++quarter) {
      // Four pixels: (B, G, R, 0) as 16-bit lanes.
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(B + 4 * quarter));
      const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(G + 4 * quarter));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(R + 4 * quarter));
      const __m128i bg = _mm_unpacklo_epi16(b, g), r0 = _mm_unpacklo_epi16(r, zero);
      __m128i lo = _mm_unpacklo_epi32(bg, r0), hi = _mm_unpackhi_epi32(bg, r0);
      __m128i* at = reinterpret_cast<__m128i*>(dst + 16 * quarter);
      const __m128i d = _mm_loadu_si128(at);
      if (intra) {
        // Alpha bytes stay as they are.
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        const __m128i bytes = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(alpha, bytes), _mm_and_si128(alpha, d)));
      } else {
        // A saturated 16-bit sum clamps to the same byte as the exact one.
        lo = _mm_adds_epi16(lo, _mm_unpacklo_epi8(d, zero));
        hi = _mm_adds_epi16(hi, _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
      }
    }
  }
}

// A payload's header, checked against the picture; the run of blocks
// [first, first + count) is clipped to the picture and the block states.
struct PayloadHeader {
  uint32_t width, height, bw, first, count, q;
};

bool ReadPayloadHeader(const uint8_t* payload, uint32_t n, const MGLStreamPicture& picture, uint32_t blockCount,
                       PayloadHeader* out) {
  if (!payload || n < 24 || !picture.pixels) return false;
  uint32_t width = Get32(payload), height = Get32(payload + 4);
  uint32_t first = Get32(payload + 8), count = Get32(payload + 12);
  uint32_t q = payload[20];
  if (int64_t(width) != picture.width || int64_t(height) != picture.height) return false;
  uint32_t bw = (width + 15) / 16, bh = (height + 15) / 16;
  uint64_t blocks = uint64_t(bw) * bh;
  if (blocks > blockCount) blocks = blockCount;
  if (first >= blocks || q > kStreamMaxQuantLevel) return false;
  if (count > blocks - first) count = uint32_t(blocks - first);
  *out = {width, height, bw, first, count, q};
  return true;
}

}  // namespace

bool mglDecodeStreamVideoPayload(const uint8_t* payload, uint32_t n, const MGLStreamPicture& picture,
                                 uint8_t* blockStates, uint32_t blockCount, const MGLStreamQuantTables& tables) {
  if (!HasSSE2()) return mglDecodeStreamVideoPayloadPlain(payload, n, picture, blockStates, blockCount, tables);
  PayloadHeader header;
  if (!ReadPayloadHeader(payload, n, picture, blockCount, &header)) return false;
  const uint32_t width = header.width, height = header.height, bw = header.bw;
  const uint32_t first = header.first, count = header.count, q = header.q;

  // Dequantisers in scan order: |value * d| <= 32768 * 65536 and the
  // rounding term stay within 32 bits.
  int32_t dequant[4][64];
  for (uint32_t t = 0; t < 4; ++t) {
    for (uint32_t k = 0; k < 64; ++k) {
      int32_t e = tables.table[t][k];
      dequant[t][kStreamZigZag[k]] = e > 0 ? (e / 2 + 65536) / e : 0;
    }
  }
  // Tables whose dequantisers all fit 16 bits (no entry 1) take the SSE2 path.
  alignas(16) int16_t dequant16[4][64];
  bool narrow[4];
  for (uint32_t t = 0; t < 4; ++t) {
    narrow[t] = true;
    for (uint32_t p = 0; p < 64; ++p) {
      narrow[t] = narrow[t] && dequant[t][p] < 65536;
      dequant16[t][p] = int16_t(uint16_t(dequant[t][p]));
    }
  }
  const uint8_t* natural = ZigZagNatural();
  const int32_t round = q < 8 ? int32_t(1) << (7 - q) : 0;
  const uint32_t shift = 8 - q;
  StreamBitReader bits(payload + 24, n - 24);
  int16_t values[kStreamBlockValues];
  alignas(16) int16_t blocksOut[6][64];
  for (uint32_t b = first; b < first + count; ++b) {
    uint32_t code = 0;
    if (!bits.Bits2(&code)) break;
    if (code == streamBlockUnchanged) continue;
    if (code > streamBlockDifference) break;  // no such code: the rest is not trusted
    if (!ReadBlockValues(bits, values)) break;
    uint32_t t = code == streamBlockIntra ? 0 : 2;
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t table = t + (k < 4 ? 0 : 1);
      const int16_t* in = values + k * 64;
      if (narrow[table]) {
        // value * d with d < 65536 as 16-bit halves; d >= 32768 read as
        // negative by the signed high product is put right by adding value.
        alignas(16) int16_t scan[64];
        const __m128i r = _mm_set1_epi32(round), sh = _mm_cvtsi32_si128(int(shift));
        for (uint32_t p = 0; p < 64; p += 8) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
          const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(dequant16[table] + p));
          const __m128i lo = _mm_mullo_epi16(v, d);
          const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(v, d), _mm_and_si128(v, _mm_srai_epi16(d, 15)));
          const __m128i a = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), r), sh);
          const __m128i b = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), r), sh);
          _mm_store_si128(reinterpret_cast<__m128i*>(scan + p), _mm_packs_epi32(a, b));
        }
        for (uint32_t p = 0; p < 64; ++p) blocksOut[k][natural[p]] = scan[p];
        continue;
      }
      const int32_t* d = dequant[table];
      for (uint32_t p = 0; p < 64; ++p) {
        int32_t v = (int32_t(in[p]) * d[p] + round) >> shift;
        blocksOut[k][natural[p]] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
      }
    }
    uint16_t y0 = uint16_t(blocksOut[0][0]);
    uint16_t y1 = uint16_t(blocksOut[1][0] + y0), y2 = uint16_t(blocksOut[2][0] + y0);
    blocksOut[1][0] = int16_t(y1);
    blocksOut[2][0] = int16_t(y2);
    blocksOut[3][0] = int16_t(uint16_t(blocksOut[3][0] + y1 + y2 - y0));
    for (auto& block : blocksOut) kolmoInverseDCT8x8Int16(block);
    uint32_t bx = b % bw, by = b / bw;
    int64_t x0 = int64_t(bx) * 16, y0p = int64_t(by) * 16;
    uint32_t cols = uint32_t(width - x0 < 16 ? width - x0 : 16);
    uint32_t rows = uint32_t(height - y0p < 16 ? height - y0p : 16);
    PutBlockSSE2(blocksOut, picture.pixels + y0p * picture.stride + x0 * 4, picture.stride, cols, rows,
                 code == streamBlockIntra);
    if (code == streamBlockIntra) {
      blockStates[b] = 0;
    } else {
      blockStates[b] = uint8_t(blockStates[b] + 1);
    }
  }
  return true;
}

bool mglDecodeStreamVideoPayloadPlain(const uint8_t* payload, uint32_t n, const MGLStreamPicture& picture,
                                      uint8_t* blockStates, uint32_t blockCount, const MGLStreamQuantTables& tables) {
  PayloadHeader header;
  if (!ReadPayloadHeader(payload, n, picture, blockCount, &header)) return false;
  const uint32_t width = header.width, height = header.height, bw = header.bw;
  const uint32_t first = header.first, count = header.count, q = header.q;

  int32_t dequant[4][64];
  for (uint32_t t = 0; t < 4; ++t) {
    for (uint32_t k = 0; k < 64; ++k) {
      int32_t e = tables.table[t][k];
      dequant[t][k] = e > 0 ? (e / 2 + 65536) / e : 0;
    }
  }
  RangeStream input(payload + 24, n - 24);
  Kolmo::MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&input);
  Kolmo::MGLGammaDecodeContext gamma(&bits);
  int16_t values[kStreamBlockValues];
  int16_t blocksOut[6][64];
  int16_t Y[256], U[256], V[256];
  int16_t row[kStreamBlockSize * 4];
  for (uint32_t b = first; b < first + count; ++b) {
    uint32_t code = 0;
    if (!bits.ReadBits(2, &code)) break;
    if (code == streamBlockUnchanged) continue;
    if (code > streamBlockDifference) break;  // no such code: the rest is not trusted
    gamma.PrepareToDecode();
    if (gamma.DecodeGammaCodes(values, kStreamBlockValues) < kStreamBlockValues) break;
    uint32_t t = code == streamBlockIntra ? 0 : 2;
    for (uint32_t k = 0; k < 6; ++k) {
      const int32_t* d = dequant[t + (k < 4 ? 0 : 1)];
      for (uint32_t i = 0; i < 64; ++i) {
        int64_t v = int64_t(values[k * 64 + kStreamZigZag[i]]) * d[i];
        if (q < 8) v = (v + (int64_t(1) << (7 - q))) >> (8 - q);
        blocksOut[k][i] = Saturate16(v);
      }
    }
    uint16_t y0 = uint16_t(blocksOut[0][0]);
    uint16_t y1 = uint16_t(blocksOut[1][0] + y0), y2 = uint16_t(blocksOut[2][0] + y0);
    blocksOut[1][0] = int16_t(y1);
    blocksOut[2][0] = int16_t(y2);
    blocksOut[3][0] = int16_t(uint16_t(blocksOut[3][0] + y1 + y2 - y0));
    for (auto& block : blocksOut) kolmoInverseDCT8x8Int16(block);
    for (uint32_t py = 0; py < 16; ++py) {
      for (uint32_t px = 0; px < 16; ++px) {
        uint32_t i = py * 16 + px;
        Y[i] = blocksOut[(py >> 3) * 2 + (px >> 3)][(py & 7) * 8 + (px & 7)];
        U[i] = blocksOut[4][(py >> 1) * 8 + (px >> 1)];
        V[i] = blocksOut[5][(py >> 1) * 8 + (px >> 1)];
      }
    }
    mglStreamInverseColour(Y, U, V, 256);
    uint32_t bx = b % bw, by = b / bw;
    int64_t x0 = int64_t(bx) * 16, y0p = int64_t(by) * 16;
    uint32_t cols = uint32_t(width - x0 < 16 ? width - x0 : 16);
    for (uint32_t py = 0; py < 16 && y0p + py < height; ++py) {
      uint8_t* dst = picture.pixels + (y0p + py) * picture.stride + x0 * 4;
      const int16_t* B = Y + py * 16;
      const int16_t* G = U + py * 16;
      const int16_t* R = V + py * 16;
      if (code == streamBlockIntra) {
        for (uint32_t px = 0; px < cols; ++px) {
          dst[4 * px] = Clamp255(B[px]);
          dst[4 * px + 1] = Clamp255(G[px]);
          dst[4 * px + 2] = Clamp255(R[px]);
        }
      } else {
        for (uint32_t px = 0; px < cols; ++px) {
          row[4 * px] = B[px], row[4 * px + 1] = G[px], row[4 * px + 2] = R[px], row[4 * px + 3] = 0;
        }
        mglStreamAddClamped(dst, row, cols * 4);
      }
    }
    if (code == streamBlockIntra) {
      blockStates[b] = 0;
    } else {
      blockStates[b] = uint8_t(blockStates[b] + 1);
    }
  }
  return true;
}

// --- frame step

MGLStreamVideoCoder::MGLStreamVideoCoder(MGLStreamVideoHost* host) : m_host(host) {
  m_frameStart = m_refreshStart = m_host->GetMilliseconds();
}

void MGLStreamVideoCoder::Restart() {
  level = 0;
  budget = 134217727;
  overBudget = 0;
  m_frameStart = m_refreshStart = m_host->GetMilliseconds();
}

int32_t MGLStreamVideoCoder::Wait() const {
  // As the protocol has it: 1000 / refresh_interval less the time since the
  // last frame, which is below 1 ms for the default interval.
  if (refreshInterval == 0) return 10;
  double elapsed = double(m_host->GetMilliseconds() - m_frameStart);
  double w = 1000.0 / double(refreshInterval) - elapsed + 0.5;
  if (w < 1) return 1;
  if (w >= 10) return 10;
  return int32_t(w);
}

void MGLStreamVideoCoder::ControlQuantiser(uint32_t frameBytes) {
  if (frameBytes < budget) {
    overBudget = 0;
    if (level) --level;
    return;
  }
  ++level;
  if (level >= 2) {
    level = 2;
    if (++overBudget >= 10) {
      level = 1;
      budget = budget > 0x7FFFFFFFu ? 0xFFFFFFFFu : budget * 2;
      overBudget = 0;
    }
  }
}

int32_t MGLStreamVideoCoder::FrameStep() {
  m_host->SendCursor();
  bool drained = m_host->FlushVideoQueue();
  uint32_t sinceFrame = m_host->GetMilliseconds() - m_frameStart;
  if (!drained && (lastWasRefresh || sinceFrame < refreshInterval)) return 1;
  if (frameInterval != 0 && sinceFrame < frameInterval) return Wait();

  m_host->LockVideo();
  MGLStreamPicture picture;
  if (!m_host->CapturePicture(picture) || !picture.pixels || picture.width <= 0 || picture.height <= 0) {
    m_host->UnlockVideo();
    return 10;
  }
  if (scale == 1) {
    if (picture.width < 2 || picture.height < 2) {
      m_host->UnlockVideo();
      return 10;
    }
    int32_t hw = picture.width / 2, hh = picture.height / 2;
    m_half.SetLength(uint32_t(hw) * uint32_t(hh) * 4);
    MGLImageBuffer src, dst;
    src.info.width = picture.width, src.info.height = picture.height;
    src.info.pitchPixel = 4, src.info.pitchLine = picture.stride, src.info.depth = 32;
    src.pixels = picture.pixels;
    dst.info.width = hw, dst.info.height = hh;
    dst.info.pitchPixel = 4, dst.info.pitchLine = hw * 4, dst.info.depth = 32;
    dst.pixels = m_half.GetData();
    if (mglEnlargeHalfImageBuffer(&dst, &src) != mglResultOK) {
      m_host->UnlockVideo();
      return 10;
    }
    picture.pixels = m_half.GetData(), picture.width = hw, picture.height = hh, picture.stride = hw * 4;
  }
  const int32_t w = picture.width, h = picture.height;
  const uint32_t bw = uint32_t(w + 15) / 16, bh = uint32_t(h + 15) / 16;
  const uint32_t blocks = bw * bh;

  bool refresh = false;
  if (w != m_previousWidth || h != m_previousHeight) {
    m_previous.SetLength(uint32_t(w) * uint32_t(h) * 4);
    m_previousWidth = w, m_previousHeight = h;
    blockState.SetLength(blocks);
    refresh = true;
  }
  uint32_t now = m_host->GetMilliseconds();
  if (now - m_refreshStart >= refreshInterval) refresh = true;
  if (refresh) {
    m_host->EmptyVideoQueue();
    m_refreshStart = now;
    if (blocks) std::memset(blockState.GetData(), 0, blocks);
    m_host->RestartRateWindow();
  }
  m_frameStart = now;

  MGLStreamPicture previous{m_previous.GetData(), w, h, w * 4};
  // Header, then the bit stream: a packet ends after the block that brings
  // it to a whole 16 KiB buffer of words, as the buffered bit stream wrote it.
  m_packet.SetLength(24 + kStreamBitBufferBytes + 4096);
  MGLStreamBitWriter bits(m_packet.GetData() + 24);
  const uint32_t q = refresh ? level : level >> 1;
  uint32_t firstBlock = 0, count = 0, frameBytes = 0;
  auto send = [&]() {
    uint32_t n = bits.TakeBytes();
    uint8_t* p = m_packet.GetData();
    Put32(p, uint32_t(w));
    Put32(p + 4, uint32_t(h));
    Put32(p + 8, firstBlock);
    Put32(p + 12, count);
    Put32(p + 16, refresh ? streamFrameRefresh : streamFrameUpdate);
    p[20] = uint8_t(q), p[21] = p[22] = p[23] = 0;
    m_host->QueueVideoPacket(frameNumber, p, 24 + n);
    frameBytes += n;
  };

  MGLStreamBlockPlanes current, before;
  int16_t values[kStreamBlockValues];
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t bx = i % bw, by = i / bw;
    bool loaded = false;  // current holds this block's samples
    uint32_t code = streamBlockIntra;
    if (!refresh && blockState.GetData()[i] <= 9) {
      if (i < requestFlags.GetLength() && requestFlags.GetData()[i]) {
        requestFlags.GetData()[i] = 0;
      } else if (SameBlock(picture, previous, bx, by)) {
        code = streamBlockUnchanged;  // E = 0
      } else {
        mglStreamLoadBlock(picture, bx, by, current);
        loaded = true;
        mglStreamLoadBlock(previous, bx, by, before);
        uint64_t energy = 0;
        uint32_t peak = 0;
        for (uint32_t c = 0; c < 3; ++c) {
          for (uint32_t k = 0; k < kStreamBlockSamples; ++k) {
            int32_t d = current.plane[c][k] - before.plane[c][k];
            before.plane[c][k] = int16_t(d);
            energy += uint64_t(int64_t(d) * d);
            uint32_t magnitude = uint32_t(d < 0 ? -d : d);
            if (magnitude > peak) peak = magnitude;
          }
        }
        if (energy <= 12ull * limDiffBlock) {
          code = streamBlockUnchanged;
        } else if (peak > thresholdIBlock || energy >= 12ull * limIBlock) {
          code = streamBlockIntra;
        } else {
          code = streamBlockDifference;
          blockState.GetData()[i] = uint8_t(blockState.GetData()[i] + 1);
        }
      }
    }
    if (code == streamBlockIntra) blockState.GetData()[i] = 0;
    bits.Put(code, 2);
    if (code == streamBlockIntra && !loaded) mglStreamLoadBlock(picture, bx, by, current);
    if (code != streamBlockUnchanged) {
      MGLStreamBlockPlanes& samples = code == streamBlockIntra ? current : before;
      mglStreamTransformBlock(samples, tables, code == streamBlockIntra ? 0 : 2, q, values);
      bits.PutGammaValues(values, kStreamBlockValues);
    }
    ++count;
    if (bits.Bits() >= uint64_t(kStreamBitBufferBytes) * 8) {
      send();
      count = 0;
      firstBlock = i + 1;
    }
    if (bx == bw - 1) {
      // The block row is done and no later block reads its previous
      // pixels: keep it while it is still in the cache.
      for (int32_t y = int32_t(by * 16); y < h && y < int32_t(by * 16 + 16); ++y) {
        CopyRowUncached(m_previous.GetData() + size_t(y) * w * 4, picture.pixels + int64_t(y) * picture.stride,
                        size_t(w) * 4);
      }
    }
  }
  if (firstBlock < blocks || blocks == 0) send();

  requestFlags.SetLength(0);
  lastFrameBytes = frameBytes;
  if (frameBytes > kStreamMinRateFrameBytes) m_host->SetMinRate(frameBytes);
  if (HasSSE2()) _mm_sfence();
  ++frameNumber;
  lastWasRefresh = refresh;
  if (refresh) ControlQuantiser(frameBytes);
  m_host->UnlockVideo();
  return m_host->FlushVideoQueue() ? Wait() : 1;
}

}  // namespace MirelGL
