// The near/far split of instance runs: distances and the band, the
// billboard dip, the reshaping of far instances and the turn as alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "common/mirelglx/render/composition/models/s3d_lod_instance_split.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_lod_instance_split_test {

using Split = S3DLODInstanceSplit;

S4DFloatMatrix At(float x, float y, float z) {
  S4DFloatMatrix t;
  t.m[0][3] = x;
  t.m[1][3] = y;
  t.m[2][3] = z;
  return t;
}

// Instances on the +x axis at the distances, the camera at the origin.
struct Line {
  std::vector<S4DFloatMatrix> transforms;
  std::vector<S3DColor> records;
  explicit Line(std::initializer_list<float> distances) {
    uint32_t k = 0;
    for (float d : distances) {
      transforms.push_back(At(d, 0.0f, 0.0f));
      records.push_back(S3DColor{0xFF000000u | k, k});
      ++k;
    }
  }
  Split::Input Input() const {
    Split::Input in;
    in.count = static_cast<uint32_t>(transforms.size());
    in.transforms = transforms.data();
    in.records = records.data();
    return in;
  }
};

TEST(LodSplit, DistancesAndTheBandChooseTheLists) {
  struct Case {
    double band;
    float distance;
    bool nearList, lodList;
  } cases[] = {
      {0.0, 150.0f, false, true}, {0.0, 50.0f, true, false},  {20.0, 110.0f, true, true},
      {20.0, 130.0f, false, true}, {20.0, 100.0f, true, false}, {0.0, 100.0f, true, false},
  };
  for (const Case& c : cases) {
    Split split;
    Split::Settings s;
    s.band = c.band;
    const Line line{c.distance};
    const bool result = split.Split(s, line.Input());
    EXPECT_EQ(result, c.nearList) << c.band << " " << c.distance;
    EXPECT_EQ(split.GetNearCount(), c.nearList ? 1u : 0u) << c.band << " " << c.distance;
    EXPECT_EQ(split.GetLodCount(), c.lodList ? 1u : 0u) << c.band << " " << c.distance;
  }
}

TEST(LodSplit, RunsOrderAndRecordsFollowTheInstances) {
  const Line line{10.0f, 200.0f, 20.0f, 300.0f, 30.0f};
  Split::Input in = line.Input();
  const Split::Run runs[] = {{0, 2}, {3, 9}};  // the second run is cut at the end
  in.runs = runs;
  in.runCount = 2;
  in.withOrder = true;
  Split split;
  EXPECT_TRUE(split.Split(Split::Settings(), in));
  ASSERT_EQ(split.GetNearCount(), 2u);
  EXPECT_EQ(split.GetNearRecords()[1].rgbAdd, 4u);
  ASSERT_EQ(split.GetNearOrderCount(), 2u);
  EXPECT_EQ(split.GetNearOrder()[1].index, 4u);
  EXPECT_EQ(split.GetNearOrder()[1].depth, 900.0f);
  ASSERT_EQ(split.GetLodCount(), 2u);
  EXPECT_EQ(split.GetLodRecords()[0].rgbAdd, 1u);
  EXPECT_EQ(split.GetLodRecords()[1].rgbAdd, 3u);
}

TEST(LodSplit, EveryInstanceFarLeavesNothingForTheItem) {
  const Line line{500.0f, 600.0f};
  Split split;
  EXPECT_FALSE(split.Split(Split::Settings(), line.Input()));
  EXPECT_EQ(split.GetNearCount(), 0u);
  EXPECT_EQ(split.GetLodCount(), 2u);
}

TEST(LodSplit, BillboardsLookingAlongTheTopAxisStayNear) {
  // The camera above the instances, looking down the top axis.
  std::vector<S4DFloatMatrix> t{At(0.0f, 150.0f, 0.0f), At(1.0f, -200.0f, 0.0f)};
  std::vector<S3DColor> r(2, S3DColor{0, 0});
  Split::Input in;
  in.count = 2;
  in.transforms = t.data();
  in.records = r.data();
  Split::Settings s;
  s.billboard = true;
  Split split;
  EXPECT_TRUE(split.Split(s, in));
  EXPECT_EQ(split.GetLodCount(), 0u);
  EXPECT_EQ(split.GetNearCount(), 2u);
  // Seen from the side they switch.
  s.billboard = false;
  EXPECT_FALSE(split.Split(s, in));
  EXPECT_EQ(split.GetLodCount(), 2u);
}

TEST(LodSplit, FarInstancesAreScaledOrTurnedTowardTheCamera) {
  S4DFloatMatrix t = At(0.0f, 0.0f, 300.0f);
  for (int c = 0; c < 3; ++c) t.m[c][c] = 2.0f;  // a zoom of 2
  S3DColor rec{0, 0};
  Split::Input in;
  in.count = 1;
  in.transforms = &t;
  in.records = &rec;
  Split::Settings s;
  s.scale = S3DVector{1.0, 3.0, 1.0};
  Split split;
  split.Split(s, in);
  EXPECT_EQ(split.GetLodTransforms()[0].m[1][1], 6.0f);
  EXPECT_EQ(split.GetLodTransforms()[0].m[0][0], 2.0f);
  // A billboard's front (0, 0, -1) turns onto the view toward the camera
  // at the origin: already so, so only the scales remain.
  s.billboard = true;
  split.Split(s, in);
  const S4DFloatMatrix& b = split.GetLodTransforms()[0];
  EXPECT_NEAR(b.m[0][0], 2.0f, 1e-5);
  EXPECT_NEAR(b.m[1][1], 6.0f, 1e-5);
  EXPECT_NEAR(b.m[2][2], 2.0f, 1e-5);
  // From the side (camera on +x) the front turns onto +x.
  in.camera = S3DVector{300.0, 0.0, 300.0};
  split.Split(s, in);
  const S4DFloatMatrix& side = split.GetLodTransforms()[0];
  // column 2 is the model's z: front (0, 0, -1) maps to +x, so z maps to -x
  EXPECT_NEAR(side.m[0][2], -2.0f, 1e-4);
  EXPECT_NEAR(side.m[2][2], 0.0f, 1e-4);
}

TEST(LodSplit, TheTurnAboutTheUpAxisBecomesTheAddAlpha) {
  EXPECT_EQ(Split::AlphaOfTurn(0.0f), 128);
  EXPECT_EQ(Split::AlphaOfTurn(1.5707964f), 64);
  EXPECT_EQ(Split::AlphaOfTurn(-1.5707964f), 191);
  EXPECT_EQ(Split::AlphaOfTurn(3.2f), 0);
  EXPECT_EQ(Split::AlphaOfTurn(-3.2f), 255);
  struct Case {
    double degrees;  // the instance's front (0, 0, -1) turned toward +x by this
    uint8_t alpha;
  } cases[] = {{0.0, 128}, {90.0, 64}, {-90.0, 191}};
  for (const Case& c : cases) {
    const double a = c.degrees * M_PI / 180.0;
    // Front (0, 0, -1) to (sin a, 0, -cos a): a turn about y.
    S4DFloatMatrix t = At(0.0f, 0.0f, 300.0f);
    t.m[0][0] = static_cast<float>(std::cos(a));
    t.m[0][2] = static_cast<float>(-std::sin(a));
    t.m[2][0] = static_cast<float>(std::sin(a));
    t.m[2][2] = static_cast<float>(std::cos(a));
    S3DColor rec{0xFFFFFFFFu, 0x00123456u};
    Split::Input in;
    in.count = 1;
    in.transforms = &t;
    in.records = &rec;
    Split::Settings s;
    s.billboard = true;
    s.rotationToAlpha = true;
    Split split;
    split.Split(s, in);
    EXPECT_EQ(split.GetLodRecords()[0].rgbAdd >> 24, c.alpha) << c.degrees;
    EXPECT_EQ(split.GetLodRecords()[0].rgbAdd & 0xFFFFFFu, 0x123456u);
  }
}

// Runs that overlap or repeat (their counts add up past the instance
// count) draw their instances once per run: the lists hold every entry,
// in run order, within the heap's own blocks.
TEST(LodSplit, OverlappingRunsFillTheListsOncePerRun) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    const Line line{150.0f, 160.0f, 170.0f, 180.0f};
    const Split::Run runs[] = {{0, 4}, {0, 4}, {1, 3}, {0, 4}, {3, 99}, {2, 0xFFFFFFFFu}};
    std::vector<uint32_t> expected;
    for (const Split::Run& run : runs)
      for (uint32_t i = run.first; i < 4 && i - run.first < run.count; ++i) expected.push_back(i);
    Split::Input in = line.Input();
    in.runs = runs;
    in.runCount = static_cast<uint32_t>(std::size(runs));
    in.withOrder = true;
    Split::Settings s;
    s.band = 1000.0;  // every far instance also near
    Split split;
    for (int again = 0; again < 2; ++again) {
      ASSERT_TRUE(split.Split(s, in));
      ASSERT_EQ(split.GetLodCount(), expected.size());
      ASSERT_EQ(split.GetNearCount(), expected.size());
      ASSERT_EQ(split.GetNearOrderCount(), expected.size());
      for (uint32_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(split.GetLodRecords()[k].rgbAdd, expected[k]) << k;
        EXPECT_EQ(split.GetNearRecords()[k].rgbAdd, expected[k]) << k;
        EXPECT_EQ(split.GetNearOrder()[k].index, expected[k]) << k;
        EXPECT_EQ(split.GetLodTransforms()[k].m[0][3], line.transforms[expected[k]].m[0][3]) << k;
      }
    }
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(LodSplit, TheSameCountAgainAllocatesNothing) {
  std::vector<S4DFloatMatrix> t;
  std::vector<S3DColor> r;
  for (int i = 0; i < 1000; ++i) {
    t.push_back(At(static_cast<float>(i % 300), 0.0f, 0.0f));
    r.push_back(S3DColor{0, 0});
  }
  Split::Input in;
  in.count = 1000;
  in.transforms = t.data();
  in.records = r.data();
  in.withOrder = true;
  Split split;
  split.Split(Split::Settings(), in);
  const uint32_t blocks = composer_test::HeapBlocks();
  for (int k = 0; k < 3; ++k) split.Split(Split::Settings(), in);
  EXPECT_EQ(composer_test::HeapBlocks(), blocks);
}

}  // namespace
}  // namespace MirelGL
