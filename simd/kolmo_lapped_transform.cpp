// Inverse lapped transform of the old-layer image decoder: odd-frequency
// rotations and overlap butterflies with the block above and to the left,
// then the 8 x 8 inverse transform with two more bits of shift.
//
// Rotation pairs (cos, sin) in units of 2^-15: R1 = (24068, 22236),
// R2 = (29080, 15103), R3 = (31794, 7931). The SIMD form (flag 2 or 8) uses
// (22237, 24069), (15103, 29081), (7931, 31795) in the sums and 22237 in the
// R1 difference, saturates its 16-bit pre-scalings, intermediate sums and
// butterflies; its horizontal butterflies saturate only with flag 8.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/kolmo_block_kernels.h"
#include "simd/zsl_float_transforms.h"

namespace {

struct Rotations {
  int32_t r3SumA, r3SumB, r3DiffA, r3DiffB;  // u1 = (r3SumA X5 + r3SumB X7); X7 = (r3DiffA X7 - r3DiffB X5)
  int32_t r2SumA, r2SumB, r2DiffA, r2DiffB;
  int32_t r1SumA, r1SumB, r1DiffA, r1DiffB;
};
const Rotations kPlain = {7931, 31794, 7931, 31794, 15103, 29080, 15103, 29080, 22236, 24068, 22236, 24068};
const Rotations kSimd = {7931, 31795, 7931, 31794, 15103, 29081, 15103, 29080, 22237, 24069, 22237, 24068};

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }
int16_t Wrap(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// A 16-bit result: saturated in the SIMD form, wrapped in the plain one.
int16_t Store(int64_t v, bool saturate) { return saturate ? int16_t(Sat(v)) : Wrap(v); }

// The three rotations on the odd entries x[1], x[3], x[5], x[7] (stride apart).
void Rotate(int16_t* x, int stride, const Rotations& k, bool simd, int scale, int s1, int s2, int s3) {
  int64_t x1 = x[stride], x3 = x[3 * stride], x5 = x[5 * stride], x7 = x[7 * stride];
  if (simd) {
    x1 = Sat(x1 * scale);
    x3 = Sat(x3 * scale);
  } else {
    x1 *= scale;
    x3 *= scale;
  }
  int64_t u1 = (k.r3SumA * x5 + k.r3SumB * x7) >> s1;
  const int64_t n7 = (k.r3DiffA * x7 - k.r3DiffB * x5) >> s2;
  if (simd) u1 = Sat(u1);
  int64_t u2 = (k.r2SumA * x3 + k.r2SumB * u1) >> 15;
  const int64_t n5 = (k.r2DiffA * u1 - k.r2DiffB * x3) >> s3;
  if (simd) u2 = Sat(u2);
  const int64_t n1 = (k.r1SumA * x1 + k.r1SumB * u2) >> s3;
  const int64_t n3 = (k.r1DiffA * u2 - k.r1DiffB * x1) >> s3;
  x[stride] = Store(n1, simd);
  x[3 * stride] = Store(n3, simd);
  x[5 * stride] = Store(n5, simd);
  x[7 * stride] = Store(n7, simd);
}

}  // namespace

void zglInverseLOT8x8(int16_t* block, int16_t* left, int16_t* upper, uint32_t decodeFlags, uint32_t processorFlags) {
  const bool simd = (processorFlags & (0x02 | 0x08)) != 0;
  const bool simdRows = (processorFlags & 0x08) != 0;
  const Rotations& k = simd ? kSimd : kPlain;
  for (int c = 0; c < 8; ++c) Rotate(block + c, 8, k, simd, 16, 11, 13, 17);
  for (int r = 0; r < 8; r += 2) {
    for (int c = 0; c < 8; ++c) {
      const int32_t x0 = block[r * 8 + c], x1 = block[(r + 1) * 8 + c];
      const int32_t x4 = simd ? Sat(4 * x0) : 4 * x0;
      const int16_t a = Store(x4 + x1, simd), b = Store(x4 - x1, simd);
      const int32_t old = upper[r * 8 + c];
      upper[r * 8 + c] = a;
      upper[(r + 1) * 8 + c] = b;
      block[r * 8 + c] = Store(old + b, simd);
      block[(r + 1) * 8 + c] = Store(old - b, simd);
    }
  }
  for (int r = 0; r < 8; ++r) Rotate(block + r * 8, 1, k, simd, 1, 15, 15, 15);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; c += 2) {
      int16_t* x = block + r * 8 + c;
      int16_t* l = left + r * 8 + c;
      const int16_t a = Store(int32_t(x[0]) + x[1], simdRows), b = Store(int32_t(x[0]) - x[1], simdRows);
      const int32_t old = l[0];
      l[0] = a;
      l[1] = b;
      x[0] = Store((old + b) >> 1, simdRows);
      x[1] = Store((old - b) >> 1, simdRows);
    }
  }
  zglInverseTransform8x8Scaled(block, decodeFlags, processorFlags, 2);
}

void InverseLOTBlocks(KolmoDecoderState& d, int16_t* upperStates) {
  const int blocks = std::clamp(d.blockCount, 0, KOLMO_MAX_BLOCKS);
  int f = 0, g = 0, next = 0;
  auto group = [&] {
    for (int i = 0; i < 4 && next < blocks; ++i, ++next)
      zglInverseLOT8x8(d.coefficients[next], d.leftStates + (f + i / 2) * 64, upperStates + (g + i % 2) * 64,
                       d.decodeFlags, d.layoutFlags);
    f += 2;
    g += 2;
  };
  group();
  if (d.channelCount >= 3) {
    if (d.formatCode == KOLMO_FORMAT_FULL_CHROMA) {
      group();
      group();
    } else if (d.formatCode == KOLMO_FORMAT_HALF_CHROMA) {
      for (int c = 0; c < 2 && next < blocks; ++c, ++next, ++f, ++g)
        zglInverseLOT8x8(d.coefficients[next], d.leftStates + f * 64, upperStates + g * 64, d.decodeFlags,
                         d.layoutFlags);
    } else {
      return;  // other layouts stay untransformed
    }
    if (d.channelCount == 4) group();
  }
}
