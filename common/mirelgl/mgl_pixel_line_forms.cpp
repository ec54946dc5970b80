// SSE2 and SSSE3 forms of the busiest conversion lines. Each loop handles
// whole groups of pixels and leaves the rest to the plain form, so no form
// reads or writes a byte past its line.
#include "common/mirelgl/mgl_pixel_line_forms.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include "platform/cpu.h"

namespace MirelGL {

// The plain forms (mgl_pixel_convert.cpp).
void mglRead565Plain(void* output, const void* input, uint32_t count);
void mglWrite565Plain(void* output, const void* input, uint32_t count);
void mglRead24Plain(void* output, const void* input, uint32_t count);
void mglWrite24Plain(void* output, const void* input, uint32_t count);
void mglSetAlphaPlain(void* output, const void* input, uint32_t count);
void mglMultiplyAlphaPlain(void* output, const void* input, uint32_t count);
void mglRGBToYUVPlain(void* output, const void* input, uint32_t count);

namespace {

// Goes through an integer so that one helper moves both void* and const void*, on which pointer
// arithmetic is not allowed, and keeps the constness.
template <class T>
inline T* Advance(T* p, size_t bytes) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + bytes);
}

}  // namespace

// Bit 9 of ECX from CPUID leaf 1 reports SSSE3. The static is filled on the first call, so later
// calls don't run the instruction again.
bool mglHasSSSE3() {
  static const bool has = (platform::CpuId(1).ecx >> 9) & 1;
  return has;
}

// Eight pixels a register in 16-bit lanes: blue | green << 8 and
// red | 0xFF00, interleaved into four 32-bit pixels twice.
void mglRead565SSE2(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  // The cast keeps the bit pattern 0xFF00, which as a signed lane is negative. Only its bits
  // matter, since it is ORed in.
  const __m128i m31 = _mm_set1_epi16(31), m63 = _mm_set1_epi16(63), alpha = _mm_set1_epi16(int16_t(0xFF00));
  const uint32_t groups = count / 8;
  for (uint32_t i = 0; i < groups; ++i) {
    const __m128i v = _mm_loadu_si128(in + i);
    const __m128i b = _mm_and_si128(v, m31);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m63);
    // No mask is needed: the logical shift by 11 leaves just the five red bits.
    const __m128i r = _mm_srli_epi16(v, 11);
    // Repeating the top bits fills the gap the shift leaves, so the full range is reached: code 31
    // gives 248 | 7 = 255, and code 16 gives 128 | 4 = 132.
    const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    const __m128i bg = _mm_or_si128(b8, _mm_slli_epi16(g8, 8));
    const __m128i ra = _mm_or_si128(r8, alpha);
    // A group writes 32 bytes for the 16 it reads, so output must not share memory with input: the
    // stores would overwrite pixels still to be read.
    _mm_storeu_si128(out + 2 * i, _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(out + 2 * i + 1, _mm_unpackhi_epi16(bg, ra));
  }
  // At most seven pixels remain here. A line shorter than one group skips the loop and is
  // converted entirely by this call.
  mglRead565Plain(Advance(output, size_t(groups) * 32), Advance(input, size_t(groups) * 16), count - groups * 8);
}

// Four pixels a half in 32-bit lanes, each channel rounded to the nearest
// code: (x * m + 127) / 255, the division as (y + 1 + (y >> 8)) >> 8,
// exact below 65535; the products fit the low 16 bits of each lane.
void mglWrite565SSE2(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  const __m128i m255 = _mm_set1_epi32(255), m31 = _mm_set1_epi32(31), m63 = _mm_set1_epi32(63);
  const __m128i half = _mm_set1_epi32(127), one = _mm_set1_epi32(1);
  // Level 128 at scale 31: y = 3968 + 127 = 4095, then (4095 + 1 + 15) >> 8 = 16, the nearest code
  // to 15.56. The 16-bit multiply is enough because the upper half of each 32-bit lane is zero in
  // both factors.
  auto code = [&](__m128i level, __m128i scale) {
    const __m128i y = _mm_add_epi32(_mm_mullo_epi16(level, scale), half);
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(y, one), _mm_srli_epi32(y, 8)), 8);
  };
  const uint32_t groups = count / 8;
  for (uint32_t i = 0; i < groups; ++i) {
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i p = _mm_loadu_si128(in + 2 * i + h);
      const __m128i b = code(_mm_and_si128(p, m255), m31);
      const __m128i g = code(_mm_and_si128(_mm_srli_epi32(p, 8), m255), m63);
      const __m128i r = code(_mm_and_si128(_mm_srli_epi32(p, 16), m255), m31);
      const __m128i c = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 11), _mm_slli_epi32(g, 5)), b);
      // Sign-extended so that the signed pack keeps all 16 bits.
      v[h] = _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);
    }
    // v[0] holds the first four pixels and becomes the low half, which keeps the line's order.
    _mm_storeu_si128(out + i, _mm_packs_epi32(v[0], v[1]));
  }
  mglWrite565Plain(Advance(output, size_t(groups) * 16), Advance(input, size_t(groups) * 32), count - groups * 8);
}

// Forces the top byte of each pixel to 255 whatever it held and leaves the colours alone. Each
// group is loaded before its own place is stored, so the loop can run in place.
void mglSetAlphaSSE2(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  const uint32_t groups = count / 4;
  for (uint32_t i = 0; i < groups; ++i) _mm_storeu_si128(out + i, _mm_or_si128(_mm_loadu_si128(in + i), alpha));
  mglSetAlphaPlain(Advance(output, size_t(groups) * 16), Advance(input, size_t(groups) * 16), count - groups * 4);
}

// c x (a + 1) >> 8 for the three colours covers alpha 0 (all 0) and 255
// (unchanged) as well.
void mglMultiplyAlphaSSE2(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  // The arguments run from lane 7 down to lane 0, so the set lanes are 7 and 3, the alpha words of
  // the two pixels in a half.
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const uint32_t groups = count / 4;
  for (uint32_t i = 0; i < groups; ++i) {
    const __m128i p = _mm_loadu_si128(in + i);
    __m128i halves[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i x = half ? _mm_unpackhi_epi8(p, zero) : _mm_unpacklo_epi8(p, zero);
      // Selector 0xFF takes word 3 of each pixel four times, spreading that pixel's alpha over all
      // its lanes.
      const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
      // The largest product, 255 x 256 = 65280, still fits an unsigned lane, so the shift must be
      // logical. Colour 200 with alpha 128 gives 200 x 129 = 25800, and >> 8 is 100.
      const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(x, _mm_add_epi16(a, one)), 8);
      // The multiply scaled the alpha lane too, so the original alpha is put back from x.
      halves[half] = _mm_or_si128(_mm_andnot_si128(alphaLanes, scaled), _mm_and_si128(alphaLanes, x));
    }
    _mm_storeu_si128(out + i, _mm_packus_epi16(halves[0], halves[1]));
  }
  mglMultiplyAlphaPlain(Advance(output, size_t(groups) * 16), Advance(input, size_t(groups) * 16), count - groups * 4);
}

// Y, U and V in 16-bit lanes: every sum lies in 0 .. 65535 once its offset
// is added, so wrapping arithmetic and a logical shift give the exact
// result.
void mglRGBToYUVSSE2(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  const __m128i byte = _mm_set1_epi32(255);
  // Adds 128 to the U and V bytes after the shift by 8, so a colour difference of zero is stored
  // as 128 and negative ones fall below it.
  const __m128i offset = _mm_set1_epi16(int16_t(0x8000));
  const uint32_t groups = count / 8;
  for (uint32_t i = 0; i < groups; ++i) {
    const __m128i p0 = _mm_loadu_si128(in + 2 * i), p1 = _mm_loadu_si128(in + 2 * i + 1);
    // Values are at most 255, so the signed pack never saturates, and p0 goes first to keep pixel
    // order.
    const __m128i b = _mm_packs_epi32(_mm_and_si128(p0, byte), _mm_and_si128(p1, byte));
    const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), byte), _mm_and_si128(_mm_srli_epi32(p1, 8), byte));
    const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), byte), _mm_and_si128(_mm_srli_epi32(p1, 16), byte));
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
    auto mul = [](__m128i v, int16_t k) { return _mm_mullo_epi16(v, _mm_set1_epi16(k)); };
    // The weights add up to 256, so white gives 65280 >> 8 = 255 and a grey keeps its level.
    const __m128i y = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(mul(g, 149), mul(r, 75)), mul(b, 32)), 8);
    // 85 + 43 balances 128, so every grey gives exactly 128. Pure blue gives (32640 + 32768) >> 8
    // = 255. A partial sum may wrap, but the offset brings the total back into range.
    const __m128i u = _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(mul(b, 128), mul(g, 85)), mul(r, 43)), offset), 8);
    // Here 100 + 21 balances 121. Pure red gives (30855 + 32768) >> 8 = 248.
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(mul(r, 121), mul(g, 100)), mul(b, 21)), offset), 8);
    const __m128i yu = _mm_or_si128(y, _mm_slli_epi16(u, 8));
    const __m128i va = _mm_or_si128(v, _mm_slli_epi16(a, 8));
    _mm_storeu_si128(out + 2 * i, _mm_unpacklo_epi16(yu, va));
    _mm_storeu_si128(out + 2 * i + 1, _mm_unpackhi_epi16(yu, va));
  }
  mglRGBToYUVPlain(Advance(output, size_t(groups) * 32), Advance(input, size_t(groups) * 32), count - groups * 8);
}

// The target attribute allows SSSE3 instructions in this function alone. Call it only when
// mglHasSSSE3() is true, as it makes no check itself and a processor without them would fault.
__attribute__((target("ssse3"))) void mglRead24SSSE3(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<__m128i*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  // An index of -1 writes a zero byte, leaving every fourth byte free for the alpha ORed in
  // afterwards.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  // Sixteen pixels take 48 bytes, exactly three registers, so the loads end where the group ends.
  const uint32_t groups = count / 16;
  for (uint32_t i = 0; i < groups; ++i, in += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    _mm_storeu_si128(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
    // Pixels 4 to 7 occupy bytes 12 to 23, across two registers: the last 4 bytes of a are joined
    // to the first 12 of b.
    _mm_storeu_si128(out + 4 * i + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), alpha));
    // Pixels 8 to 11 are bytes 24 to 35: the last 8 of b, then the first 4 of c.
    _mm_storeu_si128(out + 4 * i + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), alpha));
    _mm_storeu_si128(out + 4 * i + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), alpha));
  }
  // The loop has already moved in past the whole groups, while out was only indexed, so just the
  // output needs advancing.
  mglRead24Plain(Advance(output, size_t(groups) * 64), in, count - groups * 16);
}

// Drops the fourth byte of each pixel and closes the gaps. It has the same SSSE3 precondition as
// the reader. All four loads of a group come before its stores, and the output never runs ahead of
// the input, so the loop can run in place.
__attribute__((target("ssse3"))) void mglWrite24SSSE3(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const __m128i*>(input);
  // The 12 kept bytes move to the bottom and the top four become zero, which lets neighbouring
  // pieces be joined by shift and OR.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const uint32_t groups = count / 16;
  for (uint32_t i = 0; i < groups; ++i, out += 48) {
    const __m128i s0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 4 * i), pack);
    const __m128i s1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 4 * i + 1), pack);
    const __m128i s2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 4 * i + 2), pack);
    const __m128i s3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 4 * i + 3), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
    // The first store took 4 of the 12 bytes of s1. This one takes the other 8 and the first 8 of
    // s2, and the third takes the last 4 of s2 and all of s3.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
  }
  mglWrite24Plain(out, Advance(input, size_t(groups) * 64), count - groups * 16);
}

// count must not be null, as it is written unchecked. The table is static, so the caller does not
// free it. Entries whose last field is true may be run only after mglHasSSSE3() has returned true.
const MGLPixelLineFormPair* mglPixelLineFormPairs(size_t* count) {
  static const MGLPixelLineFormPair pairs[] = {
      {"read 565", mglRead565Plain, mglRead565SSE2, 2, 4, false},
      {"write 565", mglWrite565Plain, mglWrite565SSE2, 4, 2, false},
      {"set alpha", mglSetAlphaPlain, mglSetAlphaSSE2, 4, 4, false},
      {"multiply alpha", mglMultiplyAlphaPlain, mglMultiplyAlphaSSE2, 4, 4, false},
      {"RGB to YUV", mglRGBToYUVPlain, mglRGBToYUVSSE2, 4, 4, false},
      {"read 24", mglRead24Plain, mglRead24SSSE3, 3, 4, true},
      {"write 24", mglWrite24Plain, mglWrite24SSSE3, 4, 3, true},
  };
  *count = sizeof(pairs) / sizeof(pairs[0]);
  return pairs;
}

}  // namespace MirelGL
