// The instance entry controller (one instance from its placement and tint)
// and the instance rotator (the base rotation of the item's list turned by
// an angle that runs with time).
#include "common/mirelglx/render/composition/s3d_instancing_controllers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "instancing_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace instancing_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

class InstanceEntryTest : public HeapBalancedTest {};

TEST_F(InstanceEntryTest, TransparencyMapsToAlphaRoundedToEven) {
  const struct {
    double t;
    uint32_t alpha;
  } cases[] = {{0.5, 128}, {-1.0, 255}, {2.0, 0}, {0.0, 255}, {1.0, 0}, {0.25, 191}, {NAN, 0}};
  for (const auto& c : cases) {
    S3DInstanceEntryController entry;
    entry.SetScalar(S3DInstanceEntryController::propTransparency, c.t);
    EXPECT_EQ(entry.GetColor().rgbMul >> 24, c.alpha) << c.t;
    EXPECT_EQ(entry.GetColor().rgbMul & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(entry.GetScalar(S3DInstanceEntryController::propTransparency), 1.0 - c.alpha / 255.0);
  }
}

TEST_F(InstanceEntryTest, ColoursAreClampedPerChannelAndKeepTheAlpha) {
  S3DInstanceEntryController entry;
  entry.SetScalar(S3DInstanceEntryController::propTransparency, 0.5);
  entry.SetVector(S3DInstanceEntryController::propColorMul, S3DVector{300, -5, 12.4});
  EXPECT_EQ(entry.GetColor().rgbMul, 0x80FF000Cu);
  S3DVector v;
  entry.GetVector(v, S3DInstanceEntryController::propColorMul);
  EXPECT_EQ(v.x, 255.0);
  EXPECT_EQ(v.y, 0.0);
  EXPECT_EQ(v.z, 12.0);
  entry.SetVector(S3DInstanceEntryController::propColorAdd, S3DVector{1, 2, 3});
  EXPECT_EQ(entry.GetColor().rgbAdd, 0x00010203u);
}

TEST_F(InstanceEntryTest, PlacementBuildsTheInstanceAndDisabledEntriesAddNone) {
  PlainItem item;
  auto* entry = new S3DInstanceEntryController;
  item.AddController(entry);
  entry->SetVector(S3DInstanceEntryController::propPosition, S3DVector{1, 2, 3});
  entry->SetVector(S3DInstanceEntryController::propZoom, S3DVector{2, 3, 4});
  // A quarter turn about z: columns scaled by the zoom.
  entry->SetMatrix(S3DInstanceEntryController::propRotation, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  S3DItemInstancingSerializer member;
  member.CollectInstances(&item);
  const S4DFloatMatrix* m;
  const S3DColor* c;
  ASSERT_EQ(member.GetGeneratedInstances(m, c), 1u);
  EXPECT_EQ(m[0], S4DFloatMatrix(0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1));
  S3DMatrix r;
  entry->GetMatrix(r, S3DInstanceEntryController::propRotation);
  EXPECT_EQ(r.m[0][1], -1.0);

  entry->SetControllerEnabled(false);
  member.ClearGeneratedInstances();
  member.CollectInstances(&item);
  EXPECT_EQ(member.GetGeneratedInstances(m, c), 0u);
}

class InstanceRotatorTest : public HeapBalancedTest {
 protected:
  // The z turn's angle of the item's base rotation, in degrees.
  static double AngleAboutY(InstancingItem& item) {
    const S3DFloatMatrix& b = item.member.GetBaseMatrix();
    return std::atan2(double(b.m[0][2]), double(b.m[0][0])) * 180.0 / kPi;
  }
};

TEST_F(InstanceRotatorTest, TheAngleRunsWithSpeedAndItsVariation) {
  InstancingItem item;
  auto* rotator = new S3DInstanceRotationController;
  item.AddController(rotator);
  rotator->SetScalar(S3DInstanceRotationController::propSpeed, 90.0);
  for (int i = 0; i < 4; ++i) rotator->OnTimer(nullptr, &item, 250);
  EXPECT_NEAR(rotator->GetAccumulatedAngle(), 90.0, 1e-12);
  EXPECT_NEAR(AngleAboutY(item), 90.0, 1e-4);

  S3DInstanceRotationController varying;
  varying.SetScalar(S3DInstanceRotationController::propSpeedAmplitude, 90.0);
  varying.SetScalar(S3DInstanceRotationController::propSpeedCycle, 4.0);
  varying.OnTimer(nullptr, nullptr, 500);
  EXPECT_EQ(varying.GetAccumulatedAngle(), 0.0);
  double expected = 0.0;
  for (int i = 1; i < 5; ++i) {
    expected += 90.0 * std::sin(2.0 * kPi * (0.5 * i) / 4.0) * 0.5;
    varying.OnTimer(nullptr, nullptr, 500);
    EXPECT_NEAR(varying.GetAccumulatedAngle(), expected, 1e-9);
  }
  // A period below the floor is the floor: no division by zero.
  varying.SetScalar(S3DInstanceRotationController::propSpeedCycle, 0.0);
  varying.OnTimer(nullptr, nullptr, 16);
  EXPECT_TRUE(std::isfinite(varying.GetAccumulatedAngle()));
}

TEST_F(InstanceRotatorTest, AxisNamesAndTheFreeAxis) {
  S3DInstanceRotationController r;
  EXPECT_EQ(std::u16string(r.GetString(S3DInstanceRotationController::propAxisType)), u"axis_y");
  r.SetString(S3DInstanceRotationController::propAxisType, u"axis_w");
  EXPECT_EQ(r.GetAxisType(), S3DInstanceRotationController::axisY);
  r.SetAxisType(7);
  EXPECT_EQ(r.GetString(S3DInstanceRotationController::propAxisType), nullptr);
  EXPECT_FALSE(r.IsPropertyEnabled(S3DInstanceRotationController::propAxisVector));

  r.SetScalar(S3DInstanceRotationController::propAngle, 30.0);
  auto turnOf = [&](const char16_t* axis, S3DVector v = {0, 0, 1}) {
    r.SetString(S3DInstanceRotationController::propAxisType, axis);
    r.SetVector(S3DInstanceRotationController::propAxisVector, v);
    return r.GetTurn();
  };
  auto same = [](const S3DMatrix& a, const S3DMatrix& b) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (a.m[i][j] != b.m[i][j]) return false;
    return true;
  };
  const S3DMatrix x = turnOf(u"axis_x"), y = turnOf(u"axis_y"), z = turnOf(u"axis_z");
  EXPECT_TRUE(same(turnOf(u"vector", {0, 1, 0}), y));
  EXPECT_TRUE(same(turnOf(u"vector", {0, 0, 1}), z));
  EXPECT_TRUE(same(turnOf(u"vector", {0, 0, 0}), z));  // no axis: about z
  S3DMatrix xt;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xt.m[i][j] = x.m[j][i];
  EXPECT_TRUE(same(turnOf(u"vector", {1, 0, 0}), xt));
  EXPECT_TRUE(r.IsPropertyEnabled(S3DInstanceRotationController::propAxisVector));
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(r.GetChoiceList(S3DInstanceRotationController::propAxisType, names));
  EXPECT_EQ(names.GetLength(), 4u);
}

TEST_F(InstanceRotatorTest, AResetTurnsByTheFixedAngleAtOnce) {
  InstancingItem item;
  item.member.InsertInstance(0, At(5, 0, 0), kIdentity, nullptr);
  item.member.SaveInstanceText();
  auto* rotator = new S3DInstanceRotationController;
  item.AddController(rotator);
  rotator->SetScalar(S3DInstanceRotationController::propSpeed, 45.0);
  rotator->OnTimer(nullptr, &item, 1000);
  rotator->SetScalar(S3DInstanceRotationController::propAngle, 30.0);
  rotator->OnUpdateFrame(&item, 0.0, 3);
  EXPECT_EQ(rotator->GetAccumulatedAngle(), 0.0);
  EXPECT_EQ(rotator->GetElapsed(), 0.0);
  EXPECT_NEAR(AngleAboutY(item), 30.0, 1e-4);
  S4DFloatMatrix m;
  S3DColor c;
  ASSERT_TRUE(item.member.GetInstance(0, m, c));
  EXPECT_NEAR(m.m[0][0], std::cos(kPi / 6), 1e-6);
  EXPECT_EQ(m.m[0][3], 5.0f);  // turned in place
  rotator->OnUpdateFrame(&item, 0.0, 0);  // other modes change nothing
  EXPECT_NEAR(AngleAboutY(item), 30.0, 1e-4);

  // An item without an instance list: time runs, nothing else happens.
  PlainItem plain;
  S3DInstanceRotationController alone;
  alone.SetScalar(S3DInstanceRotationController::propSpeed, 10.0);
  alone.OnTimer(nullptr, &plain, 1000);
  EXPECT_DOUBLE_EQ(alone.GetAccumulatedAngle(), 10.0);
}

TEST(InstancingControllers, ManagersCreateThemByKeyword) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    S3DCompositionManager manager;
    const struct {
      const char16_t* keyword;
      const char* className;
    } rows[] = {{u"instance_entry", "MirelGL::S3DInstanceEntryController"},
                {u"instance_rotator", "MirelGL::S3DInstanceRotationController"}};
    for (const auto& row : rows) {
      S3DSceneComposer::Controller* made = manager.CreateController(row.keyword);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(std::u16string(made->GetKeyword()), row.keyword);
      EXPECT_STREQ(made->GetClassName(), row.className);
      delete made;
    }
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
