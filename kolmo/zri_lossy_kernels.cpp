// Lossy ZRI decoding kernels; layouts in zri_lossy_kernels.h.
#include "kolmo/zri_lossy_kernels.h"

#include <emmintrin.h>

#include <cstring>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zri_lossy_tables.h"
#include "system/s_system.h"

namespace Kolmo {

namespace {

bool UseSSE2() { return (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0; }

// Zigzag position of each raster index.
struct InverseZigzag {
  uint8_t of[64];
  InverseZigzag() {
    for (uint32_t i = 0; i < 64; ++i) of[kZRIZigzag[i]] = static_cast<uint8_t>(i);
  }
};

// Built on first use, which C++ makes thread-safe, and independent of the order in which static
// objects are initialised.
const InverseZigzag& Unzig() {
  static const InverseZigzag z;
  return z;
}

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Rounds halves up, so 1 and 2 give 2. This is the rule of _mm_avg_epu8, which keeps the plain and
// SSE2 predictions equal.
inline uint8_t Average(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Turns 32 planar bytes (eight each of y, u, v and alpha) into eight 4-byte pixels. With y = 100,
// u = 10 and v = 20, the bytes are 100 + 17 = 117, 100 - 18 = 82 and 100 + 30 = 130.
void ConvertGroupPlain(const uint8_t* w, uint8_t* o, bool difference) {
  for (int i = 0; i < 8; ++i) {
    if (!difference) {
      const int32_t y = w[i], u = static_cast<int8_t>(w[8 + i]), v = static_cast<int8_t>(w[16 + i]);
      o[4 * i] = ClampByte(y + ((7 * u) >> 2));
      o[4 * i + 1] = ClampByte(y - ((3 * u + 6 * v) >> 3));
      o[4 * i + 2] = ClampByte(y + ((3 * v) >> 1));
      o[4 * i + 3] = w[24 + i];
    } else {
      // Differences are stored at half size, hence the doubling, and here y and alpha are signed
      // too. The output must already hold the prediction, since it is read, added to and only then
      // clamped.
      const int32_t y = 2 * static_cast<int8_t>(w[i]), u = 2 * static_cast<int8_t>(w[8 + i]);
      const int32_t v = 2 * static_cast<int8_t>(w[16 + i]), a = 2 * static_cast<int8_t>(w[24 + i]);
      o[4 * i] = ClampByte(o[4 * i] + y + ((7 * u) >> 2));
      o[4 * i + 1] = ClampByte(o[4 * i + 1] + y - ((3 * u + 6 * v) >> 3));
      o[4 * i + 2] = ClampByte(o[4 * i + 2] + y + ((3 * v) >> 1));
      o[4 * i + 3] = ClampByte(o[4 * i + 3] + a);
    }
  }
}

// Pairing each byte with itself puts it in the upper half of a 16-bit lane; the arithmetic shift
// by 8 then brings it down with its sign.
inline __m128i SignedHalf(__m128i bytes, bool high) {
  return _mm_srai_epi16(high ? _mm_unpackhi_epi8(bytes, bytes) : _mm_unpacklo_epi8(bytes, bytes), 8);
}

// opaque (key frames only): alpha 255 in place of the buffer's.
void ConvertGroupSSE2(const uint8_t* w, uint8_t* o, bool difference, bool opaque = false) {
  const __m128i zero = _mm_setzero_si128();
  // The first vector holds y and u, the second v and alpha, eight bytes each.
  const __m128i w0 = Load128(w), w1 = Load128(w + 16);
  __m128i y, u = SignedHalf(w0, true), v = SignedHalf(w1, false), a;
  if (difference) {
    y = _mm_slli_epi16(SignedHalf(w0, false), 1);
    a = _mm_slli_epi16(SignedHalf(w1, true), 1);
    u = _mm_slli_epi16(u, 1);
    v = _mm_slli_epi16(v, 1);
  } else {
    y = _mm_unpacklo_epi8(w0, zero);
    a = opaque ? _mm_set1_epi16(255) : _mm_unpackhi_epi8(w1, zero);
  }
  // The factors 7 and 3 are made from shifts and one addition or subtraction. Even doubled inputs
  // stay within about 1800, far inside 16 bits, so the shifts below match the plain form.
  const __m128i u7 = _mm_sub_epi16(_mm_slli_epi16(u, 3), u);
  const __m128i u3 = _mm_add_epi16(_mm_slli_epi16(u, 1), u);
  const __m128i v3 = _mm_add_epi16(_mm_slli_epi16(v, 1), v);
  const __m128i b = _mm_add_epi16(y, _mm_srai_epi16(u7, 2));
  const __m128i g = _mm_sub_epi16(y, _mm_srai_epi16(_mm_add_epi16(u3, _mm_slli_epi16(v3, 1)), 3));
  const __m128i r = _mm_add_epi16(y, _mm_srai_epi16(v3, 1));
  if (!difference) {
    // Packing clamps to 0 to 255. Interleaving bytes and then byte pairs puts the four colour
    // planes into pixel order.
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(a, a));
    Store128(o, _mm_unpacklo_epi16(bg, ra));
    Store128(o + 16, _mm_unpackhi_epi16(bg, ra));
    return;
  }
  // The difference is arranged in pixel order while still 16 bits wide and then added to the
  // widened prediction. Clamping it before the addition would lose negative differences.
  const __m128i bgLo = _mm_unpacklo_epi16(b, g), bgHi = _mm_unpackhi_epi16(b, g);
  const __m128i raLo = _mm_unpacklo_epi16(r, a), raHi = _mm_unpackhi_epi16(r, a);
  const __m128i p0 = Load128(o), p1 = Load128(o + 16);
  const __m128i q0 = _mm_add_epi16(_mm_unpacklo_epi32(bgLo, raLo), _mm_unpacklo_epi8(p0, zero));
  const __m128i q1 = _mm_add_epi16(_mm_unpackhi_epi32(bgLo, raLo), _mm_unpackhi_epi8(p0, zero));
  const __m128i q2 = _mm_add_epi16(_mm_unpacklo_epi32(bgHi, raHi), _mm_unpacklo_epi8(p1, zero));
  const __m128i q3 = _mm_add_epi16(_mm_unpackhi_epi32(bgHi, raHi), _mm_unpackhi_epi8(p1, zero));
  Store128(o, _mm_packus_epi16(q0, q1));
  Store128(o + 16, _mm_packus_epi16(q2, q3));
}

// One 16-pixel line of a prediction mode from the 17x17 source.
void PredictLinePlain(uint8_t* d, const uint8_t* s, const uint8_t* below, uint32_t mode, uint32_t bpp) {
  const uint32_t n = 16 * bpp;
  switch (mode) {
    case 0:
      std::memcpy(d, s, n);
      break;
    case 1:
      for (uint32_t i = 0; i < n; ++i) d[i] = Average(s[i], s[i + bpp]);
      break;
    case 2:
      for (uint32_t i = 0; i < n; ++i) d[i] = Average(s[i], below[i]);
      break;
    default:
      // An average of two rounded averages, not one rounding of four values: with 0 and 1 in the
      // first pair and 0 and 0 in the second, this gives 1 where (1 + 2) >> 2 would give 0. The
      // SSE2 form has to pair the samples in the same way.
      for (uint32_t i = 0; i < n; ++i) d[i] = Average(Average(s[i], below[i]), Average(s[i + bpp], below[i + bpp]));
      break;
  }
}

void PredictLineSSE2(uint8_t* d, const uint8_t* s, const uint8_t* below, uint32_t mode, uint32_t bpp) {
  const uint32_t n = 16 * bpp;
  // A line is 16 x bpp bytes, so steps of 16 end exactly at its end and need no remainder loop.
  // Modes 1 and 3 read bpp bytes past that in the source.
  for (uint32_t i = 0; i < n; i += 16) {
    __m128i v;
    switch (mode) {
      case 0:
        v = Load128(s + i);
        break;
      case 1:
        v = _mm_avg_epu8(Load128(s + i), Load128(s + i + bpp));
        break;
      case 2:
        v = _mm_avg_epu8(Load128(s + i), Load128(below + i));
        break;
      default:
        v = _mm_avg_epu8(_mm_avg_epu8(Load128(s + i), Load128(below + i)),
                         _mm_avg_epu8(Load128(s + i + bpp), Load128(below + i + bpp)));
        break;
    }
    Store128(d + i, v);
  }
}

// Row writers. Order R, G, B when Swap; Alpha: 0 none, 1 from the buffer,
// 2 the constant 255.
void Copy8(uint8_t* d, ptrdiff_t pitch, const uint8_t* s, size_t sp, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y, d += pitch, s += sp) std::memcpy(d, s, w);
}

// Four 4-byte pixels at a time: the swap exchanges bytes 0 and 2 of each
// pixel, the constant alpha sets byte 3.
template <bool Swap, int Alpha>
uint32_t WriteColour4SSE2(uint8_t* p, const uint8_t* q, uint32_t w) {
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  uint32_t x = 0;
  // Handles whole groups of four pixels only and returns how many pixels were done. The caller
  // finishes the remaining 0 to 3.
  for (; x + 4 <= w; x += 4, p += 16, q += 16) {
    __m128i v = Load128(q);
    if constexpr (Swap)
      v = _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                          _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    if constexpr (Alpha == 2) v = _mm_or_si128(v, opaque);
    Store128(p, v);
  }
  return x;
}

template <bool Swap, int Bytes, int Alpha>
void WriteColour(uint8_t* d, ptrdiff_t pitch, const uint8_t* s, size_t sp, uint32_t w, uint32_t h) {
  // With Alpha 0 the fourth output byte must stay as it is, which a full 16-byte store could not
  // respect, so that form goes pixel by pixel.
  const bool sse2 = Bytes == 4 && Alpha != 0 && UseSSE2();
  for (uint32_t y = 0; y < h; ++y, d += pitch, s += sp) {
    uint8_t* p = d;
    const uint8_t* q = s;
    uint32_t x = 0;
    if constexpr (Bytes == 4 && Alpha != 0) {
      if (sse2) {
        x = WriteColour4SSE2<Swap, Alpha>(p, q, w);
        p += 4 * size_t{x};
        q += 4 * size_t{x};
      }
    }
    for (; x < w; ++x, p += Bytes, q += 4) {
      p[0] = Swap ? q[2] : q[0];
      p[1] = q[1];
      p[2] = Swap ? q[0] : q[2];
      if constexpr (Alpha == 1) p[3] = q[3];
      if constexpr (Alpha == 2) p[3] = 255;
    }
  }
}

}  // namespace

namespace {

// Where each symbol of a macroblock of b blocks lands: entry i x b + k of
// map b - 1 is (k << 6) | raster position of zigzag coefficient i.
constexpr uint32_t kMaxDequantBlocks = 16;
// Undoes interleaving and zigzag in a single lookup. For b = 6, symbol 13 is block 13 % 6 = 1 and
// coefficient 13 / 6 = 2, so its place is 64 + kZRIZigzag[2]. The largest place is 15 x 64 + 63 =
// 1023.
struct SymbolPlaces {
  uint16_t map[kMaxDequantBlocks][64 * kMaxDequantBlocks];
  SymbolPlaces() {
    for (uint32_t b = 1; b <= kMaxDequantBlocks; ++b)
      for (uint32_t i = 0; i < 64 * b; ++i) map[b - 1][i] = static_cast<uint16_t>(((i % b) << 6) | kZRIZigzag[i / b]);
  }
};

const SymbolPlaces& Places() {
  static const SymbolPlaces p;
  return p;
}

// The SSE2 form: most symbols are zero, so the blocks start cleared and only
// the non-zero symbols, found sixteen at a time, are multiplied and placed.
void DequantizeSparseSSE2(const uint8_t* symbols, uint32_t blocks, const int16_t* rasterTables,
                          const uint8_t* table, const uint32_t* rs, int16_t* out) {
  // Valid only for 1 to 16 blocks, which zriDequantizeMacroblock checks before it calls.
  const uint16_t* map = Places().map[blocks - 1];
  const __m128i zero = _mm_setzero_si128();
  // Cleared by vector stores: a string store's start-up costs more than
  // these few hundred bytes.
  for (uint32_t at = 0; at < 64 * blocks; at += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), zero);
  // Each block's table and shift, looked up once; a place is the output
  // index itself (block << 6 | raster position).
  const int16_t* tables[kMaxDequantBlocks];
  uint32_t shifts[kMaxDequantBlocks];
  // Several blocks may share a table: table[k] picks both the 64 entries and the right shift.
  for (uint32_t k = 0; k < blocks; ++k) {
    tables[k] = rasterTables + 64 * table[k];
    shifts[k] = rs[table[k]];
  }
  // Sixty-four symbols a step: one mask of their non-zero ones, so a step
  // of zeros costs one test and the loop over a step's symbols ends once.
  const uint32_t n = 64 * blocks;
  for (uint32_t at = 0; at < n; at += 64) {
    uint64_t zeros = 0;
    for (uint32_t part = 0; part < 4; ++part)
      zeros |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load128(symbols + at + 16 * part), zero)))}
               << (16 * part);
    // The comparison marks zero bytes, so the inverse marks the symbols worth handling. The loop
    // takes the lowest set bit each time and stops at 0, where __builtin_ctzll has no defined
    // result.
    uint64_t mask = ~zeros;
    while (mask != 0) {
      const uint32_t i = at + static_cast<uint32_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      const uint32_t place = map[i], k = place >> 6;
      // The product is cut to 16 bits before the shift, as _mm_mullo_epi16 does in the dense form.
      // The shift rounds down: symbol -5 with entry 3 and shift 1 gives -15 >> 1 = -8.
      const int16_t product =
          static_cast<int16_t>(static_cast<uint16_t>(static_cast<int8_t>(symbols[i]) * tables[k][place & 63]));
      out[place] = static_cast<int16_t>(product >> shifts[k]);
    }
  }
}

}  // namespace

// Three ways to one result: the sparse form for 1 to 16 blocks with SSE2, otherwise a dense loop
// with vector or plain arithmetic. Every coefficient of out is written, zeros included.
void zriDequantizeMacroblock(const uint8_t* symbols, uint32_t blocks, const int16_t* rasterTables,
                             const uint8_t* table, const uint32_t* rs, int16_t* out) {
  const InverseZigzag& z = Unzig();
  const bool sse2 = UseSSE2();
  if (sse2 && blocks >= 1 && blocks <= kMaxDequantBlocks)
    return DequantizeSparseSSE2(symbols, blocks, rasterTables, table, rs, out);
  for (uint32_t k = 0; k < blocks; ++k) {
    int16_t* b = out + 64 * k;
    const int16_t* t = rasterTables + 64 * table[k];
    const uint32_t shift = rs[table[k]];
    // Coefficient i of block k is symbol i x blocks + k, and z.of gives the i that belongs at
    // raster position r. The cast restores the sign of the symbol.
    for (uint32_t r = 0; r < 64; ++r) b[r] = static_cast<int8_t>(symbols[uint32_t{z.of[r]} * blocks + k]);
    if (sse2) {
      const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
      for (uint32_t r = 0; r < 64; r += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + r), _mm_sra_epi16(_mm_mullo_epi16(c, e), count));
      }
    } else {
      for (uint32_t r = 0; r < 64; ++r) {
        const int16_t product = static_cast<int16_t>(static_cast<uint16_t>(b[r] * t[r]));
        b[r] = static_cast<int16_t>(product >> shift);
      }
    }
  }
}

// Each entry is code + 1, times 3 when the exponent asks for it, shifted left by s.ls. Code 4 with
// tripling and a shift of 2 gives 5 x 3 x 4 = 60.
void zriBuildRasterDequantTable(int16_t* entries, const uint8_t* rasterCodes, int8_t exponent) {
  const ZRIDequantShift s = zriDequantShift(exponent);
  if (UseSSE2()) {
    // (code + 1), tripled or not, shifted left in 16 bits (a shift of 16 or
    // more gives 0, as the rule asks).
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(s.ls));
    // Reads sixteen codes at a time, so the number of entries has to be a multiple of 16. Code 255
    // becomes 256, which is why the addition is done in 16 bits.
    for (uint32_t i = 0; i < kZRIQuantTableEntries; i += 16) {
      const __m128i codes = Load128(rasterCodes + i);
      for (int half = 0; half < 2; ++half) {
        __m128i v = _mm_add_epi16(half ? _mm_unpackhi_epi8(codes, zero) : _mm_unpacklo_epi8(codes, zero), one);
        if (s.tripled) v = _mm_add_epi16(v, _mm_slli_epi16(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i + 8 * half), _mm_sll_epi16(v, count));
      }
    }
    return;
  }
  for (uint32_t j = 0; j < kZRIQuantTableEntries; ++j) {
    uint32_t v = rasterCodes[j] + 1u;
    if (s.tripled) v *= 3;
    // The explicit test gives 0 as the vector shift does, and it also avoids a shift by 32 or
    // more, which C++ leaves undefined.
    entries[j] = s.ls >= 16 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>(v << s.ls));
  }
}

// Saturates instead of wrapping: 300 is stored as 255 unsigned or 127 signed, and -5 as 0 or -5.
// Exactly eight bytes per line are written, so neighbouring planes in the work buffer stay intact.
void zriStoreBlock(const int16_t* block, uint8_t* d, size_t pitch, bool isSigned) {
  if (UseSSE2()) {
    for (int l = 0; l < 8; ++l, d += pitch) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * l));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), isSigned ? _mm_packs_epi16(v, v) : _mm_packus_epi16(v, v));
    }
    return;
  }
  for (int l = 0; l < 8; ++l, d += pitch) {
    if (isSigned)
      kolmoSaturateInt16ToInt8(reinterpret_cast<int8_t*>(d), block + 8 * l, 8);
    else
      kolmoClampInt16ToUInt8(d, block + 8 * l, 8);
  }
}

// Spreads an 8 x 8 block over 16 x 16 samples by repeating each one across and down. The halves go
// to separate addresses because the line conversion reads planes in runs of eight samples, with
// the next eight pixels in another group.
void zriStoreBlockDoubled(const int16_t* block, uint8_t* left, uint8_t* right, size_t pitch) {
  const bool sse2 = UseSSE2();
  for (int l = 0; l < 8; ++l) {
    uint8_t line[16];
    if (sse2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * l));
      const __m128i p = _mm_packs_epi16(v, v);
      Store128(line, _mm_unpacklo_epi8(p, p));
    } else {
      int8_t s[8];
      kolmoSaturateInt16ToInt8(s, block + 8 * l, 8);
      for (int i = 0; i < 8; ++i) line[2 * i] = line[2 * i + 1] = static_cast<uint8_t>(s[i]);
    }
    for (int twice = 0; twice < 2; ++twice) {
      const size_t at = (2 * l + twice) * pitch;
      std::memcpy(left + at, line, 8);
      std::memcpy(right + at, line + 8, 8);
    }
  }
}

// Work and output share one pitch, and a group is eight pixels: 32 bytes in each buffer, or 8 with
// one channel. For a difference the output must hold the prediction beforehand.
void zriConvertLines(const uint8_t* work, uint8_t* output, size_t pitch, uint32_t lines, uint32_t groups,
                     uint32_t outputChannels, bool difference) {
  if (outputChannels == 1) {
    for (uint32_t l = 0; l < lines; ++l) {
      const uint8_t* w = work + l * pitch;
      uint8_t* o = output + l * pitch;
      if (!difference) {
        std::memcpy(o, w, size_t{groups} * 8);
      } else {
        // Doubled and signed as in the colour path: an output of 100 with a stored -10 becomes 80.
        for (uint32_t i = 0; i < groups * 8; ++i) o[i] = ClampByte(o[i] + 2 * static_cast<int8_t>(w[i]));
      }
    }
    return;
  }
  const bool sse2 = UseSSE2();
  for (uint32_t l = 0; l < lines; ++l) {
    const uint8_t* w = work + l * pitch;
    uint8_t* o = output + l * pitch;
    for (uint32_t g = 0; g < groups; ++g, w += 32, o += 32) {
      if (sse2)
        ConvertGroupSSE2(w, o, difference);
      else
        ConvertGroupPlain(w, o, difference);
    }
  }
}

// The line below is simply the next source line, so modes 2 and 3 read a 17th line. Only the two
// low bits of mode select the prediction.
void zriPredictSquare(uint8_t* d, size_t pitch, const uint8_t* s, ptrdiff_t sp, uint32_t mode, uint32_t bpp) {
  const bool sse2 = UseSSE2();
  for (int l = 0; l < 16; ++l, d += pitch, s += sp) {
    if (sse2)
      PredictLineSSE2(d, s, s + sp, mode & 3, bpp);
    else
      PredictLinePlain(d, s, s + sp, mode & 3, bpp);
  }
}

// Blends a second prediction into d, which must already hold the first. Ties round up in both
// forms.
void zriAverageSquare(uint8_t* d, size_t pitch, const uint8_t* o, size_t op, uint32_t bpp) {
  const uint32_t n = 16 * bpp;
  const bool sse2 = UseSSE2();
  for (int l = 0; l < 16; ++l, d += pitch, o += op) {
    if (sse2) {
      for (uint32_t i = 0; i < n; i += 16) Store128(d + i, _mm_avg_epu8(Load128(d + i), Load128(o + i)));
    } else {
      for (uint32_t i = 0; i < n; ++i) d[i] = Average(d[i], o[i]);
    }
  }
}

// The result is the alpha argument that zriConvertLinesToBGRA expects: 1 copies alpha, 2 sets 255.
// Writers that swap colours, write three bytes or copy single bytes give 0. The comparison has to
// live here because WriteColour is local to this file.
uint32_t zriBGRAWriterAlpha(ZRIStoreFunc writer) {
  if (writer == WriteColour<false, 4, 1>) return 1;
  if (writer == WriteColour<false, 4, 2>) return 2;
  return 0;
}

// Converts straight into the destination, without a difference form, so the old contents of d
// don't matter. The signed dp allows lines to run upwards in memory.
void zriConvertLinesToBGRA(const uint8_t* work, size_t pitch, uint8_t* d, ptrdiff_t dp, uint32_t width,
                           uint32_t lines, uint32_t alpha) {
  const bool sse2 = UseSSE2();
  const uint32_t whole = width / 8, rest = width % 8;
  for (uint32_t l = 0; l < lines; ++l, d += dp) {
    const uint8_t* w = work + l * pitch;
    uint8_t* o = d;
    for (uint32_t g = 0; g < whole; ++g, w += 32, o += 32) {
      if (sse2) {
        ConvertGroupSSE2(w, o, false, alpha == 2);
      } else {
        ConvertGroupPlain(w, o, false);
        if (alpha == 2)
          for (int i = 0; i < 8; ++i) o[4 * i + 3] = 255;
      }
    }
    if (rest != 0) {
      // The last 1 to 7 pixels go through a temporary group so that nothing is written past the
      // width. Width 21 gives two whole groups and 5 pixels, or 20 bytes. The work line must still
      // offer a full 32-byte group to read.
      uint8_t group[32];
      if (sse2)
        ConvertGroupSSE2(w, group, false);
      else
        ConvertGroupPlain(w, group, false);
      if (alpha == 2)
        for (int i = 0; i < 8; ++i) group[4 * i + 3] = 255;
      std::memcpy(o, group, 4 * size_t{rest});
    }
  }
}

// Returns nullptr for a bit depth or channel count it has no writer for, so the result needs a
// check before use. At 32 bits, a format without the alpha bit gets 255 in the fourth byte.
ZRIStoreFunc zriGetStoreFunc(uint32_t format, uint32_t bitDepth, uint32_t outputChannels) {
  const bool rgb = (format & 0xFFFF) == 3;
  const bool alpha = (format & 0x04000000) != 0;
  switch (bitDepth) {
    case 8:
      return Copy8;
    case 24:
      // The colour writers advance four source bytes per pixel, even when writing three, so a
      // buffer with fewer channels can't be used.
      if (outputChannels < 4) return nullptr;
      return rgb ? WriteColour<true, 3, 0> : WriteColour<false, 3, 0>;
    case 32:
      if (outputChannels < 4) return nullptr;
      if (rgb) return alpha ? WriteColour<true, 4, 1> : WriteColour<true, 4, 2>;
      return alpha ? WriteColour<false, 4, 1> : WriteColour<false, 4, 2>;
    default:
      return nullptr;
  }
}

ZRIStoreFunc zriGetPreviousStoreFunc(uint32_t formatType, uint32_t bitDepth, uint32_t outputChannels) {
  switch (bitDepth) {
    case 8:
      return Copy8;
    case 24:
      return outputChannels < 4 ? nullptr : WriteColour<false, 3, 0>;
    case 32:
      if (outputChannels < 4) return nullptr;
      // Compares the whole format word, not one bit as zriGetStoreFunc does. For every other
      // format the fourth destination byte is left unchanged, and colours are never swapped here.
      return formatType == 0x04000001 ? WriteColour<false, 4, 1> : WriteColour<false, 4, 0>;
    default:
      return nullptr;
  }
}

}  // namespace Kolmo
