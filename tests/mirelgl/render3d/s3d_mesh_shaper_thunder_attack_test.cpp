// Hostile lightning parameters: wave lengths far below the travel between
// points, and long bolts dropped key by key.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/render3d/s3d_mesh_shaper_thunder.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_thunder_attack_test {

using namespace MirelGL;
using Thunder = S3DMeshShaper::ThunderContext;
using Param = S3DMeshShaper::ThunderParameter;

class ThunderAttackTest : public HeapBalancedTest {};

TEST_F(ThunderAttackTest, TinyWaveLengthsKeepOffsetsInsideTheAmplitudes) {
  // The wave distance left over after a redraw must stay within one wave
  // length, or the drift between the two offsets is extrapolated far out.
  for (double waveLength : {1e-20, 1e-300, 5e-324, 3e-7}) {
    SCOPED_TRACE(waveLength);
    Thunder t;
    uint32_t seed = 99;
    const Param p{0.25, 0.5, 1.0, waveLength};
    t.Start(seed, {0, 0, 0}, p);
    t.Extend(seed, {0, 0, 8}, p);
    t.Extend(seed, {0, 0, 1e6}, p);
    ASSERT_GT(t.points.GetLength(), 2u);
    for (uint32_t i = 1; i < t.points.GetLength(); ++i) {
      const double across = std::hypot(t.points[i].x, t.points[i].y);
      ASSERT_TRUE(std::isfinite(across)) << i;
      EXPECT_LE(across, std::sqrt(2.0) * 1.25 + 1e-6) << i;
    }
    EXPECT_GE(t.fpWaveDistance, 0);
    EXPECT_LE(t.fpWaveDistance, waveLength);
  }
}

TEST_F(ThunderAttackTest, LongBoltGrowsInFewMovesAndDropsKeyByKeyToEmpty) {
  Thunder t;
  uint32_t seed = 5;
  const Param p{0.1, 0.01, 0.1, 1};
  t.Start(seed, {0, 0, 0}, p);
  for (int k = 1; k <= 2000; ++k) t.Extend(seed, {0, double(k % 2), double(k)}, p);
  EXPECT_EQ(t.GetKeyCount(), 2001u);
  EXPECT_EQ(t.points.GetLength(), 1u + 2000u * Thunder::kMaxJoints);
  // Extensions that fit the room keep the arrays where they are.
  uint32_t moves = 0;
  for (int k = 2001; k <= 2400; ++k) {
    const S4DFloatVector* before = t.points.GetData();
    const bool fits = t.points.GetCapacity() >= t.points.GetLength() + Thunder::kMaxJoints;
    t.Extend(seed, {0, double(k % 2), double(k)}, p);
    if (fits) { EXPECT_EQ(t.points.GetData(), before) << k; }
    if (t.points.GetData() != before) ++moves;
  }
  EXPECT_LT(moves, 10u);
  while (t.GetKeyCount() > 0) {
    const uint32_t before = t.points.GetLength();
    t.DropFirstKey();
    ASSERT_LE(t.points.GetLength(), before);
    if (t.parameters.GetLength()) {
      ASSERT_GE(t.parameters[0], 0);
      ASSERT_LE(t.parameters[t.parameters.GetLength() - 1], t.GetKeyCount());
    }
  }
  // The last key's point (parameter 1, now 0) may stay; dropping again
  // keeps key count 0, and an extension starts afresh.
  EXPECT_LE(t.points.GetLength(), 1u);
  t.DropFirstKey();
  EXPECT_EQ(t.GetKeyCount(), 0u);
  t.Extend(seed, {5, 5, 5}, p);
  EXPECT_EQ(t.GetKeyCount(), 1u);
  EXPECT_EQ(t.points.GetLength(), 1u);
}

}  // namespace
