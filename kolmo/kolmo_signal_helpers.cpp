// Shared transform tables and sample helpers; layout in kolmo_signal_helpers.h.
#include "kolmo/kolmo_signal_helpers.h"

#include <emmintrin.h>

#include <cmath>

#include "zsl/qln_cosine_tables.h"

namespace {

constexpr double kPi = 3.141592653589793;

KolmoRevolvePair s_revolveTables[KOLMO_REVOLVE_TABLE_COUNT][KOLMO_REVOLVE_TABLE_PAIRS];

}  // namespace

// This and the next value are zero until kolmoInitializeTransformTables has run. Unlike the
// tables, they have no getter that would run it first.
float kolmoCosPiQuarter;
float kolmoTwoCosPiQuarter;

// Made once, by whichever caller comes first (the codecs ask on opening, the
// table getters on every call); the others wait until they are complete.
void kolmoInitializeTransformTables() {
  static const bool made = [] {
    qlnInitCosineTables();
    kolmoCosPiQuarter = static_cast<float>(std::cos(kPi / 4.0));
    kolmoTwoCosPiQuarter = 2.0f * kolmoCosPiQuarter;
    // The largest table filled, k = 11 for N = 4096, takes the steps 2, 16, 128 and 1024: four
    // levels of 7 pairs, 28 of its 40 places.
    for (int k = 0; k < KOLMO_REVOLVE_TABLE_COUNT - 1; ++k)
      kolmoFillRevolveLevels(s_revolveTables[k], k + 1, kPi, true);
    return true;
  }();
  (void)made;
}

const float* kolmoGetCosineTable(int32_t log2Size) {
  if (log2Size < 1 || log2Size >= ZSL_COSINE_TABLE_COUNT) return nullptr;
  kolmoInitializeTransformTables();
  return zslCosineTables[log2Size];
}

const KolmoRevolvePair* kolmoGetRevolveTable(int32_t level) {
  if (level < 0 || level >= KOLMO_REVOLVE_TABLE_COUNT) return nullptr;
  kolmoInitializeTransformTables();
  return s_revolveTables[level];
}

int32_t kolmoComputeRevolveParameters(KolmoRevolvePair* out, int32_t n) {
  // 2^13 needs 5 levels (35 pairs), within the 40 a table holds.
  if (n < 1 || n > KOLMO_REVOLVE_TABLE_COUNT) return 0;
  // Writes to the caller's storage and needs no shared table. With n = 1 no step lies below N = 2,
  // yet the last argument still forces one level, so 7 pairs are written.
  return kolmoFillRevolveLevels(out, n, kPi, true);
}

int32_t kolmoGetRevolveParameterSize(int32_t n) {
  if (n < 0 || n > 62) return 8;
  // For n = 10, 1024 is halved to 512 and then divided to 64 and 8, which brings the counter to 3
  // and the result to 32.
  int64_t a = int64_t{1} << n;
  if (a < 16) return 8;
  a /= 2;
  int32_t counter = 1;
  while (a >= 64) {
    a /= 8;
    ++counter;
  }
  return 8 * counter + 8;
}

void kolmoRoundFloatToInt16(int16_t* destination, int32_t stride, const float* source, int32_t count) {
  int64_t k = 0;
  // Four at a time: clamped so that only NaN reaches the converter's
  // "indefinite" value, which the saturating pack turns into -32768 as below.
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  for (; k + 4 <= count; k += 4) {
    // The operand order matters: these instructions return their second operand when either is
    // NaN, so a NaN passes through both clamps. With the operands swapped it would turn into a
    // limit.
    const __m128 v = _mm_max_ps(low, _mm_min_ps(high, _mm_loadu_ps(source + k)));
    // Rounds by the current mode, as nearbyint does in the tail loop; under the default mode 2.5
    // gives 2 and 3.5 gives 4.
    const __m128i w = _mm_cvtps_epi32(v);
    alignas(16) int16_t r[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), _mm_packs_epi32(w, w));
    for (int j = 0; j < 4; ++j) destination[(k + j) * stride] = r[j];
  }
  for (; k < count; ++k) {
    const float v = source[k];
    int16_t r;
    // NaN needs its own test, since it fails both range comparisons and would otherwise reach the
    // integer cast.
    if (std::isnan(v) || v <= -32768.0f) {
      r = -32768;  // the processor's "indefinite" integer saturates low
    } else if (v >= 32767.0f) {
      r = 32767;
    } else {
      r = static_cast<int16_t>(std::nearbyint(v));
    }
    destination[k * stride] = r;
  }
}

void kolmoSaturateInt16ToInt8(int8_t* destination, const int16_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int v = source[i];
    destination[i] = static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v));
  }
}

void kolmoClampInt16ToUInt8(uint8_t* destination, const int16_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int v = source[i];
    destination[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

void kolmoScaleFloats(float* values, int32_t count, float factor) {
  for (int32_t i = 0; i < count; ++i) values[i] *= factor;
}

void kolmoMultiplyFloats(float* destination, const float* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] *= source[i];
}

double kolmoFactorial(int32_t n) {
  // Stays 1 for n of 1 or less, negative n included.
  double r = 1.0;
  for (int32_t i = 2; i <= n; ++i) r *= i;
  return r;
}

double kolmoBesselI0(double x) {
  double sum = 0.0;
  const double half = x / 2.0;
  // Twenty terms of the power series, the sum of (x/2)^2i / (i!)^2. The term for i = 0 is 1, so x
  // = 0 gives exactly 1.
  for (int i = 0; i < 20; ++i) {
    const double f = kolmoFactorial(i);
    sum += std::pow(half, 2 * i) / (f * f);
  }
  return sum;
}

void kolmoKaiserWindow(float* out, int32_t n, float alpha) {
  if (n <= 0) {
    // A single point has no width to divide by below, so it is set directly; a negative n writes
    // nothing.
    if (n == 0) out[0] = 1.0f;
    return;
  }
  const double pa = kPi * static_cast<double>(alpha);
  const double denominator = kolmoBesselI0(pa);
  // Runs through n, so n + 1 values are written. For n = 4, t takes -1, -0.5, 0, 0.5 and 1; it
  // never leaves that range, which keeps the square root's argument from going negative.
  for (int32_t i = 0; i <= n; ++i) {
    // (2i - n) / n is exactly antisymmetric, so the window is exactly symmetric.
    const double t = static_cast<double>(2 * int64_t{i} - n) / n;
    out[i] = static_cast<float>(kolmoBesselI0(pa * std::sqrt(1.0 - t * t)) / denominator);
  }
}

void kolmoCumulativeKaiserWindow(float* out, float* scratch, float alpha, int32_t n) {
  if (n <= 0) return;
  kolmoKaiserWindow(scratch, n, alpha);
  double total = 0.0;
  // The total covers all n + 1 entries while only n are written, so the last output stays below 1.
  // A window of 1, 2, 1 gives 0.25 and 0.75: mirrored outputs add up to 1.
  for (int32_t i = 0; i <= n; ++i) total += scratch[i];
  double running = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    running += scratch[i];
    out[i] = static_cast<float>(running / total);
  }
}
