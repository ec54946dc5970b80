// The iterative SSE/AVX transforms against the recursive SSE form written
// out below: the same float operations in another order, so every output
// must match to the bit, for every degree, step and vector width.
#include "simd/zsl_float_butterfly_passes.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "simd/zsl_float_transforms.h"
#include "tests/simd/processor_forms.h"
#include "zsl/qln_cosine_tables.h"

namespace zsl_float_butterfly_passes_test {

// The recursion: sums and weighted differences, halves transformed, odd
// outputs corrected; 4 points by the matrix product.
__m128 MatrixProduct(__m128 v, const float (*m)[4]) {
  alignas(16) float in[4];
  _mm_store_ps(in, v);
  // The sum starts from the first product, not from zero, because 0 + -0 is +0 and would lose a
  // sign the bit comparison sees. The additions must also keep this order, row 0 to row 3.
  __m128 r = _mm_mul_ps(_mm_set1_ps(in[0]), _mm_loadu_ps(m[0]));
  for (int i = 1; i < 4; ++i) r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(in[i]), _mm_loadu_ps(m[i])));
  return r;
}

// The odd outputs satisfy Y[2k+1] + Y[2k-1] = 2 * Z[k], with Z the half-size transform, so each is
// found from the one before. The walk must go upwards, since it reads the already corrected
// neighbour: 1, 2, 3 becomes 2, 4 - 2 = 2, 6 - 2 = 4. The first value is doubled because the
// transform halves its output 0.
void CorrectOdd(float* o, int32_t step, int32_t h) {
  o[0] = 2.0f * o[0];
  for (int32_t k = 1; k < h; ++k) o[k * step] = 2.0f * o[k * step] - o[(k - 1) * step];
}

// Destroys x, which becomes scratch space for the first recursive call. Both x and work need room
// for 1 << degree floats, and degree must be at least 2, as the recursion ends only there.
void ReferenceForward(float* y, int32_t step, float* x, float* work, int32_t degree) {
  if (degree == 2) {
    alignas(16) float out[4];
    _mm_store_ps(out, MatrixProduct(_mm_loadu_ps(x), zslDCT4InverseMatrix));
    for (int j = 0; j < 4; ++j) y[j * step] = out[j];
    return;
  }
  const int32_t n = 1 << degree, h = n / 2;
  const float* t = zslCosineTables[degree - 1];
  for (int32_t i = 0; i < h; ++i) {
    // Folds the input around its middle. For n = 8, work[0] is x[0] + x[7] and work[4] is (x[0] -
    // x[7]) * t[0].
    work[i] = x[i] + x[n - 1 - i];
    work[h + i] = (x[i] - x[n - 1 - i]) * t[i];
  }
  // The sums yield the even outputs and the weighted differences the odd ones, hence the doubled
  // step. The order matters: the second call uses the lower half of work as scratch, which holds
  // the first call's input.
  ReferenceForward(y, 2 * step, work, x, degree - 1);
  ReferenceForward(y + step, 2 * step, work + h, work, degree - 1);
  CorrectOdd(y + step, 2 * step, h);
}

// Leaves X untouched and writes x without gaps; the step applies only to the input.
void ReferenceInverseTransform(float* x, const float* X, int32_t step, float* work, int32_t degree) {
  if (degree == 2) {
    const __m128 v = _mm_setr_ps(X[0], X[step], X[2 * step], X[3 * step]);
    _mm_storeu_ps(x, MatrixProduct(v, zslDCT4ForwardMatrix));
    return;
  }
  const int32_t n = 1 << degree, h = n / 2;
  const float* t = zslCosineTables[degree - 1];
  // Must run before work is filled with the odd coefficients, because this call uses work as
  // scratch.
  ReferenceInverseTransform(x, X, 2 * step, work, degree - 1);
  for (int32_t k = 0; k < h; ++k) work[k] = X[(2 * k + 1) * step] * t[k];
  float* z = x + h;
  // The odd half is computed by a forward transform followed by the same correction, not by
  // another inverse.
  ReferenceForward(z, 1, work, work + h, degree - 1);
  CorrectOdd(z, 1, h);
  for (int32_t k = 0; k < h / 2; ++k) {
    const int32_t m = h - 1 - k;
    // All four values are read before any is written, since z is the upper half of x: x[n - 1 - k]
    // is z[m] and x[n - 1 - m] is z[k]. With n = 8 and k = 0 the step reads and rewrites elements
    // 0, 3, 4 and 7.
    const float ek = x[k], em = x[m], zk = z[k], zm = z[m];
    x[k] = ek + zk;
    x[n - 1 - k] = ek - zk;
    x[m] = em + zm;
    x[n - 1 - m] = em - zm;
  }
}

std::vector<float> Input(int32_t count, uint32_t seed) {
  std::vector<float> v(count);
  uint32_t s = seed * 2654435761u + 1;
  for (float& f : v) {
    s = s * 1664525u + 1013904223u;
    // Magnitudes over many binades, so that any change of operation order shows.
    const float mantissa = float(int32_t(s >> 9) - (1 << 22)) / float(1 << 22);
    // The mantissa lies in [-1, 1) and the exponent runs from -12 to 19.
    f = std::ldexp(mantissa, int32_t(s & 31) - 12);
  }
  // Plants both zeros and the smallest denormal, whose sign or value is easily lost. Four-element
  // inputs are too short and go without them.
  if (count > 5) {
    v[1] = -0.0f;
    v[3] = 0.0f;
    v[5] = std::numeric_limits<float>::denorm_min();
  }
  return v;
}

// Compares bit patterns because == would accept -0 for +0. The ASSERTs end only this helper, so
// the caller carries on after a mismatch.
void ExpectSameBits(const std::vector<float>& want, const std::vector<float>& got, const char* what, int32_t degree,
                    int32_t step) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]) && std::isnan(got[i])) continue;  // payloads follow operand order
    uint32_t a, b;
    std::memcpy(&a, &want[i], 4);
    std::memcpy(&b, &got[i], 4);
    ASSERT_EQ(a, b) << what << " degree " << degree << " step " << step << " at " << i << ": " << want[i] << " vs "
                    << got[i];
  }
}

// Parameter: whether the SSE2 bit (and with it the AVX form, where the
// processor has AVX) stays in the flags word.
class ButterflyPasses : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_qlnProcessorFlags & QLN_PROCESSOR_SSE);
    // Clearing SSE2 must also turn the AVX form off; the assertion makes sure that this run really
    // tests the narrower path.
    if (!GetParam()) {
      qlnDisableProcessorType(QLN_PROCESSOR_SSE2);
      ASSERT_FALSE(zslFloatButterflyUsesAVX());
    }
  }
  // Constructed before SetUp runs, so SetUp removes SSE2 from the forms chosen here.
  ScopedForms m_forms{Forms::Sse};
};

TEST_P(ButterflyPasses, ForwardMatchesRecursionBitForBit) {
  for (int32_t degree = 2; degree <= 12; ++degree) {
    const int32_t n = 1 << degree;
    for (int32_t step : {1, 3}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        // Each side gets its own copy, because the reference overwrites its input.
        std::vector<float> x = Input(n, seed + degree * 7), x2 = x, work(n), work2(n);
        // Gaps between strided outputs must keep their sentinel.
        std::vector<float> want(size_t(n) * step, 7.0f), got(size_t(n) * step, 7.0f);
        ReferenceForward(want.data(), step, x.data(), work.data(), degree);
        zslFloatButterflyTransform(got.data(), step, x2.data(), work2.data(), degree);
        // The vectors include the gaps, so with a step of 3 a stray write between outputs fails as
        // well.
        ExpectSameBits(want, got, "forward", degree, step);
      }
    }
  }
}

TEST_P(ButterflyPasses, InverseMatchesRecursionBitForBit) {
  for (int32_t degree = 2; degree <= 12; ++degree) {
    const int32_t n = 1 << degree;
    for (int32_t step : {1, 3}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        // One input serves both sides, as the inverse transforms take it as const.
        const std::vector<float> X = Input(n * step, seed + degree * 11);
        std::vector<float> want(n), got(n), work(n), work2(n);
        ReferenceInverseTransform(want.data(), X.data(), step, work.data(), degree);
        zslFloatInverseButterflyTransform(got.data(), X.data(), step, work2.data(), degree);
        ExpectSameBits(want, got, "inverse", degree, step);
      }
    }
  }
}

// Infinities and NaNs travel the same paths as in the recursion.
TEST_P(ButterflyPasses, SpecialValuesFollowTheRecursion) {
  for (int32_t degree : {5, 6, 7, 11}) {
    const int32_t n = 1 << degree;
    std::vector<float> x = Input(n, 99);
    x[n / 3] = std::numeric_limits<float>::infinity();
    // Each 3e38 is finite, but their sum exceeds the largest float, about 3.4e38. Where the
    // overflow first appears therefore depends on the order of operations.
    x[n - 2] = 3e38f;
    x[n - 3] = 3e38f;
    // X is copied here because the reference forward transform below destroys x.
    std::vector<float> x2 = x, X = x, work(n), work2(n), want(n), got(n);
    ReferenceForward(want.data(), 1, x.data(), work.data(), degree);
    zslFloatButterflyTransform(got.data(), 1, x2.data(), work2.data(), degree);
    ExpectSameBits(want, got, "forward", degree, 1);
    ReferenceInverseTransform(want.data(), X.data(), 1, work.data(), degree);
    zslFloatInverseButterflyTransform(got.data(), X.data(), 1, work2.data(), degree);
    ExpectSameBits(want, got, "inverse", degree, 1);
  }
}

// Two transforms at once give what two single calls give, for every degree
// (the smallest take the single path).
TEST_P(ButterflyPasses, PairsMatchSingleCalls) {
  for (int32_t degree = 2; degree <= 12; ++degree) {
    const int32_t n = 1 << degree;
    std::vector<float> a = Input(n, degree), b = Input(n, degree + 100);
    std::vector<float> a1 = a, b1 = b, work(n), want0(n), want1(n);
    zslFloatButterflyTransform(want0.data(), 1, a1.data(), work.data(), degree);
    zslFloatButterflyTransform(want1.data(), 1, b1.data(), work.data(), degree);
    std::vector<float> got0(n), got1(n), w0(n), w1(n);
    float* const dst[2] = {got0.data(), got1.data()};
    float* const src[2] = {a.data(), b.data()};
    // Each transform of a pair has its own work array, since both are in progress at the same
    // time.
    float* const wk[2] = {w0.data(), w1.data()};
    zslFloatButterflyTransformPair(dst, src, wk, degree);
    ExpectSameBits(want0, got0, "pair forward 0", degree, 1);
    ExpectSameBits(want1, got1, "pair forward 1", degree, 1);

    // Reuses the want arrays for the inverse direction. Single and pair calls both start from the
    // pair's forward output, so they see identical input.
    zslFloatInverseButterflyTransform(want0.data(), got0.data(), 1, work.data(), degree);
    zslFloatInverseButterflyTransform(want1.data(), got1.data(), 1, work.data(), degree);
    std::vector<float> back0(n), back1(n);
    float* const out[2] = {back0.data(), back1.data()};
    const float* const in[2] = {got0.data(), got1.data()};
    zslFloatInverseButterflyTransformPair(out, in, wk, degree);
    ExpectSameBits(want0, back0, "pair inverse 0", degree, 1);
    ExpectSameBits(want1, back1, "pair inverse 1", degree, 1);
  }
}

// True keeps SSE2 and so allows the widest form the processor offers; false forces the four-wide
// one.
INSTANTIATE_TEST_SUITE_P(Widths, ButterflyPasses, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WidestAvailable" : "FourWide");
                         });

}  // namespace
