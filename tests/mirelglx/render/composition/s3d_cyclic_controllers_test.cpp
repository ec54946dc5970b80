// The cyclic instance and cyclic matrix controllers: the turn, the move
// cycle with and without the reverse loop, the curve's ends and hostile
// move times, the colour and transparency accessors, the dynamic
// rotations and the serializers they write into.
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_xml_document.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_cyclic_controllers_test {

constexpr double kPi = 3.14159265358979323846;

// n points one apart along X, the controls a third of the way to each
// neighbour, so the curve is the straight line at constant speed: the
// place at v is ((n - 1) v, 0, 0).
std::vector<S3DPathCurve::Point> StraightPoints(uint32_t n) {
  std::vector<S3DPathCurve::Point> points(n);
  for (uint32_t k = 0; k < n; ++k) {
    const float x = static_cast<float>(k);
    points[k] = {};
    points[k].vPosition = {x, 0, 0};
    points[k].vControlIn = {x - 1.0f / 3.0f, 0, 0};
    points[k].vControlOut = {x + 1.0f / 3.0f, 0, 0};
  }
  return points;
}

void SetStraightCurve(S3DPathCurve& curve, uint32_t n) {
  const std::vector<S3DPathCurve::Point> points = StraightPoints(n);
  curve.SetPoints(n, points.data());
}

S3DVector Translation(const S4DFloatMatrix& m) { return {m.m[0][3], m.m[1][3], m.m[2][3]}; }

class CyclicTest : public HeapBalancedTest {};

// Writes c's element, reads it into a new C and writes that: the two texts.
template <class C>
std::pair<std::u16string, std::u16string> WriteReadWrite(C& c) {
  MSystem::SXMLDocument first;
  EXPECT_EQ(c.WriteElement(0, first, 0), 0);
  const std::u16string text = composer_test::XmlText(first);
  MSystem::SXMLDocument doc;
  EXPECT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* root = nullptr;
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
  C second;
  composer_test::TestComposer composer;
  if (root) {
    EXPECT_EQ(second.ReadElement(&composer, nullptr, *root), 0);
  }
  MSystem::SXMLDocument again;
  EXPECT_EQ(second.WriteElement(0, again, 0), 0);
  return {text, composer_test::XmlText(again)};
}

// --- the shared move time and curve place ---

TEST(CyclicMoveTime, TimesPastTheCycleAndNegativeTimesWrapIntoIt) {
  const struct {
    double t, cycle, want;
  } cases[] = {{5, 10, 5},   {10, 10, 10}, {12, 10, 2},    {35, 10, 5}, {-3, 10, 7},
               {-10, 10, 0}, {-25, 10, 5}, {7, 1e-6, 0.0}, {-1, 0, 0},  {0, 0, 0}};
  for (const auto& c : cases) EXPECT_NEAR(S3DWrapMoveTime(c.t, c.cycle), c.want, 1e-12) << c.t << " " << c.cycle;
}

// Times no cycle holds (infinite, NaN) start the cycle over; times far
// past it still land inside it (no rounding below 0 or past the cycle).
TEST(CyclicMoveTime, NonFiniteAndHugeTimesLandInsideTheCycle) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double t, cycle;
  } cases[] = {{inf, 10}, {-inf, 10}, {nan, 10},      {1e300, 3},     {-1e300, 3},    {1e300, 0.1},
               {-1e300, 0.1}, {1e17, 3}, {-1e17, 3}, {4.5e15, 0.3}, {-4.5e15, 0.3}, {inf, inf}};
  for (const auto& c : cases) {
    const double w = S3DWrapMoveTime(c.t, c.cycle);
    EXPECT_TRUE(w >= 0.0 && w <= c.cycle && std::isfinite(w)) << c.t << " " << c.cycle << " -> " << w;
  }
  // A controller started at an infinite time runs on from the cycle's
  // start, rather than staying NaN for good.
  S3DCyclicInstanceController ctl;
  SetStraightCurve(ctl.GetCurve(), 2);
  ctl.SetBoolean(10, false);
  ctl.SetScalar(11, inf);
  ctl.OnUpdateFrame(nullptr, 0.0, 3);
  ctl.OnTimer(nullptr, nullptr, 0);
  ctl.OnTimer(nullptr, nullptr, 2000);
  EXPECT_NEAR(ctl.GetMoveTime(), 2.0, 1e-12);
  EXPECT_NEAR(Translation(ctl.GetInstanceTransform()).x, 0.2, 1e-6);
  S3DCyclicMatrixController matrix;
  matrix.SetScalar(11, nan);
  matrix.OnUpdateFrame(nullptr, 0.0, 3);
  matrix.OnTimer(nullptr, nullptr, 3000);
  EXPECT_NEAR(matrix.GetMoveTime(), 3.0, 1e-12);
}

// A speed or initial angle no angle holds (NaN, infinite, or a turn that
// overflows) leaves the angle where it was, inside [0, 2 pi), instead of
// NaN for good: the turn goes on once the speed is sound again.
TEST(CyclicAngle, NonFiniteSpeedsAndAnglesKeepTheAngleFinite) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double initial, speed;
    uint32_t elapsed;
  } cases[] = {{0, nan, 16}, {0, inf, 16}, {0, -inf, 16}, {0, 1e308, 0xFFFFFFFFu}, {nan, 90, 16}, {inf, 90, 16},
               {-inf, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " " << c.speed << " " << c.elapsed);
    S3DCyclicInstanceController instance;
    S3DCyclicMatrixController matrix;
    instance.SetScalar(8, c.initial);
    instance.SetScalar(9, c.speed);
    matrix.SetScalar(5, c.initial);
    matrix.SetScalar(6, c.speed);
    instance.OnUpdateFrame(nullptr, 0.0, 3);
    matrix.OnUpdateFrame(nullptr, 0.0, 3);
    instance.OnTimer(nullptr, nullptr, c.elapsed);
    matrix.OnTimer(nullptr, nullptr, c.elapsed);
    for (double a : {instance.GetAngle(), matrix.GetAngle()}) EXPECT_TRUE(a >= 0.0 && a < 2 * 3.14159265358979323846) << a;
    EXPECT_TRUE(std::isfinite(instance.GetInstanceTransform().m[0][0]));
    // 90 degrees a second again: a quarter turn on from where it stands.
    instance.SetScalar(9, 90.0);
    const double before = instance.GetAngle();
    instance.OnTimer(nullptr, nullptr, 1000);
    EXPECT_NEAR(std::remainder(instance.GetAngle() - before, 2 * 3.14159265358979323846), 3.14159265358979323846 / 2,
                1e-9);
  }
}

TEST(CyclicMoveTime, TheCurvePlaceStaysOnThePointList) {
  S3DPathCurve curve;
  SetStraightCurve(curve, 3);
  const struct {
    double time, duration;
    bool reverse;
    float x;
  } cases[] = {
      {0, 10, false, 0},  {5, 10, false, 1},   {10, 10, false, 2}, {2.5, 10, false, 0.5},
      {15, 10, true, 1},  {10, 10, true, 2},   {20, 10, true, 0},  {-5, 10, false, 1},
      {-5, 10, true, 1.0f}, {3, 0, false, 0}, {3, 1e-6, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " " << c.duration << " " << c.reverse);
    S3DCurvePlace place;
    ASSERT_TRUE(S3DFindCurvePlace(curve, c.time, c.duration, c.reverse, place));
    EXPECT_NEAR(place.vPoint.x, c.x, 1e-6);
    EXPECT_GE(place.fpParameter, 0.0);
    EXPECT_LE(place.fpParameter, 1.0);
  }
  S3DPathCurve one;
  SetStraightCurve(one, 1);
  S3DCurvePlace place;
  EXPECT_FALSE(S3DFindCurvePlace(one, 1, 10, false, place));
}

TEST_F(CyclicTest, BothAreMadeByClassNameAndByKeyword) {
  const struct {
    const char16_t* className;
    const char16_t* keyword;
    const ZSLRuntimeClass* runtimeClass;
  } cases[] = {
      {u"MirelGL::S3DCyclicInstanceController", u"cyclic_instance", &S3DCyclicInstanceController::m_RuntimeClass},
      {u"MirelGL::S3DCyclicMatrixController", u"cyclic_matrix", &S3DCyclicMatrixController::m_RuntimeClass},
  };
  S3DCompositionManager manager;
  for (const auto& c : cases) {
    ZSLObject* object = MGLObject::CreateObjectByName(c.className);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRuntimeClass(), c.runtimeClass);
    EXPECT_TRUE(object->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
    delete object;
    EXPECT_NE(manager.FindControllerCreator(c.keyword), nullptr);
  }
}

// --- cyclic instance ---

TEST_F(CyclicTest, InstanceRunsTheCurveForwardsThenBackOrJumpsBack) {
  const struct {
    bool reverse;
    uint32_t seconds;
    float x;
  } cases[] = {{true, 5, 0.5f}, {true, 10, 1.0f},  {true, 13, 0.7f},  {true, 20, 0.0f}, {true, 24, 0.4f},
               {false, 5, 0.5f}, {false, 10, 1.0f}, {false, 13, 0.3f}, {false, 20, 1.0f}, {false, 21, 0.1f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " after " << c.seconds << " s");
    S3DCyclicInstanceController ctl;
    SetStraightCurve(ctl.GetCurve(), 2);
    ctl.SetBoolean(10, c.reverse);
    for (uint32_t s = 0; s < c.seconds; ++s) ctl.OnTimer(nullptr, nullptr, 1000);
    const S3DVector t = Translation(ctl.GetInstanceTransform());
    EXPECT_NEAR(t.x, c.x, 1e-5);
    EXPECT_EQ(t.y, 0.0);
  }
}

TEST_F(CyclicTest, InstanceEndsOfTheCycleAndHostileMoveTimes) {
  {
    // Duration 0: the time stays 0 at the first point.
    S3DCyclicInstanceController ctl;
    SetStraightCurve(ctl.GetCurve(), 3);
    ctl.SetScalar(12, 0.0);
    for (int s = 0; s < 3; ++s) ctl.OnTimer(nullptr, nullptr, 700);
    EXPECT_EQ(ctl.GetMoveTime(), 0.0);
    EXPECT_EQ(Translation(ctl.GetInstanceTransform()).x, 0.0);
  }
  {
    // v = 1 (time equal to the duration): the last point.
    S3DCyclicInstanceController ctl;
    SetStraightCurve(ctl.GetCurve(), 3);
    ctl.SetBoolean(10, false);
    ctl.OnTimer(nullptr, nullptr, 10000);
    EXPECT_EQ(ctl.GetMoveTime(), 10.0);
    EXPECT_NEAR(Translation(ctl.GetInstanceTransform()).x, 2.0, 1e-6);
  }
  {
    // A negative initial time is wrapped into the cycle: -3 of 10 is 7.
    S3DCyclicInstanceController ctl;
    SetStraightCurve(ctl.GetCurve(), 2);
    ctl.SetBoolean(10, false);
    ctl.SetScalar(11, -3.0);
    ctl.OnUpdateFrame(nullptr, 0.0, 3);
    ctl.OnTimer(nullptr, nullptr, 0);
    EXPECT_NEAR(ctl.GetMoveTime(), 7.0, 1e-12);
    EXPECT_NEAR(Translation(ctl.GetInstanceTransform()).x, 0.7, 1e-6);
  }
  {
    // One point: the position property, not the point.
    S3DCyclicInstanceController ctl;
    SetStraightCurve(ctl.GetCurve(), 1);
    ctl.SetVector(0, {5, 6, 7});
    ctl.OnTimer(nullptr, nullptr, 1000);
    const S3DVector t = Translation(ctl.GetInstanceTransform());
    EXPECT_EQ(t.x, 5.0);
    EXPECT_EQ(t.y, 6.0);
    EXPECT_EQ(t.z, 7.0);
  }
}

// Vectors past float's range are held to its greatest value: an infinite
// float is written as a text the reader refuses, and the reload lost the
// whole vector (position, zoom and axis back to their defaults).
TEST_F(CyclicTest, InstanceValuesPastFloatsRangeSurviveAReload) {
  S3DCyclicInstanceController c;
  c.SetVector(0, {1e300, -2.0, 3.0});
  c.SetVector(2, {-1e39, 1.0, std::numeric_limits<double>::infinity()});
  c.SetVector(7, {0.0, 1e40, 0.0});
  c.SetString(6, u"vector");
  const auto texts = WriteReadWrite(c);
  EXPECT_EQ(texts.second, texts.first);
  S3DVector v;
  EXPECT_EQ(c.GetVector(v, 0).x, double(std::numeric_limits<float>::max()));
  EXPECT_EQ(c.GetVector(v, 2).x, -double(std::numeric_limits<float>::max()));
  EXPECT_EQ(c.GetVector(v, 0).y, -2.0);
}

TEST_F(CyclicTest, InstanceTurnsAboutItsAxisAfterRotationAndZoom) {
  const struct {
    const char16_t* axis;
    S3DVector vector;
    S3DVector image;  // of (1, 0, 0) after a quarter turn, zoom (2, 1, 1)
  } cases[] = {{u"axis_x", {}, {2, 0, 0}},
               {u"axis_y", {}, {0, 0, -2}},
               {u"axis_z", {}, {0, 2, 0}},
               {u"vector", {0, 0, 3}, {0, 2, 0}},
               {u"vector", {0, 1, 0}, {0, 0, -2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.axis, c.axis + std::char_traits<char16_t>::length(c.axis)));
    S3DCyclicInstanceController ctl;
    ctl.SetString(6, c.axis);
    ctl.SetVector(7, c.vector);
    ctl.SetVector(2, {2, 1, 1});
    ctl.SetScalar(9, 90.0);
    ctl.OnTimer(nullptr, nullptr, 1000);
    EXPECT_NEAR(ctl.GetAngle(), kPi / 2, 1e-12);
    const S4DFloatMatrix& m = ctl.GetInstanceTransform();
    EXPECT_NEAR(m.m[0][0], c.image.x, 1e-6);
    EXPECT_NEAR(m.m[1][0], c.image.y, 1e-6);
    EXPECT_NEAR(m.m[2][0], c.image.z, 1e-6);
  }
  // The phase wraps: 350 degrees plus 20 is 10.
  S3DCyclicInstanceController ctl;
  ctl.SetScalar(8, 350.0);
  ctl.OnUpdateFrame(nullptr, 0.0, 3);
  ctl.SetScalar(9, 20.0);
  ctl.OnTimer(nullptr, nullptr, 1000);
  EXPECT_NEAR(ctl.GetAngle(), 10.0 * kPi / 180, 1e-12);
  // Other codes reset nothing.
  ctl.OnUpdateFrame(nullptr, 0.0, 2);
  EXPECT_NEAR(ctl.GetAngle(), 10.0 * kPi / 180, 1e-12);
}

TEST_F(CyclicTest, InstanceColourTransparencyAndTheInstanceRecord) {
  S3DCyclicInstanceController ctl;
  const S4DFloatMatrix* transforms = nullptr;
  const uint32_t* records = nullptr;
  EXPECT_EQ(ctl.GetInstances(&transforms, &records), 1u);
  EXPECT_EQ(transforms, &ctl.GetInstanceTransform());
  EXPECT_EQ(records[0], 0xFFFFFFFFu);
  EXPECT_EQ(records[1], 0u);
  ctl.SetScalar(3, 0.25);
  EXPECT_EQ(records[0] >> 24, 191u);
  EXPECT_NEAR(ctl.GetScalar(3), 1.0 - 191.0 / 255.0, 1e-12);
  ctl.SetVector(4, {16, 32, 48});
  EXPECT_EQ(records[0], 0xBF102030u);  // the alpha byte kept
  ctl.SetVector(5, {1, 2, 300});
  EXPECT_EQ(records[1], 0x000102FFu);
  S3DVector v;
  ctl.GetVector(v, 4);
  EXPECT_EQ(v.z, 48.0);
  // Held to 0 .. 255; NaN is alpha 0.
  const struct {
    double transparency;
    uint32_t alpha;
  } held[] = {{-1.0, 255}, {2.0, 0}, {std::nan(""), 0}, {0.0, 255}, {1.0, 0}};
  for (const auto& h : held) {
    ctl.SetScalar(3, h.transparency);
    EXPECT_EQ(records[0] >> 24, h.alpha) << h.transparency;
  }
  EXPECT_EQ(records[0] & 0xFFFFFF, 0x102030u);
}

TEST_F(CyclicTest, InstancePropertiesChoicesAndEnabledRules) {
  S3DCyclicInstanceController ctl;
  ASSERT_EQ(ctl.GetPropertyCount(), 14u);
  EXPECT_EQ(std::u16string(ctl.GetPropertyKey(13)), u"path_curve");
  EXPECT_EQ(ctl.GetPropertyType(13), 12);
  EXPECT_EQ(ctl.GetPropertyFlags(6), 0x101Du);
  EXPECT_EQ(std::u16string(ctl.GetPropertyLabel(9)), u"回転速度");
  EXPECT_EQ(std::u16string(ctl.GetPropertyDescription(12)), u"移動ループ時間 [sec]");
  EXPECT_EQ(std::u16string(ctl.GetGroupCaption(0)), u"基本情報");
  EXPECT_EQ(std::u16string(ctl.GetGroupCaption(2)), u"移動");
  EXPECT_EQ(ctl.GetGroupCaption(3), nullptr);
  EXPECT_TRUE(ctl.GetControllerFlags() & 0x20);
  EXPECT_EQ(std::u16string(ctl.GetKeyword()), u"cyclic_instance");
  EXPECT_FALSE(ctl.IsPropertyEnabled(7));
  EXPECT_EQ(std::u16string(ctl.GetString(6)), u"axis_x");
  ctl.SetString(6, u"vector");
  EXPECT_TRUE(ctl.IsPropertyEnabled(7));
  ctl.SetString(6, u"sideways");  // not a name: kept
  EXPECT_EQ(std::u16string(ctl.GetString(6)), u"vector");
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(ctl.GetChoiceList(6, names));
  ASSERT_EQ(names.GetLength(), 4u);
  EXPECT_EQ(std::u16string(names.GetAt(3)->GetString()), u"vector");
  EXPECT_FALSE(ctl.GetChoiceList(5, names));
  // The curve through the string and byte properties.
  S3DPathCurve source;
  SetStraightCurve(source, 2);
  ctl.SetString(13, source.GetString());
  EXPECT_EQ(ctl.GetCurve().GetPointCount(), 2u);
  EXPECT_EQ(ctl.GetVectorX(nullptr, 0, 13), 2u * 60 + 32);
  EXPECT_EQ(ctl.GetVectorX(nullptr, 0, 12), 0u);
}

// --- cyclic matrix ---

class TestItem : public S3DSceneComposer::ItemBasicSerializer {
 public:
  TestItem() : ItemBasicSerializer(u"test_item", &S3DSceneComposer::ItemCommonSerializer::kItemChain) {}
};

S3DVector ItemPosition(TestItem& item) { return item.GetItemTransform()->position; }

TEST_F(CyclicTest, MatrixStartsAtTheFractionOfTheDuration) {
  const struct {
    bool reverse;
    double pos;
    double time;
    float x;
  } cases[] = {{false, 0.5, 5, 1}, {true, 1.5, 15, 1}, {true, 0.25, 2.5, 0.5}, {false, 1.0, 10, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reverse << " " << c.pos);
    TestItem item;
    S3DCyclicMatrixController ctl;
    SetStraightCurve(ctl.GetCurve(), 3);
    ctl.SetBoolean(9, c.reverse);
    ctl.SetScalar(11, c.pos);
    ctl.SetVector(7, {0, 0, 10});
    ctl.OnUpdateFrame(&item, 0.0, 3);
    EXPECT_DOUBLE_EQ(ctl.GetMoveTime(), c.time);
    EXPECT_NEAR(ItemPosition(item).x, c.x, 1e-6);
    EXPECT_EQ(ItemPosition(item).z, 10.0);
  }
  // On the way back: a second later the item is nearer the start.
  TestItem item;
  S3DCyclicMatrixController ctl;
  SetStraightCurve(ctl.GetCurve(), 3);
  ctl.SetScalar(11, 1.5);
  ctl.OnUpdateFrame(&item, 0.0, 3);
  ctl.OnTimer(nullptr, &item, 1000);
  EXPECT_NEAR(ItemPosition(item).x, 0.8, 1e-6);
}

TEST_F(CyclicTest, MatrixManualMoveHoldsTheClockAndFollowsThePosition) {
  TestItem item;
  S3DCyclicMatrixController ctl;
  SetStraightCurve(ctl.GetCurve(), 2);
  ctl.SetBoolean(10, true);
  ctl.SetBoolean(9, false);
  ctl.SetScalar(11, 0.3);
  ctl.OnUpdateFrame(&item, 0.0, 0);
  EXPECT_DOUBLE_EQ(ctl.GetMoveTime(), 3.0);
  ctl.OnTimer(nullptr, &item, 5000);
  EXPECT_DOUBLE_EQ(ctl.GetMoveTime(), 3.0);
  EXPECT_NEAR(ItemPosition(item).x, 0.3, 1e-6);
  // A negative position wraps into the cycle as a time would.
  ctl.SetScalar(11, -0.2);
  ctl.OnUpdateFrame(&item, 0.0, 0);
  ctl.OnTimer(nullptr, &item, 0);
  EXPECT_NEAR(ItemPosition(item).x, 0.8, 1e-6);
}

TEST_F(CyclicTest, MatrixAlongTheTangentKeepsTheLastDirectionWhereItVanishes) {
  // Segment 0 is one point (all four controls equal): no tangent there.
  // Segment 1 runs along +X.
  std::vector<S3DPathCurve::Point> points = StraightPoints(3);
  points[0].vPosition = points[0].vControlOut = points[1].vControlIn = points[1].vPosition = {1, 0, 0};
  TestItem item;
  S3DCyclicMatrixController ctl;
  ctl.GetCurve().SetPoints(3, points.data());
  ctl.SetString(0, u"axis_y");
  ctl.SetString(1, u"along_tangent");
  ctl.SetBoolean(10, true);
  ctl.SetBoolean(9, false);
  ctl.SetScalar(11, 0.75);  // inside segment 1
  ctl.OnUpdateFrame(&item, 0.0, 0);
  ctl.OnTimer(nullptr, &item, 0);
  EXPECT_NEAR(ctl.GetLastDirection().x, 1.0 / 3.0, 1e-6);
  // Z (the reference) is turned onto +X.
  S3DVector z = item.GetRotation() * S3DVector{0, 0, 1};
  EXPECT_NEAR(z.x, 1.0, 1e-6);
  EXPECT_NEAR(z.z, 0.0, 1e-6);
  ctl.SetScalar(11, 0.25);  // inside segment 0
  ctl.OnUpdateFrame(&item, 0.0, 0);
  ctl.OnTimer(nullptr, &item, 0);
  EXPECT_NEAR(ctl.GetLastDirection().x, 1.0 / 3.0, 1e-6);
  z = item.GetRotation() * S3DVector{0, 0, 1};
  EXPECT_NEAR(z.x, 1.0, 1e-6);
}

TEST_F(CyclicTest, MatrixByCameraTurnsTheReferenceTowardTheCameraToItemDirection) {
  TestItem item;
  item.SetItemPosition({3, 4, 5});
  S3DCyclicMatrixController ctl;
  ctl.SetString(0, u"axis_z");
  ctl.SetString(1, u"by_camera");
  // No scene: the camera at the origin. X turns onto (3, 4, 0) / 5.
  ctl.OnTimer(nullptr, &item, 0);
  const S3DVector x = item.GetRotation() * S3DVector{1, 0, 0};
  EXPECT_NEAR(x.x, 0.6, 1e-9);
  EXPECT_NEAR(x.y, 0.8, 1e-9);
  EXPECT_NEAR(x.z, 0.0, 1e-9);
  // The base rotation comes last: a quarter turn about Z first.
  S3DMatrix base;
  base.RotateOnZ(1.0, 0.0);
  ctl.SetMatrix(3, base);
  ctl.OnTimer(nullptr, &item, 0);
  const S3DVector y = item.GetRotation() * S3DVector{0, 1, 0};
  EXPECT_NEAR(y.x, -0.6, 1e-9);
  EXPECT_NEAR(y.y, -0.8, 1e-9);
}

// A serializer that is no CommonSerializer, counting what is asked of it.
class PlainSerializer : public S3DSceneComposer::ItemSerializer {
 public:
  PlainSerializer() : ItemSerializer(u"plain", nullptr) {}
  void GetGlobalTransform(S3DMatrix& m, S3DVector& p) override {
    ++asked;
    ItemSerializer::GetGlobalTransform(m, p);
  }
  int asked = 0;
};

TEST_F(CyclicTest, MatrixLeavesOtherSerializersAloneAndTurnsPlainItemsUnderInstanceRotation) {
  S3DCyclicMatrixController ctl;
  SetStraightCurve(ctl.GetCurve(), 2);
  ctl.SetString(1, u"by_camera");
  ctl.SetScalar(6, 90);
  PlainSerializer plain;
  ctl.OnTimer(nullptr, &plain, 1000);
  ctl.OnUpdateFrame(&plain, 0.0, 3);
  ctl.OnTimer(nullptr, nullptr, 1000);
  EXPECT_EQ(plain.asked, 0);
  // Instance rotation on an item without an instance list: the turn about
  // Y arrives as the item's rotation, as it does without it (the mesh
  // tests cover an instancing item's base rotation).
  TestItem item;
  ctl.SetString(1, u"no");
  for (bool instanceRotation : {true, false}) {
    ctl.SetBoolean(4, instanceRotation);
    item.SetRotation(S3DMatrix());
    ctl.OnTimer(nullptr, &item, instanceRotation ? 1000 : 0);
    EXPECT_NEAR(item.GetRotation().m[0][0], std::cos(ctl.GetAngle()), 1e-12) << instanceRotation;
    EXPECT_NEAR(item.GetRotation().m[0][2], std::sin(ctl.GetAngle()), 1e-12) << instanceRotation;
  }
}

// A curve block of file or script data whose points are not finite, or so
// far out that the curve's sums overflow, gives no place: the instance
// keeps its own position and the item its last one, never NaN.
TEST_F(CyclicTest, CurvePointsThatGiveNoFinitePlaceLeaveThePlaceAsItWas) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    float position, control;
  } cases[] = {{"NaN point", nan, 0.0f}, {"infinite control", 0.0f, inf}, {"sums past float", big, -big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S3DPathCurve::Point> points = StraightPoints(3);
    points[1].vPosition.x = c.position;
    points[1].vControlIn.x = c.control;
    points[1].vControlOut.x = -c.control;
    S3DCyclicInstanceController instance;
    instance.GetCurve().SetPoints(3, points.data());
    instance.SetVector(0, {5, 6, 7});
    TestItem item;
    item.SetItemPosition({1, 2, 3});
    S3DCyclicMatrixController matrix;
    matrix.GetCurve().SetPoints(3, points.data());
    for (uint32_t ms : {0u, 2500u, 2500u, 2500u}) {
      instance.OnTimer(nullptr, nullptr, ms);
      matrix.OnTimer(nullptr, &item, ms);
      const S3DVector t = Translation(instance.GetInstanceTransform());
      const S3DVector p = ItemPosition(item);
      EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z)) << ms;
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << ms;
    }
  }
}

TEST_F(CyclicTest, MatrixPropertiesChoicesAndEnabledRules) {
  S3DCyclicMatrixController ctl;
  ASSERT_EQ(ctl.GetPropertyCount(), 14u);
  EXPECT_EQ(std::u16string(ctl.GetPropertyKey(1)), u"dynamic_rotation");
  EXPECT_EQ(std::u16string(ctl.GetPropertyDescription(11)),
            u"位置（0.0～1.0）。反転ループの場合には 0.0～2.0 範囲。\nマニュアル移動でない場合には初期位置。");
  EXPECT_EQ(ctl.GetPropertyFlags(13), 0x2003u);
  EXPECT_EQ(std::u16string(ctl.GetKeyword()), u"cyclic_matrix");
  EXPECT_EQ(std::u16string(ctl.GetString(0)), u"axis_y");
  EXPECT_EQ(std::u16string(ctl.GetString(1)), u"no");
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(ctl.GetChoiceList(1, names));
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_EQ(std::u16string(names.GetAt(2)->GetString()), u"along_tangent");
  const uint32_t followCurve[] = {9, 11, 12, 13};
  for (uint32_t i : followCurve) EXPECT_FALSE(ctl.IsPropertyEnabled(i)) << i;
  EXPECT_FALSE(ctl.IsPropertyEnabled(2));
  EXPECT_TRUE(ctl.IsPropertyEnabled(10));
  ctl.SetBoolean(8, true);
  ctl.SetString(0, u"vector");
  for (uint32_t i : followCurve) EXPECT_TRUE(ctl.IsPropertyEnabled(i)) << i;
  EXPECT_TRUE(ctl.IsPropertyEnabled(2));
}

}  // namespace
}  // namespace MirelGL
