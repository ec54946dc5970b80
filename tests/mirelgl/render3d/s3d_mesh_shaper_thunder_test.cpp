// Lightning polylines: the generator, points per key segment and their
// parameters, straight paths without noise, dropping the first key, a fixed
// bolt, and contexts owned by an object array.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/render3d/s3d_mesh_shaper_thunder.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "support/heap_balance.h"
#include "system/s_array.h"

namespace s3d_mesh_shaper_thunder_test {

using namespace MirelGL;
using Thunder = S3DMeshShaper::ThunderContext;
using Param = S3DMeshShaper::ThunderParameter;

class ThunderTest : public HeapBalancedTest {};

TEST_F(ThunderTest, GeneratorStepsTheSeedAndStaysInsideTheAmplitude) {
  uint32_t seed = 1;
  const double v = Thunder::Random(seed, 1.0);
  EXPECT_EQ(seed, 9685638u);
  EXPECT_DOUBLE_EQ(v, 9685638 * 4.656612873077393e-10);
  // A seed whose step passes 2^31 reads negative (wraps, no overflow).
  seed = 0x7FFFFFFFu;
  const double negative = Thunder::Random(seed, 2.0);
  EXPECT_EQ(seed, 0x7FFFFFFFu * 251u + 9685387u);
  EXPECT_DOUBLE_EQ(negative, static_cast<int32_t>(seed) * 2.0 * 4.656612873077393e-10);
  seed = 12345;
  for (int i = 0; i < 10000; ++i) {
    const double r = Thunder::Random(seed, 3.0);
    ASSERT_GE(r, -3.0);
    ASSERT_LT(r, 3.0);
  }
}

TEST_F(ThunderTest, EachKeySegmentGetsNearestDistanceOverJointLengthPoints) {
  struct Case {
    const char* name;
    double distance, jointLength;
    uint32_t points;
  } cases[] = {
      {"10 units, joints of 3", 10, 3, 3},
      {"10 units, joints of 4 (2.5 rounds to even)", 10, 4, 2},
      {"joint length above twice the distance", 1, 2.5, 1},
      {"100 units, joints of 1", 100, 1, 16},
      {"joint length 0", 5, 0, 16},
      {"negative joint length", 5, -1, 1},
      {"NaN joint length", 5, NAN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thunder t;
    uint32_t seed = 7;
    const Param p{0.5, c.jointLength, 0.5, 4};
    t.Start(seed, {1, 2, 3}, p);
    t.Extend(seed, {1, 2, 3 + c.distance}, p);
    ASSERT_EQ(t.points.GetLength(), 1 + c.points);
    ASSERT_EQ(t.parameters.GetLength(), 1 + c.points);
    EXPECT_EQ(t.GetKeyCount(), 2u);
    // The key count before the extension (1) plus the fraction.
    for (uint32_t i = 1; i <= c.points; ++i) EXPECT_DOUBLE_EQ(t.parameters[i], 1.0 + double(i) / c.points);
    EXPECT_EQ(t.points[0].x, 1.0f);
    EXPECT_EQ(t.points[0].z, 3.0f);
  }
}

TEST_F(ThunderTest, ParametersCountKeysAlreadyTaken) {
  Thunder t;
  uint32_t seed = 99;
  const Param p{0.1, 3, 0.1, 5};
  const S3DVector keys[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  t.Build(seed, p, 3, keys);
  EXPECT_EQ(t.GetKeyCount(), 3u);
  // Each segment's points: the key count before it plus the fraction, so
  // the last point's parameter is the key count.
  const double want[] = {0, 1 + 1 / 3.0, 1 + 2 / 3.0, 2, 2 + 1 / 3.0, 2 + 2 / 3.0, 3};
  ASSERT_EQ(t.parameters.GetLength(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(t.parameters[i], want[i]) << i;
}

TEST_F(ThunderTest, KeysAtTheSamePointOrNoPlaceChangeNothing) {
  struct Case {
    const char* name;
    S3DVector key;
  } cases[] = {
      {"the same point", {9, 5, 6}},
      {"closer than 1e-7", {9, 5, 6.00000001}},
      {"NaN", {NAN, 5, 6}},
      {"infinite", {INFINITY, 5, 6}},
      {"beyond the float range", {9, 5, 1e300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thunder t;
    uint32_t seed = 5;
    const Param p{1, 1, 1, 1};
    t.Start(seed, {4, 5, 6}, p);
    t.Extend(seed, {9, 5, 6}, p);
    const uint32_t seedBefore = seed, points = t.points.GetLength();
    t.Extend(seed, c.key, p);
    EXPECT_EQ(seed, seedBefore);
    EXPECT_EQ(t.points.GetLength(), points);
    EXPECT_EQ(t.GetKeyCount(), 2u);
    // The bolt goes on with finite points.
    t.Extend(seed, {12, 5, 6}, p);
    EXPECT_EQ(t.GetKeyCount(), 3u);
    for (uint32_t i = 0; i < t.points.GetLength(); ++i) ASSERT_TRUE(std::isfinite(t.points[i].x)) << i;
  }
}

TEST_F(ThunderTest, ZeroAmplitudesLieOnTheStraightSegments) {
  Thunder t;
  uint32_t seed = 31;
  const Param p{0, 0.7, 0, 2};
  const S3DVector keys[] = {{0, 0, 0}, {3, 4, 0}, {3, 4, -6}, {-1, 1, 2}};
  t.Build(seed, p, 4, keys);
  ASSERT_GT(t.points.GetLength(), 4u);
  for (uint32_t i = 0; i < t.points.GetLength(); ++i) {
    // A point of segment k has the parameter k + 1 + f, f in (0, 1].
    const double par = t.parameters[i];
    const uint32_t k = i == 0 ? 0 : static_cast<uint32_t>(std::ceil(par)) - 2;
    const double f = i == 0 ? 0 : par - (k + 1);
    const S3DVector& a = keys[k];
    const S3DVector& b = keys[k + 1];
    EXPECT_NEAR(t.points[i].x, a.x + (b.x - a.x) * f, 1e-5) << i;
    EXPECT_NEAR(t.points[i].y, a.y + (b.y - a.y) * f, 1e-5) << i;
    EXPECT_NEAR(t.points[i].z, a.z + (b.z - a.z) * f, 1e-5) << i;
    EXPECT_EQ(t.points[i].w, 0.0f);
  }
  // The last point lies exactly on the last key.
  const S4DFloatVector& last = t.points[t.points.GetLength() - 1];
  EXPECT_FLOAT_EQ(last.x, -1);
  EXPECT_FLOAT_EQ(last.y, 1);
  EXPECT_FLOAT_EQ(last.z, 2);
}

TEST_F(ThunderTest, OffsetsStayInsideTheAmplitudesAcrossTheSegment) {
  Thunder t;
  uint32_t seed = 2024;
  const Param p{0.25, 0.5, 1.0, 3};
  t.Start(seed, {0, 0, 0}, p);
  t.Extend(seed, {0, 0, 8}, p);
  for (uint32_t i = 1; i < t.points.GetLength(); ++i) {
    const double across = std::hypot(t.points[i].x, t.points[i].y);
    EXPECT_LE(across, std::sqrt(2.0) * 1.25 + 1e-6) << i;
    EXPECT_NEAR(t.points[i].z, 8 * (t.parameters[i] - 1), 1e-5) << i;
  }
}

TEST_F(ThunderTest, DropFirstKeyRemovesThePointsBelowOneAndRenumbers) {
  // A trail whose parameters run in halves, key count 3.
  Thunder t;
  const double params[] = {0, 0.5, 1, 1.5, 2, 2.5, 3};
  for (double par : params) {
    t.points.Add({static_cast<float>(par), 0, 0, 0});
    t.parameters.Add(par);
  }
  t.nKeyCount = 3;
  t.DropFirstKey();
  EXPECT_EQ(t.GetKeyCount(), 2u);
  ASSERT_EQ(t.parameters.GetLength(), 5u);
  ASSERT_EQ(t.points.GetLength(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.parameters[i], 0.5 * i) << i;
    EXPECT_EQ(t.points[i].x, 1 + 0.5f * i) << i;  // the point that had parameter 1 leads
  }
}

TEST_F(ThunderTest, DropFirstKeyOnABuiltBoltKeepsParametersInsideTheKeyCount) {
  Thunder t;
  uint32_t seed = 3;
  const Param p{0.1, 5, 0.1, 10};
  const S3DVector keys[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  t.Build(seed, p, 3, keys);  // parameters 0, 1.5, 2, 2.5, 3
  ASSERT_EQ(t.parameters.GetLength(), 5u);
  const S4DFloatVector second = t.points[1];
  t.DropFirstKey();
  EXPECT_EQ(t.GetKeyCount(), 2u);
  ASSERT_EQ(t.parameters.GetLength(), 4u);
  EXPECT_EQ(t.parameters[0], 0.5);
  EXPECT_EQ(t.parameters[3], 2.0);
  EXPECT_EQ(t.points[0].x, second.x);
  // The trail goes on from the same last key.
  t.Extend(seed, {30, 0, 0}, p);
  EXPECT_EQ(t.GetKeyCount(), 3u);
  EXPECT_EQ(t.parameters[t.parameters.GetLength() - 1], 3.0);
  // Down to the last point alone (parameter 0, key count 0); nothing more
  // to drop after that.
  for (int i = 0; i < 5; ++i) t.DropFirstKey();
  EXPECT_EQ(t.GetKeyCount(), 0u);
  ASSERT_EQ(t.points.GetLength(), 1u);
  ASSERT_EQ(t.parameters.GetLength(), 1u);
  EXPECT_EQ(t.parameters[0], 0.0);
}

TEST_F(ThunderTest, BuildWithoutPointsEmptiesAndExtendOnAnEmptyContextStarts) {
  Thunder t;
  uint32_t seed = 8;
  const Param p{1, 1, 1, 1};
  const S3DVector keys[] = {{0, 0, 0}, {3, 0, 0}};
  t.Build(seed, p, 2, keys);
  t.Build(seed, p, 0, keys);
  EXPECT_EQ(t.GetKeyCount(), 0u);
  EXPECT_EQ(t.points.GetLength(), 0u);
  t.Build(seed, p, 5, nullptr);
  EXPECT_EQ(t.GetKeyCount(), 0u);
  t.Extend(seed, {1, 1, 1}, p);
  EXPECT_EQ(t.GetKeyCount(), 1u);
  ASSERT_EQ(t.points.GetLength(), 1u);
  EXPECT_EQ(t.parameters[0], 0.0);
  EXPECT_EQ(t.points[0].x, 1.0f);
}

TEST_F(ThunderTest, DrawsComeInTheirOrderAndOffsetsGoAcrossTheSegment) {
  // No wave, so each point is P + D f + S1 j1 + S2 j2 with two joint draws
  // per point after the four wave draws of Start.
  struct Case {
    const char* name;
    double waveLength;
    int wavePerPoint;  // draws of a wave redraw before each point's joints
  } cases[] = {{"no redraw", 1e9, 0}, {"redraw at every point", 0.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thunder t;
    uint32_t seed = 4242;
    const Param p{0.75, 1, 0, c.waveLength};
    t.Start(seed, {1, 1, 1}, p);
    t.Extend(seed, {1, 4, 5}, p);  // 5 long: 5 points
    ASSERT_EQ(t.points.GetLength(), 6u);
    uint32_t replay = 4242;
    for (int k = 0; k < 4; ++k) Thunder::Random(replay, 0);
    const S3DFloatVector d{0, 3, 4};
    S3DFloatMatrix m;
    m.RotateOnVector(d);
    const S3DFloatVector s1 = m.GetColumn(0), s2 = m.GetColumn(1);
    for (uint32_t i = 1; i <= 5; ++i) {
      for (int k = 0; k < c.wavePerPoint; ++k) Thunder::Random(replay, 0);
      const double j1 = Thunder::Random(replay, 0.75), j2 = Thunder::Random(replay, 0.75);
      const double f = i / 5.0;
      EXPECT_NEAR(t.points[i].x, 1 + d.x * f + s1.x * j1 + s2.x * j2, 1e-5) << i;
      EXPECT_NEAR(t.points[i].y, 1 + d.y * f + s1.y * j1 + s2.y * j2, 1e-5) << i;
      EXPECT_NEAR(t.points[i].z, 1 + d.z * f + s1.z * j1 + s2.z * j2, 1e-5) << i;
    }
    EXPECT_EQ(seed, replay);
  }
}

TEST_F(ThunderTest, FixedSeedGivesTheSameBolt) {
  Thunder t;
  uint32_t seed = 20260101;
  const Param p{0.3, 2, 0.8, 3.5};
  const S3DVector keys[] = {{0, 0, 0}, {5, 1, 0}, {5, 6, 2}};
  t.Build(seed, p, 3, keys);
  // Recorded from this bolt: the draws' order, the rounding of each
  // product to float and the wave redraws all show in these bits.
  const float want[][3] = {
    {0x0p+0f, 0x0p+0f, 0x0p+0f},
    {0x1.b5bd6ep+0f, 0x1.df77ep-4f, -0x1.dc9254p-3f},
    {0x1.b56ab8p+1f, 0x1.f950fp-3f, -0x1.2d37d2p-2f},
    {0x1.3eed5cp+2f, 0x1.1574bcp+0f, -0x1.35c7bp-1f},
    {0x1.5b394cp+2f, 0x1.589276p+1f, 0x1.34f202p-1f},
    {0x1.2aa98ep+2f, 0x1.2315dap+2f, 0x1.97a044p-1f},
    {0x1.08f42ep+2f, 0x1.9169dep+2f, 0x1.51dd4cp+0f},
  };
  ASSERT_EQ(t.points.GetLength(), sizeof want / sizeof want[0]);
  for (uint32_t i = 0; i < t.points.GetLength(); ++i) {
    EXPECT_EQ(t.points[i].x, want[i][0]) << i;
    EXPECT_EQ(t.points[i].y, want[i][1]) << i;
    EXPECT_EQ(t.points[i].z, want[i][2]) << i;
  }
}

TEST_F(ThunderTest, AnOwningArrayFreesEveryContextAndItsArrays) {
  {
    MSystem::SObjectArray<Thunder> bolts;
    uint32_t seed = 1;
    const Param p{0.2, 1, 0.2, 2};
    for (int b = 0; b < 5; ++b) {
      auto* t = new Thunder;
      ASSERT_NE(t, nullptr);
      t->Start(seed, {0, 0, 0}, p);
      for (int k = 1; k < 20; ++k) t->Extend(seed, {double(k), double(b), 0}, p);
      bolts.Add(t);
    }
    bolts.RemoveAt(2);
  }
}

}  // namespace
