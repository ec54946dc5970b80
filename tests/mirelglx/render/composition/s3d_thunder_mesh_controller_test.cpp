// The thunder mesh controller: its random sequence and jumps, the clock's
// rate, minimum and maximum and the bounds on file data, the six shapes
// (golden points from seed 1), the ribbon data of a bolt, the ribbons in a
// mesh, and the clock running beside the mesh operation.
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "system/s_system.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_xml_document.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_thunder_mesh_controller_test {

using Thunder = S3DThunderMeshController;

// Property indices used below.
constexpr uint32_t kShape = 0, kRate = 1, kMinCount = 2, kMaxCount = 3, kCurve = 4, kRadius = 5, kTipShrink = 7,
                   kLife = 8, kFadeOut = 9, kLength = 10, kThickness = 18, kThicknessRandom = 19, kTipLength = 20,
                   kTipThickness = 21, kTipAlpha = 22;

class ThunderTest : public HeapBalancedTest {};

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

TEST(ThunderSequence, JumpsEqualRepeatedSingleSteps) {
  for (uint32_t s : {0u, 1u, 9685387u, 0x80000000u, 0xFFFFFFFFu, 123456789u}) {
    const uint32_t one = Thunder::Step(s), two = Thunder::Step(one), three = Thunder::Step(two),
                   four = Thunder::Step(three);
    EXPECT_EQ(Thunder::Jump2(s), two) << s;
    EXPECT_EQ(Thunder::Jump3(s), three) << s;
    EXPECT_EQ(Thunder::Jump4(s), four) << s;
    // The jumps as written: s x 63001 - 1854249772, s x 15813251 -
    // 1550539417, 1666315656 - s x 325841295 (mod 2^32).
    EXPECT_EQ(Thunder::Jump2(s), uint32_t(int64_t(s) * 63001 - 1854249772));
    EXPECT_EQ(Thunder::Jump3(s), uint32_t(int64_t(s) * 15813251 - 1550539417));
    EXPECT_EQ(Thunder::Jump4(s), uint32_t(1666315656 - int64_t(s) * 325841295));
  }
  EXPECT_EQ(Thunder::Step(1), 9685638u);
  EXPECT_DOUBLE_EQ(Thunder::AngleOf(0x80000000u), -3.14159265358979323846);
  EXPECT_DOUBLE_EQ(Thunder::AngleOf(0x40000000u), 3.14159265358979323846 / 2);
  EXPECT_DOUBLE_EQ(Thunder::FractionOf(0xFFFFFFFFu), 16777215.0 / 16777216.0);
  EXPECT_DOUBLE_EQ(Thunder::FractionOf(0x80000000u), 0.5);
}

// The fraction is decided by a draw, so the count follows the rate only on
// average: from seed 1 the first 60 s make 72 bolts (the sequence's own
// spread, about 13 % of 60), 600 s make 604.
TEST_F(ThunderTest, RateOneMakesAboutOneBoltASecond) {
  Thunder t;
  t.SetString(kShape, u"radial");
  t.SetScalar(kLife, 1000.0);
  t.SetInteger(kMaxCount, 4000);
  for (int step = 0; step < 37500; ++step) t.OnTimer(nullptr, nullptr, 16);  // 600 s
  EXPECT_NEAR(t.GetBoltCount(), 600.0, 30.0);
}

TEST_F(ThunderTest, MinimumAndMaximumCounts) {
  Thunder t;
  t.SetString(kShape, u"ring");
  t.SetScalar(kRate, 0.0);
  t.SetInteger(kMinCount, 3);
  t.OnTimer(nullptr, nullptr, 16);
  EXPECT_EQ(t.GetBoltCount(), 3u);
  // The minimum again after the three died: life 0.5 s.
  t.OnTimer(nullptr, nullptr, 600);
  EXPECT_EQ(t.GetBoltCount(), 3u);
  // With as many living as the maximum a step still creates.
  Thunder u;
  u.SetString(kShape, u"ring");
  u.SetScalar(kRate, 0.0);
  u.SetInteger(kMinCount, 30);
  u.SetScalar(kLife, 10.0);
  u.OnTimer(nullptr, nullptr, 16);
  ASSERT_EQ(u.GetBoltCount(), 30u);
  u.SetInteger(kMinCount, 0);
  u.SetScalar(kRate, 1000.0);  // 16 a step
  u.OnTimer(nullptr, nullptr, 16);
  EXPECT_EQ(u.GetBoltCount(), 46u);
  // More than the maximum: none.
  u.OnTimer(nullptr, nullptr, 16);
  EXPECT_EQ(u.GetBoltCount(), 46u);
  // Code 3 deletes every bolt.
  u.OnUpdateFrame(nullptr, 0.0, 2);
  EXPECT_EQ(u.GetBoltCount(), 46u);
  u.OnUpdateFrame(nullptr, 0.0, 3);
  EXPECT_EQ(u.GetBoltCount(), 0u);
}

// A bolt that dies before a living one: the list is compacted and the
// living bolt stays whole (the compaction once deleted the moved bolts).
TEST_F(ThunderTest, BoltsOutliveTheDeathOfEarlierOnes) {
  Thunder t;
  t.SetScalar(kRate, 0.0);
  const S3DVector points[2] = {{1, 2, 3}, {4, 5, 6}};
  t.AddBolt(points, 2, 10);
  t.AddBolt(points + 1, 1, 1000);
  t.AddBolt(points, 2, 5);
  t.AddBolt(points, 1, 2000);
  // The first step keeps new bolts even when their life ran out.
  t.OnTimer(nullptr, nullptr, 16);
  ASSERT_EQ(t.GetBoltCount(), 4u);
  EXPECT_EQ(t.GetBolt(0)->nRemainingLife, 0);
  t.OnTimer(nullptr, nullptr, 16);
  ASSERT_EQ(t.GetBoltCount(), 2u);
  const Thunder::Bolt* a = t.GetBolt(0);
  const Thunder::Bolt* b = t.GetBolt(1);
  ASSERT_EQ(a->points.GetLength(), 1u);
  EXPECT_EQ(a->points[0].x, 4.0);
  EXPECT_EQ(a->nRemainingLife, 1000 - 32);
  EXPECT_EQ(a->nAge, 32);
  ASSERT_EQ(b->points.GetLength(), 1u);
  EXPECT_EQ(b->points[0].z, 3.0);
  EXPECT_EQ(b->nRemainingLife, 2000 - 32);
}

TEST_F(ThunderTest, FileDataCannotMakeBoltsWithoutBound) {
  const struct {
    const char* name;
    double rate;
    int32_t minimum, maximum;
    uint32_t bolts;
  } cases[] = {
      {"huge rate", 1e12, 0, 30, 30},
      {"infinite rate", INFINITY, 0, 30, 30},
      {"NaN rate", NAN, 0, 30, 0},
      {"huge minimum", 0.0, 2000000000, 30, SceneLimits::kMaxThunderBolts},
      {"huge both", 1e300, 1000000, 1000000, SceneLimits::kMaxThunderBolts},
      {"negative counts", 1e9, -5, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thunder t;
    t.SetString(kShape, u"radial");
    t.SetScalar(kRate, c.rate);
    t.SetInteger(kMinCount, c.minimum);
    t.SetInteger(kMaxCount, c.maximum);
    t.OnTimer(nullptr, nullptr, 1000);
    EXPECT_EQ(t.GetBoltCount(), c.bolts);
  }
  // A curve bolt's point count: at most 4096, worked out in 64 bits.
  S3DPathCurve::Point p[2] = {};
  p[1].vPosition = p[1].vControlIn = {1, 0, 0};
  for (double length : {1e6, 1e12, 1e300}) {
    Thunder t;
    t.SetString(kShape, u"curve");
    t.SetScalar(kLength, length);
    t.GetCurve().SetPoints(2, p);
    t.GenerateBolt();
    ASSERT_EQ(t.GetBoltCount(), 1u);
    EXPECT_EQ(t.GetBolt(0)->points.GetLength(), SceneLimits::kMaxThunderCurvePoints) << length;
  }
}

TEST_F(ThunderTest, GoldenBoltsOfEveryShapeFromSeedOne) {
  // Length 0.5, tip shrink 0.5, radius 1; the curve of two points (0, 0,
  // 0), out (1, 1, 0), in (2, -1, 0), (3, 0, 1).
  const struct {
    const char16_t* shape;
    uint32_t points;
    uint32_t seedAfter;
    uint32_t index;
    double x, y, z;
  } golden[] = {
      {u"sphere", 16, 2760241130u, 8, -0.54304806016606899, 0.76404932870843112, -0.34188875599707236},
      {u"sphere_v", 16, 2440780525u, 8, 0.70366516206306795, -0.70733048185454717, -0.0099711065249030277},
      {u"sphere_h", 16, 2440780525u, 8, 0.50478472655259665, 0.10619505023415493, -0.85409337017222298},
      {u"ring", 16, 9685638u, 8, 0.99073448183483859, 0, -0.11834559700561072},
      {u"radial", 3, 1340474361u, 2, 0.0052799075617679329, -1.0107681861672888, -0.83662142742754875},
      {u"curve", 12, 9685638u, 6, 0.82156444137746631, 0.2698251579901636, 0.020538141324760926},
  };
  for (const auto& g : golden) {
    SCOPED_TRACE(std::string(g.shape, g.shape + std::char_traits<char16_t>::length(g.shape)));
    Thunder t;
    t.SetString(kShape, g.shape);
    t.SetScalar(kLength, 0.5);
    t.SetScalar(kTipShrink, 0.5);
    S3DPathCurve::Point p[2] = {};
    p[0].vControlOut = {1, 1, 0};
    p[1].vControlIn = {2, -1, 0};
    p[1].vPosition = {3, 0, 1};
    t.GetCurve().SetPoints(2, p);
    t.GenerateBolt();
    ASSERT_EQ(t.GetBoltCount(), 1u);
    const Thunder::Bolt* bolt = t.GetBolt(0);
    ASSERT_EQ(bolt->points.GetLength(), g.points);
    EXPECT_EQ(t.GetSeed(), g.seedAfter);
    EXPECT_NEAR(bolt->points[g.index].x, g.x, 1e-12);
    EXPECT_NEAR(bolt->points[g.index].y, g.y, 1e-12);
    EXPECT_NEAR(bolt->points[g.index].z, g.z, 1e-12);
    EXPECT_EQ(bolt->nRemainingLife, 500);
    EXPECT_TRUE(bolt->fNew);
  }
  // Nothing for a curve of one point or a shape outside the list.
  Thunder t;
  t.SetString(kShape, u"curve");
  t.GenerateBolt();
  EXPECT_EQ(t.GetBoltCount(), 0u);
  EXPECT_EQ(t.GetSeed(), 1u);
}

TEST_F(ThunderTest, ArcProfilesAndWholeCircles) {
  for (double shrink : {1.0, 0.0}) {
    Thunder t;
    t.SetScalar(kTipShrink, shrink);
    t.SetScalar(kRadius, 2.0);
    t.GenerateBolt();
    const Thunder::Bolt* bolt = t.GetBolt(0);
    for (uint32_t i = 0; i < 16; ++i) {
      const double r = bolt->points[i].Length();
      if (shrink == 1.0) {
        EXPECT_NEAR(r, 2.0, 1e-12) << i;
      } else if (i == 0 || i == 15) {
        EXPECT_NEAR(r, 0.0, 1e-12) << i;
      }
    }
  }
  // "sphere_v" of length 1: a whole circle (the ends meet) in a plane
  // through the Y axis (no extra turn): y = -R cos theta.
  Thunder t;
  t.SetString(kShape, u"sphere_v");
  t.GenerateBolt();
  const Thunder::Bolt* bolt = t.GetBolt(0);
  const S3DVector a = bolt->points[0], b = bolt->points[15];
  EXPECT_NEAR((a - b).Length(), 0.0, 1e-12);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_NEAR(bolt->points[i].y, -std::cos(i / 15.0 * 2 * 3.14159265358979323846), 1e-12) << i;
}

TEST_F(ThunderTest, PropertiesColoursAndEnabledRules) {
  Thunder t;
  ASSERT_EQ(t.GetPropertyCount(), 37u);
  EXPECT_EQ(std::u16string(t.GetPropertyKey(36)), u"add_color3");
  EXPECT_EQ(std::u16string(t.GetPropertyLabel(15)), u"Ｕスケール");
  EXPECT_EQ(t.GetPropertyFlags(34), 0x3041u);
  EXPECT_EQ(std::u16string(t.GetGroupCaption(3)), u"稲妻色");
  EXPECT_EQ(std::u16string(t.GetString(kShape)), u"sphere");
  EXPECT_TRUE(t.IsPropertyEnabled(kRadius));
  EXPECT_FALSE(t.IsPropertyEnabled(kCurve));
  t.SetString(kShape, u"curve");
  EXPECT_FALSE(t.IsPropertyEnabled(kRadius));
  EXPECT_TRUE(t.IsPropertyEnabled(kCurve));
  t.SetString(kShape, u"cube");  // not a name: kept
  EXPECT_EQ(std::u16string(t.GetString(kShape)), u"curve");
  // Alphas are the multiplied colours' alpha bytes; the stops floats.
  EXPECT_DOUBLE_EQ(t.GetScalar(23), 1.0);
  EXPECT_DOUBLE_EQ(t.GetScalar(34), 0.0);
  t.SetScalar(26, 0.5);
  EXPECT_EQ(t.GetRibbonStyle().pCrossColors[1].rgbMul, 0x80FFFFFFu);
  t.SetVector(31, {1, 2, 3});
  EXPECT_EQ(t.GetRibbonStyle().pCrossColors[2].rgbMul, 0xFF010203u);
  t.SetVector(36, {255, 0, 16});
  EXPECT_EQ(t.GetRibbonStyle().pCrossColors[3].rgbAdd, 0x00FF0010u);
  S3DVector v;
  t.GetVector(v, 28);
  EXPECT_EQ(v.y, 255.0);
  EXPECT_EQ(v.z, 0.0);
  t.SetScalar(29, 0.3);
  EXPECT_EQ(t.GetRibbonStyle().pWidthProfile[1], 0.3f);
  EXPECT_DOUBLE_EQ(t.GetScalar(33), 0.5);
  t.SetScalar(15, 0.25);
  EXPECT_EQ(t.GetRibbonStyle().fpUScale, 0.25f);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(t.GetChoiceList(kShape, names));
  EXPECT_EQ(names.GetLength(), 6u);
  // Made by class name.
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DThunderMeshController");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRuntimeClass(), &Thunder::m_RuntimeClass);
  delete made;
}

// --- ribbon data ---

// A bolt of the given points aged by one step of age milliseconds.
void AddAgedBolt(Thunder& t, const std::vector<S3DVector>& points, uint32_t ageMs) {
  t.SetScalar(kRate, 0.0);
  t.AddBolt(points.data(), static_cast<uint32_t>(points.size()), 100000);
  t.OnTimer(nullptr, nullptr, ageMs);
}

TEST_F(ThunderTest, RibbonFadeTipsAndThickness) {
  const std::vector<S3DVector> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  {
    // Age 0.4 s of life 0.5 and fade-out 0.2: half the alpha.
    Thunder t;
    t.SetScalar(kTipLength, 0.0);
    AddAgedBolt(t, line, 400);
    MSystem::SCriticalSection::AutoLock hold(&t.GetLock());
    ASSERT_TRUE(t.PrepareRibbon(*t.GetBolt(0)));
    for (uint32_t j = 0; j < t.GetRibbonAlphas().GetLength(); ++j) EXPECT_EQ(t.GetRibbonAlphas()[j], 128u) << j;
  }
  {
    // Tip length 0: full width (times the random thickness) and the tip
    // alpha everywhere; randomness 0: one thickness.
    Thunder t;
    t.SetScalar(kTipLength, 0.0);
    t.SetScalar(kTipAlpha, 0.5);
    t.SetScalar(kTipThickness, 0.1);
    t.SetScalar(kThicknessRandom, 0.0);
    AddAgedBolt(t, line, 0);
    MSystem::SCriticalSection::AutoLock hold(&t.GetLock());
    ASSERT_TRUE(t.PrepareRibbon(*t.GetBolt(0)));
    ASSERT_GT(t.GetRibbonWidths().GetLength(), 4u);
    for (uint32_t j = 0; j < t.GetRibbonWidths().GetLength(); ++j) {
      EXPECT_FLOAT_EQ(t.GetRibbonWidths()[j], 0.2f) << j;
      EXPECT_EQ(t.GetRibbonAlphas()[j], 128u) << j;
    }
  }
  {
    // Tip length 1 on a bolt of length 3: the ends narrow to the tip
    // thickness and keep full alpha, the middle is the body.
    Thunder t;
    t.SetScalar(kTipLength, 1.0);
    t.SetScalar(kTipAlpha, 0.25);
    t.SetScalar(kThicknessRandom, 0.0);
    t.SetScalar(kThickness, 1.0);
    t.SetScalar(11, 0.0);  // no jitter: the zigzag lies on the line
    t.SetScalar(13, 0.0);
    AddAgedBolt(t, line, 0);
    MSystem::SCriticalSection::AutoLock hold(&t.GetLock());
    ASSERT_TRUE(t.PrepareRibbon(*t.GetBolt(0)));
    const auto& context = t.GetThunderContext();
    const uint32_t count = context.points.GetLength();
    EXPECT_FLOAT_EQ(t.GetRibbonWidths()[0], 0.0f);
    EXPECT_EQ(t.GetRibbonAlphas()[0], 256u);
    EXPECT_EQ(t.GetRibbonAlphas()[count - 1], 256u);
    for (uint32_t j = 0; j < count; ++j) {
      const double x = context.points[j].x;
      const double h = std::min(1.0, std::min(x, 3.0 - x));
      EXPECT_NEAR(t.GetRibbonWidths()[j], h, 1e-5) << j;
      EXPECT_EQ(t.GetRibbonAlphas()[j], uint32_t(std::nearbyint((h * 0.25 + 1 - h) * 256))) << j;
    }
  }
  {
    // Random thickness: each control point its own, within the randomness.
    Thunder t;
    t.SetScalar(kTipLength, 0.0);
    AddAgedBolt(t, line, 0);
    MSystem::SCriticalSection::AutoLock hold(&t.GetLock());
    ASSERT_TRUE(t.PrepareRibbon(*t.GetBolt(0)));
    float low = 1, high = 0;
    for (uint32_t j = 0; j < t.GetRibbonWidths().GetLength(); ++j) {
      low = std::min(low, t.GetRibbonWidths()[j]);
      high = std::max(high, t.GetRibbonWidths()[j]);
    }
    EXPECT_GE(low, 0.2f * 0.7f - 1e-6f);
    EXPECT_LE(high, 0.2f * 1.3f + 1e-6f);
    EXPECT_LT(low, high);
  }
}

// A vertex buffer that keeps the colours of each ribbon added to it.
class RibbonMesh : public S3DVertexBuffer {
 public:
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t flags, int32_t type, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override {
    colors.assign(prmbuf.pColor, prmbuf.pColor + countVertex);
    ++added;
    if (controller) seenBolts.push_back(controller->GetBoltCount());
    return S3DVertexBuffer::AddPrimitiveBuffer(material, flags, type, prmbuf, countIndex, countVertex);
  }
  std::vector<S3DColor> colors;
  int added = 0;
  Thunder* controller = nullptr;
  std::vector<uint32_t> seenBolts;
};

TEST_F(ThunderTest, RibbonsGoIntoTheFirstMeshAndOnePointBoltsAreSkipped) {
  Thunder t;
  const std::vector<S3DVector> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::vector<S3DVector> dot = {{5, 5, 5}};
  AddAgedBolt(t, line, 0);
  t.AddBolt(dot.data(), 1, 1000);
  RibbonMesh* mesh = new RibbonMesh;
  RibbonMesh* second = new RibbonMesh;
  S3DVertexBufferInterface* meshes[2] = {mesh, second};
  EXPECT_EQ(t.BuildMeshes(nullptr, meshes, 2), 1u);
  EXPECT_EQ(mesh->added, 1);
  EXPECT_EQ(second->added, 0);
  EXPECT_EQ(mesh->GetMeshCount(), 1u);
  // The cross colours' alphas survive (the outer edge 0) and the centre
  // keeps its 255 at full alpha.
  bool edgeClear = false, centreFull = false;
  for (const S3DColor& c : mesh->colors) {
    edgeClear = edgeClear || (c.rgbMul >> 24) == 0;
    centreFull = centreFull || (c.rgbMul >> 24) == 255;
  }
  EXPECT_TRUE(edgeClear);
  EXPECT_TRUE(centreFull);
  S3DVertexBufferInterface* none[1] = {nullptr};
  EXPECT_EQ(t.BuildMeshes(nullptr, none, 1), 0u);
  EXPECT_EQ(t.BuildMeshes(nullptr, meshes, 0), 0u);
  delete mesh;
  delete second;
}

TEST_F(ThunderTest, ThunderRibbonScalesTheCrossAlphasByThePointAlphas) {
  const S3DColor cross[2] = {{0xFF000000u, 0}, {0x80000000u, 0}};
  S3DMeshShaper::RibbonParameter style{0, 1.0f, 1.0f, 0.0f, 0.0f, cross, 2, nullptr};
  const S4DFloatVector points[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  const float widths[2] = {1, 1};
  const uint32_t alphas[2] = {256, 128};
  RibbonMesh* mesh = new RibbonMesh;
  EXPECT_EQ(S3DMeshShaper::BuildThunderRibbon(mesh, {0, 0, 1}, style, 1, points, widths, alphas), 1);
  EXPECT_EQ(mesh->added, 0);
  ASSERT_EQ(S3DMeshShaper::BuildThunderRibbon(mesh, {0, 0, 1}, style, 2, points, widths, alphas), 0);
  // Three vertices across each point: edge, centre, edge.
  ASSERT_EQ(mesh->colors.size(), 6u);
  const uint32_t want[6] = {0x80, 0xFF, 0x80, 0x40, 0x7F, 0x40};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(mesh->colors[k].rgbMul >> 24, want[k]) << k;
  delete mesh;
}

// The float properties (texture scales, depth bias, colour stops) hold
// values past float's range at its greatest: an infinite float is written
// as a text the reader refuses, and the reload lost the value.
TEST_F(ThunderTest, FloatPropertiesPastFloatsRangeSurviveAReload) {
  Thunder t;
  const uint32_t indices[] = {15, 16, 17, 29, 33};  // u, v scale, z bias, stops 1 and 2
  for (uint32_t k = 0; k < 5; ++k) t.SetScalar(indices[k], k % 2 ? -1e300 : std::numeric_limits<double>::infinity());
  const auto texts = WriteReadWrite(t);
  EXPECT_EQ(texts.second, texts.first);
  EXPECT_EQ(t.GetScalar(15), double(std::numeric_limits<float>::max()));
  EXPECT_EQ(t.GetScalar(16), -double(std::numeric_limits<float>::max()));
}

TEST_F(ThunderTest, TheClockOnAnotherThreadNeverChangesTheBoltsMidBuild) {
  Thunder t;
  t.SetString(kShape, u"ring");
  t.SetScalar(kRate, 400.0);
  t.SetScalar(kLife, 0.05);
  RibbonMesh* mesh = new RibbonMesh;
  mesh->controller = &t;
  S3DVertexBufferInterface* meshes[1] = {mesh};
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    for (int i = 0; i < 400 && !stop; ++i) t.OnTimer(nullptr, nullptr, 16);
  });
  for (int build = 0; build < 40; ++build) {
    mesh->seenBolts.clear();
    const uint32_t built = t.BuildMeshes(nullptr, meshes, 1);
    // Every ribbon of one build saw the same list, and one ribbon per bolt.
    ASSERT_EQ(mesh->seenBolts.size(), built);
    for (uint32_t seen : mesh->seenBolts) EXPECT_EQ(seen, built);
    mesh->ClearBuffer();
  }
  stop = true;
  clock.join();
  delete mesh;
}

// The clock reads the curve of "curve" bolts under the lock: a new curve
// (text or bytes) given on another thread waits for the lock, so a clock
// step never reads a point list that is being replaced.
TEST_F(ThunderTest, ANewCurveWaitsForTheClocksLock) {
  S3DPathCurve::Point p[3] = {};
  for (int k = 0; k < 3; ++k) p[k].vPosition = p[k].vControlIn = p[k].vControlOut = {float(k), 0, 0};
  S3DPathCurve source;
  source.SetPoints(3, p);
  const std::u16string text = source.GetString();
  std::vector<uint8_t> bytes(source.GetVectorX(nullptr, 0));
  ASSERT_EQ(source.GetVectorX(bytes.data(), uint32_t(bytes.size())), bytes.size());
  const struct {
    const char* name;
    bool asText;
  } cases[] = {{"text", true}, {"bytes", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Thunder t;
    t.SetString(kShape, u"curve");
    std::atomic<bool> done{false};
    std::thread writer;
    {
      MSystem::SCriticalSection::AutoLock hold(&t.GetLock());
      writer = std::thread([&] {
        if (k.asText)
          t.SetString(kCurve, text.c_str());
        else
          t.SetVectorX(kCurve, bytes.data(), uint32_t(bytes.size()));
        done = true;
      });
      MSystem::SleepMilliSec(30);
      EXPECT_FALSE(done.load());
      EXPECT_EQ(t.GetCurve().GetPointCount(), 0u);
    }
    writer.join();
    EXPECT_EQ(t.GetCurve().GetPointCount(), 3u);
  }
}

// A script thread replaces the curve (short and long in turn, by text and
// by block) while another reads it back by block: each read sees one whole
// curve (the short one's block when its size is asked, else nothing),
// never points being replaced. Both threads run a fixed number of rounds.
TEST_F(ThunderTest, TheCurveReadOnOneThreadWhileAnotherReplacesIt) {
  constexpr int kRounds = 20000;
  auto forms = [](uint32_t n) {
    std::vector<S3DPathCurve::Point> p(n);
    for (uint32_t k = 0; k < n; ++k) {
      p[k] = {};
      p[k].vPosition = p[k].vControlIn = p[k].vControlOut = {float(k), 0, 0};
    }
    S3DPathCurve curve;
    curve.SetPoints(n, p.data());
    std::pair<std::u16string, std::vector<uint8_t>> out{curve.GetString(), std::vector<uint8_t>(curve.GetVectorX(nullptr, 0))};
    curve.GetVectorX(out.second.data(), uint32_t(out.second.size()));
    return out;
  };
  const auto shortForm = forms(2), longForm = forms(60);
  Thunder t;
  t.SetString(kShape, u"curve");
  t.SetString(kCurve, shortForm.first.c_str());
  std::atomic<bool> go{false};
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) {
      const auto& f = r & 1 ? longForm : shortForm;
      if (r & 2)
        t.SetString(kCurve, f.first.c_str());
      else
        t.SetVectorX(kCurve, f.second.data(), uint32_t(f.second.size()));
    }
  });
  go = true;
  int torn = 0;
  std::vector<uint8_t> small(shortForm.second.size());
  for (int r = 0; r < kRounds; ++r) {
    // The short curve's size: the block is written whole or not at all.
    const uint32_t got = t.GetVectorX(small.data(), uint32_t(small.size()), kCurve);
    torn += !(got == 0 || (got == small.size() && small == shortForm.second));
  }
  script.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(t.GetCurve().GetPointCount(), 60u);  // the last round's
}

// Refuses every lock, counting the ribbons asked for and their vertices.
class RefusingMesh : public S3DVertexBuffer {
 public:
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer&, int32_t, uint32_t, uint32_t countVertex) override {
    ++asked;
    vertices += countVertex;
    return 1;
  }
  int asked = 0;
  uint64_t vertices = 0;
};

// Bolts of the most points, each segment cut into the most joints, make
// ribbons of 65521 points; one build lays at most SceneLimits::kMaxThunderRibbonPoints points
// of them (the rest not built), not 90 GB of vertices for 4096 such bolts.
TEST_F(ThunderTest, OneBuildLaysABoundedNumberOfRibbonPoints) {
  Thunder t;
  t.SetScalar(12, 1e-6);  // joint length
  std::vector<S3DVector> line(SceneLimits::kMaxThunderCurvePoints);
  for (uint32_t i = 0; i < line.size(); ++i) line[i] = {double(i), 0, 0};
  for (int b = 0; b < 20; ++b) t.AddBolt(line.data(), uint32_t(line.size()), 1000);
  ASSERT_TRUE(t.PrepareRibbon(*t.GetBolt(0)));
  const uint32_t perRibbon = t.GetThunderContext().points.GetLength();
  EXPECT_EQ(perRibbon, (SceneLimits::kMaxThunderCurvePoints - 1) * S3DMeshShaper::ThunderContext::kMaxJoints + 1);
  RefusingMesh* mesh = new RefusingMesh;
  S3DVertexBufferInterface* meshes[1] = {mesh};
  EXPECT_EQ(t.BuildMeshes(nullptr, meshes, 1), 0u);
  EXPECT_EQ(uint32_t(mesh->asked), SceneLimits::kMaxThunderRibbonPoints / perRibbon);
  delete mesh;
}

}  // namespace
}  // namespace MirelGL
