#include "zsl/kolmo_gamma_context.h"

#include <emmintrin.h>

#include <cstring>

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLGammaDecodeContext, "Kolmo::MGLGammaDecodeContext")
ZSL_IMPLEMENT_NAMED_CLASS(MGLGammaEncodeContext, "MGLGammaEncodeContext")

namespace {

// Decoding look-up for the bits after the leading 1 of a code: indexed by
// the next 8 bits, the value and the bits it takes, when a flag among them
// (bits 6, 4, 2, 0 of the index) is 0. Entries whose four flags are all 1
// stay zero: a value of 0 sends the reader to the bit-by-bit path.
struct GammaTable {
  uint16_t value[256];
  uint8_t bits[256];
  constexpr GammaTable() : value(), bits() {
    for (uint32_t top = 0; top < 256; ++top) {
      uint32_t d = 2, v = 0;
      for (uint32_t pair = 0; pair < 4; ++pair) {
        const uint32_t b = (top >> (7 - 2 * pair)) & 1, f = (top >> (6 - 2 * pair)) & 1;
        v = 2 * v + b;
        if (f == 0) {
          value[top] = static_cast<uint16_t>(d + v);
          bits[top] = static_cast<uint8_t>(2 * pair + 2);
          break;
        }
        d *= 2;
      }
    }
  }
};
constexpr GammaTable kGamma;

struct GammaLengthTable {
  uint8_t length[256];
  constexpr GammaLengthTable() : length() {
    length[0] = 1;
    for (uint32_t n = 1; n < 256; ++n) {
      uint32_t k = 0;
      while ((n >> (k + 1)) != 0) ++k;
      length[n] = static_cast<uint8_t>(2 * k + 1);
    }
  }
};
constexpr GammaLengthTable kGammaLength;

// A gamma code of up to 9 bits taken whole from the buffered bits: its
// value, or 0 when it is longer or not all buffered (bits past the buffered
// ones read as 0).
inline uint32_t BufferedGammaCode(MGLDecodeBitStream* bits) {
  const uint32_t top = bits->PeekBuffer();
  uint32_t value = 1;
  int32_t used = 1;
  if (top & 0x80000000u) {
    const uint32_t t = (top >> 23) & 0xFF;
    value = kGamma.value[t];
    used += kGamma.bits[t];
  }
  if (value == 0 || used > bits->BitsLeft()) return 0;
  bits->SkipBits(used);
  return value;
}

inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The first index from `at` below n whose byte is not zero, else n.
inline uint32_t ZeroRunEnd(const int8_t* in, uint32_t at, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  while (n - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const uint32_t nonZero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xFFFFu;
    if (nonZero != 0) return at + static_cast<uint32_t>(__builtin_ctz(nonZero));
    at += 16;
  }
  while (at < n && in[at] == 0) ++at;
  return at;
}

// Bytes: zero runs found sixteen at a time, magnitudes' lengths from the
// table (a byte's magnitude is at most 128).
uint32_t EstimateByteBits(const int8_t* in, uint32_t n) {
  uint32_t bits = 1;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t start = i;
    if (in[i] == 0) {
      i = ZeroRunEnd(in, i + 1, n);
    } else {
      do {
        bits += 1u + kGammaLength.length[Magnitude(in[i])];
        ++i;
      } while (i < n && in[i] != 0);
    }
    bits += MGLGammaEncodeContext::GetGammaCodeLength(i - start);
  }
  return bits;
}

template <class T>
uint32_t EstimateBits(const T* in, uint32_t n) {
  uint32_t bits = 1;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t start = i;
    if (in[i] == 0) {
      while (i < n && in[i] == 0) ++i;
      bits += MGLGammaEncodeContext::GetGammaCodeLength(i - start);
    } else {
      while (i < n && in[i] != 0) {
        bits += 1 + MGLGammaEncodeContext::GetGammaCodeLength(Magnitude(in[i]));
        ++i;
      }
      bits += MGLGammaEncodeContext::GetGammaCodeLength(i - start);
    }
  }
  return bits;
}

}  // namespace

void MGLGammaDecodeContext::PrepareToDecode() {
  m_bRunKind = m_pBitStream->GetABit() != 0 ? 1 : 0;
  m_nRunLeft = 0;
}

uint32_t MGLGammaDecodeContext::GetGammaCode() {
  MGLDecodeBitStream* bits = m_pBitStream;
  const int32_t first = bits->GetABit();
  if (first == 1) return 0;
  if (first == 0) return 1;
  {
    // Bits past the buffered ones read as 0: take the table's code only
    // when all its bits were buffered.
    const uint32_t top = bits->PeekBuffer() >> 24;
    if ((top & 0x55) != 0x55 && kGamma.bits[top] <= bits->BitsLeft()) {
      bits->SkipBits(kGamma.bits[top]);
      return kGamma.value[top];
    }
  }
  uint32_t d = 2, v = 0;
  for (;;) {
    const int32_t b = bits->GetABit();
    if (b == 1) return 0;
    const int32_t f = bits->GetABit();
    if (f == 1) return 0;
    v = 2 * v + (b != 0 ? 1 : 0);
    if (f == 0) return d + v;
    d *= 2;
  }
}

template <class T>
uint32_t MGLGammaDecodeContext::DecodeRuns(T* out, uint32_t n) {
  if (n == 0) return 0;
  if (m_nRunLeft == 0) {
    m_nRunLeft = BufferedGammaCode(m_pBitStream);
    if (m_nRunLeft == 0) m_nRunLeft = GetGammaCode();
    if (m_nRunLeft == 0) return 0;
  }
  uint32_t count = 0;
  for (;;) {
    const uint32_t m = n < m_nRunLeft ? n : m_nRunLeft;
    m_nRunLeft -= m;
    n -= m;
    if (m_bRunKind == 0) {
      for (uint32_t i = 0; i < m; ++i) out[count++] = 0;
    } else {
      MGLDecodeBitStream* bits = m_pBitStream;
      for (uint32_t i = 0; i < m; ++i) {
        // Sign and magnitude straight from the buffered bits: sign bit,
        // then 0 (magnitude 1) or 1 and the table's pairs. Bits past the
        // buffered ones read as 0, so a code is taken only when every bit it
        // uses was buffered.
        {
          const uint32_t top = bits->PeekBuffer();
          uint32_t magnitude = 1;
          uint32_t used = 2;
          if (top & 0x40000000u) {
            const uint32_t t = (top >> 22) & 0xFF;
            magnitude = kGamma.value[t];  // 0 for the four-flag entries
            used += kGamma.bits[t];
          }
          if (magnitude != 0 && static_cast<int32_t>(used) <= bits->BitsLeft()) {
            bits->SkipBits(static_cast<int32_t>(used));
            out[count++] = static_cast<T>((top >> 31) ? 0u - magnitude : magnitude);
            continue;
          }
        }
        const bool negative = bits->GetABit() != 0;
        const uint32_t magnitude = GetGammaCode();
        if (magnitude == 0) return count;
        out[count++] = static_cast<T>(negative ? 0u - magnitude : magnitude);
      }
    }
    if (n == 0) {
      if (m_nRunLeft == 0) m_bRunKind ^= 1;
      return count;
    }
    m_bRunKind ^= 1;
    m_nRunLeft = BufferedGammaCode(m_pBitStream);
    if (m_nRunLeft == 0) m_nRunLeft = GetGammaCode();
    if (m_nRunLeft == 0) return count;
  }
}

uint32_t MGLGammaDecodeContext::DecodeGammaCodes(int8_t* out, uint32_t n) { return DecodeRuns(out, n); }
uint32_t MGLGammaDecodeContext::DecodeGammaCodes(int16_t* out, uint32_t n) { return DecodeRuns(out, n); }

uint32_t MGLGammaEncodeContext::OutGammaCode(uint32_t n) {
  MGLEncodeBitStream* bits = m_pBitStream;
  if (n <= 1) return bits->OutNBits(0, 1);
  uint32_t k = 31;
  while ((n >> k) == 0) --k;
  if (k <= 15) {
    // 1, then (value bit, flag) pairs with the last flag 0, left-aligned.
    uint32_t code = 1;
    for (uint32_t i = k; i-- > 0;) code = (code << 2) | (((n >> i) & 1) << 1) | (i > 0 ? 1 : 0);
    const uint32_t length = 2 * k + 1;
    return bits->OutNBits(code << (32 - length), length);
  }
  // The same bits grouped as (flag 1, value bit) pairs, the leading 1 serving
  // as the first flag, and the closing flag 0.
  for (uint32_t i = k; i-- > 0;) {
    if (bits->OutNBits((2u | ((n >> i) & 1)) << 30, 2)) return 1;
  }
  return bits->OutNBits(0, 1);
}

template <class T>
uint32_t MGLGammaEncodeContext::EncodeRuns(const T* in, uint32_t n) {
  MGLEncodeBitStream* bits = m_pBitStream;
  if (bits->OutNBits(n > 0 && in[0] != 0 ? 0x80000000u : 0, 1)) return 0;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t start = i;
    if (in[i] == 0) {
      while (i < n && in[i] == 0) ++i;
      if (OutGammaCode(i - start)) return start;
    } else {
      while (i < n && in[i] != 0) ++i;
      if (OutGammaCode(i - start)) return start;
      for (uint32_t j = start; j < i; ++j) {
        if (bits->OutNBits(in[j] < 0 ? 0x80000000u : 0, 1) || OutGammaCode(Magnitude(in[j]))) return j;
      }
    }
  }
  return n;
}

uint32_t MGLGammaEncodeContext::EncodeGammaCodes(const int8_t* in, uint32_t n) { return EncodeRuns(in, n); }
uint32_t MGLGammaEncodeContext::EncodeGammaCodes(const int16_t* in, uint32_t n) { return EncodeRuns(in, n); }

uint32_t MGLGammaEncodeContext::GetGammaCodeLength(uint32_t n) {
  if (n < 256) return kGammaLength.length[n];
  return 2 * (31 - static_cast<uint32_t>(__builtin_clz(n))) + 1;
}

uint32_t MGLGammaEncodeContext::EstimateGammaCodeBits(const int8_t* in, uint32_t n) { return EstimateByteBits(in, n); }
uint32_t MGLGammaEncodeContext::EstimateGammaCodeBits(const int16_t* in, uint32_t n) { return EstimateBits(in, n); }

}  // namespace Kolmo
