// The encoder's lane-parallel forward DCT against the float butterfly
// transform it stands for, in both operation orders, to the bit.
#include "simd/kolmo_forward_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "simd/zsl_float_transforms.h"
#include "zsl/qln_cosine_tables.h"

namespace {

// Rows through the butterfly transform into work (transposed), then work's
// rows back into the block, then the scale: the shared DCT's steps.
void Reference(float* block, float scale, bool sseOrder) {
  float work[64];
  float scratch[64];
  auto transform = sseOrder ? zslFloatButterflyTransformSSE : zslFloatButterflyTransformPlain;
  for (int y = 0; y < 8; ++y) transform(work + y, 8, block + 8 * y, scratch, 3);
  for (int y = 0; y < 8; ++y) transform(block + y, 8, work + 8 * y, scratch, 3);
  for (int i = 0; i < 64; ++i) block[i] *= scale;
}

TEST(KolmoForwardTransform, BlocksMatchTheButterflyTransformToTheBit) {
  qlnInitCosineTables();
  std::mt19937 random(5);
  std::uniform_real_distribution<float> samples(-128.0f, 255.0f);
  std::uniform_real_distribution<float> wide(-1.0e6f, 1.0e6f);
  constexpr uint32_t kBlocks = 40;
  std::vector<float> input(64 * kBlocks);
  for (uint32_t b = 0; b < kBlocks; ++b)
    for (int i = 0; i < 64; ++i) {
      float& v = input[64 * b + i];
      if (b == 0) v = 0.0f;                          // all zero
      else if (b == 1) v = 200.0f;                   // flat
      else if (b == 2) v = (i % 2) ? 255.0f : 0.0f;  // highest frequency
      else if (b < 10) v = float(int(samples(random)));  // byte samples
      else if (b < 20) v = samples(random);
      else v = wide(random);
    }
  for (bool sseOrder : {false, true})
    for (float scale : {0.25f, 1.0f}) {
      std::vector<float> expected = input;
      for (uint32_t b = 0; b < kBlocks; ++b) Reference(&expected[64 * b], scale, sseOrder);
      std::vector<float> got = input;
      kolmoForwardDCT8x8Blocks(got.data(), kBlocks, scale, sseOrder);
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
            << "order " << sseOrder << " block " << i / 64 << " coefficient " << i % 64 << ": " << got[i]
            << " != " << expected[i];
    }
  // The two orders differ in rounding only: a flat block gives only a DC.
  std::vector<float> flat(64, 100.0f);
  kolmoForwardDCT8x8Blocks(flat.data(), 1, 1.0f, false);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(flat[i], 0.0f, 1e-3f) << i;
}

}  // namespace
