// Macroblock kernels. Blocks of a macroblock: 4 luma, then chroma (4 + 4 at
// full resolution, 1 + 1 at half resolution), then 4 alpha blocks with 4
// channels. Luma and alpha use the first dequantiser table, chroma the second.
#include "simd/kolmo_block_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/kolmo_sse2_transpose.h"
#include "simd/zsl_float_transforms.h"

namespace {

int16_t Sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

bool IsChromaBlock(const KolmoDecoderState& d, int b) {
  if (b < 4) return false;
  return d.formatCode == KOLMO_FORMAT_HALF_CHROMA ? b < 6 : b < 12;
}

// v << s as a number (v below 2^9): only the low 16 bits of a step are
// kept, and from s = 48 on the low 17 bits of v << s are all 0.
uint64_t Shifted(uint32_t v, int32_t s) { return s < 48 ? uint64_t(v) << s : 0; }

// Blocks g+1..g+3 take block g's DC byte added (mod 256).
void PredictGroup(uint8_t* dc, int g) {
  for (int i = 1; i < 4; ++i) dc[g + i] = uint8_t(dc[g + i] + dc[g]);
}

// round(16384 cos(pi (2i + 1) j / 16)), column 0 = 16385.
struct DctTable {
  int32_t m[8][8];
  DctTable() {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        m[i][j] = j == 0 ? 16385 : int32_t(std::lround(16384.0 * std::cos(M_PI * (2 * i + 1) * j / 16.0)));
  }
};
const DctTable kDct;

// One pass: out[i][r] = sat((sum over j of M[i][j] in[r][j]) >> shift), transposed.
void FixedPass(const int16_t* in, int16_t* out, int shift, int used) {
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) {
      int64_t sum = 0;
      for (int j = 0; j < used; ++j) sum += int64_t(kDct.m[i][j]) * in[r * 8 + j];
      out[i * 8 + r] = Sat16(sum >> shift);
    }
  }
}

// The SSE2 pass: the block transposed into its columns, then each output row
// i as multiply-add pairs (M[i][j], M[i][j + 1]) over columns j and j + 1, in
// 32-bit sums. Those sums are exact while max |input| x max_i sum_j |M[i][j]|
// stays below 2^31; a block beyond that takes the 64-bit scalar pass.
struct DctPairs {
  alignas(16) int32_t pair[8][4];  // (M[i][2p] low, M[i][2p + 1] high)
  int64_t rowBound = 0;            // max over i of sum_j |M[i][j]|
  DctPairs() {
    for (int i = 0; i < 8; ++i) {
      int64_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += std::abs(kDct.m[i][j]);
      rowBound = std::max(rowBound, sum);
      for (int p = 0; p < 4; ++p)
        pair[i][p] = int32_t(uint32_t(uint16_t(kDct.m[i][2 * p])) | uint32_t(uint16_t(kDct.m[i][2 * p + 1])) << 16);
    }
  }
};
const DctPairs kDctPairs;

// The largest |value| of a block.
inline int32_t MaxMagnitude(const __m128i r[8]) {
  __m128i hi = r[0], lo = r[0];
  for (int k = 1; k < 8; ++k) {
    hi = _mm_max_epi16(hi, r[k]);
    lo = _mm_min_epi16(lo, r[k]);
  }
  alignas(16) int16_t h[8], l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
  int32_t m = 0;
  for (int k = 0; k < 8; ++k) m = std::max({m, int32_t(h[k]), -int32_t(l[k])});
  return m;
}

// rows: the eight input rows (overwritten); returns false, leaving out alone,
// when the block is too large for 32-bit sums.
bool FixedPassVector(__m128i rows[8], int16_t* out, int shift, int used) {
  if (int64_t(MaxMagnitude(rows)) * kDctPairs.rowBound >= (int64_t(1) << 31)) return false;
  Kolmo::TransposeWords8x8(rows);  // rows[j] now holds column j over r = 0..7
  __m128i lo[4], hi[4];
  for (int p = 0; p < used / 2; ++p) {
    lo[p] = _mm_unpacklo_epi16(rows[2 * p], rows[2 * p + 1]);
    hi[p] = _mm_unpackhi_epi16(rows[2 * p], rows[2 * p + 1]);
  }
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < 8; ++i) {
    __m128i sumLo = _mm_setzero_si128(), sumHi = _mm_setzero_si128();
    for (int p = 0; p < used / 2; ++p) {
      const __m128i m = _mm_set1_epi32(kDctPairs.pair[i][p]);
      sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(lo[p], m));
      sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(hi[p], m));
    }
    const __m128i row = _mm_packs_epi32(_mm_sra_epi32(sumLo, count), _mm_sra_epi32(sumHi, count));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), row);
  }
  return true;
}

}  // namespace

void DequantizeMacroBlock(KolmoDecoderState& d, const uint8_t* coefficientBytes, const int8_t quantizers[2]) {
  const int blocks = std::clamp(d.blockCount, 0, KOLMO_MAX_BLOCKS);
  // The 6-block form of the SIMD decoders keeps the odd factor in the table and the shift apart.
  const bool sixBlockForm = blocks == 6 && (d.layoutFlags & (0x02 | 0x08)) != 0;
  int shift[2];
  for (int t = 0; t < 2; ++t) {
    const int32_t q = quantizers[t], odd = q & 1;
    if (sixBlockForm) {
      const int32_t k = q >> 1;
      for (int i = 0; i < 64; ++i)
        d.dequantizers[t][i] = uint16_t(Shifted(uint32_t(d.baseQuantizers[t][i]) + 1, std::max(k, 0)) * (odd ? 3 : 1));
      shift[t] = std::max(-k, 0) + odd;
    } else {
      const int32_t s = (q >> 1) + 3;
      for (int i = 0; i < 64; ++i) {
        const uint32_t v = uint32_t(d.baseQuantizers[t][i]) + 1;
        uint32_t step;
        if (s >= 0) {
          const uint64_t w = Shifted(v, s);
          step = uint32_t(w + (odd ? w >> 1 : 0));
        } else {
          step = -s < 32 ? (v + (odd ? v >> 1 : 0)) >> -s : 0;
        }
        d.dequantizers[t][i] = uint16_t(step);
      }
      shift[t] = 3;
    }
  }

  uint8_t dc[KOLMO_MAX_BLOCKS];
  std::memcpy(dc, coefficientBytes, size_t(blocks));
  if (d.transformKind == KOLMO_TRANSFORM_DCT && blocks >= 4) {
    PredictGroup(dc, 0);
    if (d.formatCode == KOLMO_FORMAT_FULL_CHROMA) {
      for (int g = 4; g + 4 <= blocks; g += 4) PredictGroup(dc, g);
    } else if (d.channelCount == 4 && blocks >= 10) {
      PredictGroup(dc, 6);
    }
  }

  const bool vector = (d.layoutFlags & (0x02 | 0x08)) != 0;
  for (int b = 0; b < blocks; ++b) {
    const int t = IsChromaBlock(d, b) ? 1 : 0;
    int16_t* out = d.coefficients[b];
    if (vector) {
      // Eight coefficients a step: the signed byte times the unsigned step
      // as a 32-bit product (the unsigned high half less the step where the
      // byte is negative), shifted and packed with saturation.
      alignas(16) int16_t c[64], v[64];
      c[0] = int8_t(dc[b]);
      for (int k = 1; k < 64; ++k) c[k] = int8_t(coefficientBytes[k * blocks + b]);
      const __m128i count = _mm_cvtsi32_si128(shift[t]);
      for (int k = 0; k < 64; k += 8) {
        const __m128i cv = _mm_load_si128(reinterpret_cast<const __m128i*>(c + k));
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.dequantizers[t] + k));
        const __m128i lo = _mm_mullo_epi16(cv, step);
        const __m128i hi = _mm_sub_epi16(_mm_mulhi_epu16(cv, step), _mm_and_si128(_mm_srai_epi16(cv, 15), step));
        const __m128i p0 = _mm_sra_epi32(_mm_unpacklo_epi16(lo, hi), count);
        const __m128i p1 = _mm_sra_epi32(_mm_unpackhi_epi16(lo, hi), count);
        _mm_store_si128(reinterpret_cast<__m128i*>(v + k), _mm_packs_epi32(p0, p1));
      }
      for (int k = 0; k < 64; ++k) out[d.scan[k] & 63] = v[k];
      continue;
    }
    for (int k = 0; k < 64; ++k) {
      const int32_t c = int8_t(k == 0 ? dc[b] : coefficientBytes[k * blocks + b]);
      out[d.scan[k] & 63] = Sat16((int64_t(c) * d.dequantizers[t][k]) >> shift[t]);
    }
  }
}

void zglInverseDCT8x8(int16_t* block, uint32_t decodeFlags, uint32_t processorFlags) {
  zglInverseTransform8x8Scaled(block, decodeFlags, processorFlags, 0);
}

void zglInverseTransform8x8Scaled(int16_t* block, uint32_t decodeFlags, uint32_t processorFlags, int extraShift) {
  if (processorFlags & (0x02 | 0x08)) {
    alignas(16) int16_t in[64], t[64];
    std::memcpy(in, block, sizeof in);
    const int used = (decodeFlags & KOLMO_DECODE_FAST) ? 4 : 8;
    if (used == 4) {
      for (int r = 4; r < 8; ++r) std::memset(in + r * 8, 0, 16);
      for (int r = 0; r < 4; ++r) std::memset(in + r * 8 + 4, 0, 8);
    }
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(in + r * 8));
    if (!FixedPassVector(rows, t, 14 + extraShift, used)) FixedPass(in, t, 14 + extraShift, used);
    for (int r = 0; r < 8; ++r) rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(t + r * 8));
    if (!FixedPassVector(rows, block, 16 + extraShift / 2, 8)) FixedPass(t, block, 16 + extraShift / 2, 8);
    return;
  }
  float in[64], tmp[64], out[64], work[8];
  for (int i = 0; i < 64; ++i) in[i] = block[i];
  for (int c = 0; c < 8; ++c) zslFloatInverseButterflyTransform(tmp + c * 8, in + c, 8, work, 3);
  for (int c = 0; c < 8; ++c) zslFloatInverseButterflyTransform(out + c * 8, tmp + c, 8, work, 3);
  for (int i = 0; i < 64; ++i) block[i] = Sat16(zslRoundFloatToInt(std::clamp(out[i] * (extraShift ? 1.0f / 32 : 0.25f), -40000.0f, 40000.0f)));
}

void InverseDCTBlocks(KolmoDecoderState& d) {
  const int blocks = std::clamp(d.blockCount, 0, KOLMO_MAX_BLOCKS);
  for (int b = 0; b < blocks; ++b) zglInverseDCT8x8(d.coefficients[b], d.decodeFlags, d.layoutFlags);
}

namespace {

// Packs every block into bytes: luma and alpha unsigned in key frames, chroma always signed.
void PackBlocks(KolmoDecoderState& d, uint32_t decodeFlags) {
  const int blocks = std::clamp(d.blockCount, 0, KOLMO_MAX_BLOCKS);
  const bool difference = (decodeFlags & KOLMO_DECODE_DIFFERENCE) != 0;
  const bool vector = KolmoGroupedLayout(d);
  for (int b = 0; b < blocks; ++b) {
    const bool isSigned = difference || IsChromaBlock(d, b);
    if (vector) {
      // Saturating packs, 16 samples a step: the same clamps.
      for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.coefficients[b] + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.coefficients[b] + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d.packed[b] + i),
                         isSigned ? _mm_packs_epi16(a, c) : _mm_packus_epi16(a, c));
      }
      continue;
    }
    for (int i = 0; i < 64; ++i) {
      const int32_t v = d.coefficients[b][i];
      d.packed[b][i] = isSigned ? uint8_t(int8_t(std::clamp(v, -128, 127))) : uint8_t(std::clamp(v, 0, 255));
    }
  }
}

// Sample (x, y) of a 16 x 16 plane made of four packed blocks from `first`.
uint8_t PlaneSample(const KolmoDecoderState& d, int first, int x, int y) {
  return d.packed[first + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
}

// Offset of channel c of pixel x in a 64-byte block-layout row.
int LayoutOffset(bool grouped, int x, int c) { return grouped ? (x / 4) * 16 + c * 4 + x % 4 : x * 4 + c; }

bool Lagging(const KolmoDecoderState& d, int32_t column, int32_t row) {
  const int32_t lag = d.transformKind == KOLMO_TRANSFORM_LOT ? 1 : 0;
  return column - lag < 0 || row - lag < 0;
}

uint8_t AverageUp(uint8_t a, uint8_t b) {
  return uint8_t((((a ^ 0x80) + (b ^ 0x80) + 1) >> 1) ^ 0x80);
}

}  // namespace

// The grouped layout written 16 bytes a group: the four samples of each
// plane are one 32-bit word of its 16 x 16 plane (rows of 16 bytes).
// Planes missing (alpha of 3-channel pictures) keep the strip's bytes.
void StoreGrouped(uint8_t* mb, const uint8_t* const planes[4], int count) {
  for (int y = 0; y < 16; ++y) {
    for (int g = 0; g < 4; ++g) {
      uint8_t* group = mb + y * 64 + g * 16;
      for (int c = 0; c < count; ++c) std::memcpy(group + c * 4, planes[c] + y * 16 + g * 4, 4);
    }
  }
}

// A 16 x 16 plane from the four packed blocks starting at `first`.
void PlaneOf(const KolmoDecoderState& d, int first, uint8_t* plane) {
  for (int y = 0; y < 16; ++y)
    for (int half = 0; half < 2; ++half)
      std::memcpy(plane + y * 16 + half * 8, d.packed[first + (y / 8) * 2 + half] + (y % 8) * 8, 8);
}

// The half-resolution chroma block enlarged to 16 x 16: with interpolation
// the odd pixels and rows are rounded-up averages of signed samples (taken
// as avg_epu8 of the samples XOR 0x80), else copies.
void EnlargeChroma(const uint8_t* s, bool interpolate, uint8_t* out) {
  const __m128i flip = _mm_set1_epi8(char(0x80));
  auto averageUp = [&](__m128i a, __m128i b) {
    return _mm_xor_si128(_mm_avg_epu8(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip)), flip);
  };
  __m128i wide[8];
  for (int j = 0; j < 8; ++j) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j * 8));
    // Sample x - 1 beside sample x (sample 0 beside itself).
    const __m128i left = _mm_or_si128(_mm_slli_si128(row, 1), _mm_and_si128(row, _mm_cvtsi32_si128(0xFF)));
    wide[j] = _mm_unpacklo_epi8(row, interpolate ? averageUp(left, row) : row);
  }
  for (int j = 0; j < 8; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j * 16), wide[j]);
    const __m128i below = interpolate && j < 7 ? averageUp(wide[j], wide[j + 1]) : wide[j];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * j + 1) * 16), below);
  }
}

void StoreMacroBlock(KolmoDecoderState& d, int32_t column, int32_t row, uint32_t decodeFlags) {
  PackBlocks(d, decodeFlags);
  if (Lagging(d, column, row)) return;
  const bool grouped = KolmoGroupedLayout(d);
  const int planes = d.channelCount == 4 ? 4 : 3;
  uint8_t* mb = d.stripWrite;
  if (grouped) {
    alignas(16) uint8_t plane[4][256];
    const uint8_t* sources[4] = {plane[0], plane[1], plane[2], plane[3]};
    for (int c = 0; c < planes; ++c) PlaneOf(d, c * 4, plane[c]);
    StoreGrouped(mb, sources, planes);
    d.stripWrite += KOLMO_MACROBLOCK_BYTES;
    return;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < planes; ++c) mb[y * 64 + LayoutOffset(grouped, x, c)] = PlaneSample(d, c * 4, x, y);
  d.stripWrite += KOLMO_MACROBLOCK_BYTES;
}

void StoreMacroBlockHalfChroma(KolmoDecoderState& d, int32_t column, int32_t row, uint32_t decodeFlags) {
  PackBlocks(d, decodeFlags);
  if (Lagging(d, column, row)) return;
  const bool grouped = KolmoGroupedLayout(d);
  const bool interpolate = (d.layoutFlags & 0x08) && !(decodeFlags & KOLMO_DECODE_FAST);
  if (grouped) {
    alignas(16) uint8_t plane[4][256];
    const uint8_t* sources[4] = {plane[0], plane[1], plane[2], plane[3]};
    PlaneOf(d, 0, plane[0]);
    EnlargeChroma(d.packed[4], interpolate, plane[1]);
    EnlargeChroma(d.packed[5], interpolate, plane[2]);
    if (d.channelCount == 4) PlaneOf(d, 6, plane[3]);
    StoreGrouped(d.stripWrite, sources, d.channelCount == 4 ? 4 : 3);
    d.stripWrite += KOLMO_MACROBLOCK_BYTES;
    return;
  }
  // Chroma enlarged to 16 x 16: rows widened first, then the odd rows averaged.
  uint8_t chroma[2][16][16];
  for (int c = 0; c < 2; ++c) {
    uint8_t wide[8][16];
    const uint8_t* s = d.packed[4 + c];
    for (int j = 0; j < 8; ++j) {
      for (int x = 0; x < 8; ++x) {
        wide[j][2 * x] = s[j * 8 + x];
        wide[j][2 * x + 1] = interpolate ? AverageUp(s[j * 8 + std::max(x - 1, 0)], s[j * 8 + x]) : s[j * 8 + x];
      }
    }
    for (int j = 0; j < 8; ++j) {
      for (int x = 0; x < 16; ++x) {
        chroma[c][2 * j][x] = wide[j][x];
        chroma[c][2 * j + 1][x] = interpolate && j < 7 ? AverageUp(wide[j][x], wide[j + 1][x]) : wide[j][x];
      }
    }
  }
  uint8_t* mb = d.stripWrite;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      mb[y * 64 + LayoutOffset(grouped, x, 0)] = PlaneSample(d, 0, x, y);
      mb[y * 64 + LayoutOffset(grouped, x, 1)] = chroma[0][y][x];
      mb[y * 64 + LayoutOffset(grouped, x, 2)] = chroma[1][y][x];
      if (d.channelCount == 4) mb[y * 64 + LayoutOffset(grouped, x, 3)] = PlaneSample(d, 6, x, y);
    }
  }
  d.stripWrite += KOLMO_MACROBLOCK_BYTES;
}

namespace {

// Colour-difference operations: pairs (target plane, source plane), -1 ends.
const int8_t kColourOperations[16][4] = {
    {-1}, {-1}, {-1}, {-1}, {-1}, {1, 0, -1}, {2, 0, -1}, {1, 0, 2, 0}, {-1}, {0, 1, -1}, {2, 1, -1}, {0, 1, 2, 1},
    {-1}, {0, 2, -1}, {1, 2, -1}, {0, 2, 1, 2}};

}  // namespace

void RestoreLosslessBlock(KolmoDecoderState& d, uint32_t operation, int32_t rows, uint8_t* upperCarry) {
  const int32_t b = d.losslessBlockSize;
  if (b <= 0) return;
  uint8_t* block = d.blockBuffer;
  const int32_t total = d.samplesPerBlock;
  const int32_t* table = d.scanOrders[(operation >> 4) & 3];
  for (int32_t k = 0; k < total; ++k) {
    const int32_t at = table[k];
    if (at >= 0 && at < total) block[at] = d.decodedSamples[k];
  }
  // MMX or SSE: the colour operations 16 bytes a step, the vertical
  // prediction 8 (the block size then being a multiple of 8).
  const bool vector = KolmoGroupedLayout(d);
  const int8_t* op = kColourOperations[operation & 15];
  const int32_t plane = d.samplesPerPlane;
  for (int i = 0; i < 4 && op[i] >= 0; i += 2) {
    if ((op[i] + 1) * plane > total || (op[i + 1] + 1) * plane > total) break;
    uint8_t* target = block + op[i] * plane;
    const uint8_t* source = block + op[i + 1] * plane;
    int32_t s = 0;
    if (vector) {
      for (; s + 16 <= plane; s += 16) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + s),
                         _mm_add_epi8(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + s))));
      }
    }
    for (; s < plane; ++s) target[s] = uint8_t(target[s] + source[s]);
  }
  const int32_t usableRows = std::min(rows, total / b);
  for (int32_t r = 0; r < usableRows; ++r) {
    uint8_t* line = block + r * b;
    if (operation & 0x40) {
      uint8_t sum = d.leftCarry[r];
      for (int32_t x = 0; x < b; ++x) line[x] = sum = uint8_t(sum + line[x]);
    }
    d.leftCarry[r] = line[b - 1];
  }
  if (operation & 0x80) {
    for (int32_t p = 0; p * b < usableRows; ++p) {
      uint8_t* base = block + p * plane;
      uint8_t* carry = upperCarry + p * b;
      if (vector && b % 8 == 0) {
        auto add8 = [](uint8_t* to, const uint8_t* from) {
          const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                           _mm_add_epi8(t, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
        };
        for (int32_t x = 0; x < b; x += 8) add8(base + x, carry + x);
        for (int32_t y = 1; y < b; ++y)
          for (int32_t x = 0; x < b; x += 8) add8(base + y * b + x, base + (y - 1) * b + x);
      } else {
        for (int32_t x = 0; x < b; ++x) base[x] = uint8_t(base[x] + carry[x]);
        for (int32_t y = 1; y < b; ++y)
          for (int32_t x = 0; x < b; ++x) base[y * b + x] = uint8_t(base[y * b + x] + base[(y - 1) * b + x]);
      }
      std::memcpy(carry, base + (b - 1) * b, size_t(b));
    }
  }
}
