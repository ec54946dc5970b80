// The vertex batch kernels: the SIMD and plain forms agree bit for bit on
// random data at every tail length, masks skip exactly, the colour blend
// rounds, clamps and saturates per channel, bounds order -0/+0 and NaN
// alike, and the matrix helpers.
#include "common/mirelgl/render3d/mgl_vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_system.h"

namespace MirelGL {
namespace mgl_vector_kernels_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs body with the SSE feature bit set or cleared, restoring the word.
void WithSse(bool sse, const std::function<void()>& body) {
  // The whole word is saved, so the other feature bits stay visible to body and the SSE bit comes
  // back as it was found. The word is global, so body must finish its work before it returns. A
  // failed ASSERT inside body leaves just the lambda, and the restore still runs.
  const uint64_t saved = MSystem::g_cpuFeatures;
  MSystem::g_cpuFeatures = sse ? (saved | MSystem::CPU_FEATURE_SSE) : (saved & ~MSystem::CPU_FEATURE_SSE);
  body();
  MSystem::g_cpuFeatures = saved;
}

// Tells apart values that == calls equal: -0.0f gives 0x80000000 and 0.0f gives 0.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Random data of the kernels: floats of mixed scale and sign, masks that
// include exact 0, 1 and NaN so that both skip tests and their misses run.
struct RandomData {
  // n counts elements of the widest view: four floats or two colours each. A kernel on a narrower
  // view touches only the front of the array, for example n of the 4n floats, and the rest must
  // come out unchanged. The seed fixes the sequence, so a changed order of draws changes all the
  // data after it.
  explicit RandomData(uint32_t n, uint32_t seed) : rng(seed) {
    floats = Floats(n * 4);
    src = Floats(n * 4);
    colors.resize(n * 2);
    srcColors.resize(n * 2);
    for (auto& c : colors) c = static_cast<uint32_t>(rng());
    for (auto& c : srcColors) c = static_cast<uint32_t>(rng());
    mask.resize(n);
    for (auto& m : mask) {
      // Three of five masks are special values; the others reach below 0 and above 1, so nothing
      // may rely on a mask lying in 0..1.
      switch (rng() % 5) {
        case 0: m = 0.0f; break;
        case 1: m = 1.0f; break;
        case 2: m = kNaN; break;
        default: m = std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng); break;
      }
    }
  }
  std::vector<float> Floats(size_t count) {
    std::vector<float> v(count);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    // About one value in seven is a million times smaller, at most 0.001, so that a sum taken in
    // another order is likely to round differently and show up.
    for (auto& f : v) f = d(rng) * ((rng() % 7 == 0) ? 1e-6f : 1.0f);
    return v;
  }
  std::mt19937 rng;
  std::vector<float> floats, src, mask;
  std::vector<uint32_t> colors, srcColors;
};

// Compares bytes, not values: == would reject a NaN that both forms produced alike and accept +0
// against -0. The whole array is compared, so a write past the elements a kernel was given also
// shows when just one form does it.
template <typename T>
void ExpectSameBytes(const std::vector<T>& a, const std::vector<T>& b, const char* what, uint32_t n) {
  ASSERT_EQ(a.size(), b.size());
  // An empty vector may give a null data(), which memcmp must not receive even for a length of 0.
  if (a.empty()) return;
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(T)), 0) << what << " n=" << n;
}

// Each kernel applied to a copy of the destination; the four-float view is
// used by the vector kernels, the two-float one by the pair kernels.
using FloatKernel = std::function<void(std::vector<float>& dst, const RandomData& data, uint32_t n)>;
using ColorKernel = std::function<void(std::vector<uint32_t>& dst, const RandomData& data, uint32_t n)>;

// These views rely on the vector types being plain packed floats and on S3DColor being two packed
// 32-bit words. The array must hold the element count times the width of the view: n elements
// through V4 need 4n floats.
S4DFloatVector* V4(std::vector<float>& v) { return reinterpret_cast<S4DFloatVector*>(v.data()); }
const S4DFloatVector* V4(const std::vector<float>& v) { return reinterpret_cast<const S4DFloatVector*>(v.data()); }
S2DFloatVector* V2(std::vector<float>& v) { return reinterpret_cast<S2DFloatVector*>(v.data()); }
const S2DFloatVector* V2(const std::vector<float>& v) { return reinterpret_cast<const S2DFloatVector*>(v.data()); }
S3DColor* C2(std::vector<uint32_t>& v) { return reinterpret_cast<S3DColor*>(v.data()); }
const S3DColor* C2(const std::vector<uint32_t>& v) { return reinterpret_cast<const S3DColor*>(v.data()); }

// Nine different values of mixed sign, so that swapped rows, columns or signs change the result;
// 1/3 is not exact in binary and brings rounding into the products.
const S3DFloatMatrix kMatrix(0.5f, -1.25f, 2.0f, 3.5f, 0.75f, -0.125f, 1.0f / 3.0f, 7.0f, -2.5f);

TEST(VectorKernelsTest, SimdAndPlainFormsAgreeBitwise) {
  // The name is printed on failure and also steers the comparison: an entry whose name contains
  // "transform" is compared without its w lane. Name a new kernel with that in mind.
  const std::vector<std::pair<const char*, FloatKernel>> floatKernels = {
      {"floats", [](auto& d, auto& r, uint32_t n) { mglAddWeightedFloats(d.data(), r.src.data(), 0.37f, n); }},
      {"vectors2", [](auto& d, auto& r, uint32_t n) { mglAddWeightedVectors2(V2(d), V2(r.src), -1.7f, n); }},
      {"vectors4", [](auto& d, auto& r, uint32_t n) { mglAddWeightedVectors4(V4(d), V4(r.src), 0.9f, n); }},
      {"masked2",
       [](auto& d, auto& r, uint32_t n) { mglAddMaskedVectors2(V2(d), V2(r.src), 0.61f, r.mask.data(), n); }},
      {"masked4",
       [](auto& d, auto& r, uint32_t n) { mglAddMaskedVectors4(V4(d), V4(r.src), 0.61f, r.mask.data(), n); }},
      {"inverse2", [](auto& d, auto& r, uint32_t n) { mglAddInverseMaskedVectors2(V2(d), V2(r.src), r.mask.data(), n); }},
      {"inverse4", [](auto& d, auto& r, uint32_t n) { mglAddInverseMaskedVectors4(V4(d), V4(r.src), r.mask.data(), n); }},
      {"transform",
       [](auto& d, auto& r, uint32_t n) { kMatrix.TransformVectors(V4(d), V4(r.src), n, {1.5f, -2.0f, 0.25f}); }},
      {"add transformed",
       [](auto& d, auto& r, uint32_t n) {
         kMatrix.AddTransformedVectors(V4(d), V4(r.src), r.mask.data(), n, {1.5f, -2.0f, 0.25f});
       }},
  };
  const std::vector<std::pair<const char*, ColorKernel>> colorKernels = {
      {"colors", [](auto& d, auto& r, uint32_t n) { mglAddWeightedColors(d.data(), r.srcColors.data(), 0.7f, n); }},
      {"pairs", [](auto& d, auto& r, uint32_t n) { mglAddWeightedColorPairs(C2(d), C2(r.srcColors), 0.3f, n); }},
      {"masked pairs",
       [](auto& d, auto& r, uint32_t n) { mglAddMaskedColorPairs(C2(d), C2(r.srcColors), 0.8f, r.mask.data(), n); }},
      {"inverse pairs",
       [](auto& d, auto& r, uint32_t n) { mglAddInverseMaskedColorPairs(C2(d), C2(r.srcColors), r.mask.data(), n); }},
  };
  // Counts 0 to 9 give a four-wide loop each tail length of 0 to 3 after no step and after one
  // step; 1003 is 250 steps and a tail of 3.
  std::vector<uint32_t> counts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1003};
  for (uint32_t n : counts) {
    // The seed follows from n alone, so a failure can be repeated from the count it prints.
    const RandomData data(n, 1234 + n);
    for (const auto& [name, each] : floatKernels) {
      const FloatKernel& kernel = each;  // clang 14 lets no lambda capture a structured binding
      // The transforms are compared on x, y, z: the SIMD form also writes w.
      const bool xyzOnly = std::strstr(name, "transform") != nullptr;
      // The kernels add into their destination, so each form needs its own fresh copy of the same
      // start values.
      std::vector<float> plain = data.floats, sse = data.floats;
      WithSse(false, [&] { kernel(plain, data, n); });
      WithSse(true, [&] { kernel(sse, data, n); });
      if (xyzOnly) {
        for (uint32_t i = 0; i < n; ++i) plain[i * 4 + 3] = sse[i * 4 + 3] = 0.0f;
      }
      ExpectSameBytes(plain, sse, name, n);
      if (n > 0) {
        // Two forms that both did nothing would agree as well, so the data must have changed. With
        // one element this needs a drawn mask that is neither 0 nor 1, since those are skipped by
        // the masked and the inverse kernels; a new seed may therefore fail here with correct
        // kernels.
        EXPECT_NE(plain, data.floats) << name << " n=" << n;
      }
    }
    for (const auto& [name, each] : colorKernels) {
      const ColorKernel& kernel = each;
      std::vector<uint32_t> plain = data.colors, sse = data.colors;
      WithSse(false, [&] { kernel(plain, data, n); });
      WithSse(true, [&] { kernel(sse, data, n); });
      ExpectSameBytes(plain, sse, name, n);
    }
    // The two forms start from different fillers, 9 and 7, so a result that is never written shows
    // up as a difference, also at count 0.
    std::vector<float> plainMin(4, 9.0f), plainMax(4, 9.0f), sseMin(4, 7.0f), sseMax(4, 7.0f);
    WithSse(false, [&] { mglCalcVectorBounds(V4(plainMin), V4(plainMax), V4(data.src), n); });
    WithSse(true, [&] { mglCalcVectorBounds(V4(sseMin), V4(sseMax), V4(data.src), n); });
    ExpectSameBytes(plainMin, sseMin, "bounds min", n);
    ExpectSameBytes(plainMax, sseMax, "bounds max", n);
  }
}

TEST(VectorKernelsTest, MasksSkipExactlyAndNaNIsNotSkipped) {
  for (bool sse : {false, true}) {
    WithSse(sse, [&] {
      const std::vector<S4DFloatVector> src = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
      const float mask[4] = {0.0f, 1.0f, kNaN, -0.0f};
      // Starting from -0 exposes an unwanted addition: -0 + 0 is +0, so element 0, whose mask is
      // 0, would lose its sign bit if zero were added to it instead of the element being skipped.
      std::vector<S4DFloatVector> dst(4, S4DFloatVector{-0.0f, -0.0f, -0.0f, -0.0f});
      mglAddMaskedVectors4(dst.data(), src.data(), 2.0f, mask, 4);
      // Skipped elements keep even the sign of their zeros.
      EXPECT_EQ(Bits(dst[0].x), 0x80000000u) << sse;
      EXPECT_EQ(dst[1], (S4DFloatVector{2, 4, 6, 8})) << sse;
      // NaN is not equal to 0, so the skip test lets it through and it reaches the destination. A
      // skip written as "not greater than 0" would hide it.
      EXPECT_TRUE(std::isnan(dst[2].x)) << sse;
      EXPECT_EQ(Bits(dst[3].w), 0x80000000u) << sse;

      std::vector<S4DFloatVector> inv(4, S4DFloatVector{1, 1, 1, 1});
      // Adds src times (1 - mask), so here a mask of 1 is the one skipped. The -0 mask counts as 0
      // and would add the source whole.
      mglAddInverseMaskedVectors4(inv.data(), src.data(), mask, 4);
      EXPECT_EQ(inv[0], (S4DFloatVector{2, 3, 4, 5})) << sse;  // m 0: src whole
      EXPECT_EQ(inv[1], (S4DFloatVector{1, 1, 1, 1})) << sse;  // m 1: unchanged
      EXPECT_TRUE(std::isnan(inv[2].y)) << sse;

      std::vector<S2DFloatVector> dst2(3, S2DFloatVector(1, 1));
      const S2DFloatVector src2[3] = {{2, 3}, {2, 3}, {2, 3}};
      mglAddInverseMaskedVectors2(dst2.data(), src2, mask, 3);
      EXPECT_FALSE(dst2[0] != S2DFloatVector(3, 4)) << sse;
      EXPECT_FALSE(dst2[1] != S2DFloatVector(1, 1)) << sse;
      EXPECT_TRUE(std::isnan(dst2[2].x)) << sse;

      std::vector<S4DFloatVector> added(4, S4DFloatVector{-0.0f, -0.0f, -0.0f, -0.0f});
      // The transform of (1, 2, 3) has x = 0.5 - 2.5 + 6 = 4, and 0 * 4 added to -0 would give +0.
      // The kept sign bit in element 0 therefore shows a real skip.
      kMatrix.AddTransformedVectors(added.data(), src.data(), mask, 4, {});
      EXPECT_EQ(Bits(added[0].x), 0x80000000u) << sse;
      EXPECT_TRUE(std::isnan(added[2].z)) << sse;
    });
  }
}

TEST(VectorKernelsTest, ColorBlendRoundsClampsAndSaturates) {
  struct Case {
    float w;
    int32_t k;
  };
  // The factor is w * 256 rounded to an integer and held to 0..256, with NaN giving 0. Ties go to
  // the even neighbour: 0.5 gives 0, 1.5 gives 2 and 255.5 gives 256, while 255.4 gives 255.
  const Case factors[] = {{1.0f, 256},          {255.0f / 256.0f, 255}, {2.0f, 256},  {1e30f, 256},
                          {-0.01f, 0},          {-1e30f, 0},            {kNaN, 0},    {0.5f, 128},
                          {0.5f / 256.0f, 0},   {1.5f / 256.0f, 2},     {0.0f, 0},    {255.4f / 256.0f, 255},
                          {255.5f / 256.0f, 256}};
  for (const Case& c : factors) EXPECT_EQ(mglColorBlendFactor(c.w), c.k) << c.w;

  struct Blend {
    uint32_t d, s;
    float w;
    uint32_t expected;
  };
  // Each 8-bit channel becomes d + s * k / 256, held at 255. With k = 255 a source of 0xFF adds
  // 255 * 255 / 256 = 254, which is 0xFE; with k = 128 a source of 0x80 adds 0x40, so 0x10 becomes
  // 0x50. A carry must not reach the next channel, hence the cases that mix full and nearly empty
  // ones.
  const Blend blends[] = {
      {0x80808080u, 0x90909090u, 1.0f, 0xFFFFFFFFu},
      {0x00000000u, 0x12345678u, 1.0f, 0x12345678u},  // k 256 adds the source exactly
      {0x00000000u, 0xFFFFFFFFu, 255.0f / 256.0f, 0xFEFEFEFEu},
      {0x01010101u, 0xFFFFFFFFu, 3.0f, 0xFFFFFFFFu},
      {0x11223344u, 0xFFFFFFFFu, -0.5f, 0x11223344u},
      {0x11223344u, 0xFFFFFFFFu, kNaN, 0x11223344u},
      // Saturation of one channel leaves its neighbours alone.
      {0x00FF00FFu, 0x00010001u, 1.0f, 0x00FF00FFu},
      {0xFF00FF00u, 0x01010101u, 1.0f, 0xFF01FF01u},
      {0x7F00FF01u, 0x81FF0100u, 1.0f, 0xFFFFFF01u},
      {0x10203040u, 0x80808080u, 0.5f, 0x50607080u},
  };
  for (bool sse : {false, true}) {
    WithSse(sse, [&] {
      for (const Blend& b : blends) {
        // Five colours so that the SIMD form runs its four-wide step and a tail.
        std::vector<uint32_t> dst(5, b.d), src(5, b.s);
        mglAddWeightedColors(dst.data(), src.data(), b.w, 5);
        for (uint32_t v : dst) EXPECT_EQ(v, b.expected) << std::hex << b.d << " " << b.s << " w=" << b.w;

        S3DColor pair[3] = {{b.d, b.d}, {b.d, b.d}, {b.d, b.d}};
        const S3DColor pairSrc[3] = {{b.s, b.s}, {b.s, b.s}, {b.s, b.s}};
        mglAddWeightedColorPairs(pair, pairSrc, b.w, 3);
        // This looks at rgbAdd and the masked check below at rgbMul, so between them both words of
        // the pair are covered.
        EXPECT_EQ(pair[2].rgbAdd, b.expected);
        // A mask of 1 must leave the weight as it is, so the masked kernel has to reach the same
        // expected colour, also for the clamped and NaN weights.
        const float ones[3] = {1.0f, 1.0f, 1.0f};
        S3DColor masked[3] = {{b.d, b.d}, {b.d, b.d}, {b.d, b.d}};
        mglAddMaskedColorPairs(masked, pairSrc, b.w, ones, 3);
        EXPECT_EQ(masked[1].rgbMul, b.expected);
      }
      // Masks of the pairs: 0 skipped in the masked form, 1 in the inverse.
      const float mask[2] = {0.0f, 1.0f};
      S3DColor d[2] = {{0x01010101u, 2}, {0x01010101u, 2}};
      const S3DColor s[2] = {{0x10101010u, 0x10}, {0x10101010u, 0x10}};
      mglAddMaskedColorPairs(d, s, 1.0f, mask, 2);
      EXPECT_EQ(d[0], (S3DColor{0x01010101u, 2}));
      EXPECT_EQ(d[1], (S3DColor{0x11111111u, 0x12}));
      // Works on the result of the masked call. The two kernels complement each other at masks 0
      // and 1, so after both of them each element has received the source exactly once: 0x01 +
      // 0x10 = 0x11 and 2 + 0x10 = 0x12.
      mglAddInverseMaskedColorPairs(d, s, mask, 2);
      EXPECT_EQ(d[0], (S3DColor{0x11111111u, 0x12}));
      EXPECT_EQ(d[1], (S3DColor{0x11111111u, 0x12}));
    });
  }
}

TEST(VectorKernelsTest, BoundsOfOneNoneAndSignedZeros) {
  for (bool sse : {false, true}) {
    WithSse(sse, [&] {
      const S4DFloatVector one{1.5f, -2.0f, kNaN, -0.0f};
      S4DFloatVector lo{9, 9, 9, 9}, hi{9, 9, 9, 9};
      mglCalcVectorBounds(&lo, &hi, &one, 1);
      // Compared as bytes because z is NaN, which is unequal to itself, and w is -0, which ==
      // would not tell from +0. The bounds of a single vector are that vector, bit for bit.
      EXPECT_EQ(std::memcmp(&lo, &one, 16), 0) << sse;
      EXPECT_EQ(std::memcmp(&hi, &one, 16), 0) << sse;

      // lo and hi still hold the last result here, so the zeros below have to be written by this
      // call.
      mglCalcVectorBounds(&lo, &hi, nullptr, 0);
      EXPECT_EQ(lo, S4DFloatVector()) << sse;
      EXPECT_EQ(hi, S4DFloatVector()) << sse;

      // Lanes x and y meet the two zeros in opposite orders. An ordinary comparison calls them
      // equal, and the result would then depend on which came first; the bounds must give -0 as
      // the minimum and +0 as the maximum either way.
      const S4DFloatVector zeros[3] = {{0.0f, -0.0f, 1.0f, -3.0f}, {-0.0f, 0.0f, -1.0f, 2.0f}, {0.0f, 0.0f, 5.0f, 1.0f}};
      mglCalcVectorBounds(&lo, &hi, zeros, 3);
      EXPECT_EQ(Bits(lo.x), 0x80000000u) << sse;
      EXPECT_EQ(Bits(hi.x), 0x00000000u) << sse;
      EXPECT_EQ(Bits(lo.y), 0x80000000u) << sse;
      EXPECT_EQ(Bits(hi.y), 0x00000000u) << sse;
      EXPECT_EQ(lo.z, -1.0f);
      EXPECT_EQ(hi.z, 5.0f);
      EXPECT_EQ(lo.w, -3.0f);
      EXPECT_EQ(hi.w, 2.0f);

      // A positive NaN orders above every number, a negative one below.
      const float negNaN = -kNaN;
      const S4DFloatVector nans[2] = {{kNaN, negNaN, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
      mglCalcVectorBounds(&lo, &hi, nans, 2);
      // In lane x the positive NaN is the maximum and leaves 1 as the minimum; in lane y the
      // negative NaN is the minimum and leaves 1 as the maximum. So a NaN shows up in one bound,
      // and testing only the other would miss it.
      EXPECT_EQ(lo.x, 1.0f);
      EXPECT_TRUE(std::isnan(hi.x));
      EXPECT_TRUE(std::isnan(lo.y));
      EXPECT_EQ(hi.y, 1.0f);
    });
  }
}

TEST(VectorKernelsTest, TransformsAndSkinning) {
  const S4DFloatVector src[3] = {{1, 2, 3, 7}, {-4, 0.5f, 8, 7}, {0, 0, -1, 7}};
  for (bool sse : {false, true}) {
    WithSse(sse, [&] {
      S4DFloatVector dst[3];
      // 42 marks a w that was never written; the source has 7 there, so a copied w could be told
      // from both.
      for (auto& d : dst) d.w = 42.0f;
      S3DFloatMatrix().TransformVectors(dst, src, 3, {});
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dst[i].x, src[i].x);
        EXPECT_EQ(dst[i].y, src[i].y);
        EXPECT_EQ(dst[i].z, src[i].z);
      }
      // The plain form leaves w; the SIMD one writes m[2][3] (x + y + z).
      S3DFloatMatrix withPad;
      withPad.m[2][3] = 2.0f;
      withPad.TransformVectors(dst, src, 1, {10, 20, 30});
      EXPECT_EQ(dst[0].x, 11.0f);
      EXPECT_EQ(dst[0].z, 33.0f);
      // The SIMD form gives (1 + 2 + 3) * 2 = 12, while the plain one still shows the 42 set
      // before the first transform. Callers must not depend on w after a transform.
      EXPECT_EQ(dst[0].w, sse ? 12.0f : 42.0f);

      const S3DFloatMatrix scale(2, 0, 0, 0, 3, 0, 0, 0, 4);
      S4DFloatVector sum[3] = {{1, 1, 1, 5}, {1, 1, 1, 5}, {1, 1, 1, 5}};
      const float weights[3] = {0.5f, 0.0f, 2.0f};
      // The offset is weighted together with the transformed vector: x of element 0 is 1 + 0.5 *
      // (2 * 1 + 1) = 2.5. Element 1 has weight 0 and is skipped.
      scale.AddTransformedVectors(sum, src, weights, 3, {1, 0, 0});
      EXPECT_EQ(sum[0].x, 1.0f + 0.5f * 3.0f);
      EXPECT_EQ(sum[0].z, 1.0f + 0.5f * 12.0f);
      EXPECT_EQ(sum[1], (S4DFloatVector{1, 1, 1, 5}));
      EXPECT_EQ(sum[2].z, 1.0f - 8.0f);
    });
  }
  // Skinning: each vertex through its own bone, the offset only when given.
  const S3DFloatMatrix bones[2] = {S3DFloatMatrix(), S3DFloatMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1)};
  const S3DFloatVector offsets[2] = {{100, 0, 0}, {0, 100, 0}};
  const uint32_t index[3] = {1, 0, 1};
  const float m[3] = {1.0f, 0.5f, 0.0f};
  S4DFloatVector dst[3] = {};
  // Vertex 0 uses bone 1: (1, 2, 3) turns to (-2, 1, 3), and the offset makes it (-2, 101, 3).
  // Vertex 1 uses bone 0 at half weight: (-4 + 100) / 2 = 48. The 7 in the source's w must not
  // reach the result.
  mglAddSkinnedVectors(dst, bones, offsets, src, index, m, 3);
  EXPECT_EQ(dst[0], (S4DFloatVector{-2, 101, 3, 0}));
  EXPECT_EQ(dst[1], (S4DFloatVector{48, 0.25f, 4, 0}));
  EXPECT_EQ(dst[2], S4DFloatVector());
  S4DFloatVector noOffsets[3] = {};
  // Null offsets mean none at all: the same vertex 0 comes out as (-2, 1, 3).
  mglAddSkinnedVectors(noOffsets, bones, nullptr, src, index, m, 3);
  EXPECT_EQ(noOffsets[0], (S4DFloatVector{-2, 1, 3, 0}));
}

TEST(VectorKernelsTest, MatrixHelpers) {
  const S3DFloatMatrix a(2, 3, 5, 7, 11, 13, 17, 19, 23);
  // Expanded along the first row: 2 * (253 - 247) - 3 * (161 - 221) + 5 * (133 - 187) = 12 + 180 -
  // 270 = -78. Each step is a small integer, so the float result is exact and == is fair.
  EXPECT_EQ(a.Determinant(), -78.0f);
  EXPECT_EQ(S3DFloatMatrix().Determinant(), 1.0f);
  // The constructor takes its values row by row, so column 1 is 3, 11, 19.
  const S3DFloatVector column = a.GetColumn(1);
  EXPECT_EQ(column.x, 3.0f);
  EXPECT_EQ(column.z, 19.0f);
  EXPECT_EQ(column[2], 19.0f);
  EXPECT_FALSE(column.IsNaN());
  EXPECT_TRUE((S3DFloatVector{0, 0, kNaN}).IsNaN());
  const S4DFloatVector v{1, 2, 3, 4};
  EXPECT_EQ(v * 2.0f + v, (S4DFloatVector{3, 6, 9, 12}));

  // The split divides the linear part and the translation by m[3][3]. At 1 a missing division
  // would go unnoticed; at 2 it shows, for example as y of the translation, 8 / 2 = 4.
  for (float m33 : {1.0f, 2.0f}) {
    const S4DFloatMatrix f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, m33);
    S3DFloatMatrix linear;
    // Marks the fourth column, so the check below can tell that just the 3x3 part is written.
    for (auto& row : linear.m) row[3] = -7.0f;
    S3DFloatVector t;
    f.SplitTransform(linear, t);
    S3DMatrix wide;
    S3DVector wt;
    f.SplitTransform(wide, wt);
    // The same values go through the split of S4DMatrix too. Dividing these small integers by 1 or
    // 2 is exact, so float and double results can be compared with ==.
    S4DMatrix d;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) d.m[i][j] = f.m[i][j];
    }
    S3DMatrix dl;
    S3DVector dt;
    d.SplitTransform(dl, dt);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(linear.m[i][j], f.m[i][j] / m33);
        EXPECT_EQ(wide.m[i][j], f.m[i][j] / m33);
        EXPECT_EQ(dl.m[i][j], f.m[i][j] / m33);
      }
      EXPECT_EQ(linear.m[i][3], -7.0f);  // padding left alone
      EXPECT_EQ(t[i], f.m[i][3] / m33);
    }
    EXPECT_EQ(wt.y, 8.0 / m33);
    EXPECT_EQ(dt.z, 12.0 / m33);
  }
  // The double form of the float matrix keeps the single-precision products.
  const S4DFloatMatrix third(1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3);
  S3DMatrix wide;
  S3DVector wt;
  third.SplitTransform(wide, wt);
  // The quotient is formed in float and only then widened: 1.0f / 3.0f is about 0.33333334. A
  // division done in double would be closer to one third and would fail both checks.
  EXPECT_EQ(wt.x, static_cast<double>(1.0f / 3.0f));
  EXPECT_NE(wt.x, 1.0 / 3.0);
}

// A count of 0 reads and writes nothing, so null arrays are fine; the
// bounds of nothing are zeros in both forms.
TEST(VectorKernelsTest, ZeroCountTouchesNothing) {
  for (bool sse : {false, true}) {
    WithSse(sse, [] {
      // There is nothing to assert for these calls: reading or writing through a null array would
      // normally crash the test. The NaN weight must not matter either.
      mglAddWeightedFloats(nullptr, nullptr, kNaN, 0);
      mglAddWeightedVectors2(nullptr, nullptr, 1.0f, 0);
      mglAddWeightedVectors4(nullptr, nullptr, 1.0f, 0);
      mglAddMaskedVectors2(nullptr, nullptr, 1.0f, nullptr, 0);
      mglAddMaskedVectors4(nullptr, nullptr, 1.0f, nullptr, 0);
      mglAddInverseMaskedVectors2(nullptr, nullptr, nullptr, 0);
      mglAddInverseMaskedVectors4(nullptr, nullptr, nullptr, 0);
      mglAddWeightedColors(nullptr, nullptr, 1.0f, 0);
      mglAddWeightedColorPairs(nullptr, nullptr, 1.0f, 0);
      mglAddMaskedColorPairs(nullptr, nullptr, 1.0f, nullptr, 0);
      mglAddInverseMaskedColorPairs(nullptr, nullptr, nullptr, 0);
      mglAddSkinnedVectors(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      S3DFloatMatrix identity;
      identity.TransformVectors(nullptr, nullptr, 0, S3DFloatVector{});
      identity.AddTransformedVectors(nullptr, nullptr, nullptr, 0, S3DFloatVector{});
      // The outputs of the bounds must be valid even at count 0, because they are still written;
      // the nonzero start values prove that.
      S4DFloatVector lo{1, 2, 3, 4}, hi{5, 6, 7, 8};
      mglCalcVectorBounds(&lo, &hi, nullptr, 0);
      EXPECT_EQ(lo.x, 0.0f);
      EXPECT_EQ(hi.w, 0.0f);
    });
  }
}

// Infinite weights, sources and masks: both forms agree on every bit of
// every number, and the colour weight clamps.
TEST(VectorKernelsTest, InfinitiesAgreeInBothForms) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Chosen to meet the weights and masks below in awkward pairs: infinity times 0 is NaN, and 1e38
  // times 1e38 overflows to infinity.
  const S4DFloatVector src[5] = {{kInf, -kInf, 0, 1}, {0, 0, 0, 0}, {kNaN, 1, 2, 3}, {-0.0f, 0, 1e38f, -1e38f},
                                 {1, 1, 1, 1}};
  const float masks[5] = {kInf, 0.0f, -kInf, kNaN, 1.0f};
  for (float w : {kInf, -kInf, 0.0f, kNaN, 1e38f}) {
    S4DFloatVector plain[5] = {}, simd[5] = {};
    WithSse(false, [&] {
      // The three kernels add into the same array, so infinities and NaNs left by one are the
      // input of the next.
      mglAddWeightedVectors4(plain, src, w, 5);
      mglAddMaskedVectors4(plain, src, w, masks, 5);
      mglAddInverseMaskedVectors4(plain, src, masks, 5);
    });
    WithSse(true, [&] {
      mglAddWeightedVectors4(simd, src, w, 5);
      mglAddMaskedVectors4(simd, src, w, masks, 5);
      mglAddInverseMaskedVectors4(simd, src, masks, 5);
    });
    // A NaN stays a NaN in both; its sign and payload follow operand
    // order, which the compiler may swap in the plain loop.
    for (int i = 0; i < 5; ++i) {
      const float* a = &plain[i].x;
      const float* b = &simd[i].x;
      for (int lane = 0; lane < 4; ++lane) {
        // Testing the plain value alone is enough: if it is a number, the bit comparison also
        // rejects a NaN in the SIMD result.
        if (std::isnan(a[lane]))
          EXPECT_TRUE(std::isnan(b[lane])) << w << " " << i << " " << lane;
        else
          EXPECT_EQ(Bits(a[lane]), Bits(b[lane])) << w << " " << i << " " << lane;
      }
    }
  }
  EXPECT_EQ(mglColorBlendFactor(kInf), 256);
  EXPECT_EQ(mglColorBlendFactor(-kInf), 0);
  EXPECT_EQ(mglColorBlendFactor(-kNaN), 0);
  EXPECT_EQ(mglColorBlendFactor(-0.0f), 0);
  EXPECT_EQ(mglColorBlendFactor(std::numeric_limits<float>::denorm_min()), 0);
  // The largest float times 256 overflows to infinity, which must still end at the upper limit of
  // 256.
  EXPECT_EQ(mglColorBlendFactor(std::numeric_limits<float>::max()), 256);
}

// Arrays a word off any 16-byte boundary, and destinations that are their
// own sources: both forms still agree bit for bit.
TEST(VectorKernelsTest, UnalignedAndInPlaceArraysAgreeInBothForms) {
  // Odd counts, so that a loop taking two or four elements at a time is left with a tail.
  for (uint32_t n : {1u, 3u, 5u, 7u, 9u, 1003u}) {
    const RandomData data(n, 77 + n);
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      // One element in front of each array puts every element off alignment.
      auto run = [&](bool sse, std::vector<float>& d, std::vector<uint32_t>& c, std::vector<float>& lo,
                     std::vector<float>& hi) {
        d.assign(1, 0.0f);
        d.insert(d.end(), data.floats.begin(), data.floats.end());
        c.assign(1, 0u);
        c.insert(c.end(), data.colors.begin(), data.colors.end());
        std::vector<float> s(1, 0.0f);
        s.insert(s.end(), data.src.begin(), data.src.end());
        std::vector<uint32_t> sc(1, 0u);
        sc.insert(sc.end(), data.srcColors.begin(), data.srcColors.end());
        // Taken after the insertions, since growing a vector may move its storage.
        float* dst = d.data() + 1;
        // In place, a kernel must load an element's source before it stores that element, because
        // the store replaces the source.
        const float* src = inPlace ? dst : s.data() + 1;
        uint32_t* cdst = c.data() + 1;
        const uint32_t* csrc = inPlace ? cdst : sc.data() + 1;
        auto* d4 = reinterpret_cast<S4DFloatVector*>(dst);
        auto* s4 = reinterpret_cast<const S4DFloatVector*>(src);
        auto* cd = reinterpret_cast<S3DColor*>(cdst);
        auto* cs = reinterpret_cast<const S3DColor*>(csrc);
        WithSse(sse, [&] {
          mglAddWeightedFloats(dst, src, 0.37f, n);
          mglAddWeightedVectors2(reinterpret_cast<S2DFloatVector*>(dst), reinterpret_cast<const S2DFloatVector*>(src),
                                 -1.7f, n);
          mglAddWeightedVectors4(d4, s4, 0.9f, n);
          mglAddMaskedVectors4(d4, s4, 0.61f, data.mask.data(), n);
          mglAddInverseMaskedVectors4(d4, s4, data.mask.data(), n);
          kMatrix.AddTransformedVectors(d4, s4, data.mask.data(), n, {1.5f, -2.0f, 0.25f});
          kMatrix.TransformVectors(d4, s4, n, {1.5f, -2.0f, 0.25f});
          for (uint32_t i = 0; i < n; ++i) dst[i * 4 + 3] = 0.0f;  // only the SIMD form writes w
          // The colour kernels run on one array, each from the last one's result, so a failure
          // below does not say which of them differs; the test of the single kernels prints the
          // name.
          mglAddWeightedColors(cdst, csrc, 0.7f, n);
          mglAddWeightedColorPairs(cd, cs, 0.3f, n);
          mglAddMaskedColorPairs(cd, cs, 0.8f, data.mask.data(), n);
          mglAddInverseMaskedColorPairs(cd, cs, data.mask.data(), n);
          lo.assign(5, 0.0f);
          hi.assign(5, 0.0f);
          // Five floats hold the front element and four lanes, so the outputs are unaligned as
          // well. The front element stays 0 and is compared with the rest.
          mglCalcVectorBounds(reinterpret_cast<S4DFloatVector*>(lo.data() + 1),
                              reinterpret_cast<S4DFloatVector*>(hi.data() + 1), d4, n);
        });
      };
      std::vector<float> plainF, sseF, plainLo, plainHi, sseLo, sseHi;
      std::vector<uint32_t> plainC, sseC;
      run(false, plainF, plainC, plainLo, plainHi);
      run(true, sseF, sseC, sseLo, sseHi);
      ExpectSameBytes(plainF, sseF, inPlace ? "in place floats" : "unaligned floats", n);
      ExpectSameBytes(plainC, sseC, inPlace ? "in place colours" : "unaligned colours", n);
      ExpectSameBytes(plainLo, sseLo, "bounds min", n);
      ExpectSameBytes(plainHi, sseHi, "bounds max", n);
    }
  }
}

}  // namespace mgl_vector_kernels_test
}  // namespace MirelGL
