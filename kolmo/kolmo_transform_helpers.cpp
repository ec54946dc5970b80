// Rotation cascades, butterflies, 8x8 DCT and lapped transform, colour
// transform. See kolmo_transform_helpers.h for the table layout.
#include "kolmo/kolmo_transform_helpers.h"

#include <cmath>

#include "simd/zsl_float_transforms.h"
#include "zsl/zsl_heap.h"

namespace {

// pi as the original table builder wrote it (13 digits).
constexpr double kShortPi = 3.141592653589;

// One stage of the forward cascade: `groups` groups of 7 chained rotations
// (groups == 0 marks the final partial stage of `pairs` rotations).
struct RevolveStage {
  // Index of the first element rotated; groups of one stage begin 8 * step apart, and elements
  // inside a group lie step apart.
  int64_t start;
  int64_t step;
  int64_t groups;
  int32_t level;
};

// Lists the stages of the cascade for N = 2^degree; the last entry is the
// final stage (groups 0, rotations = count - 1). Returns the number of entries.
int BuildStages(int32_t degree, RevolveStage* stages, int64_t* finalCount) {
  // For degree 7 the count is 8: one stage {1, 2, 8, 0}, then the final entry {15, 16, 0, 1} with
  // 7 rotations over elements 15, 31 up to 127. Degrees below 4 start with count 0 and list no
  // rotation at all.
  int n = 0;
  int64_t count = (degree >= 4) ? (int64_t{1} << degree) / 16 : 0;
  int64_t e = 1;
  int64_t s = 2;
  int32_t level = 0;
  while (count != 0) {
    stages[n++] = {e, s, count, level};
    // Moves to the last element of the first group, where its chain ends. The next stage therefore
    // works on the last elements of this stage's groups.
    e += 7 * s;
    s *= 8;
    ++level;
    // The count is left undivided once it is 8 or less, because it then tells how many elements
    // the final chain links.
    if (count > 8) {
      count /= 8;
    } else {
      break;
    }
  }
  stages[n] = {e, s, 0, level};
  *finalCount = count;
  return n;
}

inline void Rotate(float& a, float& b, const KolmoRevolvePair& p) {
  // Both results are formed before either is stored, since each needs the old a and b.
  const float na = a * p.cosine - b * p.sine;
  const float nb = a * p.sine + b * p.cosine;
  a = na;
  b = nb;
}

inline void Unrotate(float& a, float& b, const KolmoRevolvePair& p) {
  // The transpose of Rotate, which undoes it because the squares of sine and cosine add up to 1.
  // With sine 0.6 and cosine 0.8, Rotate turns (1, 0) into (0.8, 0.6) and this turns it back.
  const float na = a * p.cosine + b * p.sine;
  const float nb = b * p.cosine - a * p.sine;
  a = na;
  b = nb;
}

// The lapped transform's rotation chain on the odd coefficients.
constexpr float kLotCos[3] = {0.678598f, 0.460917f, 0.24203f};
// Paired by index with kLotCos. Each pair is the cosine and sine of one angle, so LapInverse can
// undo a rotation by changing the sign of the sine.
constexpr float kLotSin[3] = {0.73451f, 0.887443f, 0.970269f};

// Butterfly against the neighbour state, then the rotation chain, over 8
// coefficients at p[k * step] with state at q[k * step].
void LapForward(float* p, float* q, int step) {
  for (int n = 0; n < 4; ++n) {
    float& lo = p[2 * n * step];
    float& hi = p[(2 * n + 1) * step];
    // The difference left by the neighbour block must be read before the state is overwritten
    // below.
    const float old = q[(2 * n + 1) * step];
    const float sum = lo + hi;
    const float diff = lo - hi;
    q[2 * n * step] = sum;
    q[(2 * n + 1) * step] = diff;
    // With lo = 5, hi = 3 and old = 4, the state becomes 8 and 2 and the outputs are 6 and 2. This
    // block's own difference appears only in the state, for the next block to use.
    lo = (old + sum) * 0.5f;
    hi = (sum - old) * 0.5f;
  }
  // Links elements (1, 3), (3, 5) and (5, 7) in that order; each rotation takes in the result of
  // the one before.
  for (int r = 0; r < 3; ++r) {
    float& lo = p[(2 * r + 1) * step];
    float& hi = p[(2 * r + 3) * step];
    const float l = lo;
    lo = l * kLotCos[r] - hi * kLotSin[r];
    hi = hi * kLotCos[r] + l * kLotSin[r];
  }
}

// Undoes LapForward with a delay: the output is the coefficients of the block
// before (whose sum the state holds); the state then holds this block's sum.
void LapInverse(float* p, float* q, int step) {
  // Last rotation first: the chain shares elements 3 and 5, so another order would not cancel it.
  for (int r = 2; r >= 0; --r) {
    float& lo = p[(2 * r + 1) * step];
    float& hi = p[(2 * r + 3) * step];
    const float l = lo;
    const float h = hi;
    lo = l * kLotCos[r] + h * kLotSin[r];
    hi = h * kLotCos[r] - l * kLotSin[r];
  }
  for (int n = 0; n < 4; ++n) {
    float& lo = p[2 * n * step];
    float& hi = p[(2 * n + 1) * step];
    // Outputs 6 and 2 of LapForward add up to this block's sum 8, and their difference is the old
    // 4, which belongs to the block before.
    const float sum = lo + hi;
    const float previousDiff = lo - hi;
    const float previousSum = q[2 * n * step];
    q[2 * n * step] = sum;
    q[(2 * n + 1) * step] = previousDiff;
    // Joins the sum kept from the previous call with the difference that has only now arrived: a
    // kept sum of 10 and a difference of 4 give back 7 and 3.
    lo = (previousSum + previousDiff) * 0.5f;
    hi = (previousSum - previousDiff) * 0.5f;
  }
}

}  // namespace

int32_t kolmoRevolveLevelCount(int32_t degree) {
  if (degree < 1 || degree > 62) return 0;
  const int64_t n = int64_t{1} << degree;
  int32_t levels = 0;
  // For degree 10 the steps 2, 16 and 128 lie below 1024, so there are 3 levels; degree 1 has
  // none.
  for (int64_t d = 2; d < n; d *= 8) ++levels;
  return levels;
}

int32_t kolmoFillRevolveLevels(KolmoRevolvePair* out, int32_t degree, double pi, bool atLeastOne) {
  if (degree < 1 || degree > 62) return 0;
  const double m = std::ldexp(1.0, degree);
  const double f = pi / (2.0 * m);
  int32_t written = 0;
  // Without atLeastOne, degree 1 would write nothing, as the first step 2 is not below N = 2.
  for (double d = 2; d < m || (atLeastOne && written == 0); d *= 8) {
    KolmoRevolvePair* level = out + written;
    for (int i = 0; i < KOLMO_REVOLVE_ENTRIES_PER_LEVEL; ++i) {
      // Follows the chain on the input 1, cos(d f), cos(2 d f) and so on: h is the value that the
      // rotations before entry i carry into it. It reads the entries already stored, as rounded
      // floats, so they must be filled in rising order.
      double h = 1.0;
      double s = 0.0;
      for (int j = 0; j < i; ++j) {
        s += d;
        h = std::cos(s * f) * static_cast<double>(level[j].cosine) + static_cast<double>(level[j].sine) * h;
      }
      // Picks the angle at which the rotation of h and the next cosine leaves zero in the first
      // element and moves everything into the second.
      const double angle = std::atan2(h, std::cos((s + d) * f));
      level[i].sine = static_cast<float>(std::sin(angle));
      level[i].cosine = static_cast<float>(std::cos(angle));
    }
    // Levels lie back to back, which is how the cascades find theirs from the level number.
    written += KOLMO_REVOLVE_ENTRIES_PER_LEVEL;
  }
  return written;
}

KolmoRevolvePair* kolmoCreateRevolveParameters(int32_t degree) {
  if (degree < KOLMO_REVOLVE_MIN_DEGREE || degree > KOLMO_REVOLVE_MAX_DEGREE) return nullptr;
  // 64 bytes for each of 1 + (times N / 2 divides by 8 while at least 8) levels.
  int64_t half = (int64_t{1} << degree) / 2;
  // Degree 8 divides 128 to 16 and 2, giving 3 levels and 192 bytes; the fill below writes 21
  // pairs, 168 bytes, and the rest stays zero.
  size_t levels = 1;
  while (half >= 8) {
    half /= 8;
    ++levels;
  }
  // The caller owns the table, which comes from the zsl global heap and not from new.
  auto* table = static_cast<KolmoRevolvePair*>(zslHeapAllocate(zslGetGlobalHeap(), 64 * levels, ZSL_HEAP_ZERO_FILL));
  if (table == nullptr) return nullptr;
  kolmoFillRevolveLevels(table, degree, kShortPi, false);
  return table;
}

void kolmoRevolve(float* x, const KolmoRevolvePair* table, int32_t degree) {
  // Leaves x untouched for a degree out of range, with no sign to the caller.
  if (degree < 1 || degree > KOLMO_REVOLVE_MAX_DEGREE) return;
  RevolveStage stages[16];
  int64_t finalCount = 0;
  const int n = BuildStages(degree, stages, &finalCount);
  for (int st = 0; st < n; ++st) {
    const RevolveStage& g = stages[st];
    const KolmoRevolvePair* level = table + KOLMO_REVOLVE_ENTRIES_PER_LEVEL * g.level;
    for (int64_t group = 0; group < g.groups; ++group) {
      const int64_t start = g.start + 8 * g.step * group;
      // Carries each result on to the next rotation, so k must rise. Only odd elements are
      // reached, since the starts are odd and the steps even.
      for (int k = 0; k < 7; ++k) Rotate(x[start + k * g.step], x[start + (k + 1) * g.step], level[k]);
    }
  }
  const RevolveStage& last = stages[n];
  const KolmoRevolvePair* level = table + KOLMO_REVOLVE_ENTRIES_PER_LEVEL * last.level;
  // A count of 0 or 1 has no pair to link and leaves the elements alone.
  for (int64_t i = 0; i + 1 < finalCount; ++i)
    Rotate(x[last.start + i * last.step], x[last.start + (i + 1) * last.step], level[i]);
}

void kolmoInverseRevolve(float* x, const KolmoRevolvePair* table, int32_t degree) {
  if (degree < 1 || degree > KOLMO_REVOLVE_MAX_DEGREE) return;
  RevolveStage stages[16];
  int64_t finalCount = 0;
  const int n = BuildStages(degree, stages, &finalCount);
  {
    // The final chain was applied last and so is undone first, followed by the stages, groups and
    // rotations in reverse.
    const RevolveStage& last = stages[n];
    const KolmoRevolvePair* level = table + KOLMO_REVOLVE_ENTRIES_PER_LEVEL * last.level;
    for (int64_t i = finalCount - 2; i >= 0; --i)
      Unrotate(x[last.start + i * last.step], x[last.start + (i + 1) * last.step], level[i]);
  }
  for (int st = n - 1; st >= 0; --st) {
    const RevolveStage& g = stages[st];
    const KolmoRevolvePair* level = table + KOLMO_REVOLVE_ENTRIES_PER_LEVEL * g.level;
    for (int64_t group = g.groups - 1; group >= 0; --group) {
      const int64_t start = g.start + 8 * g.step * group;
      for (int k = 6; k >= 0; --k) Unrotate(x[start + k * g.step], x[start + (k + 1) * g.step], level[k]);
    }
  }
}

void kolmoOddEvenButterfly(float* x, int32_t degree) {
  const int64_t n = int64_t{1} << degree;
  for (int64_t i = 0; i + 1 < n; i += 2) {
    const float a = x[i];
    const float b = x[i + 1];
    x[i] = a + b;
    x[i + 1] = a - b;
  }
}

// Undoes kolmoOddEvenButterfly: 5 and 3 became 8 and 2 there, and the halves of their sum and
// difference are 5 and 3 again.
void kolmoHalfOddEvenButterfly(float* x, int32_t degree) {
  const int64_t n = int64_t{1} << degree;
  for (int64_t i = 0; i + 1 < n; i += 2) {
    const float a = x[i];
    const float b = x[i + 1];
    x[i] = (a + b) * 0.5f;
    x[i + 1] = (a - b) * 0.5f;
  }
}

void kolmoMergeButterfly(float* out, const float* a, const float* b, int32_t degree) {
  const int64_t half = (int64_t{1} << degree) / 2;
  for (int64_t k = 0; k < half; ++k) {
    // Takes even elements from a and odd ones from b. Both are read before the pair is written, so
    // out may be the same array as either.
    const float p = a[2 * k];
    const float q = b[2 * k + 1];
    out[2 * k] = p + q;
    out[2 * k + 1] = p - q;
  }
}

void kolmoHalfMergeButterfly(float* out, const float* a, const float* b, int32_t degree) {
  const int64_t half = (int64_t{1} << degree) / 2;
  for (int64_t k = 0; k < half; ++k) {
    const float p = a[2 * k];
    const float q = b[2 * k + 1];
    out[2 * k] = (p + q) * 0.5f;
    out[2 * k + 1] = (p - q) * 0.5f;
  }
}

void kolmoRotateFloatPairs(float* first, float* second, int32_t stride, int32_t count, float sine, float cosine) {
  for (int64_t i = 0; i < count; ++i) {
    const float a = first[i * stride];
    const float b = second[i * stride];
    first[i * stride] = a * cosine - b * sine;
    second[i * stride] = a * sine + b * cosine;
  }
}

void kolmoFloatDCT8x8(float* block) {
  float work[64];
  float scratch[64];
  // Each row's transform is written down a column of work, so the second pass also reads
  // contiguous rows, and its own column output turns the block the right way round again.
  for (int y = 0; y < 8; ++y) zslFloatButterflyTransform(work + y, 8, block + 8 * y, scratch, 3);
  for (int y = 0; y < 8; ++y) zslFloatButterflyTransform(block + y, 8, work + 8 * y, scratch, 3);
}

void kolmoFloatIDCT8x8(float* block) {
  float work[64];
  float scratch[64];
  for (int x = 0; x < 8; ++x) zslFloatInverseButterflyTransform(work + 8 * x, block + x, 8, scratch, 3);
  for (int x = 0; x < 8; ++x) zslFloatInverseButterflyTransform(block + 8 * x, work + x, 8, scratch, 3);
}

void kolmoFloatLOT8x8(float* block, float* left, float* upper) {
  kolmoFloatDCT8x8(block);
  // Laps along the rows with the left state, then down the columns with the upper state; the
  // inverse must go through these steps backwards.
  for (int y = 0; y < 8; ++y) LapForward(block + 8 * y, left + 8 * y, 1);
  for (int x = 0; x < 8; ++x) LapForward(block + x, upper + x, 8);
}

void kolmoFloatInverseLOT8x8(float* block, float* left, float* upper) {
  for (int x = 0; x < 8; ++x) LapInverse(block + x, upper + x, 8);
  // Each direction delays by one block, so the result belongs to the block one to the left and one
  // up, not to the coefficients passed in.
  for (int y = 0; y < 8; ++y) LapInverse(block + 8 * y, left + 8 * y, 1);
  kolmoFloatIDCT8x8(block);
}

void kolmoConvertBGRToYUV(float* x, float* y, float* z, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The three inputs are copied first because the results overwrite them. The first row of
    // weights adds up to 1 and the other two to about 0, so equal inputs of 0.6 give 0.6 and two
    // values near zero.
    const double b = x[i];
    const double g = y[i];
    const double r = z[i];
    x[i] = static_cast<float>(0.125 * b + 0.58333333 * g + 0.29166667 * r);
    y[i] = static_cast<float>(0.5 * b - 0.33333333 * g - 0.16666667 * r);
    z[i] = static_cast<float>(-0.083333333 * b - 0.38888889 * g + 0.47222222 * r);
  }
}
